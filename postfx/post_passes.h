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
// Target shape: a 640 x 480 frame goes through 512 x 512 targets, drawn onto the screen with
// the corners its frames have always had; any other frame goes through targets of its own size
// (one texel per pixel), which the copies map texel for pixel, with a pyramid as deep as the
// frame and a blur that covers the same share of the picture as at 640 x 480. The shape is
// the newest filter's: AcquireBlurPyramid sets it, and every pass follows it.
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
// The finest distortion grid: 16-bit indices reach 65 535 vertices.
inline constexpr int kMaxGridSide = 255;
inline constexpr uint32_t kFilterTargetSize = 512;
// 512, 256, ... 1: the index of the lowest set bit of 512, plus one.
inline constexpr int kPyramidLevels = 10;
// Down to 1 x 1 from 8192, the largest frame qvnplay renders.
inline constexpr int kMaxPyramidLevels = 14;

// ---- Target shape ---------------------------------------------------------------------------

struct TargetShape {
    uint32_t width = kFilterTargetSize, height = kFilterTargetSize;
    bool frame_sized = false;  // one texel per pixel of the frame; false: the 512 x 512 targets
    int pyramid_levels = kPyramidLevels;  // level k is (width >> k) x (height >> k), at least 1
    // Levels a blur moves up so that a texel of its level covers the share of the picture it
    // covers in 512 x 512 targets: log2 of the ratio of the two targets' sides (their geometric
    // mean, so a wide frame blurs by the same area).
    float blur_offset = 0.0f;
    int grid_side = kGridSide;  // vertices a side of the lens and wobble grids
    bool operator==(const TargetShape&) const = default;
};
// The shape of the filter's targets for a frame of that size.
TargetShape FilterTargetShapeFor(uint32_t frame_width, uint32_t frame_height);
// The shape the passes draw with now: the newest AcquireBlurPyramid's, 512 x 512 before any.
const TargetShape& CurrentTargetShape();
// The size of pyramid level `level` of `shape`.
uint32_t PyramidLevelWidth(const TargetShape& shape, int level);
uint32_t PyramidLevelHeight(const TargetShape& shape, int level);

// ---- Blur pyramid ---------------------------------------------------------------------------

// 0 on success; -1 when a level cannot be made (nothing is then held for this caller). A shape
// other than the pyramid's remakes it for every user in that shape (the newest filter is the
// one that draws); when that fails the old pyramid stays as it was.
int AcquireBlurPyramid(const TargetShape& shape = TargetShape{});
void ReleaseBlurPyramid();
int BlurPyramidUsers();
ResourceId BlurPyramidLevel(int level);  // kNoResource without a pyramid
// Draws `source` into level 0 and each level into the next, setting the device's render target
// directly: the caller's next pop restores its own.
void BuildBlurPyramid(ResourceId source);

// Which two pyramid levels the blurred copy mixes for blur level h (0..levels - 1) and the alpha
// byte of the texture factor: level m + 1 weighs factor / 255, level m the rest.
struct BlurMix {
    int level;        // m, 0..levels - 2
    uint32_t factor;  // 0..255
};
BlurMix BlurMixFor(float h, int levels = kPyramidLevels);
// The blur level h (0..9, the 512 x 512 pyramid's) as a level of `shape`'s pyramid: the same
// for 512 x 512 targets; for frame-sized ones moved up by the shape's offset from level 1 on,
// and by a share of it below, so that a blur of strength 0 stays as sharp as the frame.
float BlurLevelFor(const TargetShape& shape, float h);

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

// Lens and wobble bend a grid of the current shape's grid_side vertices a side, so that their
// curves stay smooth on a large frame; underwater keeps 64, since its ripples are that grid's
// own sampling of a fast wave and a finer grid would show another picture.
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
// The plain, blurred and crossfaded copies and the component shift map the source texel for
// pixel when the current shape is frame-sized.
void DrawCrossfade(ResourceId layers, float grade);
// A full-screen quad of one colour (0xAARRGGBB) blended by its alpha.
void DrawColourOverlay(uint32_t colour);

}  // namespace qvn::postfx
