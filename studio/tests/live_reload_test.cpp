// Live reload in the main window, under Xvfb with a real GL preview: files edited on disk
// change the picture at the same time with no user action, a file that no longer loads keeps
// the old picture and goes to the log, a burst of saves reloads once, the studio's own Save
// reloads nothing, and a script changed on disk under unsaved edits asks which to keep.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gfx/image.h"
#include "studio/data_watcher.h"
#include "studio/log_pane.h"
#include "studio/main_window.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

namespace fs = std::filesystem;

std::string SolidShader(const char* colour) {
    return std::string("void mainImage(out vec4 colour, in vec2 at) { colour = vec4(") + colour +
           ", 1.0); }\n";
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An editor's save: the new text goes to a temporary file renamed over the old one.
void SaveByRename(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".swp";
    WriteText(temporary, text);
    fs::rename(temporary, path);
}

void WriteSolidPicture(const fs::path& path, uint32_t argb) {
    Image picture;
    ASSERT_EQ(picture.Create({64, 64, 0, FormatARGB32}), 0);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            std::memcpy(picture.PixelAddress(x, y), &argb, sizeof argb);
    ASSERT_EQ(picture.SaveTga(path.string()), 0);
}

bool SamePixels(const Image& a, const Image& b) {
    if (!a.valid || !b.valid || a.width != b.width || a.height != b.height) return false;
    for (uint32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.PixelAddress(0, y), b.PixelAddress(0, y),
                        static_cast<size_t>(a.width) * (a.format.bitsPerPixel / 8)) != 0)
            return false;
    return true;
}

// The centre pixel as 0xRRGGBB.
uint32_t CentreColour(const Image& frame) {
    const uint8_t* p = frame.PixelAddress(frame.width / 2, frame.height / 2);
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

class LiveReloadTest : public StudioTest {
  protected:
    fs::path Data() const { return demos_.Path() / "data"; }

    // Opens the window on `script` (a copy of the sample's data beside it) and shows tick 100.
    MainWindow& OpenOn(const std::string& script) {
        const std::string path = CopyOfSampleDemo("live.txt", script);
        MainWindow& window = OpenWindow();
        EXPECT_EQ(window.LoadProjectFile(path), 0) << messages_.LastError();
        window.SetCaptureTarget(&frame_);
        SeekTo(100);
        EXPECT_TRUE(frame_.valid);
        return window;
    }
    // Waits for the watcher's next reload.
    bool WaitForReload(int after) {
        return WaitFor([&] { return window_->ReloadCount() > after; });
    }
    Image Copy(const Image& image) {
        Image copy;
        copy.Assign(image);
        return copy;
    }

    Image frame_;
};

constexpr const char* kGlslScript =
    "FXINSTANCE SOLID GLSL solid.frag\nSYNCTIME 0\nFXSTART SOLID\nSYNCTIME 10\n";

struct FileCase {
    const char* name;
    const char* script;
    const char* file;  // below data/
    std::function<void(const fs::path&)> prepare;
    std::function<void(const fs::path&)> change;
};

TEST_F(LiveReloadTest, AFileChangedOnDiskRedrawsTheSameTimeWithoutAsking) {
    const std::vector<FileCase> cases = {
        {"GLSL shader", kGlslScript, "shaders/glsl/solid.frag",
         [](const fs::path& p) { WriteText(p, SolidShader("1.0, 0.0, 0.0")); },
         [](const fs::path& p) { SaveByRename(p, SolidShader("0.0, 1.0, 0.0")); }},
        // A picture named by the instance's parameters: that instance alone loads again.
        {"picture of an IMAGE",
         "FXINSTANCE PIC IMAGE 1 1 solid\nSYNCTIME 0\nFXSTART PIC\nFXCOMMAND PIC FADEIN 0.1\n"
         "SYNCTIME 10\n",
         "images/solid.tga", [](const fs::path& p) { WriteSolidPicture(p, 0xFFFF0000u); },
         [](const fs::path& p) { WriteSolidPicture(p, 0xFF0000FFu); }},
        // A scene's texture goes through the shared shader tables.
        {"texture of a scene",
         "FXINSTANCE STAGE 3DSCENE stage.txt\nSYNCTIME 0\nFXSTART STAGE\n"
         "FXCOMMAND STAGE CAMERA ORBIT\n"
         "SYNCTIME 10\n",
         "textures/checker.tga", nullptr,
         [](const fs::path& p) { WriteSolidPicture(p, 0xFF00FF00u); }},
        {"scene text",
         "FXINSTANCE STAGE 3DSCENE stage.txt\nSYNCTIME 0\nFXSTART STAGE\n"
         "FXCOMMAND STAGE CAMERA ORBIT\n"
         "SYNCTIME 10\n",
         "scenes/stage.txt", nullptr,
         [](const fs::path& p) {
             std::string text = ReadText(p);
             // The same scene played at a quarter of its speed: another pose at one second.
             const size_t rate = text.find("<FRAMERATE>");
             ASSERT_NE(rate, std::string::npos);
             text.replace(text.find("25", rate), 2, "6");
             SaveByRename(p, text);
         }},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        CopyOfSampleDemo();
        if (c.prepare) c.prepare(Data() / c.file);
        MainWindow& window = OpenOn(c.script);
        const Image before = Copy(frame_);
        const int reloads = window.ReloadCount();
        c.change(Data() / c.file);
        ASSERT_TRUE(WaitForReload(reloads)) << "no reload after " << c.file;
        EXPECT_FALSE(SamePixels(before, frame_))
            << std::hex << CentreColour(before) << " " << CentreColour(frame_) << "\n"
            << ::testing::PrintToString(window.Log().Lines().Filtered("", false));
        EXPECT_EQ(window.CurrentTick(), 100);
        EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        window_.reset();
        fs::remove_all(Data());
    }
}

TEST_F(LiveReloadTest, ABrokenShaderKeepsTheOldPictureAndGoesToTheLogNotABox) {
    CopyOfSampleDemo();
    WriteText(Data() / "shaders/glsl/solid.frag", SolidShader("1.0, 0.0, 0.0"));
    MainWindow& window = OpenOn(kGlslScript);
    ASSERT_EQ(CentreColour(frame_), 0xFF0000u);
    const int reloads = window.ReloadCount();
    SaveByRename(Data() / "shaders/glsl/solid.frag",
                 "void mainImage(out vec4 colour, in vec2 at) { colour = vec4(0.0, 1.0; }\n");
    ASSERT_TRUE(WaitForReload(reloads));
    EXPECT_EQ(CentreColour(frame_), 0xFF0000u);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    const std::vector<std::string> errors = window.Log().Lines().Filtered("solid", true);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("SOLID kept its previous files"), std::string::npos)
        << errors.back();
    // Mended, it loads again.
    const int broken = window.ReloadCount();
    SaveByRename(Data() / "shaders/glsl/solid.frag", SolidShader("0.0, 0.0, 1.0"));
    ASSERT_TRUE(WaitForReload(broken));
    EXPECT_EQ(CentreColour(frame_), 0x0000FFu);
}

