// The settings store on real files in a temporary XDG_CONFIG_HOME.
#include "studio/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace qvn::studio {
namespace {

// Gives each test its own empty configuration directory and no open settings root. The environment
// variable and the root outlast a single test, so both are reset on the way in and out.
class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // Unset and empty are different states of the variable, and an empty string alone could
        // not tell them apart when TearDown restores it.
        had_previous_ = previous != nullptr;
        // Copied because the setenv below may invalidate the pointer getenv returned.
        if (previous) previous_ = previous;
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
        ResetSettingsRoot();
    }
    void TearDown() override {
        ResetSettingsRoot();
        if (had_previous_)
            setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // The raw file, for checks on how values are written rather than on what the store reads back.
    std::string FileText() const { return testing::ReadBytes(SettingsFilePath()); }

    testing::TempDir config_;
    bool had_previous_ = false;
    std::string previous_;
};

TEST_F(SettingsStoreTest, FileFollowsXdgConfigHomeAndFallsBackToHome) {
    EXPECT_EQ(SettingsFilePath(), config_.Path().string() + "/qvnstudio/settings.conf");
    // Relative or empty values are not to be used, by the XDG rules.
    for (const char* ignored : {"", "relative/dir"}) {
        // No reset is needed after this: the path is worked out from the environment on each call.
        setenv("XDG_CONFIG_HOME", ignored, 1);
        EXPECT_EQ(SettingsFilePath(),
                  std::string(std::getenv("HOME")) + "/.config/qvnstudio/settings.conf")
            << "XDG_CONFIG_HOME=\"" << ignored << "\"";
    }
}

TEST_F(SettingsStoreTest, FirstRunCreatesTheRootAndLaterRunsFindIt) {
    EXPECT_FALSE(OpenSettingsRoot(kStudioSettingsRoot));
    std::string error;
    ASSERT_TRUE(CreateSettingsRoot(&error)) << error;
    // Forgets the open root, as a new run of the program would start, so the next open must find
    // what was created.
    ResetSettingsRoot();
    EXPECT_TRUE(OpenSettingsRoot(kStudioSettingsRoot));
    // With and without the trailing separator, and with the other separator, it is one key.
    EXPECT_TRUE(OpenSettingsRoot("software/quorvane/studio"));
    // Upper and lower case name the same key too.
    EXPECT_TRUE(OpenSettingsRoot("SOFTWARE\\Quorvane\\Studio\\"));
    EXPECT_TRUE(OpenSettingsRoot("software/quorvane"));  // a level above exists too
    EXPECT_FALSE(OpenSettingsRoot("software/quorvane/other"));
    struct stat info {};
    ASSERT_EQ(stat((config_.Path() / "qvnstudio").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SettingsStoreTest, RootThatCannotBeCreatedIsReported) {
    // A file where the configuration directory should be: no user can create below it.
    const std::string blocker = config_.Write("not-a-directory", "x");
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    EXPECT_FALSE(OpenSettingsRoot(kStudioSettingsRoot));
    std::string error;
    EXPECT_FALSE(CreateSettingsRoot(&error));
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
    // A failed creation leaves no usable root, so a write fails as well.
    EXPECT_FALSE(WriteSettingInt("", "X", 1));
}

TEST_F(SettingsStoreTest, TypedValuesRoundTripAndKeepTheirType) {
    // Opens the root if it exists and creates it otherwise; either way it is set for the calls
    // that follow.
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot) || CreateSettingsRoot());
    // Quotes, a backslash, a tab, a line break, a control byte and UTF-8 letters: the file keeps
    // one value per line in quotes, so these must be escaped to come back unchanged.
    const std::string odd = "C:\\demo \"quoted\"\ttab\nline\x01 \xc3\xa9t\xc3\xa9";
    ASSERT_TRUE(WriteSettingString("", "LastOpened", odd));
    // The lowest int32 value, written as a subtraction because 2147483648 does not fit an int.
    ASSERT_TRUE(WriteSettingInt("", "Width", -2147483647 - 1));
    ASSERT_TRUE(WriteSettingInt("", "Height", 768));
    // The zero byte and the line break show that the length comes from the size passed in, not
    // from a terminator.
    const unsigned char blob[] = {0, 1, 0xfe, 0xff, '\n'};
    ASSERT_TRUE(WriteSettingBinary("", "Blob", blob, sizeof blob));

    // Reopened so that the values below have to come from the file.
    ResetSettingsRoot();
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot));
    std::string text;
    EXPECT_TRUE(ReadSettingString("", "lastopened", text));  // names ignore ASCII case
    EXPECT_EQ(text, odd);
    int32_t number = 5;
    EXPECT_TRUE(ReadSettingInt("", "Width", number));
    EXPECT_EQ(number, -2147483647 - 1);
    unsigned char read_back[8] = {};
    // Goes in as the room available, 8 bytes, and comes out as the bytes stored, 5.
    uint32_t size = sizeof read_back;
    EXPECT_TRUE(ReadSettingBinary("", "Blob", read_back, size));
    EXPECT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(read_back, blob, sizeof blob), 0);

    // A value read as another type than it was stored as is missing, and the output is left.
    number = 42;
    EXPECT_FALSE(ReadSettingInt("", "LastOpened", number));
    EXPECT_EQ(number, 42);
    EXPECT_FALSE(ReadSettingString("", "Height", text));
    size = sizeof read_back;
    EXPECT_FALSE(ReadSettingBinary("", "Height", read_back, size));
    EXPECT_FALSE(ReadSettingInt("", "Missing", number));

    // Overwriting keeps the name as first written and changes only the value.
    ASSERT_TRUE(WriteSettingInt("", "HEIGHT", 600));
    EXPECT_TRUE(ReadSettingInt("", "Height", number));
    EXPECT_EQ(number, 600);
    EXPECT_NE(FileText().find("\"Height\" int32 600"), std::string::npos) << FileText();
}

