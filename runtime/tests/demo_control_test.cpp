// The demo host on a headless device: loading, the frame sequence around the post filter, the
// overlay and its counters, and the debug text printer.
#include "runtime/demo_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/random.h"
#include "app/text.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "runtime/debug_text.h"
#include "runtime/effect_registry.h"
#include "runtime/frame_export.h"
#include "runtime/post_filter.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
namespace display = gfx::display;

std::vector<std::string> g_calls;

class Marker : public Effect {
  public:
    static constexpr const char* kTypeName = "MARKER";
    static constexpr const char* kTypeDescription = "Logs the layers it is drawn in";
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int Load(const char* name, const char*) override {
        SetInstanceName(name);
        return 0;
    }
    int Update(float) override {
        g_calls.push_back(std::string("update ") + GetInstanceName() + " " +
                          std::to_string(GetLayer()));
        return 1;
    }
    // Draws as a real effect would, random numbers included.
    void PrecacheCommand(const char* command) override {
        g_calls.push_back(std::string("prepare ") + GetInstanceName() + " " + command);
        Random();
    }
};

// Carries something from frame to frame, as particles and feedback do: logs how many frames it
// has drawn since its last reset. A song heard by the wall clock (WALLCLOCK) cannot play on.
class Trail : public Effect {
  public:
    static constexpr const char* kTypeName = "TRAIL";
    static constexpr const char* kTypeDescription = "Counts the frames drawn since a reset";
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int Load(const char* name, const char* parameters) override {
        SetInstanceName(name);
        wall_clock_ = std::string(parameters ? parameters : "") == "WALLCLOCK";
        return 0;
    }
    int Reset() override {
        frames_ = 0;
        return 0;
    }
    bool PlaysOnInFrameExport() override { return !wall_clock_; }
    int Update(float time) override {
        g_calls.push_back(FormatText("%s %.2f %d", GetInstanceName(), time, ++frames_));
        return 1;
    }

  private:
    int frames_ = 0;
    bool wall_clock_ = false;
};

class NullSink : public FrameSink {
  public:
    int Consume(size_t, float, const Image&) override { return 0; }
    int Finish() override { return 0; }
};

class Filter : public PostFilter {
  public:
    static constexpr const char* kTypeName = "TESTFILTER";
    static constexpr const char* kTypeDescription = "A post filter that logs";
    Filter() { SetPostFilter(this); }
    ~Filter() override { SetPostFilter(nullptr); }
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int Load(const char* name, const char*) override {
        SetInstanceName(name);
        return 0;
    }
    void BeginLayer(int layer, float) override {
        g_calls.push_back("filter begin " + std::to_string(layer));
    }
    void EndLayer(int layer, float) override {
        g_calls.push_back("filter end " + std::to_string(layer));
    }
    int Update(float) override { return g_calls.push_back("filter update"), 1; }
    uint32_t ClearColor() override { return 0xFF204060; }
    bool KeepsTarget() override { return false; }
};

class DemoHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEffectRegistry();
        RegisterEffectFactory(&marker_);
        RegisterEffectFactory(&trail_);
        RegisterEffectFactory(&filter_);
        g_calls.clear();
        fs::create_directories(dir_.Path() / "data");
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/shaders",
                 dir_.Path() / "data/shaders", fs::copy_options::recursive);
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/textures",
                 dir_.Path() / "data/textures", fs::copy_options::recursive);
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        display::Init(0);
    }
    void TearDown() override {
        host_.reset();
        display::Shutdown();
        cwd_.reset();
        ResetEffectRegistry();
        GetFrameStats() = FrameStats();
    }
    void Start(const std::string& script, bool precache = true) {
        dir_.Write("data/demo.txt", script);
        host_ = std::make_unique<DemoControl>();
        gfx::DeviceRequest request;
        ASSERT_EQ(host_->InitDisplay(request), 0);
        host_->SetPrecache(precache);
        ASSERT_EQ(host_->LoadDemo((dir_.Path() / "data/demo.txt").string()), 0);
    }
    uint32_t Pixel(const Image& image, uint32_t x, uint32_t y) {
        return UnpackPixel(image.format,
                           ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
    }

    EffectFactoryOf<Marker> marker_;
    EffectFactoryOf<Trail> trail_;
    EffectFactoryOf<Filter> filter_;
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    std::unique_ptr<DemoControl> host_;
};

TEST_F(DemoHostTest, NothingLoadedDrawsNothing) {
    DemoControl host;
    EXPECT_EQ(host.RunToTime(1.0f, nullptr), 0);
    EXPECT_EQ(host.RenderFrame(2.0f, nullptr), 0);
    EXPECT_EQ(display::GetDevice(), nullptr);
}

