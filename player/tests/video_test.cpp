// `qvnplay --video` on a copy of the sample demo whose music starts at 1 s: the files read back
// with libavformat, compared with the frames `--frames` writes, and its failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gfx/image.h"
#include "tests/support/test_support.h"
#include "video/tests/video_probe.h"

namespace {

namespace fs = std::filesystem;

using qvn::testing::TempDir;

qvn::testing::CommandResult RunQvnplay(const std::string& arguments) {
    return qvn::testing::RunCommand(std::string(QVNPLAY_PATH) + " " + arguments);
}

constexpr double kMusicStart = 1.0;
// The MUSIC effect starts its song 0.3 s in, where the sample tune's first kick is: it is
// heard when the script starts the music.
constexpr double kFirstBeat = kMusicStart;

// The sample demo with its music started at kMusicStart instead of at the beginning.
std::string CopyWithLateMusic(const TempDir& dir) {
    fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo", dir.Path() / "demo",
             fs::copy_options::recursive);
    const fs::path script = dir.Path() / "demo/data/demo.txt";
    std::string text = qvn::testing::ReadBytes(script.string());
    const std::string start = "SYNCTIME 0.0\nFXSTART TUNE\n";
    const size_t at = text.find(start);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, start.size(), "SYNCTIME 0.0\n");
    const size_t later = text.find("SYNCTIME 3.0\n");
    text.insert(later, "SYNCTIME 1.0\nFXSTART TUNE\n");
    TempDir::WriteFile(script, text);
    return script.string();
}

// Loudness of 10 ms windows of the mono sound.
std::vector<double> WindowLoudness(const std::vector<float>& mono) {
    std::vector<double> loudness;
    for (size_t i = 0; i + 441 <= mono.size(); i += 441) {
        double sum = 0.0;
        for (size_t j = i; j < i + 441; ++j) sum += static_cast<double>(mono[j]) * mono[j];
        loudness.push_back(std::sqrt(sum / 441.0));
    }
    return loudness;
}

size_t FileCount(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file();
    return count;
}

TEST(QvnplayVideo, TwoSecondsReadBackAsTheFramesAndTheMusic) {
    TempDir dir;
    const std::string script = CopyWithLateMusic(dir);
    const std::string options = " --size 160x120 --to 2 " + script;
    const auto frames = RunQvnplay("--frames " + (dir.Path() / "frames").string() + options);
    ASSERT_EQ(frames.exit_code, 0) << frames.out;
    const size_t frame_count = FileCount(dir.Path() / "frames");
    qvn::Image at_one_second;
    ASSERT_EQ(at_one_second.Load((dir.Path() / "frames/TGA00025.TGA").string()), 0);

    for (const char* name : {"demo.mp4", "demo.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.Path() / name).string();
        // The video gets the permissions of any file the user makes: 0666 less the umask, which
        // here is neither the usual 022 nor what a private temporary file has (0600).
        const mode_t mask = umask(027);
        const auto r = RunQvnplay("--video " + path + " --crf 12" + options);
        umask(mask);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const auto mode = static_cast<unsigned>(fs::status(path).permissions());
        EXPECT_EQ(mode, 0640u) << "mode " << std::oct << mode;
        EXPECT_NE(r.out.find(path + ": " + std::to_string(frame_count) + " frames at 160x120"),
                  std::string::npos)
            << r.out;
        const qvn::testing::VideoProbe probe = qvn::testing::ProbeVideo(path, 25);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ(probe.video_codec, "h264");
        EXPECT_EQ(probe.frames, static_cast<int>(frame_count));
        EXPECT_NEAR(probe.fps, 25.0, 1e-9);
        EXPECT_EQ(probe.width, 160);
        EXPECT_EQ(probe.height, 120);
        EXPECT_TRUE(probe.first_is_key);
        EXPECT_EQ(probe.audio_codec, "aac");
        EXPECT_EQ(probe.audio_rate, 44100);
        // The sound runs to the time after the last frame, 2.04 s; MKV keeps AAC's 1024
        // priming samples and the last frame's padding.
        EXPECT_NEAR(static_cast<double>(probe.mono.size()), 2.04 * 44100, 2048.0);

        // The picture at 1 s is the TGA frame at 1 s, within what yuv420p and the encoder
        // change.
        ASSERT_EQ(probe.picture.size(), size_t{160 * 120 * 3});
        double difference = 0.0;
        for (uint32_t y = 0; y < 120; ++y)
            for (uint32_t x = 0; x < 160; ++x) {
                const uint8_t* tga = at_one_second.PixelAddress(x, y);  // B, G, R, A
                const uint8_t* rgb = &probe.picture[(y * 160 + x) * 3];
                for (int c = 0; c < 3; ++c) difference += std::abs(rgb[c] - tga[2 - c]);
            }
        EXPECT_LT(difference / (160 * 120 * 3), 6.0);

        // Silence until the script starts the music, then its first kick within a frame of
        // where the script places it. MKV's sound starts with the encoder's priming.
        const std::vector<double> loudness = WindowLoudness(probe.mono);
        const size_t priming = std::string(name) == "demo.mkv" ? 3 : 0;
        for (size_t w = priming; w < 95 + priming; ++w) ASSERT_LT(loudness[w], 0.01) << w;
        size_t beat = priming;
        while (beat < loudness.size() && loudness[beat] < 0.4) ++beat;
        EXPECT_NEAR(static_cast<double>(beat - priming) / 100.0, kFirstBeat, 0.04);
    }
}

TEST(QvnplayVideo, FailuresSayWhyExitOneAndLeaveNoFile) {
    TempDir dir;
    const std::string script = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";
    TempDir::WriteFile(dir.Path() / "file", "not a folder");
    struct Case {
        const char* what;
        std::string path;
        std::string prefix;  // a shell prefix
        const char* reason;
    };
    const Case cases[] = {
        {"unknown extension", dir / "out.avi", "", "unknown video type \".avi\""},
        {"unwritable folder", dir / "file/out.mp4", "", "Not a directory"},
        {"full disk", dir / "full.mp4", "ulimit -f 64; trap '' XFSZ; exec ", "write failed"},
    };
    for (const Case& c : cases) {
        const auto r = qvn::testing::RunCommand("sh -c \"" + c.prefix + std::string(QVNPLAY_PATH) +
                                                " --video " + c.path +
                                                " --size 320x240 --crf 0 --to 3 " + script + "\"");
        EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("Cannot write " + c.path + ": "), std::string::npos) << c.what << "\n"
                                                                                  << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(c.path)) << c.what;
    }
    // The folder holds only the file made to stand in the way: no temporary file is left.
    EXPECT_EQ(FileCount(dir.Path()), 1u);
}

