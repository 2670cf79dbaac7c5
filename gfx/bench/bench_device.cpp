// Costs of the device layer on Mesa's software renderer:
//   - building a program key and finding its program (a cache hit);
//   - state changes through the cached setters, unchanged and changed values;
//   - triangles per second for a batch of 10 000 triangles of the 0x152 format at 640x480;
//   - many small draws with a state change before each, as sprites and 2D layers draw: a
//     blend or depth change (the program stays), a world matrix (uniforms only) and an alpha
//     test toggle (another cached program);
//   - the same triangles drawn by a bare GL loop with one fixed program, for the layer's overhead.
// Run: build/gfx/bench_device
#include <benchmark/benchmark.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "gfx/display_device.h"
#include "gfx/ffp_key.h"
#include "gfx/gl.h"

namespace qvn::gfx {
namespace {

struct Vertex152 {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};

constexpr int kTriangles = 10000;

// Small triangles scattered over the screen in clip space, as a scene's mesh would be.
std::vector<Vertex152> MakeTriangles() {
    std::vector<Vertex152> vertices;
    vertices.reserve(kTriangles * 3);
    for (int i = 0; i < kTriangles; ++i) {
        const float cx = std::fmod(static_cast<float>(i) * 0.6180339f, 1.0f) * 1.8f - 0.9f;
        const float cy = std::fmod(static_cast<float>(i) * 0.4142135f, 1.0f) * 1.8f - 0.9f;
        const float z = 0.1f + 0.8f * std::fmod(static_cast<float>(i) * 0.7320508f, 1.0f);
        const uint32_t color = 0xFF000000u | (i * 2654435761u & 0x00FFFFFFu);
        vertices.push_back({cx - 0.05f, cy - 0.05f, z, 0, 0, -1, color, 0, 0});
        vertices.push_back({cx, cy + 0.05f, z, 0, 0, -1, color, 0.5f, 1});
        vertices.push_back({cx + 0.05f, cy - 0.05f, z, 0, 0, -1, color, 1, 0});
    }
    return vertices;
}

class DisplayFixture {
  public:
    DisplayFixture() {
        display::Init(0);
        DeviceRequest request;
        ok_ = display::CreateDevice(request) == 0;
        if (ok_) {
            display::SetRenderState(RS_LIGHTING, 0);
            display::SetRenderState(RS_CULLMODE, CULL_NONE);
            display::SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
            display::SetTextureStageState(0, TSS_COLORARG1, TA_DIFFUSE);
        }
    }
    ~DisplayFixture() { display::Shutdown(); }
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

void BM_ProgramKeyAndCacheHit(benchmark::State& state) {
    FixedFunctionState ff;
    ff.fvf = 0x152;
    ff.render_states[RS_LIGHTING] = 1;
    ff.light_enabled[0] = true;
    ff.stage_states[0][TSS_COLOROP] = TOP_MODULATE;
    ff.stage_states[0][TSS_COLORARG1] = TA_TEXTURE;
    ff.stage_states[0][TSS_COLORARG2] = TA_DIFFUSE;
    ff.bound[0] = BoundTexture::k2D;
    std::unordered_map<FixedFunctionKey, int, FixedFunctionKeyHash> cache;
    for (int i = 0; i < 50; ++i) {  // a cache of a busy demo's size
        ff.render_states[RS_ALPHAFUNC] = static_cast<uint32_t>(i % 8 + 1);
        ff.render_states[RS_ALPHATESTENABLE] = static_cast<uint32_t>(i / 8 % 2);
        ff.stage_states[1][TSS_COLOROP] = static_cast<uint32_t>(i / 16 + 1);
        cache.emplace(BuildFixedFunctionKey(ff), i);
    }
    for (auto _ : state) {
        const FixedFunctionKey key = BuildFixedFunctionKey(ff);
        benchmark::DoNotOptimize(cache.find(key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramKeyAndCacheHit);

void BM_CachedSetterUnchanged(benchmark::State& state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("no device");
    for (auto _ : state) {
        display::SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
        display::SetRenderState(RS_ALPHABLENDENABLE, 0);
        display::SetTextureStageState(0, TSS_MAGFILTER, TEXF_LINEAR);
        display::SetTextureStageState(1, TSS_COLOROP, TOP_DISABLE);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_CachedSetterUnchanged);

void BM_CachedSetterChanged(benchmark::State& state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("no device");
    uint32_t flip = 0;
    for (auto _ : state) {
        flip ^= 1;
        display::SetRenderState(RS_ZFUNC, flip ? CMP_LESS : CMP_LESSEQUAL);
        display::SetRenderState(RS_ALPHABLENDENABLE, flip);
        display::SetTextureStageState(0, TSS_MAGFILTER, flip ? TEXF_POINT : TEXF_LINEAR);
        display::SetTextureStageState(1, TSS_COLOROP, flip ? TOP_ADD : TOP_DISABLE);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_CachedSetterChanged);

void BM_DeviceTriangles152(benchmark::State& state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("no device");
    Device* device = display::GetDevice();
    const std::vector<Vertex152> vertices = MakeTriangles();
    device->SetVertexShader(0x152);
    for (auto _ : state) {
        device->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->DrawPrimitiveUP(PT_TRIANGLELIST, kTriangles, vertices.data(), sizeof(Vertex152));
        device->Finish();
    }
    state.counters["triangles/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTriangles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceTriangles152)->Unit(benchmark::kMillisecond)->UseRealTime();

// Small pre-transformed quads (4 x 4 pixels) drawn one call each, with a change before each
// draw; `change` picks which (0 blend and depth function, 1 world matrix, 2 alpha test).
constexpr int kSmallDraws = 64;

struct TlVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
};

struct LitQuadVertex {
    float x, y, z;
    uint32_t diffuse;
};

void BM_SmallDrawsWithStateChanges(benchmark::State& state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("no device");
    Device* device = display::GetDevice();
    const int change = static_cast<int>(state.range(0));
    display::SetRenderState(RS_SRCBLEND, BLEND_SRCALPHA);
    display::SetRenderState(RS_DESTBLEND, BLEND_INVSRCALPHA);
    display::SetRenderState(RS_ALPHAREF, 0x40);
    display::SetRenderState(RS_ALPHAFUNC, CMP_GREATER);
    const TlVertex screen_quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xC0FF8040},
                                     {3.5f, -0.5f, 0.5f, 1, 0xC0FF8040},
                                     {-0.5f, 3.5f, 0.5f, 1, 0xC0FF8040},
                                     {3.5f, 3.5f, 0.5f, 1, 0xC0FF8040}};
    // The same size in clip space for the world-matrix case (640 x 480 target).
    const float w = 4.0f / 320.0f, h = 4.0f / 240.0f;
    const LitQuadVertex world_quad[4] = {{-1, 1, 0.5f, 0xC0FF8040},
                                         {-1 + w, 1, 0.5f, 0xC0FF8040},
                                         {-1, 1 - h, 0.5f, 0xC0FF8040},
                                         {-1 + w, 1 - h, 0.5f, 0xC0FF8040}};
    device->SetVertexShader(FVF_DIFFUSE | (change == 1 ? FVF_XYZ : FVF_XYZRHW));
    Matrix world = Matrix::Identity();
    auto draw_all = [&] {
        for (int i = 0; i < kSmallDraws; ++i) {
            if (change == 0) {
                display::SetRenderState(RS_ALPHABLENDENABLE, i & 1);
                display::SetRenderState(RS_ZFUNC, i & 2 ? CMP_LESS : CMP_LESSEQUAL);
            } else if (change == 2) {
                display::SetRenderState(RS_ALPHATESTENABLE, i & 1);
            }
            if (change == 1) {
                world.m[3][0] = static_cast<float>(i % 16) * w;
                world.m[3][1] = -static_cast<float>(i / 16) * h;
                device->SetTransform(TS_WORLD, &world);
                device->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, world_quad, sizeof(LitQuadVertex));
            } else {
                device->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, screen_quad, sizeof(TlVertex));
            }
        }
        device->Finish();
    };
    // One pass before timing meets every state combination once, so the renderer's own
    // per-state code generation is not timed.
    draw_all();
    for (auto _ : state) draw_all();
    state.SetItemsProcessed(state.iterations() * kSmallDraws);
}
BENCHMARK(BM_SmallDrawsWithStateChanges)->ArgName("change")->DenseRange(0, 2)->UseRealTime();

// The same triangles with one hand-written program and no state layer.
void BM_BareGlTriangles152(benchmark::State& state) {
    DisplayFixture fixture;
    if (!fixture.ok()) return state.SkipWithError("no device");
    Device* device = display::GetDevice();
    const std::vector<Vertex152> vertices = MakeTriangles();
    // Bind the device's back buffer through the device, then draw with raw GL.
    device->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    const char* vs =
        "#version 330 core\nlayout(location=0) in vec3 p; layout(location=2) in vec4 c; out vec4 "
        "v_c;\n"
        "void main(){ v_c = c; gl_Position = vec4(p.x, -p.y, 2.0*p.z-1.0, 1.0); }\n";
    const char* fs = "#version 330 core\nin vec4 v_c; out vec4 o; void main(){ o = v_c; }\n";
    auto compile = [](GLenum type, const char* text) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex152));
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex152), nullptr);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex152),
                          reinterpret_cast<void*>(24));
    glUseProgram(program);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, 640, 480);
    for (auto _ : state) {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices.data());
        glDrawArrays(GL_TRIANGLES, 0, kTriangles * 3);
        glFinish();
    }
    state.counters["triangles/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTriangles, benchmark::Counter::kIsRate);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
}
BENCHMARK(BM_BareGlTriangles152)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qvn::gfx

BENCHMARK_MAIN();
