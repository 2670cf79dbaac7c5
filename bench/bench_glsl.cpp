// The GLSL effect on Mesa's software renderer at 640 x 480, 1280 x 720, 1920 x 1080 and
// 3840 x 2160 (the fill rate the frame sizes ask for):
//   - one frame of the sample demo's tunnel shader (warp.frag) through the effect (uniforms,
//     blend states, the device's draw), against a bare GL loop drawing the same wrapped program
//     with one triangle; the reference ratio is BM_GlslEffectFrame over BM_BareGlFullScreen;
//   - the music channel's 512 x 2 texture update, with the analysis of a new demo time each
//     iteration (as in play) and with the analysis already done this frame (upload alone).
//   build/bench/bench_glsl
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/file_layer.h"
#include "audio/audio_layer.h"
#include "audio/beat_detector.h"
#include "gfx/display_device.h"
#include "gfx/gl.h"
#include "gfx/resource_manager.h"
#include "glsl/glsl_effect.h"
#include "glsl/glsl_source.h"
#include "tools/music/music_synth.h"

namespace {

using namespace qvn;

class Display {
  public:
    explicit Display(uint32_t width = 640, uint32_t height = 480) {
        std::filesystem::current_path(QVN_SOURCE_DIR "/examples/demo");
        gfx::Adapter adapter = gfx::display::SyntheticAdapter();
        adapter.modes.push_back({width, height, 60, gfx::FMT_X8R8G8B8});
        gfx::display::SetAdapter(adapter);
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        request.width = width;
        request.height = height;
        ok_ = gfx::display::CreateDevice(request) == 0 && gfx::resources::Init() == 0;
    }
    ~Display() {
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
        gfx::display::ResetAdapter();
    }
    bool Ok() const { return ok_; }

  private:
    bool ok_ = false;
};

// range(0) x range(1): the frame's size.
void BM_GlslEffectFrame(benchmark::State& state) {
    Display display(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    GlslEffect effect;
    if (!display.Ok() || effect.Load("WARP", "warp.frag") != 0 || !effect.HasProgram()) {
        state.SkipWithError("no device or the shader does not build");
        return;
    }
    effect.Start(0.0f);
    gfx::Device* device = gfx::display::GetDevice();
    float time = 0.0f;
    for (auto _ : state) {
        effect.Update(time);
        device->Finish();
        time += 0.04f;
    }
    effect.Unload();
}
void FrameSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160});
}
BENCHMARK(BM_GlslEffectFrame)->Apply(FrameSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kTriangle = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

GLuint Compile(GLenum type, const char* text) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

void BM_BareGlFullScreen(benchmark::State& state) {
    const auto width = static_cast<GLsizei>(state.range(0));
    const auto height = static_cast<GLsizei>(state.range(1));
    Display display(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    std::string text;
    glsl::WrappedShader wrapped;
    if (!display.Ok() ||
        ReadWholeFile("data/shaders/glsl/warp.frag", text) != FileReadStatus::kOk ||
        !glsl::WrapShader(text, &wrapped, nullptr)) {
        state.SkipWithError("no device or no shader");
        return;
    }
    gfx::Device* device = gfx::display::GetDevice();
    // The device's back buffer stays bound: the same target the effect draws into.
    device->Clear(0, nullptr, gfx::CLEAR_TARGET, 0, 1.0f, 0);
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kTriangle);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, wrapped.text.c_str());
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glUseProgram(program);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, width, height);
    glUniform3f(glGetUniformLocation(program, "iResolution"), static_cast<float>(width),
                static_cast<float>(height), 1.0f);
    const GLint time_location = glGetUniformLocation(program, "iTime");
    float time = 0.0f;
    for (auto _ : state) {
        if (!linked) {
            state.SkipWithError("the program does not link");
            break;
        }
        glUniform1f(time_location, time);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        time += 0.04f;
    }
    glDeleteVertexArrays(1, &vertex_array);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    device->ForgetGlState();
}
BENCHMARK(BM_BareGlFullScreen)->Apply(FrameSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 1 analyses a new demo time every iteration, 0 reuses this frame's analysis.
void BM_MusicTextureUpdate(benchmark::State& state) {
    Display display;
    const music::Pcm pcm = music::Groove(10.0, 120.0);
    const std::string wav = music::EncodeWav(pcm);
    const audio::Handle stream = audio::CreateStream(wav.data(), wav.size());
    gfx::Texture* texture = nullptr;
    if (!display.Ok() || !stream || audio::PlayStreamSilently(stream, 0.0f) != 0 ||
        gfx::display::GetDevice()->CreateTexture(512, 2, 1, 0, gfx::FMT_A8R8G8B8, gfx::POOL_MANAGED,
                                                 &texture) != gfx::kOk) {
        state.SkipWithError("no device or no stream");
        return;
    }
    SetBeatInput(stream);
    const bool new_time = state.range(0) != 0;
    float time = 1.0f;
    for (auto _ : state) {
        GlslEffect::FillMusicTexture(time, texture);
        if (new_time) time = time < 9.0f ? time + 0.001f : 1.0f;
    }
    texture->Release();
    ResetBeatDetector();
    audio::ResetForTesting();
}
BENCHMARK(BM_MusicTextureUpdate)->ArgName("analyse")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
