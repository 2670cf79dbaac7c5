// What the scene benchmarks share: a headless 640 x 480 device with the resource manager and a
// current shader manager, and a camera looking along +z at the origin.
#pragma once

#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "scene/scene_load_data.h"
#include "shaders/shader_manager.h"

namespace qvn::bench {

struct SceneBenchDisplay {
    SceneBenchDisplay() {
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        ok = gfx::display::CreateDevice(request) == 0 && gfx::resources::Init() == 0 &&
             manager.Init() == 0;
        if (ok) shaders::PushShaderManager(&manager);
        gfx::UpdateScreenSize();
    }
    ~SceneBenchDisplay() {
        if (ok) shaders::PopShaderManager();
        manager.Clear();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
    }
    SceneBenchDisplay(const SceneBenchDisplay&) = delete;
    SceneBenchDisplay& operator=(const SceneBenchDisplay&) = delete;

    shaders::ShaderManager manager;
    bool ok = false;
};

// At (0, 0, -distance), 60 degrees wide: its rotation is a quarter turn back about x, which the
// renderer's own quarter turn completes.
inline LoadedCamera CameraAlongZ(float distance, float near_clip) {
    LoadedCamera camera;
    camera.position = Float3{0.0f, 0.0f, -distance};
    camera.rotation = AxisAngle(Float3{1.0f, 0.0f, 0.0f}, -1.5707963f);
    camera.fov = 60.0f;
    camera.near_clip = near_clip;
    return camera;
}

}  // namespace qvn::bench
