// Sections: pure parts (projection, frustum, mirrors); camera; meshes; the frame.
#include "scene/scene_renderer.h"

#include <algorithm>
#include <cmath>

#include "app/random.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/matrix_math.h"
#include "scene/objects/light_beams.h"
#include "scene/objects/metaball_field.h"
#include "scene/scene.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"

namespace qvn {

// ---- Pure parts --------------------------------------------------------------------------------

gfx::Matrix SceneProjection(float fov_degrees, float near_clip, bool flip_x, bool flip_y,
                            float aspect) {
    // Half the horizontal angle in radians is fov x pi / 360, so k is its cotangent: 90 degrees
    // gives k = 1. The y scale divides k by the aspect, so an aspect of 0.75 gives 1 / 0.75 =
    // 1.333.
    const float k = 1.0f / std::tan(fov_degrees * 3.14159265358979f / 360.0f);
    // Depth after the divide is q x (1 - near / z), which is 0 at near_clip and 1 at
    // kSceneFarPlane. The far end is that constant, not a camera's own far_clip.
    const float q = kSceneFarPlane / (kSceneFarPlane - near_clip);
    gfx::Matrix projection{};
    projection.m[0][0] = flip_x ? -k : k;
    projection.m[1][1] = flip_y ? -(k / aspect) : k / aspect;
    projection.m[2][2] = q;
    // Copies the view-space z into w, so the perspective divide is by distance along the view
    // direction.
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -near_clip * q;
    return projection;
}

void FrustumPlanes(const gfx::Matrix& m, Plane planes[6]) {
    // Row vectors: clip = p x M, so the clip coordinates are dot products with M's columns.
    const auto column = [&](int c) { return Plane{m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]}; };
    // A point is inside when -w <= x <= w, -w <= y <= w and 0 <= z <= w. Each of the six tests
    // rearranges into a sum of columns that is not negative, as in w + x >= 0 for the left side.
    // The planes therefore face inwards and lie in whatever space the matrix starts from.
    const Plane x = column(0), y = column(1), z = column(2), w = column(3);
    const auto add = [](const Plane& a, const Plane& b, float sign) {
        return Plane{a.a + sign * b.a, a.b + sign * b.b, a.c + sign * b.c, a.d + sign * b.d};
    };
    planes[0] = add(w, x, 1.0f);   // left
    planes[1] = add(w, x, -1.0f);  // right
    planes[2] = add(w, y, 1.0f);   // bottom
    planes[3] = add(w, y, -1.0f);  // top
    planes[4] = z;                 // near: Direct3D depth starts at 0
    planes[5] = add(w, z, -1.0f);  // far
    for (int i = 0; i < 6; ++i) {
        Plane& p = planes[i];
        // Dividing by the normal's length makes a plane's value at a point a signed distance,
        // which can be compared with a sphere's radius. A plane with a zero normal stays as it is
        // instead of being divided by zero.
        const float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
        if (length > 0.0f) p = Plane{p.a / length, p.b / length, p.c / length, p.d / length};
    }
}

// The normal is (p2 - p0) x (p1 - p0), so the order of the corners decides which side counts as
// the front. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1). On false, neither `normal` nor `d`
// has been written.
bool MirrorPlane(const Float3& p0, const Float3& p1, const Float3& p2, Float3& normal, float& d) {
    const Float3 a{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const Float3 b{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Float3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Repeated or collinear corners span no plane; a tiny cross product is as good as none.
    const float scale = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(b.x),
                                  std::fabs(b.y), std::fabs(b.z)});
    // The limit grows with the square of the largest edge component because a cross product does
    // too: with edges around 100 the length must exceed 0.01. Writing the test as a negated
    // comparison also rejects NaN.
    if (!(length > 1e-6f * scale * scale) || !std::isfinite(length)) return false;
    normal = Float3{n.x / length, n.y / length, n.z / length};
    // Chosen so that normal . p + d is 0 on the plane and positive on the side the normal points
    // to.
    d = -(normal.x * p0.x + normal.y * p0.y + normal.z * p0.z);
    return true;
}

void MirrorParallelogram(const Float3& p0, const Float3& p1, const Float3& p2, Float3 corners[4]) {
    const auto squared = [](const Float3& a, const Float3& b) {
        const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
        return x * x + y * y + z * z;
    };
    // The longest side of the triangle is taken as the diagonal, and the point opposite it as the
    // corner between two edges. For (0,0), (1,0), (1,1) the squared sides opposite each point are
    // 1, 2 and 1, so p1 is the corner.
    const float opposite0 = squared(p1, p2), opposite1 = squared(p0, p2),
                opposite2 = squared(p0, p1);
    // Ties keep the first point as the corner.
    const Float3* corner = &p0;
    const Float3 *a = &p1, *b = &p2;
    if (opposite1 > opposite0 && opposite1 >= opposite2) {
        corner = &p1;
        a = &p0;
        b = &p2;
    } else if (opposite2 > opposite0 && opposite2 > opposite1) {
        corner = &p2;
        a = &p0;
        b = &p1;
    }
    corners[0] = *corner;
    corners[1] = *a;
    // The fourth point is a + b - corner; with corner (1,0), a (0,0) and b (1,1) it is (0,1). The
    // output runs round the outline, so neighbours share an edge and corners 0 and 2 are a
    // diagonal. DrawReflection depends on both.
    corners[2] = Float3{a->x + b->x - corner->x, a->y + b->y - corner->y, a->z + b->z - corner->z};
    corners[3] = *b;
}

