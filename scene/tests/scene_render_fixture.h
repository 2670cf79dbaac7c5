// A headless device, a shader manager and a scene seen by a front camera, for the scene's render
// tests: build the scene, draw a frame, read the picture back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/random.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "scene/scene.h"
#include "scene/scene_load_data.h"
#include "scene/scene_renderer.h"
#include "shaders/shader_manager.h"

namespace qvn::testing_support {

// A square of side 2 * half facing the camera, drawn with `shader`. Its first three vertices
// are a corner and its two neighbours: a mirror's plane and parallelogram come from them.
inline LoadedMesh SquareMesh(const std::string& name, Float3 centre, float half,
                             const std::string& shader, int32_t parent = -1) {
    LoadedMesh mesh;
    mesh.elements.name = name;
    MeshElement& element = mesh.elements.elements.emplace_back();
    const float corners[4][2] = {{-half, -half}, {half, -half}, {-half, half}, {half, half}};
    for (const auto& corner : corners) {
        MeshVertex vertex;
        vertex.position = Float3{corner[0], corner[1], 0.0f};
        vertex.normal = Float3{0.0f, 0.0f, -1.0f};
        element.vertices.push_back(vertex);
    }
    element.indices = {0, 1, 3, 0, 3, 2};
    element.SetShaderName(shader);
    mesh.position = centre;
    mesh.parent = parent;
    return mesh;
}

// A flat-colour automatic material (no texture, no lighting needed to show).
inline AutomaticMaterial FlatMaterial(const std::string& name, uint32_t color) {
    AutomaticMaterial material;
    material.name = name;
    material.kind = 4;
    material.color = color;
    return material;
}

// At (0, 0, -10) looking along +z with +y up, 60 degrees wide: its rotation is a quarter turn
// back about x, which the renderer's own quarter turn completes.
inline LoadedCamera FrontCamera() {
    LoadedCamera camera;
    camera.name = "Front";
    camera.position = Float3{0.0f, 0.0f, -10.0f};
    camera.rotation = AxisAngle(Float3{1.0f, 0.0f, 0.0f}, -1.5707963f);
    camera.fov = 60.0f;
    camera.near_clip = 1.0f;
    camera.far_clip = 1000.0f;
    return camera;
}

class SceneRenderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        ASSERT_EQ(gfx::display::CreateDevice(request), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        ASSERT_EQ(manager_.Init(), 0);
        shaders::PushShaderManager(&manager_);
        gfx::UpdateScreenSize();
        ResetRandom();
    }
    void TearDown() override {
        scene_.ClearScene();
        shaders::PopShaderManager();
        manager_.Clear();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
    }

    void Build(SceneLoadData data) { ASSERT_EQ(scene_.BuildFromLoadData(data), 0); }

    struct Picture {
        uint32_t width = 0, height = 0;
        std::vector<uint32_t> pixels;  // X8R8G8B8, row 0 at the top
        uint32_t At(uint32_t x, uint32_t y) const { return pixels[y * width + x] & 0xFFFFFF; }
        // Pixels that are not black inside the rectangle of fractions [x0, x1) x [y0, y1).
        int Lit(float x0, float y0, float x1, float y1) const {
            int count = 0;
            for (auto y = static_cast<uint32_t>(y0 * static_cast<float>(height));
                 y < static_cast<uint32_t>(y1 * static_cast<float>(height)); ++y)
                for (auto x = static_cast<uint32_t>(x0 * static_cast<float>(width));
                     x < static_cast<uint32_t>(x1 * static_cast<float>(width)); ++x)
                    count += At(x, y) != 0 ? 1 : 0;
            return count;
        }
    };

    Picture Render(float now) {
        gfx::Device* device = gfx::display::GetDevice();
        device->BeginScene();
        DrawScene(scene_, nullptr, true, now);
        device->EndScene();
        gfx::Surface* target = nullptr;
        device->GetRenderTarget(&target);
        gfx::SurfaceDesc desc{};
        target->GetDesc(&desc);
        gfx::LockedRect locked{};
        target->LockRect(&locked, nullptr, gfx::LOCK_READONLY);
        Picture picture;
        picture.width = desc.width;
        picture.height = desc.height;
        for (uint32_t y = 0; y < desc.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(
                static_cast<uint8_t*>(locked.bits) + y * static_cast<uint32_t>(locked.pitch));
            picture.pixels.insert(picture.pixels.end(), row, row + desc.width);
        }
        target->UnlockRect();
        target->Release();
        return picture;
    }

    shaders::ShaderManager manager_;
    Scene scene_;
};

}  // namespace qvn::testing_support
