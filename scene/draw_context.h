// The draw context: what the renderer hands every mesh and object it draws in a frame (the
// view, the passes, the mirror or light being drawn, the times), and the two helpers objects
// share with the renderer (sphere culling against the view's planes, the view's viewport).
//
// What it does not do: set up cameras or walk the scene (scene/scene_renderer.h). The special
// objects and beam and metaball passes (scene/objects/) draw with it without knowing the
// renderer. Plain data; the pointers are the renderer's, valid for one drawing.
#pragma once

#include <cstdint>

#include "gfx/d3d_types.h"
#include "scene/scene_math.h"

namespace qvn {

class SceneLight;
class SceneMesh;

// The renderer's projection ignores the camera's far distance and uses this one.
inline constexpr float kSceneFarPlane = 1000000.0f;
// Height over width of the 640 x 480 frame; a wide demo's scenes take the virtual screen's.
inline constexpr float kSceneAspect = 0.75f;

struct Plane {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;  // a x + b y + c z + d
};

// The camera of one drawing: one per frame, one more per mirror.
struct SceneView {
    Float3 forward, right, up;  // camera axes in world space
    Float3 eye;
    Quaternion orientation;  // already turned by the quarter turn about x
    float fov = 0.0f;        // horizontal, degrees
    float aspect = kSceneAspect;
    float near_clip = 0.0f, far_clip = 0.0f;
    Plane frustum[6];
    float viewport_x = 0.0f, viewport_y = 0.0f, viewport_width = 640.0f, viewport_height = 480.0f;
    gfx::Matrix view = gfx::Matrix::Identity();
    gfx::Matrix projection = gfx::Matrix::Identity();
};

// What every mesh and object of a frame is drawn with.
enum PassMask : int32_t {
    kPassShadowVolumes = 1,
    kPassShadowReceivers = 2,
    kPassNonReceivers = 4,
    kPassLightBeams = 8,
};
struct DrawContext {
    SceneView* view = nullptr;
    int32_t pass_mask = 0;
    bool clear_color = false;
    const SceneMesh* mirror = nullptr;  // the mirror drawn through
    const SceneLight* light = nullptr;  // the light whose shadows are drawn
    float time = 0.0f;                  // the scene's animation time of the frame
    int32_t mirror_depth = 1;
    float demo_time = 0.0f;  // the demo clock, which drives shaders and the camera shake
    // The scene's light-beam shaders (Scene::beam_shader, Scene::beam_flare_shader).
    int beam_shader = -1, beam_flare_shader = -1;
};

// Whether a sphere lies wholly outside one of the planes.
bool SphereOutside(const Plane planes[6], const Float3& centre, float radius);

// The view's viewport (in 640 x 480 reference units) in pixels of the current render target: a
// smaller target holds the same picture, scaled.
gfx::Viewport SceneViewport(const SceneView& view);

}  // namespace qvn
