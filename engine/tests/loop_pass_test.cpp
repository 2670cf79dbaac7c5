// A looping demo seeks back to its start at its end and plays again: the second pass must show
// the frames of the first, whatever the first left behind on its way to the end. Checked on the
// sample demo, whose post filter gives the stage's orb a boiling surface at 28.5 s, after the
// stage's own section (15 to 20 s) has played, and shakes its camera with random numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "runtime/demo_control.h"
#include "tests/support/test_support.h"

namespace qvn::engine {
namespace {

namespace fs = std::filesystem;

struct Frame {
    float time;
    std::vector<uint8_t> pixels;
};

// A pass as a loop plays it: a seek back to `from`, then every frame at 25 fps to `to`.
std::vector<Frame> Pass(DemoControl& host, float from, float to) {
    std::vector<Frame> frames;
    EXPECT_EQ(host.RunToTime(from, nullptr), 1);
    for (int k = 0;; ++k) {
        const float t = from + 0.04f * static_cast<float>(k);
        if (t >= to) break;
        Image picture;
        EXPECT_EQ(host.RenderFrame(t, &picture), 1) << t;
        Frame frame{t, {}};
        for (uint32_t y = 0; y < picture.height; ++y) {
            const uint8_t* row = picture.PixelAddress(0, y);
            frame.pixels.insert(frame.pixels.end(), row, row + picture.width * 4);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The sample demo loaded in a copy of its folder, rendering 640x480 without sound.
class SampleDemo {
  public:
    SampleDemo() {
        fs::copy(fs::path(QVN_SOURCE_DIR) / "examples/demo", dir_.Path() / "demo",
                 fs::copy_options::recursive);
        InitEngine({AudioOutput::kSilent});
        gfx::display::Init(0);
        host_ = std::make_unique<DemoControl>();
        gfx::DeviceRequest request;
        request.width = 640;
        request.height = 480;
        loaded_ = host_->InitDisplay(request) == 0 &&
                  host_->LoadDemo((dir_.Path() / "demo/data/demo.txt").string()) == 0;
        host_->GetPlayer().SetLooping(false);
    }
    ~SampleDemo() {
        host_.reset();
        gfx::display::Shutdown();
    }
    SampleDemo(const SampleDemo&) = delete;
    SampleDemo& operator=(const SampleDemo&) = delete;

    bool Loaded() const { return loaded_; }
    DemoControl& Host() { return *host_; }

  private:
    testing::TempDir dir_;
    std::unique_ptr<DemoControl> host_;
    bool loaded_ = false;
};

void ExpectSameFrames(const std::vector<Frame>& expected, const std::vector<Frame>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    ASSERT_FALSE(expected.empty());
    for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(expected[k].pixels.size(), actual[k].pixels.size());
        size_t differing = 0;
        int largest = 0;
        for (size_t i = 0; i < expected[k].pixels.size(); ++i) {
            const int d = std::abs(expected[k].pixels[i] - actual[k].pixels[i]);
            differing += d != 0;
            largest = std::max(largest, d);
        }
        EXPECT_EQ(differing, 0u) << "frame at " << expected[k].time << " s: " << differing
                                 << " bytes differ, by up to " << largest;
    }
}

TEST(LoopPassTest, TheSecondPassShowsTheFramesOfTheFirst) {
    SampleDemo demo;
    ASSERT_TRUE(demo.Loaded());
    // The stage's first second, then the rest of the demo's commands up to the loop's end.
    const std::vector<Frame> first = Pass(demo.Host(), 15.0f, 16.0f);
    EXPECT_EQ(demo.Host().RunToTime(29.0f, nullptr), 1);
    ExpectSameFrames(first, Pass(demo.Host(), 15.0f, 16.0f));
}

}  // namespace
}  // namespace qvn::engine
