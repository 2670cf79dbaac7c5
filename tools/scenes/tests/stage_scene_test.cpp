// The sample demo's committed stage scene against its generator: what
// tools/scenes/make_demo_scenes.sh writes today, and what the demo's script relies on.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tools/scenes/gltf_scenes.h"

namespace {

const std::string kCommitted = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/scenes/stage.txt";

TEST(StageScene, CommittedTextIsWhatTheGeneratorWritesNow) {
    qvn::testing::TempDir dir;
    std::string error;
    ASSERT_TRUE(qvn::tools::WriteStageScene(dir.Path().string(), error)) << error;
    const std::string text = (dir.Path() / "stage.txt").string();
    const qvn::testing::CommandResult run =
        qvn::testing::RunCommand(std::string(QVNEXPORT_PATH) + " --quiet --fps 25 " +
                                 (dir.Path() / "stage.gltf").string() + " " + text);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(qvn::testing::ReadBytes(text) == qvn::testing::ReadBytes(kCommitted))
        << "run tools/scenes/make_demo_scenes.sh and commit its output";
}

TEST(StageScene, HoldsWhatTheDemoScriptNames) {
    const std::string text = qvn::testing::ReadBytes(kCommitted);
    // The cameras the script cuts between, and the material that becomes the mirror shader.
    for (const char* name : {"\"Orbit\"", "\"Low\"", "\"High\"", "\"MIRROR\""})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    const qvn::testing::CommandResult check =
        qvn::testing::RunCommand(std::string(QVN_SCENE_CHECK_PATH) + " " + kCommitted);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find("2 lights, 3 cameras"), std::string::npos) << check.out;
}

}  // namespace
