// Fragment programs on the device: where gl_FragCoord counts from, uniforms, texture units, the
// device's blend state, the upside-down copy, and the fixed-function state left intact.
#include <gtest/gtest.h>

#include <string>

#include "gfx/fragment_program.h"
#include "gfx/tests/gl_test_support.h"

namespace qvn::gfx::testing {
namespace {

constexpr Color kBlack = 0xFF000000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

class FragmentProgramTest : public DeviceTest {
  protected:
    // Without an errors pointer the caller expects success, so a null program is recorded as a
    // failure together with the log. With one, the log is handed back and the caller judges the
    // result. The caller releases the program it gets.
    FragmentProgram* Compile(const std::string& source, std::string* errors = nullptr) {
        FragmentPrograms* programs = GetFragmentPrograms(device_.get());
        EXPECT_NE(programs, nullptr);
        FragmentProgram* program = nullptr;
        std::string log;
        programs->CreateFragmentProgram(source.c_str(), &program, &log);
        if (errors)
            *errors = log;
        else
            EXPECT_NE(program, nullptr) << log;
        return program;
    }
    // A failed assertion in here ends only this helper. The test body goes on and its pixel checks
    // run as well.
    void Draw(FragmentProgram* program, const FragmentTexture* textures = nullptr,
              uint32_t count = 0) {
        ASSERT_EQ(GetFragmentPrograms(device_.get())->DrawFragmentProgram(program, textures, count),
                  kOk);
    }
};

// Red is x / width and green y / height at the pixel's centre, as bytes.
constexpr const char* kCoordinates = R"(#version 330 core
%LAYOUT%
out vec4 colour;
void main() { colour = vec4(gl_FragCoord.xy / vec2(64.0), 0.0, 1.0); }
)";

// The placeholder is 8 characters long and stands on the line after #version, which GLSL wants
// ahead of any declaration. An empty layout leaves a blank line there, and gl_FragCoord keeps its
// built-in declaration.
std::string WithLayout(const char* layout) {
    std::string source = kCoordinates;
    source.replace(source.find("%LAYOUT%"), 8, layout);
    return source;
}

TEST_F(FragmentProgramTest, FragCoordCountsFromRowZeroUnlessRedeclaredUpperLeft) {
    struct Case {
        const char* layout;
        float top_y;  // gl_FragCoord.y on row 0, the top of the picture
    };
    for (const Case& c :
         {Case{"", 0.5f}, Case{"layout(origin_upper_left) in vec4 gl_FragCoord;", 63.5f}}) {
        SCOPED_TRACE(c.layout);
        FragmentProgram* program = Compile(WithLayout(c.layout));
        ASSERT_NE(program, nullptr);
        Draw(program);
        const auto pixels = ReadTarget();
        // Maps a coordinate to the byte the shader's division by 64 gives, rounded to nearest:
        // 10.5 gives 41.8 and so 42, 0.5 gives 2, and 63.5 gives 253.
        const auto byte = [](float coordinate) {
            return static_cast<int>(coordinate / 64.0f * 255.0f + 0.5f);
        };
        EXPECT_NEAR(Channel(Pixel(pixels, 10, 0), 16), byte(10.5f), 1);
        EXPECT_NEAR(Channel(Pixel(pixels, 10, 0), 8), byte(c.top_y), 1);
        // The bottom row must hold the mirrored coordinate: 64 - 0.5 = 63.5 when row 0 has 0.5,
        // and the other way round. Checking both ends tells a flipped axis from a merely shifted
        // one.
        EXPECT_NEAR(Channel(Pixel(pixels, 10, 63), 8), byte(64.0f - c.top_y), 1);
        program->Release();
    }
}

TEST_F(FragmentProgramTest, CompileErrorsComeBackAsTheCompilersLog) {
    std::string errors;
    // The semicolon is missing on the third source line, so the log has to mention a 3.
    FragmentProgram* program =
        Compile("#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0) }\n", &errors);
    EXPECT_EQ(program, nullptr);
    EXPECT_NE(errors.find("3"), std::string::npos) << errors;  // the line of the fault
    EXPECT_FALSE(errors.empty());
}

TEST_F(FragmentProgramTest, UniformsKeepTheirValuesAndRefuseTheWrongType) {
    FragmentProgram* program = Compile(R"(#version 330 core
uniform float red;
uniform vec2 green_blue;
uniform int on;
uniform float unused;
out vec4 colour;
void main() { colour = on == 1 ? vec4(red, green_blue, 1.0) : vec4(0.0); }
)");
    ASSERT_NE(program, nullptr);
    // The wrong array has three zeros for a vec2. Had the refused call below written anything,
    // green and blue would come out as 0 in the final picture.
    const float red = 1.0f, green_blue[2] = {0.5f, 0.25f}, wrong[3] = {};
    const int32_t on = 1;
    EXPECT_TRUE(program->SetFloats("red", &red, 1));
    EXPECT_TRUE(program->SetFloats("green_blue", green_blue, 2));
    EXPECT_TRUE(program->SetInts("on", &on, 1));
    EXPECT_FALSE(program->SetFloats("green_blue", wrong, 3));
    // The uniform is an int in the shader, so setting it as a float is refused although the
    // component count of 1 fits.
    EXPECT_FALSE(program->SetFloats("on", &red, 1));
    EXPECT_FALSE(program->SetFloats("unused", &red, 1));  // optimised away: not used
    EXPECT_FALSE(program->SetFloats("missing", &red, 1));
    EXPECT_EQ(program->UniformComponents("green_blue"), 2u);
    EXPECT_EQ(program->UniformComponents("missing"), 0u);
    Draw(program);
    Draw(program);  // the values stay for later draws
    // 1.0, 0.5 and 0.25 become 0xFF, 0x80 and 0x40. 0.5 * 255 is 127.5 and may round either way,
    // which the default tolerance of 1 allows.
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 5, 5), 0xFFFF8040));
    program->Release();
}