gfx::Matrix ReflectionMatrix(const Float3& n, float d) {
    // Maps p to p - 2 (n . p + d) n, which is a reflection only if n has unit length. For the
    // plane y = 2, n is (0,1,0) and d is -2, so a point at y = 5 goes to -5 + 4 = -1.
    return gfx::Matrix{{{1.0f - 2.0f * n.x * n.x, -2.0f * n.x * n.y, -2.0f * n.x * n.z, 0.0f},
                        {-2.0f * n.y * n.x, 1.0f - 2.0f * n.y * n.y, -2.0f * n.y * n.z, 0.0f},
                        {-2.0f * n.z * n.x, -2.0f * n.z * n.y, 1.0f - 2.0f * n.z * n.z, 0.0f},
                        {-2.0f * d * n.x, -2.0f * d * n.y, -2.0f * d * n.z, 1.0f}}};
}

std::vector<SceneMesh*> MirrorOrder(const std::vector<SceneMesh*>& mirrors, const Float3& eye,
                                    float time) {
    std::vector<std::pair<float, SceneMesh*>> sorted;
    sorted.reserve(mirrors.size());
    for (SceneMesh* mirror : mirrors) {
        // Computed afresh because mirrors are sorted before the frame's mesh passes have updated
        // mesh.world.
        const gfx::Matrix world = MeshWorldMatrix(*mirror, time);
        const float dx = world.m[3][0] - eye.x, dy = world.m[3][1] - eye.y,
                    dz = world.m[3][2] - eye.z;
        sorted.emplace_back(std::sqrt(dx * dx + dy * dy + dz * dz), mirror);
    }
    // Nearest mirror first. The stable sort compares distances alone, so mirrors at equal distance
    // keep their order in the list and do not swap from frame to frame.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SceneMesh*> order;
    order.reserve(sorted.size());
    for (const auto& entry : sorted) order.push_back(entry.second);
    return order;
}

// ---- Camera ------------------------------------------------------------------------------------

namespace {

Float3 Transform(const Float3& p, const gfx::Matrix& m, float w) {
    // Pass w = 1 for a point and w = 0 for a direction, which then ignores the translation row.
    // The fourth output column is dropped, so this suits affine matrices and not projections.
    return Float3{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + w * m.m[3][0],
                  p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + w * m.m[3][1],
                  p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + w * m.m[3][2]};
}

// The view matrix of a camera at `eye` whose x, y and z axes (in world space) are the three
// given: their columns, and the eye moved to the origin.
gfx::Matrix ViewFromAxes(const Float3& eye, const Float3& right, const Float3& up,
                         const Float3& forward) {
    // Transposing the axes inverts the camera's pose only while they are unit length and
    // perpendicular to each other. The last row is the eye measured along each axis and negated.
    return gfx::Matrix{{{right.x, up.x, forward.x, 0.0f},
                        {right.y, up.y, forward.y, 0.0f},
                        {right.z, up.z, forward.z, 0.0f},
                        {-Dot(eye, right), -Dot(eye, up), -Dot(eye, forward), 1.0f}}};
}

// The projection, frustum and device transforms of a view whose eye, axes, fov and clip
// distances are set.
void ApplyView(SceneView& view, const gfx::Matrix& projection) {
    // The matrices and the frustum are filled in before the device check, so culling data is right
    // even without a device.
    view.view = ViewFromAxes(view.eye, view.right, view.up, view.forward);
    view.projection = projection;
    // The product starts in world space, so the planes do too and can be tested against world
    // positions directly.
    FrustumPlanes(gfx::Multiply(view.view, view.projection), view.frustum);
    gfx::Device* device = gfx::display::GetDevice();
    if (!device) return;
    const gfx::Matrix identity = gfx::Matrix::Identity();
    device->SetTransform(gfx::TS_WORLD, &identity);
    device->SetTransform(gfx::TS_VIEW, &view.view);
    device->SetTransform(gfx::TS_PROJECTION, &view.projection);
    // Rows right, up, forward, then the eye: what the reflection texgens and sprites read.
    const gfx::Matrix orientation{{{view.right.x, view.right.y, view.right.z, 0.0f},
                                   {view.up.x, view.up.y, view.up.z, 0.0f},
                                   {view.forward.x, view.forward.y, view.forward.z, 0.0f},
                                   {view.eye.x, view.eye.y, view.eye.z, 1.0f}}};
    shaders::SetCurrentCameraOrientation(orientation);
}

// The camera shake's strength at `demo_time`, 1 without a shake; a finished shake is cleared.
float ShakeFade(Scene& scene, float demo_time) {
    // A duration of exactly 0 means no timed fade. Returning here also avoids dividing by zero,
    // and any amplitudes still set then apply at full strength.
    if (scene.noise_duration == 0.0f) return 1.0f;
    // Demo seconds on both sides: the shake ends on time whatever the animation speed.
    float f = (demo_time - scene.noise_start) / scene.noise_duration;
    // A time before the start counts as the start, and the negated comparison turns NaN into 0 as
    // well.
    if (!(f > 0.0f)) f = 0.0f;
    if (f >= 1.0f) {
        // Clearing the amplitudes matters as much as clearing the duration: from the next call on
        // this function returns 1, and only zero amplitudes keep the camera still.
        scene.noise_amplitude[0] = scene.noise_amplitude[1] = scene.noise_amplitude[2] = 0.0f;
        scene.noise_duration = 0.0f;
        f = 1.0f;
    }
    // The fade is linear: a shake that starts at 10 and lasts 4 has f = 0.25 at time 11, so its
    // strength is 0.75.
    return 1.0f - f;
}

}  // namespace

