// Scene rendering: one frame of a runtime scene through the device and the batch queue. The
// camera (with its shake, flips and viewport), up to eight lights, table fog, planar mirrors
// (the scene drawn again through each, clipped to the mirror), the meshes in one pass or in the
// stencil-shadow sequence, and the special objects' slots in the frame.
//
// The pure parts (projection, frustum planes and sphere culling, mirror planes, reflection and
// clip planes, mirror order) are free functions so they can be checked without a device.
//
// What it does not do: load scenes (scene/scene.h), own batches beyond a frame (the meshes' own
// render data is submitted), or draw special objects, shadow volumes and light beams, which
// their own modules add (scene/shadow_volumes.h, scene/light_beams.h). Drawing thread only; uses
// the display device and the current shader manager.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d_types.h"
#include "scene/scene_math.h"

namespace qvn {

class Scene;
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

// ---- Pure parts --------------------------------------------------------------------------------

// Row-vector projection: k = 1 / tan(fov / 2) on x, k / aspect on y (height over width of the
// virtual screen), far fixed at kSceneFarPlane; a flip negates its axis.
gfx::Matrix SceneProjection(float fov_degrees, float near_clip, bool flip_x, bool flip_y,
                            float aspect = kSceneAspect);
// The six planes of view x projection, inside positive.
void FrustumPlanes(const gfx::Matrix& view_projection, Plane planes[6]);
// Whether a sphere lies wholly outside one of the planes.
bool SphereOutside(const Plane planes[6], const Float3& centre, float radius);
// The plane through p0, p1, p2 with the unit normal of (p2 - p0) x (p1 - p0); false when the
// points do not span a plane (fewer than three distinct points, or collinear).
bool MirrorPlane(const Float3& p0, const Float3& p1, const Float3& p2, Float3& normal, float& d);
// The mirror's outline from three corners of its first triangle: the parallelogram whose corner
// is the point opposite the triangle's longest side (a rectangle's right angle, however the quad
// was split into triangles), in order corner, neighbour, far corner, other neighbour.
void MirrorParallelogram(const Float3& p0, const Float3& p1, const Float3& p2, Float3 corners[4]);
// The row-vector reflection through the plane N . p + d = 0.
gfx::Matrix ReflectionMatrix(const Float3& normal, float d);
// Mirror meshes ordered nearest first by the distance from `eye` to their world translation.
std::vector<SceneMesh*> MirrorOrder(const std::vector<SceneMesh*>& mirrors, const Float3& eye,
                                    float time);

// ---- Drawing -----------------------------------------------------------------------------------

// The view's viewport (in 640 x 480 reference units) in pixels of the current render target: a
// smaller target holds the same picture, scaled.
gfx::Viewport SceneViewport(const SceneView& view);

// Sets up the current camera of `scene` at animation time `time` into `view` and the device
// (viewport, view and projection). `demo_time` drives the shake's fade.
void SetupCamera(Scene& scene, SceneView& view, float time, float demo_time);
// One frame at demo time `now`: with no view the renderer sets up its own camera and clears
// depth and stencil (and colour when `clear_color`).
void DrawScene(Scene& scene, SceneView* view, bool clear_color, float now);
// One mesh and, before it, its children.
void DrawMesh(SceneMesh& mesh, DrawContext& context);

}  // namespace qvn
