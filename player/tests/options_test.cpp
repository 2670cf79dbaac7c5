#include "player/options.h"

#include <gtest/gtest.h>

namespace qvn::player {
namespace {

TEST(PlayerOptions, CommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        Mode mode;
        const char* error_part;
    };
    const Case cases[] = {
        {{"demo.txt"}, true, Mode::kPlay, ""},
        {{"--check", "demo.txt"}, true, Mode::kCheck, ""},
        {{"demo.txt", "--check", "--verbose"}, true, Mode::kCheck, ""},
        {{"--headless", "--frame", "2.5", "--out", "a.tga", "d.txt"}, true, Mode::kStill, ""},
        {{"--frames", "out", "--fps", "30", "--from", "1", "--to", "2", "d.txt"}, true, Mode::kFrames, ""},
        {{"--bench", "--size", "320x240", "d.txt"}, true, Mode::kBench, ""},
        {{"--help"}, true, Mode::kHelp, ""},
        {{"--version"}, true, Mode::kVersion, ""},
        {{}, false, Mode::kPlay, "no script"},
        {{"--check"}, false, Mode::kCheck, "a script is needed"},
        {{"--check", "a.txt", "b.txt"}, false, Mode::kCheck, "more than one script"},
        {{"--frobnicate", "a.txt"}, false, Mode::kNone, "unknown option --frobnicate"},
        {{"--check", "--bench", "a.txt"}, false, Mode::kCheck, "cannot be combined"},
        {{"--headless", "a.txt"}, false, Mode::kNone, "needs something to render"},
        {{"--frame", "2", "a.txt"}, false, Mode::kStill, "--frame needs --out"},
        {{"--frame", "soon", "a.txt"}, false, Mode::kStill, "time in seconds"},
        {{"--size", "640", "a.txt"}, false, Mode::kNone, "WIDTHxHEIGHT"},
        {{"--size", "0x0", "a.txt"}, false, Mode::kNone, "WIDTHxHEIGHT"},
        {{"--fps", "0", "--frames", "o", "a.txt"}, false, Mode::kNone, "rate above 0"},
        {{"--frames", "o", "--from", "5", "--to", "2", "a.txt"}, false, Mode::kFrames, "--to comes before --from"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseCommandLine(c.arguments);
        const std::string context = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.ok, c.ok) << context << ": " << result.error;
        EXPECT_EQ(result.options.mode, c.mode) << context;
        EXPECT_NE(result.error.find(c.error_part), std::string::npos) << context << ": " << result.error;
    }
}

TEST(PlayerOptions, UsageMentionsEveryOption) {
    const std::string usage = UsageText();
    for (const char* flag : {"--check", "--frame ", "--out", "--frames", "--bench", "--help", "--version", "--headless",
                             "--size", "--fullscreen", "--loop", "--no-sound", "--start", "--fps", "--from", "--to",
                             "--overlay", "--verbose"})
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
}

// The studio's export steps: float32 stepping truncated to ticks of 1/100 s.
TEST(PlayerFrameTimes, MatchTheStudiosExportTicks) {
    struct Case {
        float end;
        size_t count;
        int last_tick;
    };
    for (const Case& c : {Case{15.0f, 376, 1499}, Case{0.1f, 3, 8}, Case{0.04f, 1, 0}, Case{0.05f, 2, 4}, Case{1.0f, 25, 96}}) {
        const std::vector<float> times = FrameTimes(0.0f, c.end, 25.0f);
        ASSERT_EQ(times.size(), c.count) << c.end;
        EXPECT_EQ(static_cast<int>(times.back() * 100.0f + 0.5f), c.last_tick) << c.end;
    }
    const std::vector<float> start = FrameTimes(0.0f, 0.25f, 25.0f);
    std::vector<int> ticks;
    for (float t : start) ticks.push_back(static_cast<int>(t * 100.0f + 0.5f));
    EXPECT_EQ(ticks, (std::vector<int>{0, 4, 8, 12, 16, 19, 23}));
    EXPECT_TRUE(FrameTimes(0.0f, 0.0f, 25.0f).empty());
}

}  // namespace
}  // namespace qvn::player
