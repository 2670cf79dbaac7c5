// Post-processing passes: the full-screen drawing steps of the filter effect, and the radial
// blur that light beams reuse.
//
// Each pass reads a render texture (usually the filter target, into which layers 0 to 7 were
// drawn) and draws into whatever render target is current, with the device's cached setters;
// W and H are the current screen size (gfx::GetScreenWidth/Height). No pass reads and writes
// one texture in one draw: the pyramid, the radial blur and the motion blur work from one
// target into another.
//
// What it does not do: decide which pass runs or with what amount (the filter effect does),
// or keep the render-target stack balanced across passes: a pass that pushes pops what it
// pushed; the pops that belong to the filter (its own target) are the filter's.
//
// Ownership: the blur pyramid is shared by every filter: AcquireBlurPyramid makes it on first
// use and counts users, ReleaseBlurPyramid frees it with its last user. Vertex arrays are the
// module's own scratch storage, reused every frame.
#pragma once

#include <cstdint>

#include "gfx/resource_manager.h"

namespace qvn::postfx {

using gfx::ResourceId;

// Pre-transformed vertex with one coordinate set (28 bytes).
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
// Untransformed vertex of the distortion grid (36 bytes), drawn with the grid camera.
struct GridVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};
// Pre-transformed vertex with two coordinate sets (36 bytes), for the radial blur.
struct TwoCoordinateVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u0, v0, u1, v1;
};
static_assert(sizeof(ScreenVertex) == 28);
static_assert(sizeof(GridVertex) == 36);
static_assert(sizeof(TwoCoordinateVertex) == 36);

inline constexpr int kGridSide = 64;
inline constexpr uint32_t kFilterTargetSize = 512;
// 512, 256, ... 1: the index of the lowest set bit of 512, plus one.
inline constexpr int kPyramidLevels = 10;

// ---- Blur pyramid ---------------------------------------------------------------------------

// 0 on success; -1 when a level cannot be made (nothing is then held for this caller).
int AcquireBlurPyramid();
void ReleaseBlurPyramid();
int BlurPyramidUsers();
ResourceId BlurPyramidLevel(int level);  // kNoResource without a pyramid
// Draws `source` into level 0 and each level into the next, setting the device's render target
// directly: the caller's next pop restores its own.
void BuildBlurPyramid(ResourceId source);

// Which two pyramid levels the blurred copy mixes for blur level h (0..9) and the alpha byte of
// the texture factor: level m + 1 weighs factor / 255, level m the rest.
struct BlurMix {
    int level;        // m, 0..8
    uint32_t factor;  // 0..255
};
BlurMix BlurMixFor(float h);

// ---- Passes ---------------------------------------------------------------------------------

// The picture of `source` over the whole screen: blurred (pyramid already built) or plain.
void DrawBlurredCopy(ResourceId source, float h);
void DrawPlainCopy(ResourceId source);
// One strip per pixel row of the screen, each shifted sideways by amount x sin(...).
void DrawNoise(ResourceId source, float amount);

// The colour-channel shift: red parameters move the blue channel, blue parameters the red one.
struct ChannelShift {
    float amplitude = 0.0f, frequency = 0.0f, offset = 0.0f;
};
void DrawComponentShift(ResourceId source, float time, float fade, const ChannelShift channels[3]);

void DrawLens(ResourceId source, float amount);
void DrawWobble(ResourceId source, float time);
void DrawUnderwater(ResourceId source, float phase, float amplitude);

// Radial blur of `source` through the ping-pong targets `a` and `b`; with `composite` the
// result is drawn over the current target. `b` may be the source (it is copied into `a` first);
// `a` may not. Returns the target holding the result (kNoResource when a target is missing or
// cannot be drawn into; then nothing was drawn).
ResourceId DrawRadialBlur(ResourceId source, ResourceId a, ResourceId b, float amount, int passes,
                          uint32_t colour, bool composite);

// Motion blur at the end of a layer range: the picture of the current target is blended into
// the accumulation with weight w and replaced by it. `frame` alternates the accumulations and
// grows by one per run; `first_frame` clears the accumulation with `clear_colour` first.
struct MotionBlurTargets {
    ResourceId a = gfx::kNoResource, b = gfx::kNoResource, depth = gfx::kNoResource;
    uint32_t frame = 0;
};
void DrawMotionBlur(MotionBlurTargets& targets, float weight, bool first_frame,
                    uint32_t clear_colour);

// `layers` (a target the size of the filter target) over the current target at alpha grade.
void DrawCrossfade(ResourceId layers, float grade);
// A full-screen quad of one colour (0xAARRGGBB) blended by its alpha.
void DrawColourOverlay(uint32_t colour);

}  // namespace qvn::postfx