TEST_F(DemoHostTest, LayersDrawInOrderAroundThePostFilter) {
    Start(
        "FXINSTANCE HIGH MARKER\nFXINSTANCE LOW MARKER\nFXINSTANCE POST TESTFILTER\nFXLAYER HIGH "
        "9\nFXLAYER LOW 2\n"
        "FXSTART HIGH\nFXSTART LOW\nSYNCTIME 5\n");
    g_calls.clear();  // the precache pass drew each instance once
    Image frame;
    ASSERT_EQ(host_->RunToTime(1.0f, &frame), 1);
    const std::vector<std::string> expected = {
        "filter begin 0", "filter end 0",   "filter begin 1", "filter end 1",   "filter begin 2",
        "update LOW 2",   "filter end 2",   "filter begin 3", "filter end 3",   "filter begin 4",
        "filter end 4",   "filter begin 5", "filter end 5",   "filter begin 6", "filter end 6",
        "filter begin 7", "filter end 7",   "filter update",  "update HIGH 9"};
    EXPECT_EQ(g_calls, expected);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(Pixel(frame, 320, 240), 0xFF204060u);  // the filter's clear colour
}

// The load prepares, for each instance, every command the script will send it, and only those;
// the frames then get the random numbers they would have got without the preparation.
TEST_F(DemoHostTest, PrecachePreparesEachInstancesCommandsAndKeepsTheRandomSequence) {
    // Loading draws numbers of its own; what is compared is the same load without commands.
    ResetRandom();
    Start("FXINSTANCE A MARKER\nFXINSTANCE B MARKER\nSYNCTIME 2\n");
    const uint32_t random = RandomState();
    host_.reset();
    g_calls.clear();
    ResetRandom();
    Start(
        "FXINSTANCE A MARKER\nFXINSTANCE B MARKER\nSYNCTIME 0\nFXCOMMAND A FOG ON 0.5 0.9 1 1 "
        "1\nFXCOMMAND B SHADOWS ON\nSYNCTIME 1\nFXCOMMAND A BLEND ADDITIVE\nSYNCTIME 2\n");
    const std::vector<std::string> expected = {"update B 0", "prepare B SHADOWS ON", "update A 0",
                                               "prepare A FOG ON 0.5 0.9 1 1 1",
                                               "prepare A BLEND ADDITIVE"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(RandomState(), random);
}

// Frame export plays on from one frame to the next as live play does, so what an effect carries
// between frames (here a count) carries on; it starts over only where time goes back, or on
// every frame for an effect that cannot play on.
TEST_F(DemoHostTest, FrameExportPlaysOnAndSeeksOnlyWhereItMust) {
    Start(
        "FXINSTANCE T TRAIL\nFXINSTANCE W TRAIL WALLCLOCK\nFXSTART T\nSYNCTIME 1\nFXSTART W\n"
        "SYNCTIME 2\n");
    g_calls.clear();
    NullSink sink;
    ASSERT_EQ(RenderFrameSequence(*host_, {0.5f, 0.54f, 0.58f, 0.3f, 0.34f, 1.0f, 1.04f}, sink), 0);
    const std::vector<std::string> expected = {
        "T 0.50 1", "T 0.54 2", "T 0.58 3", "T 0.30 1", "T 0.34 2",
        // W runs from 1 s: every frame is a seek, which restarts T's count too.
        "T 1.00 1", "W 1.00 1", "T 1.04 1", "W 1.04 1"};
    EXPECT_EQ(g_calls, expected);
}

// A range after the demo's start plays the frames before it first, as one render of the whole
// demo would, and hands over only its own: the count carries into the range's first frame. A
// stop during the pre-roll hands over nothing.
TEST_F(DemoHostTest, APreRollPlaysOnIntoTheFirstFrameWithoutHandingItOver) {
    Start("FXINSTANCE T TRAIL\nFXSTART T\nSYNCTIME 2\n");
    class CountingSink : public NullSink {
      public:
        int Consume(size_t, float time, const Image&) override {
            times.push_back(time);
            return 0;
        }
        std::vector<float> times;
    };
    g_calls.clear();
    CountingSink sink;
    ASSERT_EQ(RenderFrameSequenceWhile(*host_, {0.08f, 0.12f}, sink, {}, {0.0f, 0.04f}), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"T 0.00 1", "T 0.04 2", "T 0.08 3", "T 0.12 4"}));
    EXPECT_EQ(sink.times, (std::vector<float>{0.08f, 0.12f}));

    g_calls.clear();
    CountingSink stopped;
    size_t preroll_frames = 0;
    EXPECT_EQ(RenderFrameSequenceWhile(*host_, {0.08f}, stopped, {}, {0.0f, 0.04f},
                                       [&](size_t number) {
                                           preroll_frames = number;
                                           return false;
                                       }),
              1);
    EXPECT_EQ(preroll_frames, 1u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"T 0.00 1"}));
    EXPECT_TRUE(stopped.times.empty());
}

