/*
 * Checks how ParseCommandLine turns a list of arguments into a ParseResult, and that UsageText
 * names the options a user can give. The first three tests walk tables: a row's arguments are
 * parsed, then the success flag, a field or two of the result and a part of the error text are
 * compared with the row. The last test searches the usage text for a list of flags. The tests
 * carry nothing from one row to the next, so rows may be added or reordered freely. Errors are
 * matched by a fragment, which leaves the wording around it free to change.
 */
#include "player/options.h"

#include <gtest/gtest.h>

namespace qvn::player {
namespace {

// Covers the choice of mode and the faults that stop a parse. Other option values are hardly
// looked at in the table; the few checks after the loop read some of them directly.
TEST(PlayerOptions, CommandLines) {
    struct Case {
        // The arguments without the program's name: the first element is already an option or the
        // script.
        std::vector<std::string> arguments;
        bool ok;
        // Compared in failing rows too, so it pins how far the parse got. With "--fps 0 --frames
        // o" the bad rate ends it before --frames is read, leaving kNone; with "--check --bench"
        // the mode named first stays, kCheck.
        Mode mode;
        // A fragment the error must contain. It must not be null, since it is handed to
        // std::string::find; rows that expect no error use "".
        const char* error_part;
    };
    // Limits are probed just past their ends: --crf 52 against 0 to 51, --supersample 5 against 1
    // to 4, port 0 against 1 to 65535. The picture size is judged after supersampling: 4096 wide
    // times 3 is 12288, over 8192, though 4096 alone is below it. An option with a value takes the
    // next argument whatever it is, so in "--msaa d.txt" the script's name is read as the sample
    // count and refused.
    const Case cases[] = {
        {{"demo.txt"}, true, Mode::kPlay, ""},
        {{"--check", "demo.txt"}, true, Mode::kCheck, ""},
        {{"demo.txt", "--check", "--verbose"}, true, Mode::kCheck, ""},
        {{"--headless", "--frame", "2.5", "--out", "a.tga", "d.txt"}, true, Mode::kStill, ""},
        {{"--frames", "out", "--fps", "30", "--from", "1", "--to", "2", "d.txt"},
         true,
         Mode::kFrames,
         ""},
        {{"--bench", "--size", "320x240", "d.txt"}, true, Mode::kBench, ""},
        {{"--bench", "--msaa", "4", "d.txt"}, true, Mode::kBench, ""},
        {{"--msaa", "0", "d.txt"}, true, Mode::kPlay, ""},
        {{"--msaa", "3", "d.txt"}, false, Mode::kNone, "--msaa needs 0 (off), 2, 4 or 8"},
        {{"--msaa", "d.txt"}, false, Mode::kNone, "--msaa needs"},
        {{"--video", "o.mp4", "--keep-aspect", "--stretch", "d.txt"},
         false,
         Mode::kVideo,
         "ask for both"},
        {{"--video", "o.mp4", "--crf", "18", "--supersample", "2", "d.txt"},
         true,
         Mode::kVideo,
         ""},
        {{"--video", "o.mp4", "--keep-aspect", "--progress", "--root", "demo", "/tmp/e.txt"},
         true,
         Mode::kVideo,
         ""},
        {{"--watch", "demo.txt"}, true, Mode::kPlay, ""},
        {{"--watch", "--root", "d", "e.txt"}, false, Mode::kPlay, "--watch cannot be combined"},
        {{"--help"}, true, Mode::kHelp, ""},
        {{"--version"}, true, Mode::kVersion, ""},
        {{}, false, Mode::kPlay, "no script"},
        {{"--check"}, false, Mode::kCheck, "a script is needed"},
        {{"--check", "a.txt", "b.txt"}, false, Mode::kCheck, "more than one script"},
        {{"--frobnicate", "a.txt"}, false, Mode::kNone, "unknown option --frobnicate"},
        {{"--check", "--bench", "a.txt"}, false, Mode::kCheck, "cannot be combined"},
        {{"--headless", "a.txt"}, false, Mode::kNone, "needs something to render"},
        {{"--watch", "--frames", "o", "a.txt"}, false, Mode::kFrames, "--watch goes with playing"},
        {{"--stretch", "--stats", "demo.txt"}, true, Mode::kPlay, ""},
        // Stretching (rather than black bars) is for every picture made at a size.
        {{"--stretch", "--frames", "o", "a.txt"}, true, Mode::kFrames, ""},
        {{"--video", "o.mp4", "--stretch", "a.txt"}, true, Mode::kVideo, ""},
        {{"--check", "--stretch", "a.txt"}, false, Mode::kCheck, "--stretch goes with"},
        {{"--stats", "--bench", "a.txt"}, false, Mode::kBench, "--stats goes with playing"},
        {{"--check", "--stats", "a.txt"}, false, Mode::kCheck, "--stats goes with playing"},
        {{"--frame", "2", "a.txt"}, false, Mode::kStill, "--frame needs --out"},
        {{"--frame", "soon", "a.txt"}, false, Mode::kStill, "time in seconds"},
        {{"--size", "640", "a.txt"}, false, Mode::kNone, "WIDTHxHEIGHT"},
        {{"--size", "0x0", "a.txt"}, false, Mode::kNone, "WIDTHxHEIGHT"},
        {{"--fps", "0", "--frames", "o", "a.txt"}, false, Mode::kNone, "rate above 0"},
        {{"--frames", "o", "--from", "5", "--to", "2", "a.txt"},
         false,
         Mode::kFrames,
         "--to comes before --from"},
        {{"--video", "o.mp4", "--frames", "o", "a.txt"}, false, Mode::kVideo, "cannot be combined"},
        {{"--video", "o.mp4", "--out", "x", "a.txt"}, false, Mode::kVideo, "--frame only"},
        {{"--video", "o.mp4", "--crf", "52", "a.txt"}, false, Mode::kVideo, "0 to 51"},
        {{"--video", "o.mp4", "--supersample", "5", "a.txt"}, false, Mode::kVideo, "1 to 4"},
        {{"--video", "o.mp4", "--size", "641x480", "a.txt"}, false, Mode::kVideo, "even"},
        {{"--frames", "o", "--keep-aspect", "a.txt"}, false, Mode::kFrames, "goes with --video"},
        {{"--bench", "--progress", "a.txt"}, false, Mode::kBench, "goes with --video"},
        {{"--video", "o.mp4", "--from", "50", "--preroll", "8", "a.txt"}, true, Mode::kVideo, ""},
        {{"--frames", "o", "--preroll", "-1", "a.txt"}, false, Mode::kFrames, "--preroll needs"},
        {{"--frame", "2", "--out", "a.tga", "--preroll", "1", "a.txt"},
         false,
         Mode::kStill,
         "--preroll goes with --frames and --video"},
        {{"--check", "a.txt", "--root"}, false, Mode::kCheck, "--root needs a directory"},
        {{"--archive", "data.zip", "--frame", "2", "--out", "a.tga", "data/demo.txt"},
         true,
         Mode::kStill,
         ""},
        {{"--archive", "data.zip", "data/demo.txt"}, true, Mode::kPlay, ""},
        {{"--check", "a.txt", "--archive"}, false, Mode::kCheck, "--archive needs a zip file"},
        {{"--archive", "", "a.txt"}, false, Mode::kNone, "--archive needs a zip file"},
        {{"--video", "o.mp4", "--size", "4096x2160", "--supersample", "3", "a.txt"},
         false,
         Mode::kVideo,
         "larger than 8192"},
        {{"--sync-connect", "localhost:1338", "a.txt"}, true, Mode::kPlay, ""},
        {{"--sync-connect", "localhost", "a.txt"}, true, Mode::kPlay, ""},
        {{"--sync-connect", "localhost:0", "a.txt"}, false, Mode::kNone, "from 1 to 65535"},
        {{"--sync-connect", "h:13x8", "a.txt"}, false, Mode::kNone, "from 1 to 65535"},
        {{"--sync-connect", ":1338", "a.txt"}, false, Mode::kNone, "give a host"},
        {{"--sync-connect"}, false, Mode::kNone, "--sync-connect needs HOST:PORT"},
        {{"--frame", "1", "--out", "a.tga", "--sync-connect", "h:1", "a.txt"},
         false,
         Mode::kStill,
         "--sync-connect goes with playing in a window"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseCommandLine(c.arguments);
        // Names the row in a failure message, as all rows share the same assertions.
        const std::string context = ::testing::PrintToString(c.arguments);
        // EXPECT rather than ASSERT, so one failing row does not hide the results of those after
        // it.
        EXPECT_EQ(result.ok, c.ok) << context << ": " << result.error;
        EXPECT_EQ(result.options.mode, c.mode) << context;
        // An empty fragment is found at position 0 of any string, so this holds for rows that
        // expect success whatever the error text is; their outcome rests on ok and mode.
        EXPECT_NE(result.error.find(c.error_part), std::string::npos)
            << context << ": " << result.error;
    }
    // -1 keeps an option that was not given apart from an explicit 0, which turns multisampling
    // off.
    EXPECT_EQ(ParseCommandLine({"d.txt"}).options.msaa, -1);  // the mode's own default
    EXPECT_EQ(ParseCommandLine({"--msaa", "8", "d.txt"}).options.msaa, 8);
    // Stretch and stats are each given alone and both fields read, so that a flag stored in the
    // other's field would show.
    const Options stretched = ParseCommandLine({"--stretch", "d.txt"}).options;
    EXPECT_TRUE(stretched.stretch);
    EXPECT_FALSE(stretched.stats);
    const Options timed = ParseCommandLine({"--stats", "d.txt"}).options;
    EXPECT_FALSE(timed.stretch);
    EXPECT_TRUE(timed.stats);
}

// The soak's number of passes, a whole number from 1, and the file of frame times: for the
// benchmark only.
TEST(PlayerOptions, PassesAreACountForTheBenchmark) {
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        // The count expected when the parse succeeds; 0 means --passes was not given, which cannot
        // be mistaken for a request because 0 itself is refused.
        int passes;
        const char* error_part;
    };
    const Case cases[] = {
        {{"--bench", "d.txt"}, true, 0, ""},
        {{"--bench", "--passes", "20", "d.txt"}, true, 20, ""},
        {{"--bench", "--passes", "0", "d.txt"}, false, 0, "number of passes from 1"},
        {{"--bench", "--passes", "many", "d.txt"}, false, 0, "number of passes from 1"},
        {{"--bench", "d.txt", "--passes"}, false, 0, "number of passes from 1"},
        {{"--frames", "o", "--passes", "3", "d.txt"}, false, 3, "--passes goes with --bench"},
        {{"--bench", "--frame-times", "t.txt", "d.txt"}, true, 0, ""},
        {{"--bench", "d.txt", "--frame-times"}, false, 0, "--frame-times needs a file name"},
        {{"--frames", "o", "--frame-times", "t.txt", "d.txt"}, false, 0, "goes with --bench"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseCommandLine(c.arguments);
        const std::string context = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.ok, c.ok) << context << ": " << result.error;
        // After a fault the count is not part of what is promised, so the number in a failing row
        // is not compared.
        if (c.ok) {
            EXPECT_EQ(result.options.passes, c.passes) << context;
        }
        EXPECT_NE(result.error.find(c.error_part), std::string::npos)
            << context << ": " << result.error;
    }
    // --passes is looked for here because the list in UsageMentionsEveryOption does not hold it.
    EXPECT_NE(UsageText().find("--passes"), std::string::npos);
}

// Only a play without a script may look for a release; every other fault is told first.
TEST(PlayerOptions, AMissingScriptLetsAReleasePlay) {
    struct Case {
        std::vector<std::string> arguments;
        // True only where the missing script is the sole fault and the mode is play. "--check"
        // alone lacks a script as well, but expects false, since a check has to be told what to
        // read.
        bool script_missing;
        const char* error_part;
    };
    // The rows without a script that also break another rule expect that rule's message:
    // "--stretch --check" is told about --stretch, not about the script.
    const Case cases[] = {
        {{}, true, "no script given"},
        {{"--no-dialog", "--fullscreen", "--size", "800x600"}, true, "no script given"},
        {{"--stretch", "--stats"}, true, "no script given"},
        {{"--stretch", "--check"}, false, "--stretch goes with a picture"},
        {{"--check"}, false, "a script is needed"},
        {{"--no-dialog", "--bench"}, false, "--no-dialog goes with playing"},
        {{"--watch", "--root", "d"}, false, "--watch cannot be combined"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseCommandLine(c.arguments);
        const std::string context = ::testing::PrintToString(c.arguments);
        // No row names a script, so none may succeed; script_missing is what separates the faults
        // a caller can recover from.
        EXPECT_FALSE(result.ok) << context;
        EXPECT_EQ(result.script_missing, c.script_missing) << context;
        EXPECT_NE(result.error.find(c.error_part), std::string::npos)
            << context << ": " << result.error;
    }
    // This parse fails for want of a script, yet its options must be filled in, so that a release
    // found afterwards can be played with the settings asked for.
    const ParseResult given = ParseCommandLine({"--no-dialog", "--size", "800x600"});
    EXPECT_TRUE(given.options.no_dialog);
    EXPECT_TRUE(given.options.size_given);
    // Tells a size the user asked for from the default one, which the dimensions alone could not
    // do.
    EXPECT_FALSE(ParseCommandLine({"d.txt"}).options.size_given);
}

// The list is kept by hand: a new option is checked only once its flag is added here.
TEST(PlayerOptions, UsageMentionsEveryOption) {
    const std::string usage = UsageText();
    // "--frame " ends in a space so that "--frames" or "--frame-times" in the text cannot stand in
    // for it.
    for (const char* flag :
         {"--check",   "--frame ",    "--out",         "--frames",      "--bench",    "--help",
          "--version", "--headless",  "--size",        "--fullscreen",  "--loop",     "--no-sound",
          "--start",   "--fps",       "--from",        "--to",          "--overlay",  "--verbose",
          "--video",   "--crf",       "--supersample", "--keep-aspect", "--progress", "--root",
          "--watch",   "--no-dialog", "--archive",     "--stretch",     "--stats",    "--preroll",
          "--msaa"})
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace qvn::player
