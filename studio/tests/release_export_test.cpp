// "Release..." in a real main window with the real engine under Xvfb: the dialog drives the real
// qvnpack on a copy of the sample demo; the release plays what the demo plays, holds the
// studio's unsaved edits, and Cancel and failures leave no folder.
#include "studio/release_export.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/text.h"
#include "studio/project_files.h"
#include "studio/tests/progress_watcher.h"
#include "studio/tests/studio_fixture.h"
#include "studio/worksheet_model.h"

namespace qvn::studio::testing {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A member of a zip archive, read with minizip itself rather than the engine's file layer,
// which the loaded demo is using.
std::string ZipMember(const fs::path& zip, const char* name) {
    unzFile archive = unzOpen64(zip.c_str());
    if (!archive) return "(no archive)";
    std::string bytes = "(no member)";
    if (unzLocateFile(archive, name, 1) == UNZ_OK && unzOpenCurrentFile(archive) == UNZ_OK) {
        bytes.clear();
        char buffer[4096];
        for (int got; (got = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<size_t>(got));
        unzCloseCurrentFile(archive);
    }
    unzClose(archive);
    return bytes;
}

// Fills the dialog's fields as a user would and presses Release; `seen` gets the defaults the
// dialog offered.
void AnswerReleaseDialog(const fs::path& folder, const std::string& title,
                         ReleaseChoice* seen = nullptr) {
    WhenDialogOpens([folder, title, seen](QWidget* dialog) {
        auto* folder_field = dialog->findChild<QLineEdit*>(QStringLiteral("releaseFolder"));
        auto* title_field = dialog->findChild<QLineEdit*>(QStringLiteral("releaseTitle"));
        if (seen) *seen = {folder_field->text().toStdString(), title_field->text().toStdString()};
        folder_field->setText(QString::fromStdString(folder.string()));
        title_field->setText(QString::fromStdString(title));
        static_cast<QDialog*>(dialog)->accept();
    });
}

// The text of the message that says where the release is; closes it.
std::string TakeReleaseMessage() {
    std::string text;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || box->objectName() != kReleaseMadeName || !box->isVisible()) continue;
        text = box->text().toStdString();
        box->close();
    }
    return text;
}

class ReleaseExportTest : public StudioTest {
  protected:
    MainWindow& OpenSample() {
        MainWindow& window = OpenWindow();
        script_ = CopyOfSampleDemo();
        EXPECT_EQ(window.LoadProjectFile(script_), 0) << messages_.LastError();
        root_ = fs::current_path();
        return window;
    }
    std::string script_;
    fs::path root_;
    TempDir releases_;  // where the releases go, beside the demo's root as by default
};

// The dialog's defaults, then a release that plays as the demo does; then an edit not yet saved
// is in the next release's script, and the script on disk is untouched.
TEST_F(ReleaseExportTest, TheReleaseIsTheDemoAsItStandsInTheStudio) {
    MainWindow& window = OpenSample();
    ASSERT_TRUE(window.IsLoaded());
    const fs::path out = releases_.Path() / "party";
    ReleaseChoice offered;
    {
        ProgressWatcher watcher(0);
        AnswerReleaseDialog(out, "Sample Demo", &offered);
        window.OnMenuCommand(kMenuRelease);
        EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        EXPECT_TRUE(watcher.seen) << "the progress dialog showed";
        ASSERT_FALSE(watcher.values.empty());
        EXPECT_GT(watcher.values.back(), 10) << "it counted the steps";
    }
    EXPECT_EQ(offered.folder, (root_.parent_path() / (root_.filename().string() + "-release")));
    EXPECT_EQ(offered.title, "demo");
    EXPECT_NE(TakeReleaseMessage().find(out.string()), std::string::npos);
    ASSERT_EQ(Entries(out),
              (std::set<std::string>{"qvnplay", "lib", "qt.conf", "data.zip", "release.txt",
                                     "start.sh", "README.txt", "left-out.txt"}));
    EXPECT_EQ(ReadBytes((out / "release.txt").string()),
              "script=data/demo.txt\narchive=data.zip\ntitle=Sample Demo\n");
    // The demo's own script does not count as left out: the packed one stands in for it.
    EXPECT_EQ(ReadBytes((out / "left-out.txt").string()).find("demo.txt"), std::string::npos);

    const fs::path from_release = releases_.Path() / "release_17.tga";
    const fs::path from_demo = releases_.Path() / "demo_17.tga";
    const CommandResult released =
        RunCommand("cd " + Quoted(out) + " && ./qvnplay --frame 17 --out " + Quoted(from_release) +
                   " --archive data.zip data/demo.txt");
    ASSERT_EQ(released.exit_code, 0) << released.out;
    const CommandResult unpacked = RunCommand(std::string(QVNPLAY_PATH) + " --frame 17 --out " +
                                              Quoted(from_demo) + " " + Quoted(script_));
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out;
    EXPECT_EQ(ReadBytes(from_release.string()), ReadBytes(from_demo.string()));

    // An item moved, as a drag would, and not saved.
    const std::string saved = ReadBytes(script_);
    bool moved = false;
    for (auto& row : window.Document().Rows()) {
        if (moved || row->items.empty()) continue;
        MoveItem(row->items, 0, row->items[0].tick + 50);
        moved = true;
    }
    ASSERT_TRUE(moved);
    window.RebuildScript();
    std::string edited;
    ASSERT_EQ(
        FormatProjectScript(window.Document().Rows(), edited, window.Document().ImportedLength()),
        0);
    ASSERT_NE(edited, saved);
    const fs::path again = releases_.Path() / "edited";
    AnswerReleaseDialog(again, "");
    window.OnMenuCommand(kMenuRelease);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    TakeReleaseMessage();
    EXPECT_EQ(ZipMember(again / "data.zip", "data/demo.txt"), edited);
    EXPECT_EQ(ReadBytes((again / "release.txt").string()),
              "script=data/demo.txt\narchive=data.zip\ntitle=demo\n");
    EXPECT_EQ(ReadBytes(script_), saved);
}

