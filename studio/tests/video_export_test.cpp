// "Export Video..." in a real main window with the real engine under Xvfb: the dialog's choices
// in the file written, the progress dialog and its Cancel, and the video against `qvnplay
// --video` with the same options.
#include "studio/video_export.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/effect.h"
#include "runtime/frame_export.h"
#include "studio/tests/progress_watcher.h"
#include "studio/tests/studio_fixture.h"
#include "video/tests/video_probe.h"

namespace qvn::studio::testing {
namespace {

namespace fs = std::filesystem;

// A second of the music under the tunnel shader and the letterbox.
constexpr const char* kMusicScript =
    "FXINSTANCE TUNE MUSIC MP3 tune.mp3\n"
    "FXINSTANCE WARP GLSL warp.frag\n"
    "FXINSTANCE BARS BORDER\n"
    "FXLAYER WARP 0\n"
    "FXLAYER BARS 15\n"
    "SYNCTIME 0.0\n"
    "FXSTART TUNE\n"
    "FXSTART WARP\n"
    "FXSTART BARS\n"
    "SYNCTIME 1.0\n";

struct DialogAnswer {
    std::string path;
    int size_index;
    bool stretched;
    double fps;
    int crf;
    double from, to;  // from == to: the whole demo
};

// Fills the dialog's fields as a user would and presses Export.
void AnswerVideoDialog(const DialogAnswer& answer) {
    WhenDialogOpens([answer](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("videoPath"))
            ->setText(QString::fromStdString(answer.path));
        dialog->findChild<QComboBox*>(QStringLiteral("videoSize"))
            ->setCurrentIndex(answer.size_index);
        dialog->findChild<QComboBox*>(QStringLiteral("videoFit"))
            ->setCurrentIndex(answer.stretched ? 1 : 0);
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("videoFps"))->setValue(answer.fps);
        dialog->findChild<QSpinBox*>(QStringLiteral("videoCrf"))->setValue(answer.crf);
        if (answer.from != answer.to) {
            dialog->findChild<QRadioButton*>(QStringLiteral("videoRange"))->setChecked(true);
            dialog->findChild<QDoubleSpinBox*>(QStringLiteral("videoFrom"))->setValue(answer.from);
            dialog->findChild<QDoubleSpinBox*>(QStringLiteral("videoTo"))->setValue(answer.to);
        }
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Mean difference of two RGB pictures of one size, per channel.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

std::vector<std::string> FilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    return names;
}

class VideoExportTest : public StudioTest {
  protected:
    MainWindow& OpenMusicDemo() {
        MainWindow& window = OpenWindow();
        script_ = CopyOfSampleDemo("music.txt", kMusicScript);
        EXPECT_EQ(window.LoadProjectFile(script_), 0) << messages_.LastError();
        root_ = fs::current_path();
        return window;
    }
    std::string script_;
    fs::path root_;
};

// Half a second from 0.2 s, chosen in the dialog: its size, rate, quality and range reach the
// file, whose frames and sound are those `qvnplay --video` writes with the same options. The
// 4:3 picture centred in 1280 x 720 stands between black bars, rendered at that height.
TEST_F(VideoExportTest, TheDialogsChoicesMakeTheVideoQvnplayMakes) {
    MainWindow& window = OpenMusicDemo();
    ASSERT_TRUE(window.IsLoaded());
    struct Case {
        const char* name;
        int size_index;
        bool stretched;
        const char* player_options;  // the same video asked of qvnplay
    };
    const Case cases[] = {
        {"clip.mkv", 0, true, "--size 640x480 --stretch --msaa 4"},
        {"wide.mp4", 1, false, "--size 1280x720 --keep-aspect --msaa 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (root_ / c.name).string();
        messages_.Clear();
        ProgressWatcher watcher(0);
        AnswerVideoDialog({path, c.size_index, c.stretched, 25.0, 12, 0.2, 0.7});
        window.OnMenuCommand(kMenuExportVideo);
        EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        EXPECT_TRUE(watcher.seen) << "the progress dialog showed";
        ASSERT_FALSE(watcher.values.empty());
        EXPECT_EQ(watcher.values.back(), 13) << "it counted up to the last frame";

        // 0.2 s to 0.7 s at 25 frames a second: 13 frames.
        const VideoProbe probe = ProbeVideo(path, 6);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ(probe.video_codec, "h264");
        EXPECT_EQ(probe.frames, 13);
        EXPECT_NEAR(probe.fps, 25.0, 1e-9);
        EXPECT_EQ(probe.width, kVideoSizePresets[c.size_index].width);
        EXPECT_EQ(probe.height, kVideoSizePresets[c.size_index].height);
        EXPECT_EQ(probe.audio_codec, "aac");

        if (!c.stretched) {
            // The 4:3 picture centred in 1280 x 720 fills x from 160 to 1120. The bars' middle
            // rows are black; the tunnel is not.
            const auto pixel = [&probe](int x, int y) {
                const size_t at = (static_cast<size_t>(y) * 1280 + x) * 3;
                return probe.picture[at] + probe.picture[at + 1] + probe.picture[at + 2];
            };
            ASSERT_EQ(probe.picture.size(), size_t{1280 * 720 * 3});
            EXPECT_LT(pixel(40, 360), 12);
            EXPECT_LT(pixel(1240, 360), 12);
            EXPECT_GT(pixel(640, 360) + pixel(400, 300) + pixel(900, 400), 60);
        }
        const std::string player_path = (root_ / ("player-" + std::string(c.name))).string();
        const CommandResult run =
            RunCommand(std::string(QVNPLAY_PATH) + " --headless --video " + player_path + " " +
                       c.player_options + " --fps 25 --crf 12 --from 0.2 --to 0.7 " + script_);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const VideoProbe player = ProbeVideo(player_path, 6);
        ASSERT_TRUE(player.ok) << player.error;
        EXPECT_EQ(player.frames, probe.frames);
        EXPECT_EQ(player.width, probe.width);
        EXPECT_EQ(player.height, probe.height);
        ASSERT_EQ(player.picture.size(), probe.picture.size());
        EXPECT_LT(MeanDifference(player.picture, probe.picture), 1.0);
        // The same music at the same place: the sound of the two files alike sample by sample.
        ASSERT_EQ(player.mono.size(), probe.mono.size());
        double loud = 0.0, apart = 0.0;
        for (size_t i = 0; i < probe.mono.size(); ++i) {
            loud += std::abs(static_cast<double>(probe.mono[i]));
            apart += std::abs(static_cast<double>(probe.mono[i]) - player.mono[i]);
        }
        EXPECT_GT(loud / static_cast<double>(probe.mono.size()), 0.01) << "music is heard";
        EXPECT_LT(apart, loud * 0.02);
    }
}

// The video shows the demo as it stands in the studio: an edit not yet saved is in it, and the
// script on disk is untouched.
TEST_F(VideoExportTest, UnsavedEditsAreInTheVideo) {
    MainWindow& window = OpenMusicDemo();
    const std::string saved = ReadBytes(script_);
    const auto centre_brightness = [this, &window](const char* name) {
        const std::string path = (root_ / name).string();
        ProgressWatcher watcher(0);
        AnswerVideoDialog({path, 0, false, 25.0, 12, 0.2, 0.4});
        window.OnMenuCommand(kMenuExportVideo);
        EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        const VideoProbe probe = ProbeVideo(path, 2);
        EXPECT_TRUE(probe.ok) << probe.error;
        int sum = 0;
        for (int y = 200; y < 280; y += 8)
            for (int x = 280; x < 360; x += 8) {
                const size_t at = (static_cast<size_t>(y) * 640 + x) * 3;
                if (at + 2 < probe.picture.size())
                    sum += probe.picture[at] + probe.picture[at + 1] + probe.picture[at + 2];
            }
        return sum;
    };
    EXPECT_GT(centre_brightness("before.mp4"), 1000) << "the tunnel is on";

    // The tunnel's start moved past the range, as a drag would, and not saved.
    for (auto& row : window.Document().Rows()) {
        if (std::string(row->instance->GetInstanceName()) != "WARP") continue;
        ASSERT_EQ(row->items.size(), 1u);
        MoveItem(row->items, 0, 100);
    }
    window.RebuildScript();
    EXPECT_LT(centre_brightness("after.mp4"), 100) << "no tunnel before 1 s";
    EXPECT_EQ(ReadBytes(script_), saved);
}

// Cancel in the progress dialog: the export stops after that frame, no file stays (neither the
// video nor its temporary file), an earlier file of that name is untouched, and the studio is
// as before.
TEST_F(VideoExportTest, CancelLeavesNoFile) {
    MainWindow& window = OpenMusicDemo();
    SeekTo(30);
    const std::vector<std::string> before = FilesIn(root_);
    const std::string path = (root_ / "cancelled.mp4").string();
    messages_.Clear();
    ProgressWatcher watcher(3);
    AnswerVideoDialog({path, 0, false, 25.0, 23, 0.0, 0.0});
    window.OnMenuCommand(kMenuExportVideo);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    EXPECT_EQ(watcher.cancelled_at, 3);
    EXPECT_EQ(watcher.values.back(), 3) << "no frame after Cancel";
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(FilesIn(root_), before);
    EXPECT_FALSE(window.IsPlaying());

    // Cancel on the very last frame of a range, over an earlier video of the same name: the
    // earlier video stays as it was.
    const int last = static_cast<int>(ExportFrameTimes(0.0f, 0.2f).size());
    const std::string earlier = (root_ / "earlier.mp4").string();
    TempDir::WriteFile(earlier, "an earlier video");
    ProgressWatcher on_the_last(last);
    AnswerVideoDialog({earlier, 0, false, 25.0, 23, 0.0, 0.2});
    window.OnMenuCommand(kMenuExportVideo);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    EXPECT_EQ(on_the_last.cancelled_at, last);
    EXPECT_EQ(ReadBytes(earlier), "an earlier video");

    // The next export after a cancelled one writes its file.
    ProgressWatcher again(0);
    AnswerVideoDialog({path, 0, false, 25.0, 23, 0.0, 0.2});
    window.OnMenuCommand(kMenuExportVideo);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
    EXPECT_EQ(ProbeVideo(path).frames, last);
}

// The menu item shows whether there is a demo to export.
TEST_F(VideoExportTest, TheMenuItemNeedsADemo) {
    MainWindow& window = OpenWindow();
    auto* action = window.GetHandle()->findChild<QAction*>(QString::number(kMenuExportVideo));
    ASSERT_NE(action, nullptr);
    auto* file = qobject_cast<QMenu*>(action->parent());
    ASSERT_NE(file, nullptr);
    emit file->aboutToShow();
    EXPECT_FALSE(action->isEnabled());
    window.OnMenuCommand(kMenuExportVideo);  // no dialog opens: an unexpected one would hang
    ASSERT_EQ(window.LoadProjectFile(CopyOfSampleDemo("music.txt", kMusicScript)), 0)
        << messages_.LastError();
    emit file->aboutToShow();
    EXPECT_TRUE(action->isEnabled());
}

// Bad choices: a clear message naming the file, and nothing written.
TEST_F(VideoExportTest, BadChoicesAreReported) {
    MainWindow& window = OpenMusicDemo();
    struct Case {
        const char* name;
        double from, to;
        const char* message_part;
    };
    const Case cases[] = {
        {"clip.avi", 0.0, 0.2, "clip.avi"},
        {"empty.mp4", 0.6, 0.4, "no frames between 0.60 s and 0.40 s"},
        {"missing/clip.mp4", 0.0, 0.2, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.Clear();
        const std::vector<std::string> before = FilesIn(root_);
        AnswerVideoDialog({(root_ / c.name).string(), 0, false, 25.0, 23, c.from, c.to});
        window.OnMenuCommand(kMenuExportVideo);
        ASSERT_EQ(messages_.Errors().size(), 1u);
        EXPECT_NE(messages_.LastError().find(c.message_part), std::string::npos)
            << messages_.LastError();
        EXPECT_EQ(FilesIn(root_), before);
    }
}

}  // namespace
}  // namespace qvn::studio::testing
