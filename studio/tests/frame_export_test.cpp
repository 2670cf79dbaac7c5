// "Export TGAs" in a real main window with the real engine under Xvfb: the files it writes,
// their bytes against `qvnplay --frames`, a write that fails, and the state it leaves.
#include "studio/frame_export.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/text.h"
#include "audio/music_effect.h"
#include "runtime/frame_export.h"
#include "studio/control_panel.h"
#include "studio/tests/progress_watcher.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

namespace fs = std::filesystem;

// A fifth of a second with the letterbox: five frames, at ticks 0, 4, 8, 12 and 16.
constexpr const char* kShortScript =
    "FXINSTANCE BARS BORDER\n"
    "FXLAYER BARS 15\n"
    "SYNCTIME 0.0\n"
    "FXSTART BARS\n"
    "SYNCTIME 0.2\n";

// A fifth of a second of the sample demo's 3D stage under the letterbox, from the orbiting
// camera, with fog.
constexpr const char* kStageScript =
    "FXINSTANCE STAGE 3DSCENE stage.txt\n"
    "FXINSTANCE BARS BORDER\n"
    "FXLAYER STAGE 6\n"
    "FXLAYER BARS 15\n"
    "SYNCTIME 0.0\n"
    "FXSTART STAGE\n"
    "FXSTART BARS\n"
    "FXCOMMAND STAGE CAMERA ORBIT\n"
    "FXCOMMAND STAGE FOG ON 0.95 0.985 0.1 0.06 0.2\n"
    "SYNCTIME 0.2\n";

// A fifth of a second of the sample demo's fragment shaders: the tunnel, and over it the
// trails, which read their own previous frame, added.
constexpr const char* kShaderScript =
    "FXINSTANCE WARP GLSL warp.frag\n"
    "FXINSTANCE TRAILS GLSL trails.frag FEEDBACK\n"
    "FXLAYER WARP 0\n"
    "FXLAYER TRAILS 1\n"
    "SYNCTIME 0.0\n"
    "FXSTART WARP\n"
    "FXSTART TRAILS\n"
    "FXCOMMAND TRAILS BLEND ADDITIVE\n"
    "FXCOMMAND TRAILS UNIFORM DECAY 0.95\n"
    "SYNCTIME 0.2\n";

std::vector<std::string> FilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FrameNames(size_t count) {
    std::vector<std::string> names;
    for (size_t k = 0; k < count; ++k) names.push_back(ExportFrameName(static_cast<int>(k)));
    return names;
}

std::vector<std::string> FramesIn(const fs::path& directory) {
    std::vector<std::string> frames;
    for (const std::string& name : FilesIn(directory))
        if (name.rfind("TGA", 0) == 0 || name.rfind("tga", 0) == 0) frames.push_back(name);
    return frames;
}

class FrameExportTest : public StudioTest {
  protected:
    // Exports a loaded 0.2 s demo from the panel: five frames, no message; `last` gets the
    // bytes of the last one.
    void ExportFiveFrames(MainWindow& window, std::string& last) {
        ASSERT_TRUE(window.IsLoaded());
        ASSERT_EQ(window.EndTick(), 20);
        messages_.Clear();
        ExportFromThePanel();
        EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        ASSERT_EQ(FramesIn(frames_), FrameNames(5));
        last = ReadBytes((frames_ / ExportFrameName(4)).string());
        ASSERT_EQ(last.size(), 18u + 640u * 480u * 4u);
    }
    // The window with the short demo loaded; the demo's root is the working directory.
    MainWindow& OpenShortDemo(const char* script = "short.txt", const char* text = kShortScript) {
        MainWindow& window = OpenWindow();
        const std::string path = CopyOfSampleDemo(script, text);
        // Scenes are converted from their committed text, not from a cache a run left behind.
        fs::remove_all(fs::path(path).parent_path() / "scenesbin");
        EXPECT_EQ(window.LoadProjectFile(path), 0) << messages_.LastError();
        root_ = fs::current_path();
        frames_ = root_ / "frames";
        return window;
    }
    // qvnplay renders the same demo to the same end into the same bytes.
    void ExpectQvnplayWritesTheSameFrames(MainWindow& window, const std::string& script,
                                          size_t count) {
        TempDir player_out;
        const std::string end =
            FormatText("%.9g", static_cast<double>(static_cast<float>(window.EndTick()) * 0.01f));
        const CommandResult run = RunCommand(std::string(QVNPLAY_PATH) + " --headless --frames " +
                                             (player_out.Path() / "frames").string() + " --to " +
                                             end + " " + (root_ / "data" / script).string());
        ASSERT_EQ(run.exit_code, 0) << run.out;
        ASSERT_EQ(FramesIn(player_out.Path() / "frames"), FrameNames(count));
        for (const std::string& name : FrameNames(count))
            EXPECT_TRUE(ReadBytes((frames_ / name).string()) ==
                        ReadBytes((player_out.Path() / "frames" / name).string()))
                << name << " differs from qvnplay's";
    }
    // The folder question answered with frames_; the progress dialog can cancel the export.
    void ExportFromThePanel() {
        dialogs_.folders = {frames_.string()};
        PanelCommand(kPanelExportFrames);
    }
    QPushButton* ExportButton() {
        return window_->Panel().GetHandle()->findChild<QPushButton*>(QStringLiteral("1019"));
    }
    void SetSoundFlags(bool no_sound, bool no_sound_on_stop) {
        SendEvent(SoundFlagsEvent{{&kSoundFlagsChanged},
                                  static_cast<uint8_t>(no_sound),
                                  static_cast<uint8_t>(no_sound_on_stop)});
    }

