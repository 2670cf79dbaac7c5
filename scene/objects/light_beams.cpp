// Sections: the flare sprite; the camera of a target; one beam.
#include "scene/objects/light_beams.h"

#include <algorithm>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "postfx/post_passes.h"
#include "scene/draw_context.h"
#include "scene/scene.h"
#include "shaders/batch_queue.h"
#include "shaders/render_batch.h"
#include "shaders/shader_manager.h"

namespace qvn {

namespace {

constexpr uint32_t kFlareFvf = gfx::FVF_XYZ | gfx::FVF_DIFFUSE | (1u << gfx::FVF_TEXCOUNT_SHIFT);
constexpr uint32_t kScreenFvf =
    gfx::FVF_XYZRHW | gfx::FVF_DIFFUSE | (1u << gfx::FVF_TEXCOUNT_SHIFT);
constexpr uint16_t kQuadIndices[6] = {0, 2, 1, 0, 3, 2};

}  // namespace

// ---- The flare sprite --------------------------------------------------------------------------

std::array<BeamFlareVertex, 4> BeamFlareQuad(const Float3& c, float w, const Float3& r,
                                             const Float3& u) {
    const auto corner = [&](float sr, float su, uint32_t diffuse, float tu, float tv) {
        return BeamFlareVertex{c.x + w * (sr * r.x + su * u.x),
                               c.y + w * (sr * r.y + su * u.y),
                               c.z + w * (sr * r.z + su * u.z),
                               diffuse,
                               tu,
                               tv};
    };
    return {
        corner(-1.0f, -1.0f, 0xFFFFFFFFu, 0.0f, 0.0f), corner(1.0f, -1.0f, 0x00FFFFFFu, 1.0f, 0.0f),
        corner(1.0f, 1.0f, 0xFFFFFFFFu, 1.0f, 1.0f), corner(-1.0f, 1.0f, 0x00FFFFFFu, 0.0f, 1.0f)};
}

namespace {

// ---- The camera of a target --------------------------------------------------------------------

// The view's transforms again: a render-target change resets the viewport, and the passes in
// between may have set the world transform.
void SetCamera(gfx::Device& device, const SceneView& view, const gfx::Viewport& viewport) {
    device.SetViewport(&viewport);
    const gfx::Matrix identity = gfx::Matrix::Identity();
    device.SetTransform(gfx::TS_WORLD, &identity);
    device.SetTransform(gfx::TS_VIEW, &view.view);
    device.SetTransform(gfx::TS_PROJECTION, &view.projection);
}

// ---- One beam ----------------------------------------------------------------------------------

void DrawFlare(gfx::Device& device, shaders::ShaderManager& manager, const shaders::Shader& flare,
               const std::array<BeamFlareVertex, 4>& quad, float time) {
    for (int pass = 0; pass < static_cast<int>(flare.passes.size()); ++pass) {
        manager.ApplyPass(flare, pass, time);
        const gfx::Matrix identity = gfx::Matrix::Identity();
        device.SetTransform(gfx::TS_WORLD, &identity);
        device.SetVertexShader(kFlareFvf);
        device.DrawIndexedPrimitiveUP(gfx::PT_TRIANGLELIST, 0, 4, 2, kQuadIndices, gfx::FMT_INDEX16,
                                      quad.data(), sizeof(BeamFlareVertex));
        shaders::AddPolygons(2);
    }
}

// The batch's own geometry in BEAMOPAQUE's passes with the batch shader's texture. Drawn here
// rather than queued: the queue applies a shader as its record stands, with no room for another
// texture.
void DrawOpaqueMesh(gfx::Device& device, shaders::ShaderManager& manager,
                    const shaders::Shader& opaque, const shaders::Shader& shader,
                    const SceneMesh& mesh, const shaders::RenderBatch& batch, float time) {
    if (!batch.vertices || !batch.indices || batch.vertex_count == 0 || batch.triangle_count == 0)
        return;
    const int texture = shader.passes.empty() ? -1 : shader.passes.front().texture;
    for (int pass = 0; pass < static_cast<int>(opaque.passes.size()); ++pass) {
        manager.ApplyPassWithTexture(opaque, pass, time, texture);
        device.SetTransform(gfx::TS_WORLD, &mesh.world);
        device.SetVertexShader(shaders::kDrawVertexFvf);
        device.DrawIndexedPrimitiveUP(gfx::PT_TRIANGLELIST, 0, batch.vertex_count,
                                      batch.triangle_count, batch.indices, gfx::FMT_INDEX16,
                                      batch.vertices, sizeof(shaders::DrawVertex));
        shaders::AddPolygons(batch.triangle_count);
    }
}

// The blurred picture over the whole screen. Depth neither tested nor written, both windings
// drawn: an overlay, and one that must not hide the next beam's flare.
void DrawBlurredPicture(gfx::Device& device, gfx::ResourceId picture) {
    device.SetTexture(0, gfx::resources::GetBaseTexture(picture));
    gfx::display::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_ALWAYS);
    gfx::display::SetRenderState(gfx::RS_ZWRITEENABLE, 0);
    gfx::display::SetRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
    gfx::display::SetTextureStageState(0, gfx::TSS_ADDRESSU, gfx::TADDRESS_CLAMP);
    gfx::display::SetTextureStageState(0, gfx::TSS_ADDRESSV, gfx::TADDRESS_CLAMP);
    const float w = gfx::GetScreenWidth(), h = gfx::GetScreenHeight();
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    const postfx::ScreenVertex quad[4] = {{-0.5f, -0.5f, 0.0f, 1.0f, kWhite, 0.0f, 0.0f},
                                          {w - 0.5f, -0.5f, 0.0f, 1.0f, kWhite, 1.0f, 0.0f},
                                          {w - 0.5f, h - 0.5f, 0.0f, 1.0f, kWhite, 1.0f, 1.0f},
                                          {-0.5f, h - 0.5f, 0.0f, 1.0f, kWhite, 0.0f, 1.0f}};
    device.SetVertexShader(kScreenFvf);
    device.DrawIndexedPrimitiveUP(gfx::PT_TRIANGLELIST, 0, 4, 2, kQuadIndices, gfx::FMT_INDEX16,
                                  quad, sizeof(postfx::ScreenVertex));
    shaders::AddPolygons(2);
    gfx::display::SetTextureStageState(0, gfx::TSS_ADDRESSU, gfx::TADDRESS_WRAP);
    gfx::display::SetTextureStageState(0, gfx::TSS_ADDRESSV, gfx::TADDRESS_WRAP);
    gfx::display::SetRenderState(gfx::RS_ZWRITEENABLE, 1);
    gfx::display::SetRenderState(gfx::RS_ZFUNC, gfx::CMP_LESSEQUAL);
}

}  // namespace

