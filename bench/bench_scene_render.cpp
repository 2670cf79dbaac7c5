// Scene drawing on Mesa's software renderer at 640 x 480: one frame of 1000 small meshes (cubes
// of 12 triangles spread in front of the camera, one flat-colour shader, unlit) through the
// whole scene renderer (camera, culling, batch queue, device), against a bare GL loop drawing the
// same triangles with one hand-written program, one static buffer and a matrix per mesh.
//   build/bench/bench_scene_render
// The reference ratio is BM_DrawScene1000Meshes over BM_BareGl1000Meshes (real time per frame).
// BM_DrawSceneLightBeam/beams:1 against beams:0 is what one light beam adds to a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/scene_bench_display.h"
#include "gfx/display_device.h"
#include "gfx/gl.h"
#include "gfx/matrix_math.h"
#include "gfx/resource_manager.h"
#include "scene/scene.h"
#include "scene/scene_load_data.h"
#include "scene/scene_renderer.h"
#include "shaders/shader_manager.h"

namespace {

constexpr int kMeshes = 1000;
constexpr float kHalf = 0.15f;

// A cube of 24 vertices (4 per side) and 36 indices around the origin.
qvn::MeshElement Cube() {
    qvn::MeshElement element;
    const float s = kHalf;
    const float sides[6][4][3] = {
        {{-s, -s, -s}, {s, -s, -s}, {s, s, -s}, {-s, s, -s}},
        {{-s, -s, s}, {-s, s, s}, {s, s, s}, {s, -s, s}},
        {{-s, -s, -s}, {-s, s, -s}, {-s, s, s}, {-s, -s, s}},
        {{s, -s, -s}, {s, -s, s}, {s, s, s}, {s, s, -s}},
        {{-s, -s, -s}, {-s, -s, s}, {s, -s, s}, {s, -s, -s}},
        {{-s, s, -s}, {s, s, -s}, {s, s, s}, {-s, s, s}},
    };
    for (int side = 0; side < 6; ++side) {
        const auto base = static_cast<uint16_t>(element.vertices.size());
        for (const auto& corner : sides[side]) {
            qvn::MeshVertex vertex;
            vertex.position = qvn::Float3{corner[0], corner[1], corner[2]};
            element.vertices.push_back(vertex);
        }
        for (int index : {0, 1, 2, 0, 2, 3})
            element.indices.push_back(static_cast<uint16_t>(base + index));
    }
    element.SetShaderName("FLAT");
    return element;
}

// Mesh i's place: a 40 x 25 grid filling the view of a camera 20 units back.
qvn::Float3 Place(int i) {
    return qvn::Float3{-9.75f + 0.5f * static_cast<float>(i % 40),
                       -6.0f + 0.5f * static_cast<float>(i / 40), 0.0f};
}

using Display = qvn::bench::SceneBenchDisplay;

void BM_DrawScene1000Meshes(benchmark::State& state) {
    Display display;
    if (!display.ok) return state.SkipWithError("no device");
    qvn::SceneLoadData data;
    qvn::AutomaticMaterial flat;
    flat.name = "FLAT";
    flat.kind = 4;
    flat.color = 0xFF8040;
    data.automatic_materials.push_back(flat);
    for (int i = 0; i < kMeshes; ++i) {
        qvn::LoadedMesh& mesh = data.meshes.emplace_back();
        mesh.elements.name = "CUBE" + std::to_string(i);
        mesh.elements.elements.push_back(Cube());
        mesh.position = Place(i);
    }
    data.cameras.push_back(qvn::bench::CameraAlongZ(20.0f, 1.0f));
    qvn::Scene scene;
    if (scene.BuildFromLoadData(data) != 0) return state.SkipWithError("scene build failed");
    qvn::gfx::Device* device = qvn::gfx::display::GetDevice();
    for (auto _ : state) {
        device->BeginScene();
        qvn::DrawScene(scene, nullptr, true, 0.0f);
        device->EndScene();
        device->Finish();
    }
    state.SetItemsProcessed(state.iterations() * kMeshes);
    scene.ClearScene();
}
BENCHMARK(BM_DrawScene1000Meshes)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cube whose shader casts a light beam (argument 1) or the same cube without it (0): the
// beam's cost is the difference, the off-screen picture, its radial blur and the overlay.
void BM_DrawSceneLightBeam(benchmark::State& state) {
    Display display;
    if (!display.ok) return state.SkipWithError("no device");
    const bool beams = state.range(0) != 0;
    const auto add = [&](const char* name, bool additive, bool projects_beams) {
        auto shader = std::make_unique<qvn::shaders::Shader>();
        shader->name = name;
        shader->project_beams = projects_beams;
        qvn::shaders::ShaderPass& pass = shader->passes.emplace_back();
        pass.cull_mode = qvn::gfx::CULL_NONE;
        if (additive) pass.destination_blend = qvn::gfx::BLEND_ONE;
        return display.manager.AddShader(std::move(shader)) >= 0;
    };
    if (!add("FLAT", false, beams) || !add("BEAMFLARE", true, false) ||
        !add("BEAMOPAQUE", false, false))
        return state.SkipWithError("shaders not added");
    qvn::SceneLoadData data;
    qvn::LoadedMesh& mesh = data.meshes.emplace_back();
    mesh.elements.name = "CUBE";
    mesh.elements.elements.push_back(Cube());
    data.cameras.push_back(qvn::bench::CameraAlongZ(2.0f, 0.5f));
    qvn::Scene scene;
    if (scene.BuildFromLoadData(data) != 0) return state.SkipWithError("scene build failed");
    if (beams != (scene.beam_shader() >= 0)) return state.SkipWithError("beam shader not held");
    qvn::gfx::Device* device = qvn::gfx::display::GetDevice();
    for (auto _ : state) {
        device->BeginScene();
        qvn::DrawScene(scene, nullptr, true, 0.0f);
        device->EndScene();
        device->Finish();
    }
    scene.ClearScene();
}
BENCHMARK(BM_DrawSceneLightBeam)
    ->ArgName("beams")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

GLuint Compile(GLenum type, const char* text) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

void BM_BareGl1000Meshes(benchmark::State& state) {
    Display display;
    if (!display.ok) return state.SkipWithError("no device");
    qvn::gfx::Device* device = qvn::gfx::display::GetDevice();
    device->Clear(0, nullptr, qvn::gfx::CLEAR_TARGET | qvn::gfx::CLEAR_ZBUFFER, 0xFF000000, 1.0f,
                  0);
    const qvn::MeshElement cube = Cube();
    std::vector<float> positions;
    for (const qvn::MeshVertex& vertex : cube.vertices)
        positions.insert(positions.end(),
                         {vertex.position.x, vertex.position.y, vertex.position.z});
    const char* vs =
        "#version 330 core\nlayout(location=0) in vec3 p; uniform mat4 mvp;\n"
        "void main(){ gl_Position = vec4(p, 1.0) * mvp; }\n";
    const char* fs =
        "#version 330 core\nout vec4 o; void main(){ o = vec4(1.0, 0.5, 0.25, 1.0); }\n";
    GLuint program = glCreateProgram();
    GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLuint vao = 0, buffers[2] = {0, 0};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)),
                 positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(cube.indices.size() * 2),
                 cube.indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glUseProgram(program);
    const GLint mvp_location = glGetUniformLocation(program, "mvp");
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, 640, 480);
    // The same camera as the scene: 20 units back, fov 60, row-vector matrices.
    const qvn::gfx::Matrix projection = qvn::SceneProjection(60.0f, 1.0f, false, false);
    qvn::gfx::Matrix view = qvn::gfx::Matrix::Identity();
    view.m[3][2] = 20.0f;
    for (auto _ : state) {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < kMeshes; ++i) {
            qvn::gfx::Matrix world = qvn::gfx::Matrix::Identity();
            const qvn::Float3 place = Place(i);
            world.m[3][0] = place.x;
            world.m[3][1] = place.y;
            world.m[3][2] = place.z;
            const qvn::gfx::Matrix mvp =
                qvn::gfx::Multiply(qvn::gfx::Multiply(world, view), projection);
            // Row-vector matrices multiply from the left: upload them untransposed and use p * M.
            glUniformMatrix4fv(mvp_location, 1, GL_TRUE, &mvp.m[0][0]);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cube.indices.size()),
                           GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kMeshes);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
}
BENCHMARK(BM_BareGl1000Meshes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