    fs::path root_;
    fs::path frames_;
};

TEST_F(FrameExportTest, WritesTheFramesQvnplayWrites) {
    MainWindow& window = OpenShortDemo();
    ASSERT_TRUE(window.IsLoaded());
    ASSERT_EQ(window.EndTick(), 20);
    EXPECT_TRUE(ExportButton()->isEnabled());
    SeekTo(7);
    messages_.Clear();
    ExportFromThePanel();
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();

    // Exactly the five frames, named as written, and no temporary file left behind.
    EXPECT_EQ(FramesIn(frames_), FrameNames(5));
    for (const std::string& name : FilesIn(frames_))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_EQ(window.CurrentTick(), 7) << "the picture goes back to the cursor";
    EXPECT_EQ(window.Status().GetText(0), "0:00.07");

    for (const std::string& name : FrameNames(5)) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadBytes((frames_ / name).string());
        ASSERT_EQ(bytes.size(), 18u + 640u * 480u * 4u);
        const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
        EXPECT_EQ(byte(2), 2) << "uncompressed true colour";
        EXPECT_EQ(byte(12) | byte(13) << 8, 640);
        EXPECT_EQ(byte(14) | byte(15) << 8, 480);
        EXPECT_EQ(byte(16), 32);
        EXPECT_EQ(byte(17), 0x28) << "top-down, 8 alpha bits";
        // Row 10 lies under the letterbox's top bar: opaque black.
        const size_t pixel = 18 + (10u * 640u + 320u) * 4u;
        EXPECT_EQ(byte(pixel + 0), 0);
        EXPECT_EQ(byte(pixel + 1), 0);
        EXPECT_EQ(byte(pixel + 2), 0);
        EXPECT_EQ(byte(pixel + 3), 255);
    }

    ExpectQvnplayWritesTheSameFrames(window, "short.txt", 5);
}

TEST_F(FrameExportTest, ThreeDFramesMatchQvnplays) {
    MainWindow& window = OpenShortDemo("stage.txt", kStageScript);
    std::string last;
    ASSERT_NO_FATAL_FAILURE(ExportFiveFrames(window, last));
    // The lit orb stands above the middle: the comparison is not between two blank frames.
    const size_t orb = 18 + (180u * 640u + 320u) * 4u;
    EXPECT_GT(static_cast<uint8_t>(last[orb + 1]), 50) << "green of the orb, not of the fog";
    ExpectQvnplayWritesTheSameFrames(window, "stage.txt", 5);
}

// Frame by frame, the feedback carries over the same way in both programs.
TEST_F(FrameExportTest, ShaderFramesMatchQvnplays) {
    MainWindow& window = OpenShortDemo("shaders.txt", kShaderScript);
    std::string last;
    ASSERT_NO_FATAL_FAILURE(ExportFiveFrames(window, last));
    int lit = 0;
    for (size_t i = 18; i < last.size(); i += 4) lit += static_cast<uint8_t>(last[i + 2]) > 40;
    EXPECT_GT(lit, 1000) << "the tunnel's warm tiles are there";
    ExpectQvnplayWritesTheSameFrames(window, "shaders.txt", 5);
}