TEST_F(FragmentProgramTest, TexturesGoToTheirUnitsWithTheChosenSampler) {
    Texture* left_right =
        MakeTexture(2, 1, FMT_A8R8G8B8, [](uint32_t x, uint32_t) { return x == 0 ? kRed : kBlue; });
    // The added 0.5 pushes u past 1 in the right half of the target, so the addressing mode
    // decides what is seen there.
    FragmentProgram* program = Compile(R"(#version 330 core
uniform sampler2D unit3;
out vec4 colour;
void main() { colour = texture(unit3, vec2(gl_FragCoord.x / 64.0 + 0.5, 0.5)); }
)");
    ASSERT_NE(program, nullptr);
    const int32_t unit = 3;
    ASSERT_TRUE(program->SetInts("unit3", &unit, 1));
    FragmentTexture textures[4];
    // The index in the array is the texture unit, matching the value 3 given to the sampler
    // uniform; entries 0 to 2 keep their defaults. The pure colours expected below need nearest
    // filtering: at u = 0.13 a linear filter would mix in about a quarter of the other texel.
    textures[3] = {left_right, false, true};
    Draw(program, textures, 4);
    auto pixels = ReadTarget();
    // u = x / 64 + 0.5 repeats: x = 8 reads u = 0.63 (blue), x = 40 reads u = 1.13 (red).
    EXPECT_TRUE(ColorNear(Pixel(pixels, 8, 5), kBlue));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 40, 5), kRed));
    textures[3].repeat = false;  // clamped: past the edge stays blue
    Draw(program, textures, 4);
    pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 40, 5), kBlue));
    program->Release();
    left_right->Release();
}

TEST_F(FragmentProgramTest, DrawsWithTheDevicesBlendAndIgnoresDepthAndCulling) {
    FragmentProgram* program =
        Compile("#version 330 core\nout vec4 c;\nvoid main() { c = vec4(0.25, 0.0, 0.0, 1.0); }\n");
    ASSERT_NE(program, nullptr);
    // Depth is cleared to 0.0, the comparison is set to never pass and culling is on. If the
    // program's draw obeyed the depth test, nothing would reach the target and it would stay at
    // the clear colour.
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF000080, 0.0f, 0);
    device_->SetRenderState(RS_ZENABLE, ZB_TRUE);
    device_->SetRenderState(RS_ZFUNC, CMP_NEVER);
    device_->SetRenderState(RS_CULLMODE, CULL_CW);
    device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
    // With both factors at one, a draw adds to what is there, so two draws can be told from one.
    device_->SetRenderState(RS_SRCBLEND, BLEND_ONE);
    device_->SetRenderState(RS_DESTBLEND, BLEND_ONE);
    Draw(program);
    Draw(program);
    // Red gains 0.25 twice, 64 + 64 = 128 or 0x80, while blue keeps the cleared 0x80 and alpha
    // saturates at 0xFF. The tolerance is 2 because each of the two draws may round by one step.
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 30, 30), 0xFF800080, 2));
    program->Release();
}

