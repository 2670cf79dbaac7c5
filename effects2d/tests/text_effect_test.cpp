// TEXT in frames the demo host renders on a headless 640 x 480 device: where a line's box lands,
// letters of a reveal and fades as pixel values, the blends over a known colour, and the errors
// a user meets. The font is the sample demo's DejaVu Sans Bold; at 40 pixels its full block
// U+2588 advances 31 pixels and fills the line from the ascender (38 pixels above the baseline)
// to the descender (10 below), so a row of blocks is a measurable box: 31 x n wide, 48 high,
// its top at the line's top.
#include "effects2d/text_effect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "effects2d/image_effect.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/pixel_format.h"
#include "gfx/tiled_images.h"
#include "runtime/demo_control.h"
#include "runtime/effect_registry.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBlock = "\xE2\x96\x88";  // U+2588 FULL BLOCK, three bytes of UTF-8

std::string Blocks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kBlock;
    return text;
}

class TextEffectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEffectRegistry();
        static EffectFactoryOf<ImageEffect> image;
        static EffectFactoryOf<TextEffect> text;
        RegisterEffectFactory(&image);
        RegisterEffectFactory(&text);
        HostModules& modules = GetHostModules();
        modules.start_tiled_images = [] { return gfx::InitTiledImages(); };
        modules.stop_tiled_images = [] { gfx::ShutdownTiledImages(); };
        fs::create_directories(dir_.Path() / "data/fonts");
        fs::create_directories(dir_.Path() / "data/images");
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/fonts/dejavusans-bold.ttf",
                 dir_.Path() / "data/fonts/dejavusans-bold.ttf");
        dir_.Write("data/fonts/broken.ttf", "not a font at all");
        fs::create_directories(dir_.Path() / "data/textures");
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/textures/debug_00.tga",
                 dir_.Path() / "data/textures/debug_00.tga");  // the host's debug text
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/shaders",
                 dir_.Path() / "data/shaders", fs::copy_options::recursive);
        // The backdrop the blends are measured over: (100, 150, 200) everywhere.
        Image backdrop;
        ASSERT_EQ(backdrop.Create({640, 480, 0, FormatXRGB32}), 0);
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x)
                WritePixelValue(backdrop.PixelAddress(x, y), 32, 0xFF6496C8);
        ASSERT_EQ(backdrop.SaveTga((dir_.Path() / "data/images/backdrop.tga").string()), 0);
        gfx::display::Init(0);
    }
    void TearDown() override {
        host_.reset();
        gfx::display::Shutdown();
        GetHostModules() = HostModules{};
        ResetEffectRegistry();
    }

    // Loads a script with the instance T (TEXT, the given load parameters) started at 0 on
    // layer 1, followed by `commands`; 0 when the host loaded it.
    int Load(const std::string& parameters, const std::string& commands, bool backdrop = false) {
        std::string script = "FXINSTANCE T TEXT " + parameters + "\nFXLAYER T 1\n";
        if (backdrop) script += "FXINSTANCE B IMAGE 1 1 backdrop\nFXLAYER B 0\n";
        script += "SYNCTIME 0\nFXSTART T\n";
        if (backdrop) script += "FXSTART B\n";
        script += commands + "SYNCTIME 20\n";
        dir_.Write("data/demo.txt", script);
        host_ = std::make_unique<DemoControl>();
        if (host_->InitDisplay(gfx::DeviceRequest{}) != 0) return -1;
        return host_->LoadDemo((dir_.Path() / "data/demo.txt").string());
    }
    Image Frame(float time) {
        Image frame;
        EXPECT_EQ(host_->RunToTime(time, &frame), 1);
        EXPECT_TRUE(frame.valid);
        return frame;
    }
    TextEffect* Instance() {
        return static_cast<TextEffect*>(host_->GetPlayer().FindInstance("T"));
    }
    static uint32_t Rgb(const Image& image, uint32_t x, uint32_t y) {
        return UnpackPixel(image.format,
                           ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel)) &
               0xFFFFFF;
    }
    static int Red(uint32_t rgb) { return static_cast<int>(rgb >> 16 & 0xFF); }
    static int Green(uint32_t rgb) { return static_cast<int>(rgb >> 8 & 0xFF); }
    static int Blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

    // The box of the pixels whose red is above half, [left, right) x [top, bottom).
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    static Box InkBox(const Image& frame) {
        Box box{640, 480, 0, 0};
        for (uint32_t y = 0; y < frame.height; ++y)
            for (uint32_t x = 0; x < frame.width; ++x)
                if (Red(Rgb(frame, x, y)) > 128) {
                    box.left = std::min(box.left, static_cast<int>(x));
                    box.top = std::min(box.top, static_cast<int>(y));
                    box.right = std::max(box.right, static_cast<int>(x) + 1);
                    box.bottom = std::max(box.bottom, static_cast<int>(y) + 1);
                }
        return box;
    }

    testing::TempDir dir_;
    testing::ScopedWorkingDirectory cwd_{dir_.Path()};
    testing::CapturedMessages messages_;
    std::unique_ptr<DemoControl> host_;
};

