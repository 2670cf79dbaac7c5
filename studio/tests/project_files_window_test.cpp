// Saving and re-opening a project from the main window: the script plays the same and the
// settings file brings back the BPM guide and the sound switches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "gfx/image.h"
#include "studio/project_files.h"

#include "runtime/script.h"
#include "studio/control_panel.h"
#include "studio/gui_events.h"
#include "studio/main_window.h"
#include "studio/tests/studio_fixture.h"
#include "tests/support/test_support.h"

namespace qvn::studio::testing {
namespace {

// Joins the lines of the document's merged command list into one string, so that two states of the
// rows can be compared with a single ==. It reads the rows themselves, not what the player holds;
// the test's playing lambda covers that side.
std::string Merged(MainWindow& window) {
    CommandList merged;
    window.Document().Merge(merged, true);
    std::string text;
    for (const ScriptCommand* c = merged.Head(); c; c = c->next) text += c->FormatLine();
    return text;
}

class ProjectFilesWindowTest : public StudioTest {};

// Answers in place of the option picker's dialog. The text goes in without an instance name; the
// caller puts LOGO in front, which is why the test looks for "FXCOMMAND LOGO FADEIN 1". Returning
// 0 means an option was chosen.
int PickFadeIn(PickerKind, const OptionPair*, int, char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "FADEIN 1");
    return 0;
}

// The row's index doubles as its vertical position in the worksheet, so a caller can turn it into
// a mouse coordinate. The match is case-sensitive, the first hit wins, and -1 means no row has
// that name.
int RowOf(RowsDocument& document, const char* name) {
    for (size_t r = 0; r < document.Rows().size(); ++r)
        if (std::strcmp(document.Rows()[r]->instance->GetInstanceName(), name) == 0)
            return static_cast<int>(r);
    return -1;
}

// The frame at `tick`, as the preview renders it.
std::vector<uint8_t> FrameAt(MainWindow& window, int tick) {
    Image frame;
    window.RenderStill(tick, &frame);
    // An image without width has no pixel to address, so it gives an empty vector. Otherwise the
    // copy takes pitch x height bytes, which is whole rows including any padding.
    const uint8_t* first = frame.width ? frame.PixelAddress(0, 0) : nullptr;
    return first ? std::vector<uint8_t>(first,
                                        first + static_cast<size_t>(frame.pitch) * frame.height)
                 : std::vector<uint8_t>();
}

// A script as a person writes it: words in any case, the layers together, block and trailing
// comments. Saved unedited it keeps every byte; after one drag only the dragged line moves.
const char kHandWritten[] =
    "// Hand-written: mixed case, the layers together, comments of both kinds.\n"
    "FXINSTANCE Bars BORDER            // the letterbox\n"
    "fxinstance Logo image 1 1 logo\n"
    "FxInstance Flash IMAGE 1 1 flash\n"
    "\n"
    "// layers, all together\n"
    "FXLAYER Bars 15\n"
    "FXLAYER Logo 4 [ over the video ]\n"
    "FXLAYER Flash 5\n"
    "\n"
    "SYNCTIME 0.0\n"
    "FXSTART Bars\n"
    "[ the logo\n"
    "  comes first ]\n"
    "FxStart Logo\n"
    "fxcommand Logo FadeIn 2   // slowly\n"
    "\n"
    "SyncTime 1.5\n"
    "FXCOMMAND Logo FADEOUT 1\n"
    "FXSTART Flash\n"
    "\n"
    "SYNCTIME 3.0\n"
    "FXSTOP Logo\n"
    "FXSTOP Flash\n"
    "// the end\n"
    "SYNCTIME 4.0\n";

TEST_F(ProjectFilesWindowTest, AHandWrittenScriptKeepsItsBytesAndADragMovesOneLine) {
    const std::string script = CopyOfSampleDemo("hand.txt", kHandWritten);
    MainWindow& window = OpenWindow();
    QWidget* frame = window.GetHandle();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    ASSERT_EQ(window.LoadProjectFile(script), 0) << messages_.LastError();
    SendEvent(GuiEvent{&kWorkModified});
    QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(::qvn::testing::ReadBytes(script), kHandWritten);

    // LOGO is the second row; at scale 10 its FADEOUT at 1.5 s lies at x 139 + 120. Dragged to
    // 3 s, where the script has a SYNCTIME, it goes to the end of that SYNCTIME's lines.
    window.Timeline().SetScale(10);
    ProcessEvents();
    QWidget* sheet = window.Worksheet().GetHandle();
    const int y = WorksheetWindow::kRowHeight + WorksheetWindow::kRowHeight / 2;
    SendMouse(sheet, QEvent::MouseButtonPress, 139 + 120, y, Qt::LeftButton, Qt::LeftButton);
    for (const int x : {139 + 160, 139 + 200, 139 + 240})
        SendMouse(sheet, QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    SendMouse(sheet, QEvent::MouseButtonRelease, 139 + 240, y, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(window.IsUnsaved());
    QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
    std::string moved = kHandWritten;
    const std::string line = "FXCOMMAND Logo FADEOUT 1\n";
    moved.erase(moved.find(line), line.size());
    moved.insert(moved.find("FXSTOP Flash\n") + std::strlen("FXSTOP Flash\n"), line);
    EXPECT_EQ(::qvn::testing::ReadBytes(script), moved);
}

TEST_F(ProjectFilesWindowTest, EditedSampleSavesReopensAndPlaysTheSame) {
    const std::string original = CopyOfSampleDemo();
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(original), 0) << messages_.LastError();
    auto& document = dynamic_cast<RowsDocument&>(window.Document());
    WorksheetWindow& sheet = window.Worksheet();
    QWidget* widget = sheet.GetHandle();
    ProcessEvents(50);

    // SPIN runs from 3 s to 8 s: at scale 100 its bar spans x 163 to 203. Dragged 8 pixels
    // right, it runs from 4 s to 9 s; its second run, 21.5 s to 28.5 s, stays.
    const int spin = RowOf(document, "SPIN");
    ASSERT_GE(spin, 0);
    const int y = spin * 20 + 10;
    SendMouse(widget, QEvent::MouseButtonPress, 183, y, Qt::LeftButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseMove, 191, y, Qt::NoButton, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, 191, y, Qt::LeftButton, Qt::NoButton);
    const auto& items = document.Rows()[static_cast<size_t>(spin)]->items;
    std::string ticks;
    for (const RowItem& item : items)
        if (item.command->GetKind() != CommandKind::kCommand)
            ticks += std::to_string(item.tick) + " ";
    EXPECT_EQ(ticks, "400 900 2150 2850 ");
    EXPECT_TRUE(window.IsUnsaved());

    // A command added at 10 s on LOGO through its menu.
    const OptionPicker previous = SetOptionPicker(PickFadeIn);
    sheet.SetMenuRunner([](QMenu& menu) {
        if (QAction* action = menu.findChild<QAction*>(QString::number(kCommandNewCommand)))
            action->trigger();
    });
    const int logo = RowOf(document, "LOGO");
    SendMouse(widget, QEvent::MouseButtonPress, 139 + 80, logo * 20 + 10, Qt::RightButton,
              Qt::RightButton);
    SetOptionPicker(previous);
    const std::string edited = Merged(window);
    EXPECT_NE(edited.find("FXCOMMAND LOGO FADEIN 1"), std::string::npos);

    // Undo and redo through the Edit menu: the playing script follows the rows each time.
    const auto playing = [&window] {
        std::string text;
        for (const ScriptCommand* c = window.Demo().GetPlayer().GetCommands(); c; c = c->next)
            text += c->FormatLine();
        return text;
    };
    EXPECT_NE(playing().find("FXCOMMAND LOGO FADEIN 1"), std::string::npos);
    window.OnMenuCommand(kMenuUndo);
    EXPECT_EQ(playing().find("FXCOMMAND LOGO FADEIN 1"), std::string::npos);
    EXPECT_EQ(Merged(window).find("FXCOMMAND LOGO FADEIN 1"), std::string::npos);
    window.OnMenuCommand(kMenuRedo);
    EXPECT_EQ(Merged(window), edited);
    EXPECT_NE(playing().find("FXCOMMAND LOGO FADEIN 1"), std::string::npos);
    const std::vector<uint8_t> frame = FrameAt(window, 450);
    ASSERT_FALSE(frame.empty());
    // The edited worksheet, for a look when something here fails.
    QDir().mkpath(QStringLiteral(QVN_ARTIFACT_DIR));
    window.GetHandle()->grab().save(QStringLiteral(QVN_ARTIFACT_DIR "/studio_edited_sample.png"));

    const std::string saved =
        (std::filesystem::path(original).parent_path() / "Edited.txt").string();
    dialogs_.save_paths = {saved};
    ASSERT_EQ(window.SaveProjectAs(), 0) << messages_.LastError();
    EXPECT_FALSE(window.IsUnsaved());
    ASSERT_EQ(window.LoadProjectFile(saved), 0) << messages_.LastError();
    EXPECT_EQ(Merged(window), edited);
    EXPECT_TRUE(FrameAt(window, 450) == frame) << "the reopened demo plays differently";
}

TEST_F(ProjectFilesWindowTest, SavedSampleReopensWithTheSameScriptAndSettings) {
    const std::string original = CopyOfSampleDemo();
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(original), 0) << messages_.LastError();
    const std::string before = Merged(window);
    const int end_tick = window.EndTick();

    const ToggleEvent guide{{&kBpmGuideToggled}, 1};
    SendEvent(guide);
    window.Timeline().SetGuideSettings(50, 140);
    const SoundFlagsEvent sound{{&kSoundFlagsChanged}, 0, 1};
    SendEvent(sound);

    const std::string saved =
        (std::filesystem::path(original).parent_path() / "Saved.txt").string();
    dialogs_.save_paths = {saved};
    ASSERT_EQ(window.SaveProjectAs(), 0) << messages_.LastError();
    const std::string config = ::qvn::testing::ReadBytes(saved + ".cfg");
    EXPECT_NE(config.find("\t\t<ON>\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\t\t\t140\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\t<NOMUSICONSTOP>\n"), std::string::npos) << config;
    EXPECT_EQ(config.find("<NOMUSIC>"), std::string::npos) << config;

    // Switched off in between, so that only the settings file can switch them on again.
    const ToggleEvent guide_off{{&kBpmGuideToggled}, 0};
    SendEvent(guide_off);
    window.Panel().SetCheck(kCheckBpmGuide, false);
    window.Panel().SetCheck(kCheckNoSoundOnStop, false);
    const SoundFlagsEvent quiet_off{{&kSoundFlagsChanged}, 0, 0};
    SendEvent(quiet_off);

    messages_.Clear();
    ASSERT_EQ(window.LoadProjectFile(saved), 0) << messages_.LastError();
    EXPECT_EQ(Merged(window), before);
    EXPECT_EQ(window.EndTick(), end_tick);
    EXPECT_TRUE(window.Panel().IsChecked(kCheckBpmGuide));
    EXPECT_TRUE(window.Panel().IsChecked(kCheckNoSoundOnStop));
    EXPECT_FALSE(window.Panel().IsChecked(kCheckNoSound));
    EXPECT_TRUE(window.NoSoundOnStop());
    EXPECT_EQ(window.Timeline().View().bpm, 140);
    EXPECT_EQ(window.Timeline().View().guide_on, 1);

    // Saved again unchanged, the script is the same bytes.
    const std::string first = ::qvn::testing::ReadBytes(saved);
    ASSERT_EQ(window.SaveProject(), 0);
    EXPECT_EQ(::qvn::testing::ReadBytes(saved), first);
}

}  // namespace
}  // namespace qvn::studio::testing
