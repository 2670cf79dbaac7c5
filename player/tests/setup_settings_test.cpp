#include "player/setup_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace qvn::player {
namespace {

TEST(SetupSettings, ReadsChoicesAndSkipsWhatItDoesNotUnderstand) {
    SetupChoice big;
    big.width = 1920;
    big.height = 1080;
    big.full_screen = true;
    big.vsync = false;
    big.sound = false;
    big.loop = true;
    struct Case {
        const char* what;
        const char* text;
        SetupChoice expected;
    };
    const Case cases[] = {
        {"empty text gives the defaults", "", SetupChoice{}},
        {"every key", "width=1920\nheight=1080\nfullscreen=1\nvsync=0\nsound=0\nloop=1\n", big},
        {"spaces, CRLF, comments, upper-case keys and unknown keys",
         "# mine\r\n WIDTH = 1920 \r\nheight=1080\r\ncolour=blue\r\nfullscreen=1\nvsync=0\n"
         "sound=0\nloop=1",
         big},
        {"lines without '=' and bad values keep the default",
         "garbage\nfullscreen=yes\nvsync=2\nloop=\nsound", SetupChoice{}},
        {"a size is taken whole: a width alone is not", "width=1920\n", SetupChoice{}},
        {"a size with units is not a number", "width=1920px\nheight=1080\n", SetupChoice{}},
        {"a size outside 16 to 8192", "width=9000\nheight=1080\n", SetupChoice{}},
        {"a negative size", "width=-640\nheight=480\n", SetupChoice{}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSetupChoice(c.text), c.expected) << c.what;
    // Written and read back, every field survives; keys the text lacks come from the defaults.
    EXPECT_EQ(ParseSetupChoice(FormatSetupChoice(big)), big);
    EXPECT_EQ(ParseSetupChoice("loop=0\n", big).loop, false);
    EXPECT_EQ(ParseSetupChoice("loop=0\n", big).width, 1920);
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

    // Nothing saved yet: the defaults given.
    SetupChoice defaults;
    defaults.loop = true;
    EXPECT_EQ(LoadSetupChoice(path, defaults), defaults);

    SetupChoice chosen;
    chosen.width = 1280;
    chosen.height = 720;
    chosen.sound = false;
    std::string error;
    ASSERT_TRUE(SaveSetupChoice(path, chosen, &error)) << error;
    EXPECT_EQ(LoadSetupChoice(path), chosen);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A damaged file gives the defaults for what it lost.
    qvn::testing::TempDir::WriteFile(path, "\x01\x02width=\xff\n");
    EXPECT_EQ(LoadSetupChoice(path, defaults), defaults);

    // A folder that cannot be made: the old file stays, the reason is told.
    qvn::testing::TempDir::WriteFile(dir.Path() / "blocked", "a file, not a folder");
    EXPECT_FALSE(SaveSetupChoice((dir.Path() / "blocked/qvnplay/x.conf").string(), chosen, &error));
    EXPECT_NE(error.find("blocked"), std::string::npos) << error;
}

TEST(SetupSettings, OffersTheMachinesModesOrCommonSizesThatFit) {
    using Sizes = std::vector<ScreenSize>;
    // The machine's modes, largest first, repeats (other refresh rates) dropped.
    EXPECT_EQ(OfferedSizes({{1024, 768}, {1920, 1080}, {1024, 768}, {800, 600}}, {1920, 1080}),
              (Sizes{{1920, 1080}, {1024, 768}, {800, 600}}));
    // None or one listed (a virtual X server): the desktop and the common sizes not larger.
    const Sizes fallback{{1280, 1024}, {1280, 960}, {1280, 720},
                         {1024, 768},  {800, 600},  {640, 480}};
    EXPECT_EQ(OfferedSizes({}, {1280, 1024}), fallback);
    EXPECT_EQ(OfferedSizes({{1280, 1024}}, {1280, 1024}), fallback);
    // Not even a desktop size: every common size.
    EXPECT_EQ(OfferedSizes({}, {0, 0}).size(), 11u);
}

}  // namespace
}  // namespace qvn::player
