// The composition root: the effect types in the system's order, and the host modules each
// option installs.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/demo_control.h"
#include "runtime/effect_registry.h"
#include "tests/support/test_support.h"

namespace qvn::engine {
namespace {

std::vector<std::string> RegisteredTypes() {
    std::vector<std::string> names;
    for (EffectFactory* f = FirstEffectFactory(); f; f = f->Next()) names.push_back(f->GetName());
    return names;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetEffectRegistry(); }
    void TearDown() override {
        ResetEffectRegistry();
        GetHostModules() = HostModules{};
    }
};

// Registration pushes on the head, so enumeration lists the last registered type first:
// TEXT, registered last, heads the list, GLSL after it; the seven before them keep their order.
TEST_F(EngineTest, RegistersTheTypesInTheSystemsOrderOnce) {
    InitEngine({});
    const std::vector<std::string> expected{"TEXT",        "GLSL",        "FILTER",
                                            "3DSCENE",     "SOUNDSYNCER", "IMAGE",
                                            "VIDEOSTREAM", "BORDER",      "MUSIC"};
    EXPECT_EQ(RegisteredTypes(), expected);
    InitEngine({AudioOutput::kSilent});
    EXPECT_EQ(RegisteredTypes(), expected);
}

TEST_F(EngineTest, AudioOptionDecidesWhetherTheHostStartsAnOutput) {
    struct Case {
        AudioOutput audio;
        bool starts_audio;
    };
    for (const Case& c : {Case{AudioOutput::kSilent, true}, Case{AudioOutput::kNone, false},
                          Case{AudioOutput::kDevice, true}}) {
        SCOPED_TRACE(static_cast<int>(c.audio));
        InitEngine({c.audio});
        const HostModules& modules = GetHostModules();
        EXPECT_EQ(static_cast<bool>(modules.start_audio), c.starts_audio);
        EXPECT_EQ(static_cast<bool>(modules.stop_audio), c.starts_audio);
        // The 2D effects' modules are there whatever the sound does.
        EXPECT_TRUE(modules.start_tiled_images && modules.stop_tiled_images && modules.start_video);
    }
}

}  // namespace
}  // namespace qvn::engine