TEST_F(FrameExportTest, SoundFlagsAndPlaybackAfterAnExport) {
    MainWindow& window = OpenShortDemo();
    struct Case {
        const char* name;
        bool no_sound_on_stop;
        bool playing;
    };
    const Case cases[] = {
        {"stopped", false, false},
        {"stopped, no sound on stop", true, false},
        {"playing", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSoundFlags(false, c.no_sound_on_stop);
        if (c.playing) {
            window.Panel().GetHandle()->findChild<QPushButton*>(QStringLiteral("1002"))->click();
            ASSERT_TRUE(window.IsPlaying());
            ASSERT_FALSE(IsMusicMuted());
        }
        // Muted from the first refresh on: a refresh while still playing would restart the
        // music rather than mute it, and it would stutter through the export.
        messages_.Clear();
        ExportFromThePanel();
        EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        EXPECT_EQ(window.NoSoundOnStop(), c.no_sound_on_stop) << "the flag is as it was";
        EXPECT_FALSE(window.IsPlaying());
        EXPECT_FALSE(window.PumpRunning());
        EXPECT_FALSE(window.Panel().PlayPushed()) << "Play released";
        EXPECT_EQ(IsMusicMuted(), c.no_sound_on_stop);
        EXPECT_EQ(FramesIn(frames_).size(), 5u);
        for (const std::string& trace : messages_.Traces())
            EXPECT_NE(trace, "MainWindow::PlayDemo()\n");
    }
}

// A second at 25 frames a second, cancelled after the third: the frames written stay, whole,
// and the preview stays at the last of them.
TEST_F(FrameExportTest, CancelKeepsTheFramesWritten) {
    MainWindow& window = OpenShortDemo("second.txt",
                                       "FXINSTANCE BARS BORDER\n"
                                       "FXLAYER BARS 15\n"
                                       "SYNCTIME 0.0\n"
                                       "FXSTART BARS\n"
                                       "SYNCTIME 1.0\n");
    ASSERT_EQ(window.EndTick(), 100);
    SetSoundFlags(false, false);
    messages_.Clear();
    ProgressWatcher watcher(3);
    ExportFromThePanel();
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    EXPECT_TRUE(watcher.seen);
    EXPECT_EQ(watcher.values, (std::vector<int>{0, 1, 2, 3})) << "a step a frame";
    ASSERT_EQ(watcher.cancelled_at, 3);
    EXPECT_EQ(FramesIn(frames_), FrameNames(3));
    for (const std::string& name : FrameNames(3))
        EXPECT_EQ(ReadBytes((frames_ / name).string()).size(), 18u + 640u * 480u * 4u) << name;
    EXPECT_EQ(window.CurrentTick(), 0) << "back at the cursor";
    EXPECT_FALSE(window.NoSoundOnStop());
    EXPECT_FALSE(IsMusicMuted());
}

TEST_F(FrameExportTest, StopsAtTheFirstFrameThatCannotBeWritten) {
    MainWindow& window = OpenShortDemo();
    SetSoundFlags(false, false);
    SeekTo(7);
    // A folder in the second frame's place: no user can rename a file over it.
    fs::create_directories(frames_ / ExportFrameName(1) / "inside");
    messages_.Clear();
    ExportFromThePanel();
    EXPECT_EQ(messages_.Errors(),
              std::vector<std::string>{"Failed to write " + (frames_ / "TGA00001.TGA").string()});
    EXPECT_EQ(FramesIn(frames_), FrameNames(1)) << "nothing after the failure";
    EXPECT_TRUE(fs::is_directory(frames_ / ExportFrameName(1) / "inside"));
    EXPECT_TRUE(dialogs_.told.empty()) << "a failure is no success to tell";
    for (const auto& entry : fs::directory_iterator(frames_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(window.CurrentTick(), 7) << "the preview goes back to where it was";
    EXPECT_FALSE(window.NoSoundOnStop());
    EXPECT_FALSE(IsMusicMuted());
}

TEST_F(FrameExportTest, ReadOnlyDirectoryStopsTheExport) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    MainWindow& window = OpenShortDemo();
    fs::create_directories(frames_);
    fs::permissions(frames_, fs::perms::owner_write, fs::perm_options::remove);
    messages_.Clear();
    ExportFromThePanel();
    fs::permissions(frames_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(messages_.Errors(),
              std::vector<std::string>{"Failed to write " + (frames_ / "TGA00000.TGA").string()});
    EXPECT_TRUE(FramesIn(frames_).empty());
    EXPECT_EQ(window.CurrentTick(), 0);
}

// The export asks where: a new folder beside the demo by default, never the demo's own root;
// it says where it wrote and how many. A cancelled question writes nothing.
TEST_F(FrameExportTest, AsksForAFolderAndSaysWhereItWroteHowMany) {
    OpenShortDemo();
    const fs::path beside = root_.parent_path() / (root_.filename().string() + "-frames");
    ASSERT_FALSE(fs::exists(beside));
    dialogs_.folders = {std::nullopt};
    PanelCommand(kPanelExportFrames);
    EXPECT_EQ(dialogs_.offered_folders, std::vector<std::string>{beside.string()});
    EXPECT_TRUE(FramesIn(root_).empty());
    EXPECT_TRUE(dialogs_.told.empty());

    // A folder already there is passed by for the next free name.
    fs::create_directories(beside);
    ExportFromThePanel();
    EXPECT_EQ(dialogs_.offered_folders.back(), beside.string() + "-2");
    fs::remove(beside);
    EXPECT_EQ(FramesIn(frames_), FrameNames(5));
    EXPECT_TRUE(FramesIn(root_).empty()) << "nothing in the demo's root";
    EXPECT_EQ(dialogs_.told, std::vector<std::string>{"Export TGAs: 5 frames were written to " +
                                                      frames_.string()});
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

TEST_F(FrameExportTest, NothingToExportWithoutAProject) {
    MainWindow& window = OpenWindow();
    EXPECT_FALSE(ExportButton()->isEnabled());
    const fs::path before = fs::current_path();
    // No warning is asked (an unexpected question fails the test) and nothing is written.
    PanelCommand(kPanelExportFrames);
    EXPECT_EQ(ExportFrames(window), 0);
    EXPECT_TRUE(FramesIn(before).empty());
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();

    // Loading enables it; closing the project disables it again.
    OpenShortDemo();
    EXPECT_TRUE(ExportButton()->isEnabled());
    window_->Close();
    EXPECT_FALSE(ExportButton()->isEnabled());
}

}  // namespace
}  // namespace qvn::studio::testing
