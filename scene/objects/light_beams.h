// Light beams: a mesh whose material shader projects beams glows. Each such batch is drawn
// off-screen into a small scratch target together with a flare sprite around the mesh, that
// picture is blurred radially (rays streaming from the middle of the screen), and the result is
// laid over the frame, with the flare once more, in the blending of the "BEAMFLARE" shader.
//
// The scene renderer calls DrawLightBeam for every beam-casting batch in the beam pass, the last
// drawing of a frame. The off-screen mesh is drawn with the "BEAMOPAQUE" shader, which the scene
// holds with the flare's (Scene::beam_shader, beam_flare_shader), wearing the texture of the
// batch's own shader for that draw only: the shared record is never written, so its textures' use
// counts stay its own.
//
// What it does not do: decide which batches cast beams (the renderer does, by the shader's
// flag), own any target (the scratch targets are the resource manager's and are free to reuse
// after each beam), or draw anything without "BEAMFLARE" except the off-screen picture.
//
// Every beam leaves the render-target stack as it found it and restores the frame's viewport and
// camera transforms; it unbinds stage 0, which held a scratch target. Drawing thread only.
#pragma once

#include <array>
#include <cstdint>

#include "scene/scene_math.h"

namespace qvn {

class SceneMesh;
struct DrawContext;
namespace shaders {
struct RenderBatch;
struct Shader;
}  // namespace shaders

inline constexpr char kBeamFlareShader[] = "BEAMFLARE";
inline constexpr char kBeamOpaqueShader[] = "BEAMOPAQUE";

// The radial blur of the off-screen picture.
inline constexpr float kBeamBlurAmount = 0.01f;
inline constexpr int kBeamBlurPasses = 12;
inline constexpr uint32_t kBeamBlurColour = 0xFF858585u;

// Position, diffuse colour and one coordinate set (24 bytes).
struct BeamFlareVertex {
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(BeamFlareVertex) == 24);

// The flare sprite of a mesh at `centre` with radius `radius`, facing a camera whose right and
// up unit vectors are given: corners lower left, lower right, upper right, upper left, white
// with alpha alternating 255 and 0, drawn as triangles (0, 2, 1) and (0, 3, 2).
std::array<BeamFlareVertex, 4> BeamFlareQuad(const Float3& centre, float radius,
                                             const Float3& right, const Float3& up);

// The beam of one batch of `mesh`, whose world matrix and position of this frame are set;
// `shader` is the batch's own. The two beam shaders are the context's (the scene holds them):
// without BEAMOPAQUE nothing is drawn, without BEAMFLARE nothing on the screen. Flushes the
// batch queue first.
void DrawLightBeam(const SceneMesh& mesh, const shaders::RenderBatch& batch,
                   const shaders::Shader& shader, const DrawContext& context);

}  // namespace qvn