void SetupCamera(Scene& scene, SceneView& view, float time, float demo_time) {
    const SceneCamera* camera = scene.CurrentCamera();
    // Without a current camera the view, the viewport and the device transforms are left as they
    // were.
    if (!camera) return;
    const CameraPose pose = PoseCamera(*camera, time, scene.time_base());
    // The right-hand factor acts first, so the quarter turn happens in the camera's own space
    // before its pose is applied. Row 2, the viewing direction, thus becomes the node's local -Y,
    // as for directional lights.
    const Quaternion orientation = Multiply(pose.rotation, QuarterTurnAboutX());
    const Rotation3 r = Rotation(orientation);
    Float3 eye = pose.position;
    // Right, up, forward.
    Float3 axes[3] = {Float3{r.m[0][0], r.m[0][1], r.m[0][2]},
                      Float3{r.m[1][0], r.m[1][1], r.m[1][2]},
                      Float3{r.m[2][0], r.m[2][1], r.m[2][2]}};
    const Scene::CameraOverride& override = scene.camera_override;
    if (override.look) {
        eye = override.eye;
        const Float3 to = Subtract(override.target, eye);
        const float distance = std::sqrt(Dot(to, to));
        // A target that coincides with the eye gives no direction, so the camera's own forward
        // axis is used.
        const Float3 forward = distance > 0.0f ? Scale(to, 1.0f / distance) : axes[2];
        // The camera's own up serves as the reference for roll. Its cross product with forward is
        // as long as the sine of the angle between them, so it shrinks to nothing as the two line
        // up.
        const Float3 side = Cross(axes[1], forward);
        const float side_length = std::sqrt(Dot(side, side));
        // Looking along the camera's own up leaves its roll undefined: it keeps its axes.
        if (side_length > 1e-6f) {
            // Records whether the original axes satisfy right = up x forward or its negative, so
            // that the rebuilt frame has the same handedness and the picture does not flip when an
            // override begins.
            const float hand = Dot(Cross(axes[1], axes[2]), axes[0]) < 0.0f ? -1.0f : 1.0f;
            axes[0] = Scale(side, hand / side_length);
            // Forward and right are already perpendicular unit vectors, so their cross product
            // needs no normalising.
            axes[1] = Scale(Cross(forward, axes[0]), hand);
            axes[2] = forward;
        }
    }
    const float fade = ShakeFade(scene, demo_time);
    // Drawn in this order (z, y, x) so renders repeat exactly.
    const int rows[3] = {2, 1, 0};
    for (int row : rows) {
        // Random() values up to 32767 map to 0..1, and fmod folds exactly 1 back to 0. The next
        // line spreads that over -1 up to but not including 1, so 0 pushes the eye by the full
        // amplitude backwards along the axis. Three numbers are drawn per call even with no shake;
        // skipping them would change how many draws a frame takes.
        const float random = std::fmod(static_cast<float>(Random()) / 32767.0f, 1.0f);
        const float amount = (2.0f * random - 1.0f) * scene.noise_amplitude[row] * fade;
        // The shake moves the eye along the camera's axes and leaves the axes alone, so the
        // picture shifts but does not turn.
        eye = Add(eye, Scale(axes[row], amount));
    }
    view.eye = eye;
    view.orientation = orientation;
    view.right = axes[0];
    view.up = axes[1];
    view.forward = axes[2];
    view.fov = override.fov ? override.fov_degrees : pose.fov;
    view.aspect = gfx::GetVirtualScreenAspect();
    view.near_clip = camera->near_clip;
    view.far_clip = camera->far_clip;
    view.viewport_x = scene.viewport_x;
    view.viewport_y = scene.viewport_y;
    view.viewport_width = scene.viewport_width;
    view.viewport_height = scene.viewport_height;
    if (gfx::Device* device = gfx::display::GetDevice()) {
        // SceneViewport reads the view, so the aspect and viewport fields above must be filled in
        // first.
        const gfx::Viewport viewport = SceneViewport(view);
        device->SetViewport(&viewport);
    }
    // Must come last: ApplyView builds the matrices from the eye and axes stored above, shake and
    // override included.
    ApplyView(view,
              SceneProjection(view.fov, view.near_clip, scene.flip_x, scene.flip_y, view.aspect));
}

// ---- Meshes ------------------------------------------------------------------------------------

namespace {

// The light of the volumes being drawn, in the space of the mesh casting them.
struct VolumeLight {
    Float3 light;
    bool directional = false;
};

// Once per mesh and light, before its first volume.
VolumeLight SetUpShadowVolumes(const SceneMesh& mesh, const SceneLight& light, float demo_time) {
    if (shaders::ShaderManager* manager = shaders::CurrentShaderManager())
        if (const shaders::Shader* stencil = manager->GetShaderByName("STENCIL");
            stencil && !stencil->passes.empty())
            manager->ApplyPass(*stencil, 0, demo_time);
    gfx::Device* device = gfx::display::GetDevice();
    device->SetVertexShader(gfx::FVF_XYZ | gfx::FVF_NORMAL);
    device->SetTransform(gfx::TS_WORLD, &mesh.world);
    // These states follow ApplyPass so that they win over whatever the pass set. Volumes are
    // tested against the scene's depth but must not write it, or they would hide the receivers
    // drawn after them.
    gfx::display::SetRenderState(gfx::RS_ZWRITEENABLE, 0);
    gfx::display::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_LESS);
    gfx::display::SetRenderState(gfx::RS_STENCILFUNC, gfx::CMP_ALWAYS);
    // Moving the light into mesh space lets the stored shadow geometry be extruded untransformed;
    // the world matrix set above then places the result.
    return VolumeLight{LightInMeshSpace(light.light, mesh.world),
                       light.light.type == gfx::LIGHT_DIRECTIONAL};
}

}  // namespace