// Cancel in the progress dialog: qvnpack stops and no folder stays, nor its temporary one.
TEST_F(ReleaseExportTest, CancelLeavesNothing) {
    MainWindow& window = OpenSample();
    const std::set<std::string> before = Entries(root_);
    ProgressWatcher watcher(3);
    AnswerReleaseDialog(releases_.Path() / "cancelled", "");
    window.OnMenuCommand(kMenuRelease);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    EXPECT_EQ(watcher.cancelled_at, 3);
    EXPECT_TRUE(fs::is_empty(releases_.Path()));
    EXPECT_EQ(Entries(root_), before);
    EXPECT_TRUE(TakeReleaseMessage().empty());
}

// Failures: a clear message, and no folder made or touched.
TEST_F(ReleaseExportTest, FailuresAreReported) {
    MainWindow& window = OpenSample();
    const fs::path full = releases_.Path() / "full";
    TempDir::WriteFile(full / "keep.txt", "mine\n");
    struct Case {
        const char* what;
        fs::path folder;
        const char* missing;  // a data file taken away before the release
        std::vector<std::string> message_parts;
        bool packer_ran;
    };
    const Case cases[] = {
        {"a folder that is not empty", full, nullptr, {full.string(), "not empty"}, false},
        // The load names it in capitals, as the script's tokens are.
        {"a missing file",
         releases_.Path() / "broken",
         "data/images/wheel.tga",
         {"data/images/wheel", script_ + ": the demo does not load"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.missing) fs::remove(root_ / c.missing);
        const std::set<std::string> before = Entries(releases_.Path());
        messages_.Clear();
        ProgressWatcher watcher(0);
        AnswerReleaseDialog(c.folder, "");
        window.OnMenuCommand(kMenuRelease);
        EXPECT_EQ(watcher.seen, c.packer_ran);
        ASSERT_FALSE(messages_.Errors().empty());
        // The release's message, whatever the data watcher said of the missing file meanwhile.
        const std::string& error = messages_.Errors().back();
        for (const std::string& part : c.message_parts)
            EXPECT_NE(ToLowerAscii(error).find(ToLowerAscii(part)), std::string::npos) << error;
        EXPECT_EQ(Entries(releases_.Path()), before);
        EXPECT_TRUE(TakeReleaseMessage().empty());
    }
    EXPECT_EQ(Entries(full), std::set<std::string>{"keep.txt"});
}

// The menu item shows whether there is a demo to release.
TEST_F(ReleaseExportTest, TheMenuItemNeedsADemo) {
    MainWindow& window = OpenWindow();
    auto* action = window.GetHandle()->findChild<QAction*>(QString::number(kMenuRelease));
    ASSERT_NE(action, nullptr);
    auto* file = qobject_cast<QMenu*>(action->parent());
    ASSERT_NE(file, nullptr);
    emit file->aboutToShow();
    EXPECT_FALSE(action->isEnabled());
    window.OnMenuCommand(kMenuRelease);  // no dialog opens: an unexpected one would hang
    ASSERT_EQ(window.LoadProjectFile(CopyOfSampleDemo()), 0) << messages_.LastError();
    emit file->aboutToShow();
    EXPECT_TRUE(action->isEnabled());
}

}  // namespace
}  // namespace qvn::studio::testing