// Stopping an export by signal: Ctrl+C (INT) keeps a playable file of the frames written so
// far, and qvnplay says so; TERM, as a program that drives qvnplay cancels, leaves no file at
// all, not even the temporary one.
TEST(QvnplayVideo, SignalsStopTheExport) {
    struct Case {
        int signal;
        bool keeps_file;
        const char* said;
    };
    const Case cases[] = {
        {SIGINT, true, " holds the first "},
        {SIGTERM, false, " was not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        const std::string path = (dir.Path() / "stopped.mp4").string();
        const std::string errors = (dir.Path() / "errors.txt").string();
        const std::string script = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            freopen(errors.c_str(), "w", stderr);
            execl(QVNPLAY_PATH, QVNPLAY_PATH, "--video", path.c_str(), "--size", "320x240", "--crf",
                  "0", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Frames are being written once the temporary file has grown past its buffered start.
        bool writing = false;
        for (int i = 0; i < 600 && !writing; ++i) {
            for (const auto& entry : fs::directory_iterator(dir.Path()))
                if (entry.path().filename().string().rfind(".stopped.mp4.", 0) == 0 &&
                    entry.file_size() > 256 * 1024)
                    writing = true;
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(writing);
        kill(child, c.signal);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string said = qvn::testing::ReadBytes(errors);
        EXPECT_NE(said.find("Stopped: " + path + c.said), std::string::npos) << said;
        if (!c.keeps_file) {
            EXPECT_EQ(FileCount(dir.Path()), 1u) << "only errors.txt";
            continue;
        }
        const qvn::testing::VideoProbe probe = qvn::testing::ProbeVideo(path);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_GT(probe.frames, 0);
        EXPECT_LT(probe.frames, 1125);
        EXPECT_NEAR(static_cast<double>(probe.mono.size()), probe.frames / 25.0 * 44100, 2048.0);
    }
}

// What the studio asks of qvnplay when it renders a video: a script kept outside the demo
// (--root names the demo), the 4:3 picture centred in a wide frame, a progress line per frame.
TEST(QvnplayVideo, AnEditedScriptElsewhereRendersWithTheDemosFiles) {
    TempDir dir;
    const std::string demo_root = std::string(QVN_SOURCE_DIR) + "/examples/demo";
    const std::string copy = (dir.Path() / "edited.txt").string();
    fs::copy_file(demo_root + "/data/demo.txt", copy);

    // A still of the copy equals the demo's own still.
    const std::string own = (dir.Path() / "own.tga").string();
    const std::string edited = (dir.Path() / "edited.tga").string();
    ASSERT_EQ(RunQvnplay("--frame 46 --out " + own + " " + demo_root + "/data/demo.txt").exit_code,
              0);
    const qvn::testing::CommandResult rooted =
        RunQvnplay("--frame 46 --out " + edited + " --root " + demo_root + " " + copy);
    ASSERT_EQ(rooted.exit_code, 0) << rooted.out;
    EXPECT_EQ(qvn::testing::ReadBytes(own), qvn::testing::ReadBytes(edited));

    // Three frames 1280 x 720 wide, the picture 960 x 720 between bars, counted as they go.
    const std::string path = (dir.Path() / "wide.mp4").string();
    const qvn::testing::CommandResult run =
        RunQvnplay("--video " + path + " --size 1280x720 --keep-aspect --progress --from 46 " +
                   "--to 46.1 --root " + demo_root + " " + copy);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("progress 1 3\nprogress 2 3\nprogress 3 3\n"), std::string::npos)
        << run.out;
    const qvn::testing::VideoProbe probe = qvn::testing::ProbeVideo(path, 1);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_EQ(probe.picture.size(), size_t{1280 * 720 * 3});
    const auto brightness = [&probe](int x, int y) {
        const size_t at = (static_cast<size_t>(y) * 1280 + x) * 3;
        return probe.picture[at] + probe.picture[at + 1] + probe.picture[at + 2];
    };
    EXPECT_LT(brightness(60, 360) + brightness(1220, 360), 24) << "black bars";
    EXPECT_GT(brightness(640, 360) + brightness(400, 300) + brightness(900, 400), 60);

    // A root that is not there is named.
    const qvn::testing::CommandResult missing =
        RunQvnplay("--frame 1 --out " + edited + " --root " + demo_root + "-gone " + copy);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find(demo_root + "-gone"), std::string::npos) << missing.out;
}

}  // namespace
