// The sample demo's committed scenes against their generator: what
// tools/scenes/make_demo_scenes.sh writes today, and what the demo's script relies on.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tools/scenes/gltf_scenes.h"

namespace {

// Guards the demo's checked-in scene texts in two steps: each scene is regenerated through its
// writer and the exporter and compared byte for byte, then the committed stage text is searched
// for names and loaded by the scene checker. kScenes must stay above kCommitted, which is built
// from it during static initialization.
const std::string kScenes = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/scenes/";
const std::string kCommitted = kScenes + "stage.txt";

TEST(StageScene, CommittedTextIsWhatTheGeneratorWritesNow) {
    struct Case {
        const char* name;
        bool (*write)(const std::string& directory, std::string& error);
    };
    const Case cases[] = {{"stage", qvn::tools::WriteStageScene},
                          {"hall", qvn::tools::WriteHallScene},
                          {"tunnel", qvn::tools::WriteTunnelScene},
                          {"spikes", qvn::tools::WriteSpikesScene},
                          {"forge", qvn::tools::WriteForgeScene}};
    for (const Case& c : cases) {
        qvn::testing::TempDir dir;
        std::string error;
        // ASSERT leaves the whole test, so later scenes are not tried once a writer or the
        // exporter fails; the EXPECT below lets the loop go on, so one run can list several stale
        // scenes.
        ASSERT_TRUE(c.write(dir.Path().string(), error)) << error;
        const std::string name = c.name;
        const std::string text = (dir.Path() / (name + ".txt")).string();
        const qvn::testing::CommandResult run =
            qvn::testing::RunCommand(std::string(QVNEXPORT_PATH) + " --quiet --fps 25 " +
                                     (dir.Path() / (name + ".gltf")).string() + " " + text);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_TRUE(qvn::testing::ReadBytes(text) ==
                    qvn::testing::ReadBytes(kScenes + name + ".txt"))
            << name << ": run tools/scenes/make_demo_scenes.sh and commit its output";
    }
}

TEST(StageScene, HoldsWhatTheDemoScriptNames) {
    const std::string text = qvn::testing::ReadBytes(kCommitted);
    // The cameras the script cuts between, and the material that becomes the mirror shader.
    for (const char* name : {"\"Orbit\"", "\"Low\"", "\"High\"", "\"MIRROR\""})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    const qvn::testing::CommandResult check =
        qvn::testing::RunCommand(std::string(QVN_SCENE_CHECK_PATH) + " " + kCommitted);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    // This matches part of the summary line qvn_scene_check prints, so rewording that line breaks
    // the test even when the counts still hold.
    EXPECT_NE(check.out.find("2 lights, 3 cameras"), std::string::npos) << check.out;
}

}  // namespace