TEST_F(SettingsStoreTest, BuffersThatAreTooSmallFailWithoutOverrun) {
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot) || CreateSettingsRoot());
    ASSERT_TRUE(WriteSettingString("", "Name", "abcdef"));
    // Exactly the six letters of "abcdef" and the terminator.
    char buffer[7] = "zzzzzz";
    EXPECT_FALSE(ReadSettingString("", "Name", buffer, 0));  // size 0: untouched
    EXPECT_STREQ(buffer, "zzzzzz");
    EXPECT_FALSE(ReadSettingString("", "Name", buffer, 6));  // no room for the terminator
    // With some room but too little, the result is an empty string, not a cut one such as "abcde".
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(ReadSettingString("", "Name", buffer, 7));
    EXPECT_STREQ(buffer, "abcdef");

    const unsigned char blob[4] = {1, 2, 3, 4};
    ASSERT_TRUE(WriteSettingBinary("", "Blob", blob, 4));
    unsigned char small[2] = {9, 9};
    uint32_t size = 2;
    EXPECT_FALSE(ReadSettingBinary("", "Blob", small, size));
    // The failed read reports the 4 bytes needed, so a caller can make room and try again; the
    // buffer keeps its 9s.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(small[0], 9);
    size = 0;
    EXPECT_TRUE(ReadSettingBinary("", "Blob", nullptr, size));  // asks for the size only
    EXPECT_EQ(size, 4u);
}

TEST_F(SettingsStoreTest, SubPathsAreCreatedByWritesAndLimitsAreEnforced) {
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot) || CreateSettingsRoot());
    int32_t value = 0;
    EXPECT_FALSE(ReadSettingInt("recent/files", "Count", value));
    // Creates both levels, recent and files, on the way to the value.
    ASSERT_TRUE(WriteSettingInt("recent/files", "Count", 3));
    EXPECT_TRUE(ReadSettingInt("Recent\\Files\\", "count", value));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(ReadSettingInt("", "Count", value)) << "a value of a sub-key is not the root's";

    const std::string long_component(255, 'k');
    EXPECT_FALSE(WriteSettingInt(long_component, "V", 1));
    // 254 characters is the longest a single level's name may be.
    EXPECT_TRUE(WriteSettingInt(std::string(254, 'k'), "V", 1));
    // The root has three levels: 29 more make 32, 30 more are too many.
    std::string deep;
    // The slash at the end of deep adds no level. Appending one more "l" makes 3 + 30 = 33, one
    // over the limit.
    for (int i = 0; i < 29; ++i) deep += "l/";
    EXPECT_TRUE(WriteSettingInt(deep, "V", 1));
    EXPECT_FALSE(WriteSettingInt(deep + "l", "V", 1));
    EXPECT_FALSE(ReadSettingInt(deep + "l", "V", value));
}

// SetUp has reset the root and nothing here opens it. The failed write must not create the file
// either, and the failed read leaves value at 7.
TEST_F(SettingsStoreTest, NothingWorksBeforeTheRootIsSet) {
    int32_t value = 7;
    EXPECT_FALSE(WriteSettingInt("", "X", 1));
    EXPECT_FALSE(ReadSettingInt("", "X", value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));
}

TEST_F(SettingsStoreTest, LinesItCannotReadSurviveWrites) {
    testing::TempDir::WriteFile(SettingsFilePath(),
                                "# my notes\n"
                                "[software/quorvane/studio]\n"
                                "\"Nosplash\" int32 1\n"
                                "this line was typed by hand\n"
                                "\"Broken\" int32 12abc\n");
    // The section header typed into the file is enough for the root to count as existing, without
    // CreateSettingsRoot.
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot));
    int32_t value = 0;
    EXPECT_TRUE(ReadSettingInt("", "Nosplash", value));
    EXPECT_EQ(value, 1);
    // Digits followed by letters are not read as 12; the value counts as missing while its line
    // stays in the file.
    EXPECT_FALSE(ReadSettingInt("", "Broken", value));
    // This write puts out the file again, which is when unreadable lines could get lost.
    ASSERT_TRUE(WriteSettingInt("", "X", 10));
    const std::string text = FileText();
    for (const char* kept :
         {"# my notes\n", "this line was typed by hand\n", "\"Broken\" int32 12abc\n",
          "\"Nosplash\" int32 1\n", "\"X\" int32 10\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " missing from\n" << text;
}

TEST_F(SettingsStoreTest, WritesReplaceTheFileWhole) {
    ASSERT_TRUE(OpenSettingsRoot(kStudioSettingsRoot) || CreateSettingsRoot());
    ASSERT_TRUE(WriteSettingInt("", "X", 1));
    const std::filesystem::path directory = config_.Path() / "qvnstudio";
    // A write that cannot complete leaves the old file as it was.
    chmod(directory.c_str(), 0500);
    const bool root = geteuid() == 0;  // root writes anyway
    // Without write permission on the directory no new file can be made in it or renamed over the
    // old one. The settings file itself stays writable, so a store that wrote into it directly
    // would succeed here.
    const bool written = WriteSettingInt("", "X", 2);
    // Restored before the first ASSERT, which could leave the test early with a directory that
    // cannot be emptied.
    chmod(directory.c_str(), 0700);
    int32_t value = 0;
    ASSERT_TRUE(ReadSettingInt("", "X", value));
    EXPECT_EQ(value, root ? 2 : 1);
    EXPECT_EQ(written, root);
    // No temporary files are left behind either way.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        (void)entry;
        ++files;
    }
    // The one entry is the settings file.
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace qvn::studio
