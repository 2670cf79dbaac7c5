/*
 * Runs ParsePackCommandLine over a table of argument lists and compares the result with what each
 * row expects. Accepted rows have their request checked field by field; refused rows are checked
 * only for the refusal and a part of its message. After the table come the help flag and a search
 * of the usage text for the options and operands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/pack.h"

namespace qvn::release {
namespace {

TEST(PackOptions, CommandLineTable) {
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        const char* error_part;
        const char* title;
        const char* script;
        const char* script_file;
        bool progress;
    };
    // An accepted row has to use "demo" and "out" as its two operands, because the loop compares
    // against those literals rather than columns of the table.
    const Case cases[] = {
        {{"demo", "out"}, true, "", "", "demo.txt", "", false},
        {{"--title", "Party Time", "demo", "out", "--script", "intro.txt"},
         true,
         "",
         "Party Time",
         "intro.txt",
         "",
         false},
        {{"demo", "out", "--script-file", "/tmp/edit/intro.txt", "--progress"},
         true,
         "",
         "",
         "demo.txt",
         "/tmp/edit/intro.txt",
         true},
        {{"demo"}, false, "DEMO_ROOT and OUT_DIR", "", "demo.txt", "", false},
        {{"demo", "out", "more"}, false, "DEMO_ROOT and OUT_DIR", "", "demo.txt", "", false},
        {{"demo", "out", "--title"}, false, "--title needs a name", "", "demo.txt", "", false},
        {{"demo", "out", "--title", "two\nlines"}, false, "one line", "", "demo.txt", "", false},
        {{"demo", "out", "--script", "../x.txt"},
         false,
         "without a folder",
         "",
         "demo.txt",
         "",
         false},
        {{"demo", "out", "--script-file"},
         false,
         "--script-file needs a path",
         "",
         "demo.txt",
         "",
         false},
        {{"demo", "out", "--script", "a.txt", "--script-file", "b.txt"},
         false,
         "give one",
         "",
         "demo.txt",
         "",
         false},
        {{"demo", "out", "--zip"}, false, "unknown option --zip", "", "demo.txt", "", false},
    };
    for (const Case& c : cases) {
        const PackCommandLine parsed = ParsePackCommandLine(c.arguments);
        // Rows have no names, so the printed arguments are what tells a failing row from the
        // others.
        const std::string context = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.ok, c.ok) << context << ": " << parsed.error;
        EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << context;
        // A refused row ends here, so its title, script, script_file and progress columns are
        // filler that is never compared.
        if (!c.ok) continue;
        EXPECT_EQ(parsed.request.demo_root, "demo") << context;
        EXPECT_EQ(parsed.request.out_dir, "out") << context;
        EXPECT_EQ(parsed.request.title, c.title) << context;
        EXPECT_EQ(parsed.request.script, c.script) << context;
        EXPECT_EQ(parsed.request.script_file, c.script_file) << context;
        EXPECT_EQ(parsed.progress, c.progress) << context;
    }
    EXPECT_TRUE(ParsePackCommandLine({"--help"}).help);
    // This list is kept by hand: a new option is checked against the usage text only once it is
    // added here.
    for (const char* flag :
         {"--title", "--script", "--script-file", "--progress", "--help", "DEMO_ROOT", "OUT_DIR"})
        EXPECT_NE(PackUsageText().find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace qvn::release
