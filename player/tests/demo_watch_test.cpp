// qvnplay --watch through its module, headless: files changed under a loaded demo reload at
// the next settled look, once per burst; a broken shader keeps the picture in use and says so;
// a changed script reloads the demo.
#include "player/demo_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/engine.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "runtime/demo_control.h"
#include "tests/support/test_support.h"

namespace qvn::player {
namespace {

namespace fs = std::filesystem;

// `colour` is the text of three numbers, red, green and blue; the alpha of 1.0 is added here.
std::string SolidShader(const char* colour) {
    return std::string("void mainImage(out vec4 colour, in vec2 at) { colour = vec4(") + colour +
           ", 1.0); }\n";
}

// SOLID starts at 0 and the demo runs to 10, so the frame taken at one second shows it.
constexpr const char* kScript =
    "FXINSTANCE SOLID GLSL solid.frag\nSYNCTIME 0\nFXSTART SOLID\nSYNCTIME 10\n";

// Loads a small demo from a temporary folder and watches it, with a clock the tests move by hand.
class DemoWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::InitEngine({engine::AudioOutput::kNone});
        const fs::path sample = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
        fs::create_directories(Data());
        // Copied, so that the tests change files in the temporary folder and never the sample
        // itself.
        for (const char* folder : {"shaders", "textures"})
            fs::copy(sample / folder, Data() / folder, fs::copy_options::recursive);
        Write("shaders/glsl/solid.frag", SolidShader("1.0, 0.0, 0.0"));
        // Written before the load though kScript does not use it: the script test then has only
        // demo.txt to change.
        Write("shaders/glsl/other.frag", SolidShader("0.0, 0.0, 1.0"));
        Write("demo.txt", kScript);
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        gfx::display::Init(0);
        host_ = std::make_unique<DemoControl>();
        ASSERT_EQ(host_->InitDisplay(gfx::DeviceRequest{}), 0);
        const std::string script = (Data() / "demo.txt").string();
        ASSERT_EQ(host_->LoadDemo(script), 0);
        // Made last, after the files are written and the demo is loaded, so the set-up's own
        // writes are not taken for changes.
        watch_ = std::make_unique<DemoWatch>(script);
    }
    void TearDown() override {
        // The order is the reverse of SetUp: the host goes while the display still exists. Left to
        // the members' destructors, it would outlive the display's shutdown.
        watch_.reset();
        host_.reset();
        gfx::display::Shutdown();
        cwd_.reset();
    }
    fs::path Data() const { return dir_.Path() / "data"; }
    void Write(const std::string& file, const std::string& text) {
        fs::create_directories((Data() / file).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the next Poll.
        std::ofstream(Data() / file, std::ios::binary | std::ios::trunc) << text;
    }
    // Looks every poll interval until something reloads or ten looks found nothing.
    int PollUntilReload() {
        for (int look = 0; look < 10; ++look) {
            // Time passes only here, so nothing sleeps and the settling of a burst does not depend
            // on the machine's speed.
            now_ += DemoWatch::kPollMs;
            if (const int result = watch_->Poll(*host_, now_)) return result;
        }
        return 0;
    }
    // The centre of the frame at one second, 0xRRGGBB.
    uint32_t CentreAtOneSecond() {
        Image frame;
        EXPECT_EQ(host_->RunToTime(1.0f, &frame), 1);
        const uint8_t* p = frame.PixelAddress(frame.width / 2, frame.height / 2);
        // The pixel's bytes lie blue, green, red: a red frame has 00 00 FF and gives 0xFF0000.
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }

    // Declared first and so destroyed last, after the members that work inside the folder.
    testing::TempDir dir_;
    testing::CapturedMessages messages_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    std::unique_ptr<DemoControl> host_;
    std::unique_ptr<DemoWatch> watch_;
    // Carried from one PollUntilReload to the next, so the watch never sees time run backwards.
    uint64_t now_ = 1000;
};

TEST_F(DemoWatchTest, ABurstOfShaderSavesReloadsOnceAtTheSameTime) {
    ASSERT_EQ(CentreAtOneSecond(), 0xFF0000u);
    // Nothing has changed yet, so ten looks must find nothing; otherwise the reload below would
    // prove little.
    EXPECT_EQ(PollUntilReload(), 0);
    for (const char* colour : {"0.2, 0.0, 0.0", "0.4, 0.0, 0.0", "0.0, 1.0, 0.0"})
        Write("shaders/glsl/solid.frag", SolidShader(colour));
    // Three saves give one reload, and the green frame shows that the last of them was read. The
    // ten quiet looks after it show that the burst leaves no second reload behind.
    EXPECT_EQ(PollUntilReload(), 1);
    EXPECT_EQ(CentreAtOneSecond(), 0x00FF00u);
    EXPECT_EQ(PollUntilReload(), 0);
    EXPECT_EQ(watch_->Reloads(), 1);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

TEST_F(DemoWatchTest, ABrokenShaderKeepsThePictureInUseAndSaysWhy) {
    Write("shaders/glsl/solid.frag", "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.0; }\n");
    // Poll returns 1 for the refused shader too, so the result alone does not tell success. The
    // red frame and the single error do.
    EXPECT_EQ(PollUntilReload(), 1);
    EXPECT_EQ(CentreAtOneSecond(), 0xFF0000u);
    ASSERT_EQ(messages_.Errors().size(), 1u);
    EXPECT_NE(messages_.LastError().find("SOLID kept its previous files"), std::string::npos)
        << messages_.LastError();
}

TEST_F(DemoWatchTest, AChangedScriptReloadsTheDemoAndOneThatDoesNotParseStays) {
    Write("demo.txt", "FXINSTANCE OTHER GLSL other.frag\nSYNCTIME 0\nFXSTART OTHER\nSYNCTIME 10\n");
    EXPECT_EQ(PollUntilReload(), 1);
    EXPECT_EQ(CentreAtOneSecond(), 0x0000FFu);
    Write("demo.txt", "NOTACOMMAND OTHER\n");
    // A script that does not parse counts as no reload, unlike a broken shader, and the blue of
    // OTHER stays on screen.
    EXPECT_EQ(PollUntilReload(), 0);
    EXPECT_EQ(CentreAtOneSecond(), 0x0000FFu);
    EXPECT_NE(messages_.LastError().find("the demo playing stays"), std::string::npos)
        << messages_.LastError();
}

}  // namespace
}  // namespace qvn::player