void DrawMesh(SceneMesh& mesh, DrawContext& context) {
    // Updates the mesh's world matrix, then its children, and only then handles its own batches.
    // What happens to each batch depends on the bits in context.pass_mask.
    const PosRotSample pose = NodePose(mesh.node, mesh.position, mesh.rotation, context.time);
    const gfx::Matrix local = PoseMatrix(pose.position, pose.rotation);
    // With row vectors the local pose comes first and the parent's matrix second. An ordinary
    // child can use parent->world because the recursion has just updated it. A mirror is also
    // drawn directly by DrawMirrors, when its parent may still hold an older matrix, so its chain
    // is computed afresh.
    if (!mesh.parent)
        mesh.world = local;
    else if (mesh.mirror)
        mesh.world = gfx::Multiply(local, MeshWorldMatrix(*mesh.parent, context.time));
    else
        mesh.world = gfx::Multiply(local, mesh.parent->world);
    mesh.world_position = Float3{mesh.world.m[3][0], mesh.world.m[3][1], mesh.world.m[3][2]};

    // Children come before the two returns below, so hiding or culling a mesh does not hide its
    // children, and their matrices stay up to date.
    for (SceneMesh* child : mesh.children) DrawMesh(*child, context);
    if (!mesh.drawn) return;
    const SceneView& view = *context.view;
    // A caster outside the view can still throw its shadow into it, so the volume pass skips the
    // frustum test.
    if (!(context.pass_mask & kPassShadowVolumes) &&
        SphereOutside(view.frustum, mesh.world_position, mesh.render_data.radius))
        return;

    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    // Batches sort by their distance to the point one unit in front of the eye.
    const Float3 ahead{view.eye.x + view.forward.x, view.eye.y + view.forward.y,
                       view.eye.z + view.forward.z};
    const Float3 offset = Subtract(mesh.world_position, ahead);
    // One distance serves all batches of the mesh, since it is measured from the mesh's position.
    const float distance = std::sqrt(Dot(offset, offset));
    bool volume_state_set = false;
    VolumeLight volume_light;
    for (size_t b = 0; b < mesh.render_data.batches.size(); ++b) {
        shaders::RenderBatch& batch = mesh.render_data.batches[b];
        const shaders::Shader* shader = manager ? manager->GetShader(batch.shader) : nullptr;
        // A shadow-casting batch ends here in the volume pass, even with no volume to draw. Other
        // batches fall through, and with the volume bit alone neither draw condition below holds
        // for them.
        if ((context.pass_mask & kPassShadowVolumes) && shader && shader->project_shadows) {
            if (context.light && b < mesh.shadow_data.size() && !mesh.shadow_data[b].empty()) {
                // Set up on the first batch that has a volume, so meshes without any leave the
                // device alone. Once is enough because the children, which set their own world
                // matrix, were finished before this loop.
                if (!volume_state_set) {
                    volume_light = SetUpShadowVolumes(mesh, *context.light, context.demo_time);
                    volume_state_set = true;
                }
                // Kept between calls to reuse its memory. Sharing it is possible because each
                // volume is drawn straight after it is extruded, with no recursion in between.
                thread_local std::vector<ShadowVertex> extruded;
                ExtrudeShadowVolume(mesh.shadow_data[b], volume_light.light,
                                    volume_light.directional, extruded);
                DrawShadowVolume(mesh.shadow_data[b], extruded);
            }
            continue;
        }
        // Light beams are drawn by their own module, one batch at a time: each needs the
        // off-screen target to itself.
        if (context.pass_mask & kPassLightBeams) {
            if (shader && shader->project_beams) DrawLightBeam(mesh, batch, *shader, context);
            continue;
        }
        // A batch whose shader cannot be found counts as a non-receiver, so the two passes
        // together still cover every batch exactly once.
        const bool receives = shader && shader->receive_shadows;
        const bool draw = ((context.pass_mask & kPassShadowReceivers) && receives) ||
                          ((context.pass_mask & kPassNonReceivers) && !receives);
        if (!draw) continue;
        batch.world = mesh.world;
        batch.sort_distance = distance;
        batch.position[0] = mesh.world_position.x;
        batch.position[1] = mesh.world_position.y;
        batch.position[2] = mesh.world_position.z;
        // The batch belongs to the mesh and is reused by later passes. Callers therefore flush the
        // queue before changing the lights, blending or transforms that the queued batches need.
        shaders::SubmitBatch(&batch);
    }
}

// ---- The frame ---------------------------------------------------------------------------------

