// Scene rendering: one frame of a runtime scene through the device and the batch queue. The
// camera (with its shake, flips and viewport), up to eight lights, table fog, planar mirrors
// (the scene drawn again through each, clipped to the mirror), the meshes in one pass or in the
// stencil-shadow sequence, and the special objects' slots in the frame.
//
// The pure parts (projection, frustum planes, mirror planes, reflection and clip planes, mirror
// order) are free functions so they can be checked without a device. What every mesh and object
// is drawn with, sphere culling and the view's viewport are the draw context's
// (scene/draw_context.h), which the objects draw with without knowing the renderer.
//
// What it does not do: load scenes (scene/scene.h), own batches beyond a frame (the meshes' own
// render data is submitted), or draw special objects, shadow volumes and light beams, which
// their own modules add (scene/shadow_volumes.h, scene/objects/light_beams.h). Drawing thread only;
// uses the display device and the current shader manager.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d_types.h"
#include "scene/draw_context.h"
#include "scene/scene_math.h"

namespace qvn {

class Scene;
class SceneMesh;

// ---- Pure parts --------------------------------------------------------------------------------

// Row-vector projection: k = 1 / tan(fov / 2) on x, k / aspect on y (height over width of the
// virtual screen), far fixed at kSceneFarPlane; a flip negates its axis.
gfx::Matrix SceneProjection(float fov_degrees, float near_clip, bool flip_x, bool flip_y,
                            float aspect = kSceneAspect);
// The six planes of view x projection, inside positive.
void FrustumPlanes(const gfx::Matrix& view_projection, Plane planes[6]);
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

// Sets up the current camera of `scene` at animation time `time` into `view` and the device
// (viewport, view and projection). `demo_time` drives the shake's fade.
void SetupCamera(Scene& scene, SceneView& view, float time, float demo_time);
// One frame at demo time `now`: with no view the renderer sets up its own camera and clears
// depth and stencil (and colour when `clear_color`).
void DrawScene(Scene& scene, SceneView* view, bool clear_color, float now);
// One mesh and, before it, its children.
void DrawMesh(SceneMesh& mesh, DrawContext& context);

}  // namespace qvn
