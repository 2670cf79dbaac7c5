// Copying a demo folder for a save the demo's own folder cannot take: every file but the scene
// caches, writable by its new owner, and never over another folder's contents.
#include "studio/demo_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace qvn::studio {
namespace {

namespace fs = std::filesystem;
using ::qvn::testing::ReadBytes;
using ::qvn::testing::TempDir;

// Path below `root` -> contents, for every regular file.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).string()] = ReadBytes(entry.path());
    return files;
}

TEST(DemoCopyTest, CopiesEveryFileButTheSceneCachesAndMakesThemWritable) {
    TempDir temp;
    temp.Write("demo/data/demo.txt", "FXINSTANCE a IMAGE a.tga\n");
    temp.Write("demo/data/images/a.tga", "picture");
    temp.Write("demo/data/scenes/stage.txt", "scene");
    temp.Write("demo/data/scenesbin/stage.QVN", "cache");
    temp.Write("demo/notes.txt", "beside data/");
    // As a package installs them: nobody may write them.
    for (const auto& entry : fs::recursive_directory_iterator(temp / "demo"))
        if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0444));

    std::string error;
    ASSERT_TRUE(CopyDemoFolder(temp / "demo", temp / "copy", error)) << error;
    std::map<std::string, std::string> expected = Files(temp.Path() / "demo");
    expected.erase("data/scenesbin/stage.QVN");
    EXPECT_EQ(Files(temp.Path() / "copy"), expected);
    EXPECT_FALSE(fs::exists(temp / "copy/data/scenesbin"));
    EXPECT_TRUE((fs::status(temp / "copy/data/demo.txt").permissions() & fs::perms::owner_write) !=
                fs::perms::none);
    EXPECT_EQ(DemoRootOfScript(temp / "copy/data/demo.txt"), temp / "copy");
}

TEST(DemoCopyTest, RefusesAFolderThatIsNotEmptyOrLiesInsideTheDemo) {
    TempDir temp;
    temp.Write("demo/data/demo.txt", "SYNCTIME 1\n");
    temp.Write("taken/keep.txt", "someone's");
    const struct {
        std::string target, says;
    } cases[] = {
        {temp / "taken", "is not empty"},
        {temp / "demo/data/copy", "inside the demo"},
        {temp / "demo", "is not empty"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CopyDemoFolder(temp / "demo", c.target, error)) << c.target;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.target << ": " << error;
    }
    EXPECT_EQ(Files(temp.Path() / "taken"),
              (std::map<std::string, std::string>{{"keep.txt", "someone's"}}));
    EXPECT_FALSE(fs::exists(temp / "demo/data/copy"));
    // An empty folder is taken as it is.
    fs::create_directories(temp / "empty");
    std::string error;
    EXPECT_TRUE(CopyDemoFolder(temp / "demo", temp / "empty", error)) << error;
    EXPECT_EQ(ReadBytes(temp / "empty/data/demo.txt"), "SYNCTIME 1\n");
}

}  // namespace
}  // namespace qvn::studio