TEST_F(LiveReloadTest, PlaybackGoesOnThroughAReloadFromWhereItWas) {
    CopyOfSampleDemo();
    WriteText(Data() / "shaders/glsl/solid.frag", SolidShader("1.0, 0.0, 0.0"));
    uint64_t now = 1000000;
    MainWindow& window = OpenOn(kGlslScript);
    window.SetClock([&now] { return now; });
    PanelCommand(kPanelPlay);
    now += 2500;
    window.PlayFrame();
    const int reloads = window.ReloadCount();
    SaveByRename(Data() / "shaders/glsl/solid.frag", SolidShader("0.0, 1.0, 0.0"));
    ASSERT_TRUE(WaitForReload(reloads));
    EXPECT_TRUE(window.IsPlaying());
    EXPECT_TRUE(window.PumpRunning());
    EXPECT_EQ(window.CurrentTick(), 100);
    // The clock did not move: the next frame is where playback was, with the new shader.
    Image played;
    window.SetCaptureTarget(&played);
    PanelCommand(kPanelStop);
    EXPECT_EQ(CentreColour(played), 0x00FF00u);
}

TEST_F(LiveReloadTest, ABurstOfSavesReloadsOnce) {
    CopyOfSampleDemo();
    WriteText(Data() / "shaders/glsl/solid.frag", SolidShader("1.0, 0.0, 0.0"));
    MainWindow& window = OpenOn(kGlslScript);
    const int reloads = window.ReloadCount();
    for (const char* colour : {"0.1, 0.0, 0.0", "0.2, 0.0, 0.0", "0.3, 0.0, 0.0", "0.0, 1.0, 0.0"})
        SaveByRename(Data() / "shaders/glsl/solid.frag", SolidShader(colour));
    ASSERT_TRUE(WaitForReload(reloads));
    // Long enough for a second burst to have settled and reloaded.
    ProcessEvents(3 * DataWatcher::kSettleMs);
    EXPECT_EQ(window.ReloadCount(), reloads + 1);
    EXPECT_EQ(CentreColour(frame_), 0x00FF00u);
}

