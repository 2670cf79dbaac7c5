#include "player/options.h"

#include <gtest/gtest.h>

namespace qvn::player {
namespace {

TEST(PlayerOptions, CommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        Mode mode;
        const char* script;
        const char* error_part;
    };
    const Case cases[] = {
        {{"--check", "demo.txt"}, true, Mode::kCheck, "demo.txt", ""},
        {{"demo.txt", "--check", "--verbose"}, true, Mode::kCheck, "demo.txt", ""},
        {{"--help"}, true, Mode::kHelp, "", ""},
        {{"--version"}, true, Mode::kVersion, "", ""},
        {{}, false, Mode::kNone, "", "no script"},
        {{"--check"}, false, Mode::kCheck, "", "needs a script"},
        {{"--check", "a.txt", "b.txt"}, false, Mode::kCheck, "a.txt", "more than one script"},
        {{"--frobnicate", "a.txt"}, false, Mode::kNone, "", "unknown option --frobnicate"},
        {{"--check", "--help"}, false, Mode::kCheck, "", "cannot be combined"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseCommandLine(c.arguments);
        const std::string context = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.ok, c.ok) << context;
        EXPECT_EQ(result.options.mode, c.mode) << context;
        EXPECT_EQ(result.options.script, c.script) << context;
        EXPECT_NE(result.error.find(c.error_part), std::string::npos) << context << ": " << result.error;
    }
}

TEST(PlayerOptions, UsageMentionsEveryOption) {
    const std::string usage = UsageText();
    for (const char* flag : {"--check", "--help", "--version", "--verbose"})
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace qvn::player