namespace {

// Lights past the eighth in the scene's list are ignored, both for plain lighting and for shadows.
constexpr int kDeviceLights = 8;
// The mirror's own plane plus one for each of the four edges of its parallelogram.
constexpr int kMirrorClipPlanes = 5;

bool DeviceHasStencil(gfx::Device& device) {
    gfx::Surface* depth = nullptr;
    if (device.GetDepthStencilSurface(&depth) != 0 || !depth) return false;
    gfx::SurfaceDesc desc{};
    depth->GetDesc(&desc);
    // GetDepthStencilSurface hands out a counted reference, which would leak on every frame
    // without this.
    depth->Release();
    return desc.format == gfx::FMT_D24S8 || desc.format == gfx::FMT_D15S1 ||
           desc.format == gfx::FMT_D24X4S4;
}

void DrawRoots(Scene& scene, DrawContext& context, int32_t mask) {
    // The mask stays in the context after the call. A root whose name starts with '@' is skipped
    // together with everything below it, because children are reached through their parents.
    context.pass_mask = mask;
    for (SceneMesh* mesh : scene.meshes())
        if (!mesh->parent && !mesh->name().starts_with('@')) DrawMesh(*mesh, context);
}

// Declared early because the two call each other: a frame draws its mirrors, and each reflection
// is a frame of its own. mirror_depth ends the recursion.
void FrameSequence(Scene& scene, DrawContext& context);

// The reflection through one mirror, drawn when the eye is in front of it.
void DrawReflection(Scene& scene, SceneMesh& mirror, DrawContext& context) {
    const MeshRenderData& data = mirror.render_data;
    // The first three vertices of the first batch define the mirror's plane and outline. This
    // check and the two returns further down come before any change to the device, so they have
    // nothing to restore.
    if (data.batches.empty() || data.batches[0].vertex_count < 3) return;
    const shaders::DrawVertex* first = data.vertices.data() + data.batches[0].first_vertex;
    const gfx::Matrix world = MeshWorldMatrix(mirror, context.time);
    Float3 p[3];
    for (int i = 0; i < 3; ++i) p[i] = Transform({first[i].x, first[i].y, first[i].z}, world, 1.0f);
    Float3 normal;
    float d = 0.0f;
    if (!MirrorPlane(p[0], p[1], p[2], normal, d)) return;  // no plane: no reflection
    const SceneView& view = *context.view;
    if (Dot(normal, Subtract(view.eye, p[0])) <= 0.0f) return;  // seen from behind

    const gfx::Matrix reflection = ReflectionMatrix(normal, d);
    SceneView reflected = view;
    reflected.eye = Transform(view.eye, reflection, 1.0f);
    reflected.forward = Transform(view.forward, reflection, 0.0f);
    reflected.up = Transform(view.up, reflection, 0.0f);
    // The reflected axes form a left-handed frame; negating x makes it a proper rotation, and
    // the projection's negated x scale turns the picture back into the reflection.
    const Float3 right = Transform(view.right, reflection, 0.0f);
    reflected.right = Float3{-right.x, -right.y, -right.z};
    gfx::Matrix projection = view.projection;
    // Negated rather than set, so a reflection within a reflection flips the picture again.
    projection.m[0][0] = -projection.m[0][0];

    gfx::Device* device = gfx::display::GetDevice();
    // Plane 0 keeps the real eye's side of the mirror; planes 1 to 4 the pyramid from the
    // reflected eye through the mirror's parallelogram.
    Float3 corners[4];
    MirrorParallelogram(p[0], p[1], p[2], corners);
    // The midpoint of the diagonal from corner 0 to corner 2, a point certain to lie inside the
    // pyramid.
    const Float3 centre{(corners[0].x + corners[2].x) * 0.5f, (corners[0].y + corners[2].y) * 0.5f,
                        (corners[0].z + corners[2].z) * 0.5f};
    // The eye was found in front of the mirror, so the normal's side is the one to keep. Direct3D
    // keeps points where the plane's value is not negative.
    float planes[kMirrorClipPlanes][4] = {{normal.x, normal.y, normal.z, d}};
    for (int edge = 0; edge < 4; ++edge) {
        // Two rays from the reflected eye to neighbouring corners span one side of the pyramid,
        // and their cross product is its normal.
        Float3 n = Cross(Subtract(corners[edge], reflected.eye),
                         Subtract(corners[(edge + 1) % 4], reflected.eye));
        const float length = std::sqrt(Dot(n, n));
        if (length > 0.0f) n = Float3{n.x / length, n.y / length, n.z / length};
        float offset = -Dot(n, reflected.eye);
        // The cross product may point either way depending on the winding, so the plane is turned
        // until the mirror's centre is on its positive, kept side.
        if (Dot(n, centre) + offset < 0.0f) {
            n = Float3{-n.x, -n.y, -n.z};
            offset = -offset;
        }
        planes[edge + 1][0] = n.x;
        planes[edge + 1][1] = n.y;
        planes[edge + 1][2] = n.z;
        planes[edge + 1][3] = offset;
    }
    for (int i = 0; i < kMirrorClipPlanes; ++i)
        device->SetClipPlane(static_cast<uint32_t>(i), planes[i]);
    // One bit per plane: (1 << 5) - 1 is 31, which enables planes 0 to 4.
    gfx::display::SetRenderState(gfx::RS_CLIPPLANEENABLE, (1u << kMirrorClipPlanes) - 1);

    DrawContext inner = context;
    inner.view = &reflected;
    inner.pass_mask = kPassShadowReceivers | kPassNonReceivers;
    inner.mirror = &mirror;
    // FrameSequence draws mirrors only while this is above 0, so each level of reflection uses up
    // one.
    inner.mirror_depth = context.mirror_depth - 1;
    ApplyView(reflected, projection);
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    // Toggled rather than set, so a second reflection gets the unmirrored value back. The same
    // toggle after FrameSequence undoes it.
    if (manager) manager->mirror = !manager->mirror;
    FrameSequence(scene, inner);
    if (manager) manager->mirror = !manager->mirror;
    gfx::display::SetRenderState(gfx::RS_CLIPPLANEENABLE, 0);
    // ApplyView writes to the view it is given, so it works on a copy. The call puts back the
    // outer transforms and the camera orientation that the reflection replaced.
    SceneView restored = view;
    ApplyView(restored, view.projection);
    shaders::FlushBatches(context.demo_time);
}

void DrawMirrors(Scene& scene, DrawContext& context) {
    if (scene.mirrors().empty()) return;
    const SceneView& view = *context.view;
    for (SceneMesh* mirror : MirrorOrder(scene.mirrors(), view.eye, context.time)) {
        DrawReflection(scene, *mirror, context);
        // The mirror's surface goes into the depth buffer only, a little nearer than the
        // reflection so nothing behind the glass shows through.
        gfx::Device* device = gfx::display::GetDevice();
        const gfx::Matrix projection =
            SceneProjection(view.fov, view.near_clip * 1.1f, false, false, view.aspect);
        gfx::Matrix nearer = view.projection;
        // Only the two depth terms are taken, so the mirror covers the same pixels, flips
        // included. Depth is q x (1 - near / z): at z = 10 a near plane of 1 gives about 0.9 and
        // one of 1.1 about 0.89, slightly nearer.
        nearer.m[2][2] = projection.m[2][2];
        nearer.m[3][2] = projection.m[3][2];
        device->SetTransform(gfx::TS_PROJECTION, &nearer);
        gfx::display::SetRenderState(gfx::RS_COLORWRITEENABLE, 0);
        DrawContext depth = context;
        depth.pass_mask = kPassShadowReceivers | kPassNonReceivers;
        const bool drawn = mirror->drawn;
        // DrawMesh skips meshes that are not marked as drawn, so the flag is forced for this one
        // call and put back afterwards.
        mirror->drawn = true;
        DrawMesh(*mirror, depth);
        // The queued surface must be drawn while colour writes are off and the nearer projection
        // is set, so the flush precedes both being restored.
        shaders::FlushBatches(context.demo_time);
        mirror->drawn = drawn;
        gfx::display::SetRenderState(gfx::RS_COLORWRITEENABLE, 0xF);
        gfx::display::SetRenderState(gfx::RS_ZBIAS, 0);
        device->SetTransform(gfx::TS_PROJECTION, &view.projection);
    }
}

void SetUpLights(Scene& scene, float time) {
    gfx::Device* device = gfx::display::GetDevice();
    if (scene.vertex_colors) {
        // Colours stored in the vertices replace lighting altogether, so no light is updated or
        // sent to the device here.
        gfx::display::SetRenderState(gfx::RS_COLORVERTEX, 1);
        gfx::display::SetRenderState(gfx::RS_LIGHTING, 0);
    } else {
        const int count = std::min<int>(kDeviceLights, static_cast<int>(scene.lights().size()));
        for (int i = 0; i < count; ++i) {
            SceneLight& light = scene.lights()[static_cast<size_t>(i)];
            // Brings the light to the current time before it is sent. ShadowSequence reads the
            // same light.light afterwards, so it has to run after this function.
            LightUpdate(light, time);
            device->SetLight(static_cast<uint32_t>(i), &light.light);
            device->LightEnable(static_cast<uint32_t>(i), true);
        }
        // Slots may still be enabled from an earlier scene or reflection. With three lights, slots
        // 3 to 7 are switched off.
        for (int i = count; i < kDeviceLights; ++i)
            device->LightEnable(static_cast<uint32_t>(i), false);
        gfx::display::SetRenderState(gfx::RS_LIGHTING, count > 0 ? 1 : 0);
        gfx::display::SetRenderState(gfx::RS_COLORVERTEX, 0);
    }
    // No global ambient: the ambient light comes from the lights themselves, which is why
    // ShadowSequence can sum it and draw it once.
    gfx::display::SetRenderState(gfx::RS_AMBIENT, 0);
    gfx::display::SetRenderState(gfx::RS_DIFFUSEMATERIALSOURCE, gfx::MCS_COLOR1);
    gfx::display::SetRenderState(gfx::RS_SPECULARMATERIALSOURCE, gfx::MCS_COLOR1);
    gfx::display::SetRenderState(gfx::RS_AMBIENTMATERIALSOURCE, gfx::MCS_MATERIAL);
    gfx::display::SetRenderState(gfx::RS_CLIPPING, 1);
}

void ShadowSequence(Scene& scene, DrawContext& context) {
    gfx::Device* device = gfx::display::GetDevice();
    // Non-receivers are drawn in one go with the lights SetUpLights enabled, and flushed before
    // those slots are reprogrammed below.
    DrawRoots(scene, context, kPassNonReceivers);
    shaders::FlushBatches(context.demo_time);

    // Receivers in the lights' ambient share alone.
    const int count = std::min<int>(kDeviceLights, static_cast<int>(scene.lights().size()));
    // The ambient of all the lights is added once in a single pass: 0.1 and 0.2 give 0.3. This
    // pass also lays down the receivers' depth for the volumes to test against.
    gfx::ColorValue ambient{0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; ++i) {
        const gfx::ColorValue& a = scene.lights()[static_cast<size_t>(i)].light.ambient;
        ambient =
            gfx::ColorValue{ambient.r + a.r, ambient.g + a.g, ambient.b + a.b, ambient.a + a.a};
    }
    for (int i = 0; i < kDeviceLights; ++i) device->LightEnable(static_cast<uint32_t>(i), false);
    gfx::Light ambient_only{};
    ambient_only.type = gfx::LIGHT_DIRECTIONAL;
    ambient_only.ambient = ambient;
    // Diffuse and specular are zero, so the direction does not affect the result; it just has to
    // be a non-zero vector.
    ambient_only.direction = gfx::Vector3{1.0f, 0.0f, 0.0f};
    ambient_only.attenuation0 = 1.0f;
    device->SetLight(0, &ambient_only);
    device->LightEnable(0, true);
    DrawRoots(scene, context, kPassShadowReceivers);
    shaders::FlushBatches(context.demo_time);

    for (int i = 0; i < count; ++i) {
        SceneLight& light = scene.lights()[static_cast<size_t>(i)];
        gfx::Light lit = light.light;
        // Ambient has already been drawn in the base pass and would otherwise be added a second
        // time. Working on a copy leaves the scene's light intact.
        lit.ambient = gfx::ColorValue{0.0f, 0.0f, 0.0f, 0.0f};
        device->SetLight(0, &lit);
        // Each light starts with an empty stencil but keeps the depth of the passes before it.
        device->Clear(0, nullptr, gfx::CLEAR_STENCIL, 0, 1.0f, 0);
        gfx::display::SetRenderState(gfx::RS_STENCILENABLE, 1);
        gfx::display::SetRenderState(gfx::RS_LIGHTING, 0);
        // The volumes mark the stencil buffer and must not show in the picture.
        gfx::display::SetRenderState(gfx::RS_COLORWRITEENABLE, 0);
        // DrawMesh takes the light to extrude from here; without one it draws no volumes.
        context.light = &light;
        DrawRoots(scene, context, kPassShadowVolumes);
        shaders::FlushBatches(context.demo_time);
        gfx::display::SetRenderState(gfx::RS_COLORWRITEENABLE, 0xF);
        // The lit pass reads the shadow marks without altering them. Pixels where the stencil is
        // still 0 lie outside this light's volumes and receive its light.
        gfx::display::SetRenderState(gfx::RS_STENCILPASS, gfx::STENCILOP_KEEP);
        gfx::display::SetRenderState(gfx::RS_STENCILFAIL, gfx::STENCILOP_KEEP);
        gfx::display::SetRenderState(gfx::RS_STENCILZFAIL, gfx::STENCILOP_KEEP);
        gfx::display::SetRenderState(gfx::RS_STENCILFUNC, gfx::CMP_EQUAL);
        gfx::display::SetRenderState(gfx::RS_STENCILREF, 0);
        gfx::display::SetRenderState(gfx::RS_LIGHTING, 1);
        // Each light's contribution is added on top of the ambient picture. The flush comes before
        // the mode is switched off, so the queued receivers are drawn while it and the stencil
        // test still hold.
        shaders::SetForcedAdditive(true);
        DrawRoots(scene, context, kPassShadowReceivers);
        shaders::FlushBatches(context.demo_time);
        shaders::SetForcedAdditive(false);
        gfx::display::SetRenderState(gfx::RS_STENCILENABLE, 0);
    }
    // Later passes over the same context must not see the last light of the loop.
    context.light = nullptr;
}

// From the default states on: what a frame and a reflection share.
void FrameSequence(Scene& scene, DrawContext& context) {
    gfx::Device* device = gfx::display::GetDevice();
    gfx::display::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_ALWAYS);
    device->SetTexture(0, nullptr);
    gfx::display::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
    gfx::display::SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
    gfx::display::SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
    gfx::display::SetTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
    gfx::display::SetTextureStageState(0, gfx::TSS_ADDRESSU, gfx::TADDRESS_WRAP);
    gfx::display::SetTextureStageState(0, gfx::TSS_ADDRESSV, gfx::TADDRESS_WRAP);
    gfx::display::SetTextureStageState(0, gfx::TSS_MAGFILTER, gfx::TEXF_LINEAR);
    gfx::display::SetTextureStageState(0, gfx::TSS_MINFILTER, gfx::TEXF_LINEAR);
    gfx::display::SetTextureStageState(0, gfx::TSS_MIPFILTER, gfx::TEXF_POINT);
    // The state takes the float's bit pattern as an integer: -1.0 is 0xBF800000. A bias of -1
    // picks a mip level one step more detailed.
    gfx::display::SetTextureStageState(0, gfx::TSS_MIPMAPLODBIAS, gfx::FloatBits(-1.0f));
    device->SetVertexShader(shaders::kDrawVertexFvf);
    shaders::FlushBatches(context.demo_time);

