// The README's recipe for rendering a demo on several machines, run as it stands there on a
// short demo whose effects carry from frame to frame: sparks in flight, trails fed back from
// the frame before, a flash that fades after each beat the detector hears. The parts, rendered
// losslessly and joined by the recipe, must decode to exactly the frames of one render, with
// its sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "video/tests/video_probe.h"

namespace {

namespace fs = std::filesystem;

using qvn::testing::TempDir;

// Three seconds of the sample demo's hall with its sparks, the trails added over it and the
// flash on every kick of the tune (one each half second, so one falls on every join).
constexpr const char* kCarryingScript =
    "FXINSTANCE TUNE MUSIC MP3 tune.mp3\n"
    "FXINSTANCE SYNC SOUNDSYNCER\n"
    "FXINSTANCE HALL 3DSCENE hall.txt\n"
    "FXINSTANCE TRAILS GLSL trails.frag FEEDBACK\n"
    "FXINSTANCE FLASH IMAGE 1 1 flash\n"
    "FXLAYER HALL 4\n"
    "FXLAYER TRAILS 5\n"
    "FXLAYER FLASH 6\n"
    "SYNCTIME 0.0\n"
    "FXSTART TUNE\n"
    "FXSTART SYNC\n"
    "FXCOMMAND SYNC SETINPUT TUNE\n"
    "FXCOMMAND SYNC BEATTHRESHOLD 0.02 0.3\n"
    "FXSTART HALL\n"
    "FXCOMMAND HALL CAMERA SWEEP\n"
    "FXCOMMAND HALL PARTICLEPARAMS @PARTICLE01 4 1.5 400 0.5 0.5 40 0 -6 0 30\n"
    "FXSTART TRAILS\n"
    "FXCOMMAND TRAILS UNIFORM DECAY 0.95\n"
    "FXCOMMAND TRAILS BLEND ADDITIVE\n"
    "FXSTART FLASH\n"
    "FXCOMMAND FLASH POSITION 0 192 112\n"
    "FXCOMMAND FLASH BLEND ADDITIVE\n"
    "FXCOMMAND FLASH FADESOUNDSYNC BEAT 0.3\n"
    "SYNCTIME 3.0\n";

// The shell blocks of the README's section on rendering on several machines, in order.
std::vector<std::string> RecipeBlocks() {
    const std::string readme = qvn::testing::ReadBytes(std::string(QVN_SOURCE_DIR) + "/README.md");
    const size_t section = readme.find("### Rendering on several machines");
    const size_t end = readme.find("\n## ", section);
    std::vector<std::string> blocks;
    if (section == std::string::npos) return blocks;
    const std::string text = readme.substr(section, end - section);
    for (size_t at = text.find("```sh\n"); at != std::string::npos; at = text.find("```sh\n", at)) {
        at += 6;
        const size_t close = text.find("```\n", at);
        if (close == std::string::npos) break;
        blocks.push_back(text.substr(at, close - at));
        at = close;
    }
    return blocks;
}

// The MD5 of every decoded picture, as the ffmpeg program's framemd5 muxer gives them.
std::vector<std::string> FrameHashes(const fs::path& video) {
    const qvn::testing::CommandResult r = qvn::testing::RunCommand(
        "ffmpeg -v error -i " + video.string() + " -map 0:v -f framemd5 - 2>&1");
    std::vector<std::string> hashes;
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

TEST(RenderFarm, PartsJoinedByTheReadmesRecipeDecodeToOneRender) {
    TempDir dir;
    fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo", dir.Path() / "demo",
             fs::copy_options::recursive);
    TempDir::WriteFile(dir.Path() / "demo/data/farm.txt", kCarryingScript);

    // The recipe's settings (its first line) for this demo: three lossless parts of a second.
    std::vector<std::string> blocks = RecipeBlocks();
    ASSERT_EQ(blocks.size(), 2u) << "the README's recipe: the parts, then the join";
    const std::string settings = blocks[0].substr(0, blocks[0].find('\n') + 1);
    ASSERT_EQ(settings.rfind("qvnplay=", 0), 0u) << settings;
    const std::string recipe = std::string("qvnplay=") + QVNPLAY_PATH +
                               " demo=demo/data/farm.txt options=\"--crf 0\" step=1 last=2\n" +
                               blocks[0].substr(settings.size()) + blocks[1];
    TempDir::WriteFile(dir.Path() / "recipe.sh", recipe);
    const qvn::testing::CommandResult joined =
        qvn::testing::RunCommand("cd " + dir.Path().string() + " && sh -e recipe.sh 2>&1");
    ASSERT_EQ(joined.exit_code, 0) << recipe << joined.out;

    const qvn::testing::CommandResult single =
        qvn::testing::RunCommand("cd " + dir.Path().string() + " && " + QVNPLAY_PATH +
                                 " --video single.mp4 --crf 0 demo/data/farm.txt 2>&1");
    ASSERT_EQ(single.exit_code, 0) << single.out;

    const std::vector<std::string> expected = FrameHashes(dir.Path() / "single.mp4");
    const std::vector<std::string> frames = FrameHashes(dir.Path() / "demo.mp4");
    // 3 s in float steps of 0.04 stay below 3 for 76 frames, the last at 2.99 s.
    ASSERT_EQ(expected.size(), 76u);
    ASSERT_EQ(frames.size(), expected.size());
    std::string differing;
    for (size_t k = 0; k < frames.size(); ++k)
        if (frames[k] != expected[k]) differing += " " + std::to_string(k);
    EXPECT_EQ(differing, "") << "frames unlike the single render's (parts start at 25 and 50)";

    // The joined file's sound is the sound render's, the same music mixed at the same places:
    // within one AAC frame of the single render's length, and alike sample by sample.
    const qvn::testing::VideoProbe heard =
        qvn::testing::ProbeVideo((dir.Path() / "demo.mp4").string());
    const qvn::testing::VideoProbe sound =
        qvn::testing::ProbeVideo((dir.Path() / "single.mp4").string());
    ASSERT_TRUE(heard.ok) << heard.error;
    ASSERT_TRUE(sound.ok) << sound.error;
    EXPECT_EQ(heard.audio_codec, "aac");
    EXPECT_NEAR(static_cast<double>(heard.mono.size()), static_cast<double>(sound.mono.size()),
                1024.0);
    const size_t common = std::min(heard.mono.size(), sound.mono.size());
    double loud = 0.0, apart = 0.0;
    for (size_t i = 0; i < common; ++i) {
        loud += std::abs(static_cast<double>(sound.mono[i]));
        apart += std::abs(static_cast<double>(sound.mono[i]) - heard.mono[i]);
    }
    EXPECT_GT(loud / static_cast<double>(common), 0.01) << "music is heard";
    EXPECT_LT(apart, loud * 0.02);

    // Each part's own sound starts where the single render's is at the part's first frame, so
    // that the parts' music joins without a gap or an overlap: alike sample by sample but for
    // the encodings, past the first AAC frames where the part's encoder starts up.
    for (int part = 1; part <= 2; ++part) {
        SCOPED_TRACE(part);
        const qvn::testing::VideoProbe own = qvn::testing::ProbeVideo(
            (dir.Path() / ("part_" + std::to_string(part) + ".mp4")).string());
        ASSERT_TRUE(own.ok) << own.error;
        const size_t start = static_cast<size_t>(part) * static_cast<size_t>(sound.audio_rate);
        const size_t length = static_cast<size_t>(sound.audio_rate) / 2;
        ASSERT_GE(own.mono.size(), length);
        ASSERT_GE(sound.mono.size(), start + length);
        double part_loud = 0.0, part_apart = 0.0;
        for (size_t i = 2048; i < length; ++i) {
            part_loud += std::abs(static_cast<double>(sound.mono[start + i]));
            part_apart += std::abs(static_cast<double>(sound.mono[start + i]) - own.mono[i]);
        }
        EXPECT_GT(part_loud, 0.0);
        EXPECT_LT(part_apart, part_loud * 0.05);
    }
}

// Ctrl+C while a part plays on to its first frame stops it there: nothing was rendered into the
// part yet, so nothing is left behind, and the message says so.
TEST(RenderFarm, AStopDuringThePreRollLeavesNothing) {
    struct Case {
        const char* mode;
        const char* target;
        const char* said;
    };
    const Case cases[] = {
        {"--video", "part.mp4", "Stopped: {} was not written"},
        {"--frames", "frames", "Stopped before the first frame: no frame was written to {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        const std::string target = (dir.Path() / c.target).string();
        const std::string errors = (dir.Path() / "errors.txt").string();
        const std::string script = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            freopen(errors.c_str(), "w", stderr);
            execl(QVNPLAY_PATH, QVNPLAY_PATH, c.mode, target.c_str(), "--size", "160x120", "--from",
                  "54", "--verbose", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The trace names every frame played on; the pre-roll's are the only ones before 54 s.
        bool playing_on = false;
        for (int i = 0; i < 600 && !playing_on; ++i) {
            playing_on = qvn::testing::ReadBytes(errors).find("PlayOnToTime(") != std::string::npos;
            if (!playing_on) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(playing_on);
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string said = qvn::testing::ReadBytes(errors);
        std::string expected = c.said;
        expected.replace(expected.find("{}"), 2, target);
        EXPECT_NE(said.find(expected), std::string::npos) << said.substr(said.size() - 400);
        EXPECT_EQ(said.find("PlayOnToTime(54"), std::string::npos) << "the first frame rendered";
        size_t left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            left += entry.is_regular_file() && entry.path().filename() != "errors.txt";
        EXPECT_EQ(left, 0u);
    }
}

}  // namespace