void DrawLightBeam(const SceneMesh& mesh, const shaders::RenderBatch& batch,
                   const shaders::Shader& shader, const DrawContext& context) {
    gfx::Device* device = gfx::display::GetDevice();
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    if (!device || !manager || !context.view || context.beam_shader < 0) return;
    const shaders::Shader* opaque = manager->GetShader(context.beam_shader);
    if (!opaque) return;
    const SceneView& view = *context.view;
    const float time = context.demo_time;
    shaders::FlushBatches(time);

    const gfx::ResourceId picture = gfx::resources::GetScratchRenderTexture(0);
    const gfx::ResourceId spare = gfx::resources::GetScratchRenderTexture(1);
    const gfx::ResourceId depth = gfx::resources::GetScratchDepthSurface(0);
    if (picture < 0 || spare < 0) return;
    gfx::Viewport frame_viewport{};
    device->GetViewport(&frame_viewport);
    if (gfx::resources::PushRenderTarget(picture, depth) != 0) return;
    // Cleared whole, before the view's viewport narrows what a clear touches.
    device->Clear(0, nullptr, gfx::CLEAR_TARGET | (depth >= 0 ? gfx::CLEAR_ZBUFFER : 0u), 0, 1.0f,
                  0);
    SetCamera(*device, view, SceneViewport(view));

    const std::array<BeamFlareVertex, 4> flare_quad =
        BeamFlareQuad(mesh.world_position, mesh.render_data.radius, view.right, view.up);
    const shaders::Shader* flare =
        context.beam_flare_shader >= 0 ? manager->GetShader(context.beam_flare_shader) : nullptr;
    if (flare) DrawFlare(*device, *manager, *flare, flare_quad, time);
    DrawOpaqueMesh(*device, *manager, *opaque, shader, mesh, batch, time);
    shaders::FlushBatches(time);
    device->SetTexture(0, nullptr);  // the target is about to be read
    gfx::resources::PopRenderTarget();

    // Ping-pong through the spare target and the picture's own, which is copied out first.
    const gfx::ResourceId blurred = postfx::DrawRadialBlur(picture, spare, picture, kBeamBlurAmount,
                                                           kBeamBlurPasses, kBeamBlurColour, false);
    SetCamera(*device, view, frame_viewport);
    if (flare) {
        DrawFlare(*device, *manager, *flare, flare_quad, time);
        if (blurred >= 0) DrawBlurredPicture(*device, blurred);
    }
    // Stage 0 may still hold a scratch target, which the next beam draws into.
    device->SetTexture(0, nullptr);
    SetCamera(*device, view, frame_viewport);
}

}  // namespace qvn