    // Mirrors go first, so the scene that follows is tested against the depth of their surfaces.
    // Each reflection runs this whole function again, which is why material and lights are set
    // after this point.
    if (context.mirror_depth > 0) DrawMirrors(scene, context);

    // With a white material and no emission, the lights' ambient passes through unchanged, and so
    // do diffuse and specular while vertex colours are off.
    const gfx::Material material{{1.0f, 1.0f, 1.0f, 1.0f},
                                 {1.0f, 1.0f, 1.0f, 1.0f},
                                 {1.0f, 1.0f, 1.0f, 1.0f},
                                 {0.0f, 0.0f, 0.0f, 0.0f},
                                 0.0f};
    device->SetMaterial(&material);
    gfx::display::SetRenderState(gfx::RS_LIGHTING, 0);
    // The trauma tunnel is drawn here, before the lights: it lights itself per pixel.
    for (const auto& trauma : scene.objects(SpecialKind::kTrauma)) trauma->Draw(context);
    SetUpLights(scene, context.time);

    if (scene.fog) {
        gfx::display::SetRenderState(gfx::RS_FOGENABLE, 1);
        // Render states are 32-bit integers, so the float distances are passed as their bits.
        gfx::display::SetRenderState(gfx::RS_FOGSTART, gfx::FloatBits(scene.fog_start));
        gfx::display::SetRenderState(gfx::RS_FOGEND, gfx::FloatBits(scene.fog_end));
        gfx::display::SetRenderState(gfx::RS_FOGCOLOR, scene.fog_color);
        gfx::display::SetRenderState(gfx::RS_FOGTABLEMODE, gfx::FOG_LINEAR);
    }