TEST_F(LiveReloadTest, TheStudiosOwnSaveReloadsNothing) {
    CopyOfSampleDemo();
    WriteText(Data() / "shaders/glsl/solid.frag", SolidShader("1.0, 0.0, 0.0"));
    MainWindow& window = OpenOn(kGlslScript);
    SendEvent(GuiEvent{&kWorkModified});
    ASSERT_EQ(window.SaveProject(), 0);
    ProcessEvents(4 * DataWatcher::kSettleMs);
    EXPECT_EQ(window.ReloadCount(), 0);
    EXPECT_TRUE(dialogs_.asked.empty()) << "saved in place, without a question";
}

TEST_F(LiveReloadTest, AScriptChangedOnDiskUnderUnsavedEditsAsksWhichToKeep) {
    const std::string on_disk =
        "FXINSTANCE SOLID GLSL solid.frag\nFXINSTANCE OTHER GLSL solid.frag\nSYNCTIME 0\n"
        "FXSTART SOLID\nSYNCTIME 10\n";
    for (const Answer answer : {Answer::kYes, Answer::kNo}) {
        SCOPED_TRACE(answer == Answer::kYes ? "load the disk's" : "keep the edits");
        CopyOfSampleDemo();
        WriteText(Data() / "shaders/glsl/solid.frag", SolidShader("1.0, 0.0, 0.0"));
        MainWindow& window = OpenOn(kGlslScript);
        ASSERT_EQ(window.Document().Rows().size(), 1u);
        // An unsaved edit of the one row.
        window.Document().Rows()[0]->parameters = "SOLID.FRAG FEEDBACK";
        SendEvent(GuiEvent{&kWorkModified});
        dialogs_.answers.push_back(answer);
        dialogs_.asked.clear();
        const int reloads = window.ReloadCount();
        SaveByRename(Data() / "live.txt", on_disk);
        ASSERT_TRUE(WaitFor([&] { return !dialogs_.asked.empty(); }));
        ASSERT_EQ(dialogs_.asked.size(), 1u);
        EXPECT_EQ(dialogs_.asked[0].rfind("Script changed on disk: ", 0), 0u);
        if (answer == Answer::kYes) {
            ASSERT_TRUE(WaitForReload(reloads));
            EXPECT_EQ(window.Document().Rows().size(), 2u);
            EXPECT_EQ(window.Document().Rows()[0]->parameters, "SOLID.FRAG");
            EXPECT_FALSE(window.IsUnsaved());
        } else {
            ProcessEvents(2 * DataWatcher::kSettleMs);
            ASSERT_EQ(window.Document().Rows().size(), 1u);
            EXPECT_EQ(window.Document().Rows()[0]->parameters, "SOLID.FRAG FEEDBACK");
            EXPECT_TRUE(window.IsUnsaved());
        }
        // Whichever was kept, the disk's text is still there.
        EXPECT_EQ(ReadText(Data() / "live.txt"), on_disk);
        EXPECT_EQ(window.CurrentTick(), 100);
        window_.reset();
        fs::remove_all(Data());
    }
}

TEST_F(LiveReloadTest, TheLogPaneShowsFilteredMessagesNewestLast) {
    MainWindow& window = OpenWindow();
    window.OnMenuCommand(kMenuLog);
    LogPane& log = window.Log();
    ASSERT_TRUE(log.IsShown());
    Trace("first trace\n");
    ErrorBox("an error about solid.frag");
    Trace("second trace\n");
    // ErrorBox's own trace of the error is folded into the error.
    EXPECT_EQ(log.ShownText().substr(log.ShownText().rfind("first trace")),
              "first trace\nERROR: an error about solid.frag\nsecond trace");
    log.SetFilter("SOLID", false);
    EXPECT_EQ(log.ShownText(), "ERROR: an error about solid.frag");
    log.SetFilter("", true);
    EXPECT_EQ(log.ShownText().find("trace"), std::string::npos);
    // The box the studio shows still hears errors outside a reload.
    EXPECT_EQ(messages_.LastError(), "an error about solid.frag");
    // Bounded: the oldest go first.
    for (size_t i = 0; i <= LogLines::kMaxEntries; ++i) Trace("line %zu\n", i);
    EXPECT_EQ(log.Lines().Entries().size(), LogLines::kMaxEntries);
    EXPECT_EQ(log.Lines().Entries().front().text, "line 1");
    EXPECT_EQ(log.Lines().Entries().back().text, "line 5000");
}

}  // namespace
}  // namespace qvn::studio::testing