// A load that only checks the demo draws nothing.
TEST_F(DemoHostTest, ALoadWithoutPrecacheDrawsNothing) {
    Start("FXINSTANCE A MARKER\nSYNCTIME 0\nFXCOMMAND A FOG ON\nSYNCTIME 1\n", false);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(DemoHostTest, WithoutAFilterTheFrameIsClearedToBlack) {
    Start("FXINSTANCE A MARKER\nFXSTART A\nSYNCTIME 5\n");
    Image frame;
    ASSERT_EQ(host_->RunToTime(0.0f, &frame), 1);
    EXPECT_EQ(Pixel(frame, 10, 400), 0xFF000000u);
    EXPECT_EQ(host_->RenderFrame(6.0f, &frame), 0);  // the script has run out
}

TEST_F(DemoHostTest, OverlayListsRunningInstancesAndCountersRunEveryFrame) {
    Start("FXINSTANCE A MARKER\nFXSTART A\nSYNCTIME 5\n");
    uint64_t now = 0;
    host_->SetClock([&now] { return now; });
    for (int i = 0; i < 5; ++i) host_->RenderFrame(0.1f * static_cast<float>(i), nullptr);
    EXPECT_EQ(GetFrameStats().frame_counter, 5u);  // counted with the overlay off
    now = 2000;
    host_->RenderFrame(0.6f, nullptr);
    EXPECT_FLOAT_EQ(GetFrameStats().frames_per_second, 2.5f);

    GetFrameStats().overlay = true;
    std::vector<uint32_t> text_draws;
    shaders::SetDrawObserver(
        [&](const shaders::DrawRecord& r) { text_draws.push_back(r.triangles); });
    Image frame;
    host_->RunToTime(1.0f, &frame);
    shaders::SetDrawObserver(nullptr);
    // "TIME: 1.00 2 FPS / POLIS 0" and "A LAYER: 0": two texts, both drawn.
    ASSERT_EQ(text_draws.size(), 2u);
    EXPECT_GT(text_draws[1], 0u);
    uint32_t lit = 0;
    for (uint32_t y = 20; y < 36; ++y)
        for (uint32_t x = 0; x < 100; ++x) lit += (Pixel(frame, x, y) & 0xFF) > 128;
    EXPECT_GT(lit, 20u);  // the instance line under the statistics
}

TEST_F(DemoHostTest, FailedStartUpsUnwindAndTheNextLoadWorks) {
    fs::rename(dir_.Path() / "data/textures/debug_00.tga", dir_.Path() / "font.tga");
    dir_.Write("data/demo.txt", "SYNCTIME 1\n");
    host_ = std::make_unique<DemoControl>();
    gfx::DeviceRequest request;
    ASSERT_EQ(host_->InitDisplay(request), 0);
    {
        testing::CapturedMessages messages;
        EXPECT_EQ(host_->LoadDemo((dir_.Path() / "data/demo.txt").string()), -1);
        EXPECT_EQ(messages.Errors(),
                  (std::vector<std::string>{
                      "Error initializing debug text. Have you textures/DEBUG_00.TGA?",
                      "Error initiating demo infrastructure"}));
        EXPECT_FALSE(host_->InfrastructureUp());
        EXPECT_EQ(shaders::CurrentShaderManager(), nullptr);  // nothing left pushed
    }
    fs::rename(dir_.Path() / "font.tga", dir_.Path() / "data/textures/debug_00.tga");
    EXPECT_EQ(host_->LoadDemo((dir_.Path() / "data/demo.txt").string()), 0);
    EXPECT_TRUE(host_->InfrastructureUp());
}

TEST_F(DemoHostTest, ScriptPathsFindTheirRoot) {
    dir_.Write("data/demo.txt", "SYNCTIME 1\n");
    host_ = std::make_unique<DemoControl>();
    gfx::DeviceRequest request;
    ASSERT_EQ(host_->InitDisplay(request), 0);
    // Relative to the root itself: "Data/demo.txt" runs in ".".
    EXPECT_EQ(host_->LoadDemo("Data/demo.txt"), 0);
    EXPECT_EQ(fs::current_path(), dir_.Path());
    testing::CapturedMessages messages;
    EXPECT_EQ(host_->LoadDemo("/nonexistent/place/Data/demo.txt"), -1);
    EXPECT_EQ(messages.LastError(), "Failed to change dir");
}

TEST_F(DemoHostTest, DebugTextSkipsUnknownCharactersAndSplitsLongTexts) {
    Start("SYNCTIME 5\n");
    std::vector<uint32_t> draws;
    shaders::SetDrawObserver([&](const shaders::DrawRecord& r) { draws.push_back(r.triangles); });
    shaders::PushShaderManager(&host_->GetPlayer().Shaders());
    PrintDebugText(0, 16, "a{\t");  // a prints as A; { and tab have no picture
    PrintDebugText(0, 16, "%s", std::string(300, 'W').c_str());
    shaders::PopShaderManager();
    shaders::SetDrawObserver(nullptr);
    EXPECT_EQ(draws, (std::vector<uint32_t>{2, 512, 88}));
}

}  // namespace
}  // namespace qvn