    // With shadows the mesh tree is walked twice, plus twice per light, so three lights make eight
    // walks. Without them one walk with both bits submits every visible batch once.
    if (scene.shadows)
        ShadowSequence(scene, context);
    else
        DrawRoots(scene, context, kPassShadowReceivers | kPassNonReceivers);
    shaders::FlushBatches(context.demo_time);
    // The metaball meshes feed one field drawn as a single surface with the first one's shader.
    ClearBalls();
    // The field was emptied just above because this runs again for each reflection. Only the
    // translation of each mesh is used; its rotation and shape do not matter.
    for (SceneMesh* ball : scene.metaballs()) {
        const gfx::Matrix world = MeshWorldMatrix(*ball, context.time);
        AddBall(Float3{world.m[3][0], world.m[3][1], world.m[3][2]});
    }
    if (!scene.metaballs().empty() && !scene.metaballs()[0]->render_data.batches.empty())
        SetMetaballShader(scene.metaballs()[0]->render_data.batches[0].shader);
    DrawMetaballs(context);
    shaders::FlushBatches(context.demo_time);
    // The list fixes the order of the kinds. Flushing after each object keeps its batches from
    // mixing with those of the next.
    for (SpecialKind kind : {SpecialKind::kSpherical, SpecialKind::kDistortBall,
                             SpecialKind::kSpikeTube, SpecialKind::kBeatBall})
        for (const auto& object : scene.objects(kind)) {
            object->Draw(context);
            shaders::FlushBatches(context.demo_time);
        }
    // Particles and beams are drawn without lighting or fog, so these states are reset before
    // them.
    gfx::display::SetRenderState(gfx::RS_SPECULARENABLE, 0);
    gfx::display::SetRenderState(gfx::RS_LOCALVIEWER, 0);
    gfx::display::SetRenderState(gfx::RS_LIGHTING, 0);
    gfx::display::SetRenderState(gfx::RS_FOGENABLE, 0);
    shaders::FlushBatches(context.demo_time);
    for (const auto& system : scene.objects(SpecialKind::kParticle)) system->Draw(context);
    // Beams glow over everything the frame drew. Not in reflections: the off-screen picture
    // would be clipped by the mirror's planes and laid over the whole screen.
    shaders::FlushBatches(context.demo_time);
    if (!context.mirror && context.beam_shader >= 0) DrawRoots(scene, context, kPassLightBeams);
}

}  // namespace