TEST_F(FragmentProgramTest, CopyTargetFlippedPutsTheBottomRowFirst) {
    // Stage 0 passes the vertex colour straight through, so the quad shows its own red whatever
    // the texture stage would otherwise multiply in.
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_DIFFUSE);
    // The clear below leaves the depth buffer alone, so the depth test is switched off to keep old
    // depths from deciding whether the quad appears.
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
    DrawQuad(0, 0, 64, 16, kRed);  // the top quarter
    Texture* copy = nullptr;
    ASSERT_EQ(
        device_->CreateTexture(64, 64, 1, USAGE_RENDERTARGET, FMT_X8R8G8B8, POOL_DEFAULT, &copy),
        kOk);
    ASSERT_EQ(GetFragmentPrograms(device_.get())->CopyTargetFlipped(copy), kOk);
    Surface* level = nullptr;
    ASSERT_EQ(copy->GetSurfaceLevel(0, &level), kOk);
    // ReadTarget reads the current render target, so the copy is made the target before its pixels
    // can be checked.
    ASSERT_EQ(device_->SetRenderTarget(level, nullptr), kOk);
    const auto pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 3, 0), kBlack));
    // Row y lands on row 63 - y, so the red rows 0 to 15 become 48 to 63. Rows 47 and 48 sit on
    // either side of that edge and would catch a shift by one.
    EXPECT_TRUE(ColorNear(Pixel(pixels, 3, 47), kBlack));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 3, 48), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 3, 63), kRed));
    level->Release();
    copy->Release();
}

// The device's shadow must still tell the truth after a user program set its own program,
// vertex array, textures, samplers and pipeline state: a fixed-function quad drawn next comes out
// as it does on a device that never ran one.
TEST_F(FragmentProgramTest, FixedFunctionDrawAfterAUserProgramIsUnchanged) {
    Texture* checker = MakeTexture(2, 2, FMT_A8R8G8B8, [](uint32_t x, uint32_t y) {
        return (x + y) % 2 ? 0xFF00FF00u : 0xFFFFFFFFu;
    });
    // The frame sets its states through the device and clears before drawing, so nothing the user
    // program painted can show. A difference between two frames therefore comes from state the
    // device wrongly believes is still in place.
    const auto fixed_function_frame = [&] {
        device_->SetRenderState(RS_ZENABLE, ZB_TRUE);
        device_->SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
        device_->SetRenderState(RS_ALPHABLENDENABLE, 0);
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
        device_->SetTexture(0, checker);
        device_->SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
        device_->SetTextureStageState(0, TSS_MAGFILTER, TEXF_POINT);
        // The checker is multiplied by magenta: white texels turn magenta and green ones black. A
        // lost texture binding or filter setting would disturb that pattern.
        DrawQuad(0, 0, 64, 64, 0xFFFF00FF, 0.5f);
        DrawQuad(0, 0, 32, 32, kBlue, 0.75f);  // behind: the depth test keeps it out
        device_->SetTexture(0, nullptr);
        return ReadTarget();
    };
    const auto reference = fixed_function_frame();

    FragmentProgram* program = Compile(R"(#version 330 core
uniform sampler2D picture;
out vec4 c;
void main() { c = texture(picture, vec2(0.25)) * vec4(0.5); }
)");
    ASSERT_NE(program, nullptr);
    const int32_t unit = 0;
    program->SetInts("picture", &unit, 1);
    FragmentTexture texture{checker, true, false};
    // Blending is turned on for the user draw, and the frame function has to turn it off again
    // through the device.
    device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
    Draw(program, &texture, 1);
    // The comparison is exact over all pixels, since the same frame drawn twice on one device
    // leaves no room for a tolerance.
    EXPECT_EQ(fixed_function_frame(), reference);
    program->Release();
    checker->Release();
}

}  // namespace
}  // namespace qvn::gfx::testing
