// What a changed data file reaches and which instances it names, and the snapshots' diff.
#include "runtime/data_reload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace qvn {
namespace {

// Paths are given relative to the data directory, and the script's own name is passed separately.
// The name has to match whole apart from case: DEMO.TXT is the script, while demo.txt.cfg merely
// starts with its name and reaches nothing. The folder decides between the two shader rows: a text
// file directly in shaders/ touches the tables, a file in shaders/glsl/ touches instances.
TEST(DataReload, WhatAChangedFileReaches) {
    const struct {
        const char* path;
        ChangeReach reach;
    } cases[] = {
        {"demo.txt", ChangeReach::kScript},
        {"DEMO.TXT", ChangeReach::kScript},  // a tree made on a case-insensitive system
        {"demo.txt.cfg", ChangeReach::kNone},
        {"other.txt", ChangeReach::kNone},
        {"scenesbin/stage.QVN", ChangeReach::kNone},  // written by the scene's own load
        {"textures/rock.tga", ChangeReach::kShaderTables},
        {"shaders/showcase.txt", ChangeReach::kShaderTables},
        {"shaders/glsl/warp.frag", ChangeReach::kInstances},
        {"images/logo@rgb.jpg", ChangeReach::kInstances},
        {"scenes/stage.txt", ChangeReach::kInstances},
        {"music/tune.mp3", ChangeReach::kInstances},
    };
    for (const auto& c : cases) EXPECT_EQ(ReachOf(c.path, "demo.txt"), c.reach) << c.path;
}

TEST(DataReload, WhichParametersNameAFile) {
    const struct {
        const char* parameters;
        const char* path;
        bool named;
    } cases[] = {
        {"WARP.FRAG", "shaders/glsl/warp.frag", true},
        {"TRAILS.FRAG FEEDBACK", "shaders/glsl/trails.frag", true},
        {"PULSE.FRAG BACKDROP", "images/backdrop.jpg", true},  // a channel picture
        {"4 0.1 SPIN_0 SPIN_1 SPIN_2", "images/spin_2.tga", true},
        {"1 1 LOGO", "images/logo@alpha.jpg", true},  // half of a picture pair
        {"1 1 LOGO", "images/logos.tga", false},
        {"STAGE.TXT", "scenes/stage.txt", true},
        {"STAGE.TXT", "scenes/stages.txt", false},
        {"MP3 TUNE.MP3", "music/tune.mp3", true},
        {"", "images/backdrop.jpg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParametersNameFile(c.parameters, c.path), c.named)
            << c.parameters << " / " << c.path;
}

TEST(DataReload, SnapshotsDifferInFilesAddedChangedAndRemoved) {
    testing::TempDir dir;
    namespace fs = std::filesystem;
    dir.Write("data/kept.txt", "same");
    dir.Write("data/images/changed.tga", "one");
    dir.Write("data/images/removed.tga", "gone soon");
    const std::string data = (dir.Path() / "data").string();
    const DataSnapshot before = SnapshotDataTree(data);
    EXPECT_EQ(before.size(), 3u);
    // An untouched tree must compare as equal, otherwise unchanged files would count as changes.
    EXPECT_TRUE(ChangedFiles(before, SnapshotDataTree(data)).empty());
    // The new text has four characters against three, so the file differs in length as well as in
    // content.
    dir.Write("data/images/changed.tga", "two!");
    fs::remove(dir.Path() / "data/images/removed.tga");
    dir.Write("data/shaders/glsl/added.frag", "new");
    // Paths come back relative to the data directory with forward slashes. Vectors are compared,
    // so their order counts too; kept.txt must be absent.
    EXPECT_EQ(ChangedFiles(before, SnapshotDataTree(data)),
              (std::vector<std::string>{"images/changed.tga", "images/removed.tga",
                                        "shaders/glsl/added.frag"}));
}

}  // namespace
}  // namespace qvn
