#include "player/setup_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qvn::player {
namespace {

TEST(SetupSettings, ReadsChoicesAndNamesWhatItCannotUse) {
    SetupChoice big;
    big.width = 1920;
    big.height = 1080;
    big.full_screen = true;
    big.vsync = false;
    big.sound = false;
    big.loop = true;
    big.stretch = true;
    big.msaa = 8;
    using Problems = std::vector<std::string>;
    struct Case {
        const char* what;
        const char* text;
        SetupChoice expected;
        Problems problems;
    };
    const Case cases[] = {
        {"empty text gives the defaults", "", SetupChoice{}, {}},
        {"every key",
         "width=1920\nheight=1080\nfullscreen=1\nvsync=0\nsound=0\nloop=1\nstretch=1\nmsaa=8\n",
         big,
         {}},
        {"spaces, CRLF, comments and upper-case keys",
         "# mine\r\n WIDTH = 1920 \r\nheight=1080\r\n\r\nfullscreen=1\nvsync=0\n"
         "sound=0\nloop=1\nStretch=1\nMSAA=8",
         big,
         {}},
        {"lines without '=' and bad values keep the default, each named by its line",
         "garbage\nfullscreen=yes\nvsync=2\n\nloop=\nsound\nmsaa=3",
         SetupChoice{},
         {"line 1: \"garbage\": not a key=value line",
          "line 2: \"fullscreen=yes\": fullscreen is 0 or 1",
          "line 3: \"vsync=2\": vsync is 0 or 1", "line 5: \"loop=\": loop is 0 or 1",
          "line 6: \"sound\": not a key=value line", "line 7: \"msaa=3\": msaa is 0, 2, 4 or 8"}},
        {"an unknown key",
         "colour=blue\n",
         SetupChoice{},
         {"line 1: \"colour=blue\": not a setting (width, height, fullscreen, vsync, sound, loop, "
          "stretch, msaa)"}},
        {"a size is taken whole: a width alone is not",
         "width=1920\n",
         SetupChoice{},
         {"line 1: a width without a height"}},
        {"a size with units is not a number",
         "width=1920px\nheight=1080\n",
         SetupChoice{},
         {"line 1: \"width=1920px\": the width is not a whole number",
          "line 2: a height without a width"}},
        {"a size outside 16 to 8192",
         "width=9000\nheight=1080\n",
         SetupChoice{},
         {"line 2: the size 9000x1080 is not 16 to 8192 pixels each way"}},
        {"a negative size",
         "height=480\nwidth=-640\n",
         SetupChoice{},
         {"line 2: \"width=-640\": the width is not a whole number",
          "line 1: a height without a width"}},
        {"bytes a terminal cannot show are not printed",
         "\x01width=\xff\n",
         SetupChoice{},
         {"line 1: \"?width=?\": not a setting (width, height, fullscreen, vsync, sound, loop, "
          "stretch, msaa)"}},
    };
    for (const Case& c : cases) {
        Problems problems;
        EXPECT_EQ(ParseSetupChoice(c.text, {}, &problems), c.expected) << c.what;
        EXPECT_EQ(problems, c.problems) << c.what;
    }
    // Written and read back, every field survives; keys the text lacks come from the defaults.
    EXPECT_EQ(ParseSetupChoice(FormatSetupChoice(big)), big);
    EXPECT_EQ(ParseSetupChoice("loop=0\n", big).loop, false);
    EXPECT_EQ(ParseSetupChoice("loop=0\n", big).width, 1920);
}

// Nothing remembered: full screen at the desktop's size, vsync on, as a compo machine plays.
TEST(SetupSettings, DefaultsToFullScreenAtTheDesktopsSize) {
    struct Case {
        ScreenSize desktop;
        int width, height;
    };
    const Case cases[] = {
        {{1920, 1080}, 1920, 1080},
        {{1366, 768}, 1366, 768},
        // A display whose size SDL could not tell, or a nonsense one: the format's own size.
        {{0, 0}, 640, 480},
        {{16384, 16384}, 640, 480},
    };
    for (const Case& c : cases) {
        const SetupChoice choice = DefaultSetupChoice(c.desktop);
        const std::string context = ::testing::PrintToString(c.desktop);
        EXPECT_EQ(choice.width, c.width) << context;
        EXPECT_EQ(choice.height, c.height) << context;
        EXPECT_TRUE(choice.full_screen) << context;
        EXPECT_TRUE(choice.vsync) << context;
        EXPECT_TRUE(choice.sound) << context;
        EXPECT_FALSE(choice.loop) << context;
        EXPECT_FALSE(choice.stretch) << context;
    }
}

TEST(SetupSettings, ReadsReleaseFiles) {
    struct Case {
        const char* text;
        bool ok;
        ReleaseInfo expected;
    };
    const Case cases[] = {
        {"script=data/demo.txt\narchive=data.zip\ntitle=Forge Party\n",
         true,
         {"data/demo.txt", "data.zip", "Forge Party"}},
        // The title defaults to the script's base name; no archive means data on disk.
        {"script=data/intro.txt\r\n", true, {"data/intro.txt", "", "intro"}},
        // A script without a base name is still a title of its own, not an empty one.
        {"script=data/.txt\n", true, {"data/.txt", "", ".txt"}},
        {"archive=data.zip\ntitle=x\n", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        ReleaseInfo release;
        std::string error;
        EXPECT_EQ(ParseReleaseInfo(c.text, release, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("script="), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(release.script, c.expected.script);
        EXPECT_EQ(release.archive, c.expected.archive);
        EXPECT_EQ(release.title, c.expected.title);
    }
}

// Sets XDG_CONFIG_HOME for the life of the object.
class ScopedConfigHome {
  public:
    explicit ScopedConfigHome(const std::string& value) {
        if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previous_ = previous;
        setenv("XDG_CONFIG_HOME", value.c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (previous_.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    }

  private:
    std::string previous_;
};

TEST(SetupSettings, RemembersTheChoicePerDemo) {
    qvn::testing::TempDir dir;
    ScopedConfigHome home(dir.Path().string() + "/");
    const std::string path = SetupChoicePath("Forge/Party");
    // A title with a slash stays one file in the player's folder.
    EXPECT_EQ(path, dir.Path().string() + "/qvnplay/Forge_Party.conf");

    // Nothing saved yet: what a demo plays with when nothing is remembered, said quietly.
    const SetupChoice nothing_remembered = DefaultSetupChoice({1920, 1080});
    std::vector<std::string> problems;
    EXPECT_EQ(LoadSetupChoice(path, nothing_remembered, &problems), nothing_remembered);
    EXPECT_TRUE(problems.empty());

    SetupChoice chosen;
    chosen.width = 1280;
    chosen.height = 720;
    chosen.sound = false;
    chosen.stretch = true;
    std::string error;
    ASSERT_TRUE(SaveSetupChoice(path, chosen, &error)) << error;
    EXPECT_EQ(LoadSetupChoice(path, nothing_remembered), chosen);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A file written before "stretch" existed does not stretch, whatever a demo with nothing
    // remembered would do.
    qvn::testing::TempDir::WriteFile(
        path, "width=1024\nheight=768\nfullscreen=1\nvsync=1\nsound=1\nloop=0\n");
    SetupChoice stretching = nothing_remembered;
    stretching.stretch = true;
    SetupChoice old;
    old.width = 1024;
    old.height = 768;
    old.full_screen = true;
    EXPECT_EQ(LoadSetupChoice(path, stretching, &problems), old);
    EXPECT_TRUE(problems.empty());

    // A damaged file keeps what it still says and names the rest.
    qvn::testing::TempDir::WriteFile(path, "sound=0\nloop=maybe\n");
    SetupChoice quiet;
    quiet.sound = false;
    EXPECT_EQ(LoadSetupChoice(path, nothing_remembered, &problems), quiet);
    EXPECT_EQ(problems, std::vector<std::string>{"line 2: \"loop=maybe\": loop is 0 or 1"});

    // Something in the file's place that cannot be read remembers nothing, and says so.
    problems.clear();
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_EQ(LoadSetupChoice(path, nothing_remembered, &problems), nothing_remembered);
    EXPECT_EQ(problems, std::vector<std::string>{"cannot be read"});

    // A folder that cannot be made: the old file stays, the reason is told.
    qvn::testing::TempDir::WriteFile(dir.Path() / "blocked", "a file, not a folder");
    EXPECT_FALSE(SaveSetupChoice((dir.Path() / "blocked/qvnplay/x.conf").string(), chosen, &error));
    EXPECT_NE(error.find("blocked"), std::string::npos) << error;
}

TEST(SetupSettings, OffersTheCompoSizesAndTheMachinesThatFitOnTheDesktop) {
    using Sizes = std::vector<ScreenSize>;
    struct Case {
        const char* what;
        Sizes machine_modes;
        ScreenSize desktop;
        Sizes offered;
    };
    const Case cases[] = {
        {"a monitor listing many modes, one twice (another refresh rate): 1280x720 is added",
         {{1024, 768}, {1920, 1080}, {1680, 1050}, {1024, 768}, {800, 600}, {640, 480}},
         {1920, 1080},
         {{1920, 1080}, {1680, 1050}, {1280, 720}, {1024, 768}, {800, 600}, {640, 480}}},
        {"a virtual X server listing one mode: 1920x1080 does not fit on it",
         {{1280, 1024}},
         {1280, 1024},
         {{1280, 1024}, {1280, 720}, {1024, 768}, {640, 480}}},
        // Full screen keeps the desktop's mode, so a mode the display lists above it cannot be
        // shown whole either.
        {"a desktop set below the monitor's largest modes",
         {{2560, 1440}, {1920, 1080}, {1600, 900}, {1366, 768}},
         {1600, 900},
         {{1600, 900}, {1366, 768}, {1280, 720}, {1024, 768}, {640, 480}}},
        {"a size wider than the desktop but not taller is left out",
         {},
         {1024, 768},
         {{1024, 768}, {640, 480}}},
        {"a desktop no mode lists, and modes no screen has",
         {{0, 0}, {9000, 9000}},
         {1440, 900},
         {{1440, 900}, {1280, 720}, {1024, 768}, {640, 480}}},
        {"a display that tells nothing: the compo sizes",
         {},
         {0, 0},
         {{1920, 1080}, {1280, 720}, {1024, 768}, {640, 480}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OfferedSizes(c.machine_modes, c.desktop), c.offered) << c.what;
}

}  // namespace
}  // namespace qvn::player