// Without a view this sets up the scene's camera, clears the buffers and restores the viewport at
// the end. With one it draws straight into the caller's setup, so the caller must have prepared
// the transforms and cleared what needs clearing.
void DrawScene(Scene& scene, SceneView* view, bool clear_color, float now) {
    gfx::Device* device = gfx::display::GetDevice();
    if (!device || scene.cameras().empty()) return;
    DrawContext context;
    context.view = view;
    context.clear_color = clear_color;
    // `time` drives the animation, while `demo_time` is the unscaled clock used by the shaders and
    // the camera shake.
    context.time = scene.AnimationTimeAt(now);
    context.demo_time = now;
    context.beam_shader = scene.beam_shader();
    context.beam_flare_shader = scene.beam_flare_shader();
    SceneView own;
    gfx::Viewport screen{};
    if (!view) {
        // Saved before SetupCamera replaces it with the scene's own viewport.
        device->GetViewport(&screen);
        // Comes before the clear because Direct3D limits Clear to the current viewport, so areas
        // outside the scene's rectangle keep their contents.
        SetupCamera(scene, own, context.time, now);
        context.view = &own;
        gfx::display::SetRenderState(gfx::RS_ALPHABLENDENABLE, 0);
        uint32_t flags = gfx::CLEAR_ZBUFFER;
        // Direct3D rejects a stencil clear when the buffer has no stencil bits, and the depth and
        // colour clears in the same call would be lost with it.
        if (DeviceHasStencil(*device)) flags |= gfx::CLEAR_STENCIL;
        if (clear_color) flags |= gfx::CLEAR_TARGET;
        device->Clear(0, nullptr, flags, 0xFF000000u, 1.0f, 0);
    }
    FrameSequence(scene, context);
    // The layers drawn after the scene expect the whole screen again.
    if (!view) device->SetViewport(&screen);
}

}  // namespace qvn