// Each case: a row of blocks placed by its commands; the box measured in the frame, within a
// pixel (the blocks' antialiased sides).
TEST_F(TextEffectTest, LineBoxesSitWhereAlignmentAndPositionPutThem) {
    struct Case {
        const char* name;
        std::string text;
        std::string commands;
        Box box;
    };
    const Case cases[] = {
        // Three blocks, 93 wide: from x.
        {"left",
         Blocks(3),
         "FXCOMMAND T ALIGN LEFT\nFXCOMMAND T POSITION 100 50\n",
         {100, 50, 193, 98}},
        // Centred on 320: 320 - 46.5, rounded to the pixel.
        {"center",
         Blocks(3),
         "FXCOMMAND T ALIGN CENTER\nFXCOMMAND T POSITION 320 200\n",
         {274, 200, 367, 248}},
        {"right",
         Blocks(3),
         "FXCOMMAND T ALIGN RIGHT\nFXCOMMAND T POSITION 600 400\n",
         {507, 400, 600, 448}},
        // Without commands: centred on (320, 240).
        {"default", Blocks(2), "", {289, 240, 351, 288}},
        // The second line starts one line height (47) lower, from the same left edge.
        {"two lines",
         Blocks(1) + "\\N" + Blocks(3),
         "FXCOMMAND T ALIGN LEFT\nFXCOMMAND T POSITION 10 20\n",
         {10, 20, 103, 115}},
        // Right-aligned lines each end at x.
        {"two lines right",
         Blocks(3) + "\\N" + Blocks(1),
         "FXCOMMAND T ALIGN RIGHT\nFXCOMMAND T POSITION 630 20\n",
         {537, 20, 630, 115}},
        // A later TEXT command is laid out by the same rules.
        {"text command",
         Blocks(1),
         "FXCOMMAND T ALIGN LEFT\nFXCOMMAND T POSITION 100 50\nFXCOMMAND T TEXT " + Blocks(2) +
             "\n",
         {100, 50, 162, 98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load("dejavusans-bold.ttf 40 " + c.text, c.commands), 0);
        const Box box = InkBox(Frame(1.0f));
        EXPECT_NEAR(box.left, c.box.left, 1);
        EXPECT_NEAR(box.right, c.box.right, 1);
        EXPECT_NEAR(box.top, c.box.top, 1);
        EXPECT_NEAR(box.bottom, c.box.bottom, 1);
    }
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

// Three blocks from x = 100: block i's centre is at 115 + 31 i, row 74. REVEAL 2 at 1 s fades
// letter i in from 1 + i / 2 to 1 + (i + 1) / 2 seconds; FADEIN and FADEOUT scale the whole.
TEST_F(TextEffectTest, RevealAndFadesShowLettersAtTheirTimes) {
    struct Case {
        const char* name;
        std::string commands;
        float time;
        int red[3];  // of each block's centre, white text on black
    };
    const std::string place = "FXCOMMAND T ALIGN LEFT\nFXCOMMAND T POSITION 100 50\n";
    const std::string reveal = place + "SYNCTIME 1\nFXCOMMAND T REVEAL 2\n";
    const Case cases[] = {
        {"no reveal: all at once", place, 1.0f, {255, 255, 255}},
        {"reveal: none yet at its start", reveal, 1.0f, {0, 0, 0}},
        {"reveal: one letter", reveal, 1.5f, {255, 0, 0}},
        {"reveal: the second half in", reveal, 1.75f, {255, 128, 0}},
        {"reveal: two letters", reveal, 2.0f, {255, 255, 0}},
        {"reveal: all", reveal, 2.5f, {255, 255, 255}},
        {"reveal: long after", reveal, 9.0f, {255, 255, 255}},
        {"text command restarts the reveal",
         reveal + "SYNCTIME 3\nFXCOMMAND T TEXT " + Blocks(3) + "\n",
         3.5f,
         {255, 0, 0}},
        {"REVEAL 0 shows everything",
         reveal + "SYNCTIME 1.2\nFXCOMMAND T REVEAL 0\n",
         1.25f,
         {255, 255, 255}},
        {"fade in, half way", place + "SYNCTIME 1\nFXCOMMAND T FADEIN 2\n", 2.0f, {128, 128, 128}},
        {"fade in, before", place + "SYNCTIME 1\nFXCOMMAND T FADEIN 2\n", 1.0f, {0, 0, 0}},
        {"fade out, half way",
         place + "SYNCTIME 3\nFXCOMMAND T FADEOUT 1\n",
         3.5f,
         {128, 128, 128}},
        {"fade out, over", place + "SYNCTIME 3\nFXCOMMAND T FADEOUT 1\n", 4.5f, {0, 0, 0}},
        // Opacity and fade multiply: 0.5 x 0.5.
        {"colour alpha under a fade",
         place + "FXCOMMAND T COLOR 1 1 1 0.5\nSYNCTIME 1\nFXCOMMAND T FADEIN 2\n",
         2.0f,
         {64, 64, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load("dejavusans-bold.ttf 40 " + Blocks(3), c.commands), 0);
        const Image frame = Frame(c.time);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(Red(Rgb(frame, 115 + 31 * i, 74)), c.red[i], 2) << "block " << i;
    }
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

// Over the backdrop (100, 150, 200): inside a block, IMAGE's blend arithmetic with the text's
// colour as the source; outside, every mode leaves the backdrop as it was.
TEST_F(TextEffectTest, BlendsMixTheColourWithWhatLiesBelow) {
    struct Case {
        const char* name;
        const char* commands;
        int red, green, blue;
    };
    const Case cases[] = {
        {"normal", "", 255, 255, 255},
        // 255 x 0.5 + below x 0.5
        {"normal, half opaque", "FXCOMMAND T COLOR 1 0 0 0.5\n", 178, 75, 100},
        // below + 51
        {"additive", "FXCOMMAND T BLEND ADDITIVE\nFXCOMMAND T COLOR 0.2 0.2 0.2\n", 151, 201, 251},
        // below x (1 - colour)
        {"substractive", "FXCOMMAND T BLEND SUBSTRACTIVE\nFXCOMMAND T COLOR 1 0 0.5\n", 0, 150,
         100},
        // below x colour
        {"multiply", "FXCOMMAND T BLEND MULTIPLY\nFXCOMMAND T COLOR 0.5 1 0\n", 50, 150, 0},
        // 255 - below
        {"invert", "FXCOMMAND T BLEND INVERT\n", 155, 105, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            Load("dejavusans-bold.ttf 40 " + Blocks(3),
                 std::string("FXCOMMAND T ALIGN LEFT\nFXCOMMAND T POSITION 100 50\n") + c.commands,
                 true),
            0);
        const Image frame = Frame(1.0f);
        const uint32_t inside = Rgb(frame, 146, 74);
        EXPECT_NEAR(Red(inside), c.red, 2);
        EXPECT_NEAR(Green(inside), c.green, 2);
        EXPECT_NEAR(Blue(inside), c.blue, 2);
        for (const auto& [x, y] : {std::pair{90u, 74u}, std::pair{146u, 110u}})
            EXPECT_EQ(Rgb(frame, x, y), 0x6496C8u) << x << "," << y;
    }
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

// Escapes and UTF-8 as code points: the script has upper-cased a-z before the effect sees them.
TEST_F(TextEffectTest, TextDecodesEscapesAndUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::u32string characters;
        const char* error;  // a part of the one error expected, or null
    };
    const Case cases[] = {
        {"capitals as the script gives them", "HELLO", U"HELLO", nullptr},
        {"lower case after \\L, capitals after \\U", "Q\\LUORVANE \\UDEMO", U"Quorvane DEMO",
         nullptr},
        {"line break, backslash", "A\\NB\\\\C", U"A\nB\\C", nullptr},
        {"two, three and four bytes", "\xC3\x89T\xC3\x89 \xE2\x82\xAC \xF0\x9F\x98\x80",
         U"\u00C9T\u00C9 \u20AC \U0001F600", nullptr},
        {"\\L leaves other letters alone", "\\L\xC3\x89T\xC3\x89", U"\u00C9t\u00C9", nullptr},
        {"a cut sequence", "A\xE2\x82", U"A\uFFFD\uFFFD", "not UTF-8 at byte 1"},
        {"an overlong form", "\xC0\xAF", U"\uFFFD\uFFFD", "not UTF-8 at byte 0"},
        {"an overlong form of three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD",
         "not UTF-8 at byte 0"},
        {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", "not UTF-8 at byte 0"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", "not UTF-8 at byte 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.Clear();
        ASSERT_EQ(Load("dejavusans-bold.ttf 40 " + c.text, ""), 0);
        EXPECT_EQ(Instance()->Characters(), c.characters);
        Frame(1.0f);
        if (c.error) {
            ASSERT_EQ(messages_.Errors().size(), 1u) << messages_.LastError();
            EXPECT_NE(messages_.LastError().find(c.error), std::string::npos)
                << messages_.LastError();
        } else {
            EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
        }
    }
}

// Glyphs are rasterised while the demo loads, its later texts included: frames of the whole
// demo, seeks back among them, add neither glyphs nor uploads of the atlas.
TEST_F(TextEffectTest, GlyphsAreRasterisedOnceIntoTheAtlas) {
    ASSERT_EQ(Load("dejavusans-bold.ttf 40 AB", "SYNCTIME 2\nFXCOMMAND T TEXT ABC\\LDE\n"), 0);
    TextEffect* text = Instance();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->AtlasGlyphCount(), 5);  // A, B, C, d, e
    Frame(0.5f);
    const int uploads = text->AtlasUploads();
    EXPECT_GE(uploads, 1);
    for (float time : {1.0f, 2.5f, 3.0f, 0.5f, 2.5f}) Frame(time);
    EXPECT_EQ(text->AtlasGlyphCount(), 5);
    EXPECT_EQ(text->AtlasUploads(), uploads);
    EXPECT_TRUE(messages_.Errors().empty()) << messages_.LastError();
}

// What a user gets wrong: each names the file or the parameter, and a frame still renders.
TEST_F(TextEffectTest, BadInputIsReportedAndNothingCrashes) {
    struct Case {
        const char* name;
        std::string parameters;
        std::string commands;
        bool loads;
        const char* error;
    };
    const Case cases[] = {
        {"no font", "", "", false, "the font file is missing"},
        {"no size", "dejavusans-bold.ttf", "", false, "the size must be a number from 1 to 480"},
        {"size not a number", "dejavusans-bold.ttf BIG HELLO", "", false,
         "the size must be a number"},
        {"size zero", "dejavusans-bold.ttf 0 HELLO", "", false, "the size must be a number"},
        {"size too large", "dejavusans-bold.ttf 481 HELLO", "", false, "the size must be a number"},
        {"missing font file", "nosuch.ttf 40 HELLO", "", false,
         "data/fonts/nosuch.ttf: no such font file"},
        {"not a font", "broken.ttf 40 HELLO", "", false,
         "data/fonts/broken.ttf: not a TrueType or OpenType font"},
        {"a glyph the font lacks",
         "dejavusans-bold.ttf 40 A\xE4\xB8\xAD"
         "B",
         "", true, "data/fonts/dejavusans-bold.ttf has no glyph for U+4E2D"},
        {"a later text's glyph is found at load", "dejavusans-bold.ttf 40 A",
         "SYNCTIME 2\nFXCOMMAND T TEXT \xE4\xB8\xAD\n", true,
         "data/fonts/dejavusans-bold.ttf has no glyph for U+4E2D"},
        {"unknown alignment", "dejavusans-bold.ttf 40 A", "FXCOMMAND T ALIGN MIDDLE\n", true,
         "ALIGN takes LEFT, CENTER or RIGHT, not \"MIDDLE\""},
        {"negative reveal", "dejavusans-bold.ttf 40 A", "FXCOMMAND T REVEAL -3\n", true,
         "REVEAL takes letters a second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.Clear();
        const int loaded = Load(c.parameters, c.commands);
        EXPECT_EQ(loaded == 0, c.loads);
        if (loaded == 0) {
            Frame(3.0f);
            Frame(0.5f);
        }
        ASSERT_FALSE(messages_.Errors().empty());
        EXPECT_NE(messages_.Errors().front().find(c.error), std::string::npos)
            << messages_.Errors().front();
        // A missing glyph is named once, however many frames show the text.
        if (c.loads) {
            EXPECT_EQ(messages_.Errors().size(), 1u) << messages_.LastError();
        }
    }
}

}  // namespace
}  // namespace qvn
