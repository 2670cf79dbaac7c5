// Sections: shared drawing helpers; the blur pyramid; copies and noise; the component shift;
// the distortion grid (lens, wobble, underwater); the radial blur; motion blur, crossfade and
// the colour overlay.
#include "postfx/post_passes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/diagnostics.h"
#include "gfx/device.h"
#include "gfx/display_device.h"

namespace qvn::postfx {

using namespace gfx;

namespace {

// ---- Shared drawing helpers -----------------------------------------------------------------

constexpr uint32_t kScreenFvf = FVF_XYZRHW | FVF_DIFFUSE | (1u << FVF_TEXCOUNT_SHIFT);
constexpr uint32_t kGridFvf = FVF_XYZ | FVF_NORMAL | FVF_DIFFUSE | (1u << FVF_TEXCOUNT_SHIFT);
constexpr uint32_t kTwoCoordinateFvf = FVF_XYZRHW | FVF_DIFFUSE | (2u << FVF_TEXCOUNT_SHIFT);
// Corners are numbered clockwise from the top left, as Quad lays them out, so the two triangles
// 0-2-1 and 0-3-2 share the diagonal from top left to bottom right. A quad with its corners in
// another order needs its own indices.
constexpr uint16_t kQuadIndices[6] = {0, 2, 1, 0, 3, 2};
constexpr uint32_t kWhite = 0xFFFFFFFF;

void SetState(uint32_t state, uint32_t value) {
    display::SetRenderState(state, value);
}
void SetStage(uint32_t stage, uint32_t type, uint32_t value) {
    display::SetTextureStageState(stage, type, value);
}
// A negative id unbinds the stage, which is how the passes let go of a texture once they have
// drawn.
void BindTexture(uint32_t stage, ResourceId id) {
    display::GetDevice()->SetTexture(stage, id >= 0 ? resources::GetBaseTexture(id) : nullptr);
}

// Stage 0 filters and addressing; stage 1 off unless a pass turns it on after this.
void SampleStageZero(uint32_t mip_filter, uint32_t address) {
    SetStage(0, TSS_MAGFILTER, TEXF_LINEAR);
    SetStage(0, TSS_MINFILTER, TEXF_LINEAR);
    SetStage(0, TSS_MIPFILTER, mip_filter);
    SetStage(0, TSS_ADDRESSU, address);
    SetStage(0, TSS_ADDRESSV, address);
    SetStage(0, TSS_TEXCOORDINDEX, 0);
    SetStage(0, TSS_TEXTURETRANSFORMFLAGS, 0);
    // Because stage 1 is switched off here, a two-stage pass must call this before it sets up
    // stage 1; called afterwards, it would drop the second texture from the draw.
    SetStage(1, TSS_COLOROP, TOP_DISABLE);
    SetStage(1, TSS_ALPHAOP, TOP_DISABLE);
}

// Stage 1 filters and addressing, reading coordinate set `texcoord_set`.
void SampleStageOne(uint32_t address, uint32_t texcoord_set) {
    SetStage(1, TSS_MAGFILTER, TEXF_LINEAR);
    SetStage(1, TSS_MINFILTER, TEXF_LINEAR);
    SetStage(1, TSS_MIPFILTER, TEXF_NONE);
    SetStage(1, TSS_ADDRESSU, address);
    SetStage(1, TSS_ADDRESSV, address);
    SetStage(1, TSS_TEXCOORDINDEX, texcoord_set);
    SetStage(1, TSS_TEXTURETRANSFORMFLAGS, 0);
}

// Colour = texture x diffuse, alpha from `alpha_argument`.
void ModulateTexture(uint32_t alpha_argument) {
    // With TA_DIFFUSE and white corners the output alpha is opaque; with TA_TFACTOR it is the top
    // byte of RS_TEXTUREFACTOR, which the blending passes use as their weight.
    SetStage(0, TSS_COLOROP, TOP_MODULATE);
    SetStage(0, TSS_COLORARG1, TA_TEXTURE);
    SetStage(0, TSS_COLORARG2, TA_DIFFUSE);
    SetStage(0, TSS_ALPHAOP, TOP_SELECTARG1);
    SetStage(0, TSS_ALPHAARG1, alpha_argument);
}

// What every full-screen pass needs whatever the frame left behind: no depth test, no fog or
// lighting, both windings drawn (the quads run counter-clockwise on screen).
void FullScreenStates() {
    // The depth test is made to pass rather than switched off, and depth writes are not touched
    // here. Passes that must leave the depth buffer alone set RS_ZWRITEENABLE themselves.
    SetState(RS_ZFUNC, CMP_ALWAYS);
    SetState(RS_FILLMODE, FILL_SOLID);
    SetState(RS_CULLMODE, CULL_NONE);
    SetState(RS_FOGENABLE, 0);
    SetState(RS_LIGHTING, 0);
    // 15 enables all four channels, so a mask left by an earlier draw cannot hide part of the
    // picture.
    SetState(RS_COLORWRITEENABLE, 15);
}

// Corners (0,0), (w,0), (w,h), (0,h), shifted by half a pixel with `offset` so that a texture
// of the target's own size is copied texel for pixel.
std::array<ScreenVertex, 4> Quad(float w, float h, bool offset, uint32_t diffuse) {
    const float o = offset ? -0.5f : 0.0f;
    return {{{o, o, 0, 1, diffuse, 0, 0},
             {w + o, o, 0, 1, diffuse, 1, 0},
             {w + o, h + o, 0, 1, diffuse, 1, 1},
             {o, h + o, 0, 1, diffuse, 0, 1}}};
}

// A full-screen copy's corners: texel for pixel in frame-sized targets; as the 512 x 512
// targets have always been drawn onto a 640 x 480 frame otherwise.
std::array<ScreenVertex, 4> CopyQuad(uint32_t diffuse) {
    return Quad(GetScreenWidth(), GetScreenHeight(), CurrentTargetShape().frame_sized, diffuse);
}

void DrawScreenQuad(const std::array<ScreenVertex, 4>& quad) {
    Device* device = display::GetDevice();
    device->SetVertexShader(kScreenFvf);
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, kQuadIndices, FMT_INDEX16, quad.data(),
                                   sizeof(ScreenVertex));
}

// Draws into level 0 of a render texture without a depth buffer, leaving the render-target
// stack alone; false when the texture cannot take it.
bool TargetLevelZero(ResourceId id) {
    Texture* texture = resources::GetTexture(id);
    if (!texture) return false;
    Surface* level = nullptr;
    if (texture->GetSurfaceLevel(0, &level) != kOk || !level) return false;
    const bool ok = display::GetDevice()->SetRenderTarget(level, nullptr) == kOk;
    // GetSurfaceLevel handed out a reference, which is dropped whether or not the device took the
    // surface. Nothing here puts the earlier target back: a caller that needs it must do so, as
    // DrawRadialBlur does by popping the stack.
    level->Release();
    return ok;
}

uint32_t AlphaByte(float fraction) {
    const float value = fraction * 255.0f;
    // Written as a negated comparison so that a NaN also gives 0. Values are cut, not rounded: 0.5
    // gives 127.5 and so 127, and anything from 1.0 up gives 255, so the result always fits the
    // top byte of a colour.
    if (!(value > 0.0f)) return 0;
    return value >= 255.0f ? 255u : static_cast<uint32_t>(value);
}

// ---- Blur pyramid ---------------------------------------------------------------------------

using PyramidLevels = std::array<ResourceId, kMaxPyramidLevels>;

// One pyramid is shared by all who acquire it, and `users` counts them. While there are none,
// every level is kNoResource and the shape is the default one.
struct Pyramid {
    PyramidLevels levels;
    TargetShape shape;
    int users = 0;
    Pyramid() { levels.fill(kNoResource); }
};
Pyramid& SharedPyramid() {
    static Pyramid pyramid;
    return pyramid;
}

void FreePyramidLevels(PyramidLevels& levels) {
    for (ResourceId& id : levels) {
        if (id >= 0) resources::ReleaseResource(id);
        // Clearing the id makes a second call on the same levels do nothing instead of releasing a
        // texture twice.
        id = kNoResource;
    }
}

// All levels of `shape`, or none.
bool MakePyramidLevels(const TargetShape& shape, PyramidLevels& levels) {
    // Filling first means that a failure part way through frees just the levels already made,
    // since the rest are still kNoResource.
    levels.fill(kNoResource);
    for (int j = 0; j < shape.pyramid_levels; ++j) {
        levels[j] = resources::CreateRenderTexture(PyramidLevelWidth(shape, j),
                                                   PyramidLevelHeight(shape, j), FMT_X8R8G8B8, 1);
        if (levels[j] < 0) {
            FreePyramidLevels(levels);
            return false;
        }
    }
    return true;
}

// Counts the halvings needed to get down to 1: 1920 gives 10, and both 0 and 1 give 0.
int FloorLog2(uint32_t value) {
    int log = 0;
    while (value > 1) {
        value >>= 1;
        ++log;
    }
    return log;
}

}  // namespace

// A 640 x 480 frame, or one with a zero side, keeps the default shape. Otherwise the targets match
// the frame, and the blur and grid settings are scaled so that effects look alike at any size. For
// 1920 x 1080 that means 10 + 1 = 11 levels, the last 1 x 1, if kMaxPyramidLevels allows it, and a
// grid side of 1925 / 10 + 1 = 193 before clamping.
TargetShape FilterTargetShapeFor(uint32_t frame_width, uint32_t frame_height) {
    TargetShape shape;
    if ((frame_width == 640 && frame_height == 480) || frame_width == 0 || frame_height == 0)
        return shape;
    shape.width = frame_width;
    shape.height = frame_height;
    shape.frame_sized = true;
    shape.pyramid_levels =
        std::min(FloorLog2(std::max(frame_width, frame_height)) + 1, kMaxPyramidLevels);
    const double area = static_cast<double>(frame_width) * frame_height;
    constexpr double kReferenceArea = double{kFilterTargetSize} * kFilterTargetSize;
    // Each pyramid level has a quarter of the area of the one before, so half the base-2 logarithm
    // of the area ratio is the number of extra levels that blur the same share of the picture.
    // Against 512 x 512, a 1920 x 1080 frame has about 7.91 times the area, which gives an offset
    // of about 1.49.
    shape.blur_offset = static_cast<float>(0.5 * std::log2(area / kReferenceArea));
    // About ten pixels a cell across, as the 64 grid has over 640 pixels.
    const uint32_t side = (frame_width + 5) / 10 + 1;
    shape.grid_side = static_cast<int>(std::clamp<uint32_t>(side, kGridSide, kMaxGridSide));
    return shape;
}

// The shape belongs to the shared pyramid, so it changes when AcquireBlurPyramid takes a new one
// and falls back to the default after the last release.
const TargetShape& CurrentTargetShape() {
    return SharedPyramid().shape;
}

uint32_t PyramidLevelWidth(const TargetShape& shape, int level) {
    // The short side of a wide frame runs out before the long one: at 1024 x 300, level 9 would be
    // 300 >> 9 = 0 high, so sizes stop at 1.
    return std::max(shape.width >> level, 1u);
}
uint32_t PyramidLevelHeight(const TargetShape& shape, int level) {
    return std::max(shape.height >> level, 1u);
}

// Returns 0 and counts a user, or -1 with nothing changed. Each success needs one
// ReleaseBlurPyramid. A different shape replaces the levels for the users already there too, so
// ids they got from BlurPyramidLevel before that are no longer valid.
int AcquireBlurPyramid(const TargetShape& shape) {
    Pyramid& pyramid = SharedPyramid();
    if (pyramid.users == 0 || !(shape == pyramid.shape)) {
        PyramidLevels levels;
        // The new levels are made before the old ones are freed, so a failure leaves the current
        // pyramid usable. The cost is that both sets exist for a moment.
        if (!MakePyramidLevels(shape, levels)) return -1;
        FreePyramidLevels(pyramid.levels);
        pyramid.levels = levels;
        pyramid.shape = shape;
    }
    ++pyramid.users;
    return 0;
}

void ReleaseBlurPyramid() {
    Pyramid& pyramid = SharedPyramid();
    // A release without a matching acquire is ignored, which keeps the count from going below
    // zero.
    if (pyramid.users == 0) return;
    if (--pyramid.users == 0) {
        FreePyramidLevels(pyramid.levels);
        pyramid.shape = TargetShape{};
    }
}

int BlurPyramidUsers() {
    return SharedPyramid().users;
}

ResourceId BlurPyramidLevel(int level) {
    // Level numbers past the end are expected: DrawBlurredCopy asks for `level + 1` and takes
    // kNoResource as its sign to draw an unblurred copy.
    if (level < 0 || level >= SharedPyramid().shape.pyramid_levels) return kNoResource;
    return SharedPyramid().levels[level];
}

// Each level is drawn from the one before it, the first from `source`. With a half-sized target
// and the half-pixel shift, each pixel centre falls on the corner shared by four source texels, so
// linear filtering averages a 2 x 2 block. The render target is not restored: the device is left
// on the last level it was given.
void BuildBlurPyramid(ResourceId source) {
    const Pyramid& pyramid = SharedPyramid();
    if (pyramid.users == 0 || source < 0) return;
    FullScreenStates();
    SetState(RS_ALPHABLENDENABLE, 0);
    SampleStageZero(TEXF_POINT, TADDRESS_CLAMP);
    ModulateTexture(TA_DIFFUSE);
    ResourceId from = source;
    for (int k = 0; k < pyramid.shape.pyramid_levels; ++k) {
        // The target moves on to level k before level k - 1 is bound for reading, so a texture is
        // not sampled while it is still being drawn into.
        if (!TargetLevelZero(pyramid.levels[k])) return;
        BindTexture(0, from);
        DrawScreenQuad(Quad(static_cast<float>(PyramidLevelWidth(pyramid.shape, k)),
                            static_cast<float>(PyramidLevelHeight(pyramid.shape, k)), true,
                            kWhite));
        from = pyramid.levels[k];
    }
}

float BlurLevelFor(const TargetShape& shape, float h) {
    // Zero, negative and NaN strengths pass through unchanged; BlurMixFor turns the bad ones into
    // 0.
    if (!shape.frame_sized || !(h > 0.0f)) return h;
    // The offset is phased in over the first unit of h, so a blur fading in starts from the sharp
    // picture instead of jumping. With an offset of 1.49, h = 0.5 becomes about 1.25 and h = 3
    // becomes 4.49.
    return h + shape.blur_offset * std::min(h, 1.0f);
}

BlurMix BlurMixFor(float h, int levels) {
    // Level m + 1 mixed over level m. Below h = 1 the level would be -1; it stays at 0, so the
    // picture runs from level 0 towards level 1 there as it does again from h = 1.
    if (!(h >= 0.0f)) h = 0.0f;  // a negative strength, or not a number
    const float above_first = h - 1.0f;
    const auto top = static_cast<float>(levels - 1);
    int m = 0;
    // The upper limit is tested before the cast because converting a huge or infinite float to int
    // is undefined.
    if (above_first >= top)
        m = levels - 1;
    else if (above_first > 0.0f)
        m = static_cast<int>(above_first);
    // Keeps `level + 1` inside the pyramid, as DrawBlurredCopy fetches both levels. A pyramid of a
    // single level cannot do that, and the copy is then drawn unblurred.
    if (m + 1 >= levels) return {std::max(levels - 2, 0), 0};
    // The low byte of the weight, so that just below a whole level the mix is all level m + 1.
    const float weight = std::floor((above_first - static_cast<float>(m)) * 255.0f);
    if (!std::isfinite(weight)) return {m, 0};
    // With ten levels, h = 2.5 gives above_first = 1.5, m = 1 and floor(0.5 x 255) = 127: level 2
    // at 127/255 over level 1. Below h = 1 the weight is negative and the mask wraps it round: h =
    // 0.5 gives floor(-127.5) = -128, whose low byte is 128, so the mix still rises towards level
    // 1.
    return {m, static_cast<uint32_t>(static_cast<int32_t>(weight)) & 0xFFu};
}

// ---- Copies and noise -----------------------------------------------------------------------

void DrawBlurredCopy(ResourceId source, float h) {
    const TargetShape& shape = CurrentTargetShape();
    const BlurMix mix = BlurMixFor(BlurLevelFor(shape, h), shape.pyramid_levels);
    const ResourceId finer = BlurPyramidLevel(mix.level), coarser = BlurPyramidLevel(mix.level + 1);
    if (finer < 0 || coarser < 0) {
        DrawPlainCopy(source);
        return;
    }
    FullScreenStates();
    SetState(RS_ALPHABLENDENABLE, 0);
    SampleStageZero(TEXF_LINEAR, TADDRESS_CLAMP);
    // Stage 1 computes current x factor + texture x (1 - factor), with the factor read from this
    // top byte. The coarser level must therefore be in stage 0 and the finer one in stage 1;
    // swapping them would reverse the blur.
    SetState(RS_TEXTUREFACTOR, mix.factor << 24);
    BindTexture(0, coarser);
    SetStage(0, TSS_COLOROP, TOP_SELECTARG1);
    SetStage(0, TSS_COLORARG1, TA_TEXTURE);
    SetStage(0, TSS_ALPHAOP, TOP_SELECTARG1);
    SetStage(0, TSS_ALPHAARG1, TA_DIFFUSE);
    BindTexture(1, finer);
    SampleStageOne(TADDRESS_CLAMP, 0);
    SetStage(1, TSS_COLOROP, TOP_BLENDFACTORALPHA);
    SetStage(1, TSS_COLORARG1, TA_CURRENT);
    SetStage(1, TSS_COLORARG2, TA_TEXTURE);
    SetStage(1, TSS_ALPHAOP, TOP_SELECTARG1);
    SetStage(1, TSS_ALPHAARG1, TA_CURRENT);
    DrawScreenQuad(CopyQuad(kWhite));
    // Stage 1 is switched off and emptied so that later single-texture draws are not blended with
    // a pyramid level.
    SetStage(1, TSS_COLOROP, TOP_DISABLE);
    SetStage(1, TSS_ALPHAOP, TOP_DISABLE);
    BindTexture(1, kNoResource);
}

void DrawPlainCopy(ResourceId source) {
    FullScreenStates();
    SetState(RS_ALPHABLENDENABLE, 0);
    BindTexture(0, source);
    SampleStageZero(TEXF_POINT, TADDRESS_CLAMP);
    SetStage(0, TSS_COLOROP, TOP_SELECTARG1);
    SetStage(0, TSS_COLORARG1, TA_TEXTURE);
    SetStage(0, TSS_COLORARG2, TA_TEXTURE);
    SetStage(0, TSS_ALPHAOP, TOP_SELECTARG1);
    // Alpha comes from the white corners, so the copy is opaque whatever alpha the source holds.
    SetStage(0, TSS_ALPHAARG1, TA_DIFFUSE);
    DrawScreenQuad(CopyQuad(kWhite));
}

namespace {

// Kept between frames so that DrawNoise does not allocate each time. The vertices are rewritten on
// every call, while the indices depend only on the number of strips.
struct NoiseStrips {
    std::vector<ScreenVertex> vertices;
    std::vector<uint16_t> indices;
};
NoiseStrips& Strips() {
    static NoiseStrips strips;
    return strips;
}
// 16-bit indices reach 65 535: four vertices a strip.
constexpr uint32_t kStripsPerDraw = 16383;

}  // namespace

// Cuts the picture into strips one pixel high and slides each sideways by its own offset in
// texture coordinates. `amount` is thus a share of the picture's width: 0.01 moves a row by at
// most one hundredth of it. Clamped addressing fills the uncovered end of a row with its edge
// colour.
void DrawNoise(ResourceId source, float amount) {
    const float w = GetScreenWidth(), h = GetScreenHeight();
    // Also turns away a NaN height, which must not reach the cast to an integer below.
    if (!(h >= 1.0f)) return;
    const auto rows = static_cast<uint32_t>(h);
    NoiseStrips& strips = Strips();
    strips.vertices.resize(static_cast<size_t>(rows) * 4);
    const uint32_t per_draw = std::min(rows, kStripsPerDraw);
    // The list only grows: strip i has the same indices whatever the height, so a shorter frame
    // uses the front of a longer list.
    if (strips.indices.size() < static_cast<size_t>(per_draw) * 6) {
        strips.indices.resize(static_cast<size_t>(per_draw) * 6);
        for (uint32_t i = 0; i < per_draw; ++i) {
            const auto base = static_cast<uint16_t>(4 * i);
            const uint16_t strip[6] = {
                base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 1),
                base, static_cast<uint16_t>(base + 3), static_cast<uint16_t>(base + 2)};
            std::copy(strip, strip + 6, strips.indices.begin() + 6 * i);
        }
    }
    const auto r = static_cast<float>(rows);
    for (uint32_t i = 0; i < rows; ++i) {
        // The sign alternates from row to row, so neighbouring rows take sine values far apart and
        // the shift looks ragged rather than like a smooth wave.
        const float d = i % 2 == 0 ? 1.0f : -1.0f;
        const float fi = static_cast<float>(i);
        const float g = amount * std::sin(1.75f * d + fi);
        const float top = fi - 0.5f, bottom = fi + 0.5f;
        const float v0 = fi / r, v1 = (fi + 1.0f) / r;
        ScreenVertex* q = &strips.vertices[4 * static_cast<size_t>(i)];
        q[0] = {-0.5f, top, 0, 1, kWhite, g, v0};
        q[1] = {w - 0.5f, top, 0, 1, kWhite, g + 1.0f, v0};
        q[2] = {w - 0.5f, bottom, 0, 1, kWhite, g + 1.0f, v1};
        q[3] = {-0.5f, bottom, 0, 1, kWhite, g, v1};
    }
    FullScreenStates();
    SetState(RS_ALPHABLENDENABLE, 0);
    BindTexture(0, source);
    SampleStageZero(TEXF_NONE, TADDRESS_CLAMP);
    ModulateTexture(TA_DIFFUSE);
    Device* device = display::GetDevice();
    device->SetVertexShader(kScreenFvf);
    // Each batch reuses the indices from 0 and moves the vertex pointer instead, which keeps them
    // within 16 bits. 20 000 rows would go out as 16 383 strips and then 3 617.
    for (uint32_t first = 0; first < rows; first += per_draw) {
        const uint32_t count = std::min(per_draw, rows - first);
        device->DrawIndexedPrimitiveUP(
            PT_TRIANGLELIST, 0, count * 4, count * 2, strips.indices.data(), FMT_INDEX16,
            &strips.vertices[4 * static_cast<size_t>(first)], sizeof(ScreenVertex));
    }
}

// ---- Component shift ------------------------------------------------------------------------

void DrawComponentShift(ResourceId source, float time, float fade, const ChannelShift channels[3]) {
    // Red's parameters write blue (and alpha), green's green, blue's red.
    constexpr uint32_t kMasks[3] = {12, 10, 9};
    // The amplitude is in pixels of a 512-pixel-wide target: a frame-sized one moves as far
    // across the picture.
    const TargetShape& shape = CurrentTargetShape();
    const float scale =
        shape.frame_sized ? static_cast<float>(shape.width) / float{kFilterTargetSize} : 1.0f;
    FullScreenStates();
    BindTexture(0, source);
    SampleStageZero(TEXF_NONE, TADDRESS_CLAMP);
    SetStage(0, TSS_MIPMAPLODBIAS, 0);
    ModulateTexture(TA_DIFFUSE);
    // The passes add to what the target already holds. Each colour channel is written by just one
    // pass, but alpha is in all three masks, so the corners' alpha of 15 adds up to 45.
    SetState(RS_ALPHABLENDENABLE, 1);
    SetState(RS_SRCBLEND, BLEND_ONE);
    SetState(RS_DESTBLEND, BLEND_ONE);
    for (int p = 0; p < 3; ++p) {
        const ChannelShift& c = channels[p];
        // At full fade, an amplitude of 8 with the sine at 1 moves the channel 8 pixels on the 512
        // target and 8 x 1920 / 512 = 30 on one 1920 wide.
        const float s = fade * std::sin(time * c.frequency + c.offset) * c.amplitude * scale;
        // The quad is built afresh for each channel so that the shifts do not add up from pass to
        // pass.
        std::array<ScreenVertex, 4> quad = CopyQuad(0x0FFFFFFF);
        for (ScreenVertex& v : quad) v.x += s;
        SetState(RS_COLORWRITEENABLE, kMasks[p]);
        DrawScreenQuad(quad);
    }
    SetState(RS_COLORWRITEENABLE, 15);
    SetState(RS_ALPHABLENDENABLE, 0);
}

// ---- Distortion grid ------------------------------------------------------------------------

namespace {

struct Grid {
    int side = 0;
    std::vector<GridVertex> vertices;
    // 16-bit indices limit the side to 256, whose last vertex is number 65 535; a larger side
    // would wrap round to the wrong vertices. FilterTargetShapeFor caps the side at kMaxGridSide.
    std::vector<uint16_t> indices;
    GridVertex& At(int row, int column) {
        return vertices[static_cast<size_t>(row * side + column)];
    }
};

// The module's scratch grid, its indices made again only when the side changes.
Grid& GridScratch(int side) {
    static Grid grid;
    // One grid serves all the distortions, so a returned reference is good only until the next
    // call. Using underwater and a lens with a different side in the same frame rebuilds the
    // indices at each switch.
    if (grid.side == side) return grid;
    grid.side = side;
    const int cells = side - 1;
    grid.vertices.resize(static_cast<size_t>(side) * side);
    grid.indices.clear();
    grid.indices.reserve(static_cast<size_t>(cells) * cells * 6);
    for (int r = 0; r < cells; ++r)
        for (int c = 0; c < cells; ++c) {
            const int l = side * r + c;
            // Two triangles a cell. With a side of 64, row 1 and column 2 give l = 66, so the
            // triangles are 66, 130, 67 and 67, 130, 131.
            for (int index : {l, l + side, l + 1, l + 1, l + side, l + side + 1})
                grid.indices.push_back(static_cast<uint16_t>(index));
        }
    return grid;
}

// The undistorted grid over the screen. The device puts transformed geometry on GL's pixel
// grid (clip-space -1 is the left edge of pixel 0), so the grid starts at 0 rather than at
// Direct3D's -0.5 and a texel still lands on its pixel.
Grid& FlatGrid(int side, float w, float h) {
    // Every vertex is rewritten on each call, so an effect can change positions or coordinates in
    // place without the last effect's distortion carrying over.
    Grid& grid = GridScratch(side);
    const auto cells = static_cast<float>(side - 1);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const float fj = static_cast<float>(j) / cells, fi = static_cast<float>(i) / cells;
            grid.At(i, j) = {fj * w, fi * h, 1.0f, 0, 0, 0, kWhite, fj, fi};
        }
    return grid;
}

// A vertex at depth z lands at ((2x/W - 1) * 2/(z+1), (1 - 2y/H) * 2/(z+1)): z = 1 is the
// undistorted screen, larger z pulls the picture towards the centre.
void SetGridCamera(float w, float h) {
    Device* device = display::GetDevice();
    const Material material{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0.0f};
    device->SetMaterial(&material);
    const Matrix identity = Matrix::Identity();
    device->SetTransform(TS_VIEW, &identity);
    device->SetTransform(TS_WORLD, &identity);
    // The divisor after projection is z + 1, and x comes out as 4x/w - 2. The right edge, x = w,
    // thus lands at 2 / 2 = 1 for z = 1 and at 2 / 2.5 = 0.8 for z = 1.5.
    const Matrix projection{{{4.0f / w, 0, 0, 0},
                             {0, -4.0f / h, 0, 0},
                             {0, 0, 1.0005002f, 1},
                             {-2.0f, 2.0f, -0.0010005003f, 1}}};
    device->SetTransform(TS_PROJECTION, &projection);
}

void DrawGrid(ResourceId source, const Grid& grid, uint32_t mip_filter) {
    const float w = GetScreenWidth(), h = GetScreenHeight();
    SetGridCamera(w, h);
    FullScreenStates();
    SetStage(0, TSS_MIPMAPLODBIAS, 0);
    SetState(RS_SPECULARENABLE, 0);
    SetState(RS_LOCALVIEWER, 0);
    SetState(RS_ALPHABLENDENABLE, 0);
    BindTexture(0, source);
    // Underwater pushes texture coordinates past 0 and 1, and wrapping brings in the opposite side
    // of the picture there.
    SampleStageZero(mip_filter, TADDRESS_WRAP);
    ModulateTexture(TA_DIFFUSE);
    Device* device = display::GetDevice();
    device->SetVertexShader(kGridFvf);
    const auto vertices = static_cast<uint32_t>(grid.vertices.size());
    const auto triangles = static_cast<uint32_t>(grid.indices.size() / 3);
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, vertices, triangles, grid.indices.data(),
                                   FMT_INDEX16, grid.vertices.data(), sizeof(GridVertex));
}

}  // namespace

// Moves vertices in depth and leaves their texture coordinates alone. The depth is 1 + amount at
// the centre and eases to 1 on the ellipse that touches the screen's edges, so there is no seam
// with the flat corners. With amount 0.5, a point halfway out has q = 0.25 and z = 1.375, and is
// drawn at 2 / 2.375 = 0.84 of its distance. A negative amount magnifies instead.
void DrawLens(ResourceId source, float amount) {
    Grid& grid = FlatGrid(CurrentTargetShape().grid_side, GetScreenWidth(), GetScreenHeight());
    for (GridVertex& v : grid.vertices) {
        const float a = 2.0f * v.u - 1.0f, b = 2.0f * v.v - 1.0f;
        const float q = a * a + b * b;
        v.z = q > 1.0f ? 1.0f : amount * (1.0f - q) + 1.0f;
    }
    DrawGrid(source, grid, TEXF_NONE);
}

void DrawWobble(ResourceId source, float time) {
    Grid& grid = FlatGrid(CurrentTargetShape().grid_side, GetScreenWidth(), GetScreenHeight());
    for (GridVertex& v : grid.vertices) {
        const float mx = 2.0f * v.u - 1.0f, my = 2.0f * v.v - 1.0f;
        const float rho = std::sqrt(mx * mx + my * my);
        // Rings run outwards from the centre as time grows, weaker with distance. The depth stays
        // between 0.5 and 1, so the picture is only ever enlarged and its edges are not pulled
        // into view.
        v.z = std::sin(12.0f * rho - 7.0f * time) * (1.0f - 0.8f * rho) * 0.25f + 0.75f;
        v.u = (mx + 1.0f) / 2.0f;
        v.v = (my + 1.0f) / 2.0f;
    }
    DrawGrid(source, grid, TEXF_LINEAR);
}

void DrawUnderwater(ResourceId source, float phase, float amplitude) {
    constexpr int kCells = kGridSide - 1;
    // This grid keeps the fixed side at every frame size because the ripple depends on the product
    // of row and column numbers; a finer grid would change the pattern itself.
    Grid& grid = FlatGrid(kGridSide, GetScreenWidth(), GetScreenHeight());
    for (int i = 0; i < kGridSide; ++i)
        for (int j = 0; j < kGridSide; ++j) {
            GridVertex& v = grid.At(i, j);
            const auto k = static_cast<float>(i * j);
            // The border stays put so the picture's edges do not come loose.
            if (j != 0 && j != kCells) v.u += amplitude * std::sin(0.125f * k + phase);
            // Only the coordinate that crosses an edge is held: the top and bottom rows keep v but
            // still slide along u.
            if (i != 0 && i != kCells) v.v += amplitude * std::cos(0.2f * k + phase);
        }
    DrawGrid(source, grid, TEXF_NONE);
}

// ---- Radial blur ----------------------------------------------------------------------------

namespace {

std::array<TwoCoordinateVertex, 4> TwoCoordinateQuad(float w, float h, uint32_t diffuse,
                                                     float zoom) {
    // Coordinate set 1 reads the picture cropped by `zoom` on each side, which enlarges it about
    // the centre: 0.1 reads from 0.1 to 0.9, a magnification of 1.25.
    const float o = -0.5f, z0 = zoom, z1 = 1.0f - zoom;
    return {{{o, o, 0, 1, diffuse, 0, 0, z0, z0},
             {w + o, o, 0, 1, diffuse, 1, 0, z1, z0},
             {w + o, h + o, 0, 1, diffuse, 1, 1, z1, z1},
             {o, h + o, 0, 1, diffuse, 0, 1, z0, z1}}};
}

void DrawTwoCoordinateQuad(const std::array<TwoCoordinateVertex, 4>& quad) {
    Device* device = display::GetDevice();
    device->SetVertexShader(kTwoCoordinateFvf);
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, kQuadIndices, FMT_INDEX16, quad.data(),
                                   sizeof(TwoCoordinateVertex));
}

}  // namespace

// Draws back and forth between `a` and `b`, each pass adding a zoomed copy of the last result to
// itself. Returns the texture that holds the result, or kNoResource on failure: `a` for an even
// number of passes, zero included, and `b` for an odd one.
ResourceId DrawRadialBlur(ResourceId source, ResourceId a, ResourceId b, float amount, int passes,
                          uint32_t colour, bool composite) {
    // The source is copied into `a` before anything is drawn into `b`, so `b` may be the source
    // itself (the light beams blur a scratch target through itself); `a` may not.
    if (source < 0 || a < 0 || b < 0 || source == a || a == b) return kNoResource;
    BindTexture(0, source);
    if (resources::PushRenderTarget(a, kNoResource) != 0) return kNoResource;
    const float w = GetScreenWidth(), h = GetScreenHeight();

    FullScreenStates();
    SetState(RS_SPECULARENABLE, 0);
    SetState(RS_LOCALVIEWER, 0);
    SetState(RS_ALPHATESTENABLE, 0);
    SetState(RS_ALPHABLENDENABLE, 0);
    SampleStageZero(TEXF_NONE, TADDRESS_WRAP);
    ModulateTexture(TA_DIFFUSE);
    // Stage 1 adds the zoomed picture: current + diffuse x texture, from coordinate set 1.
    SampleStageOne(TADDRESS_WRAP, 1);
    // Each pass yields colour x (picture + zoomed picture). White would double the brightness
    // every time, while a mid grey of 128 keeps it about level.
    SetStage(1, TSS_COLOROP, TOP_MULTIPLYADD);
    SetStage(1, TSS_COLORARG0, TA_CURRENT);
    SetStage(1, TSS_COLORARG1, TA_DIFFUSE);
    SetStage(1, TSS_COLORARG2, TA_TEXTURE);
    SetStage(1, TSS_ALPHAOP, TOP_SELECTARG1);
    SetStage(1, TSS_ALPHAARG1, TA_DIFFUSE);
    BindTexture(1, kNoResource);

    // A receives the source as it is (stage 1 has no texture and passes it through).
    DrawTwoCoordinateQuad(TwoCoordinateQuad(w, h, kWhite, 0.0f));
    ResourceId destination = a;
    for (int k = 1; k <= passes; ++k) {
        destination = k % 2 == 0 ? a : b;
        const ResourceId from = k % 2 == 0 ? b : a;
        BindTexture(0, from);
        BindTexture(1, from);
        if (!TargetLevelZero(destination)) {
            // Leaving the loop instead of returning lets the clean-up below run, so stage 1 is
            // switched off and the pushed target is popped on failure too.
            destination = kNoResource;
            break;
        }
        // The zoom grows with the pass number: an amount of 0.01 over three passes crops by 0.01,
        // 0.02 and 0.03, each applied to the picture already blurred.
        DrawTwoCoordinateQuad(TwoCoordinateQuad(w, h, colour, amount * static_cast<float>(k)));
    }
    SetStage(1, TSS_COLOROP, TOP_DISABLE);
    SetStage(1, TSS_ALPHAOP, TOP_DISABLE);
    SetStage(1, TSS_TEXCOORDINDEX, 1);
    BindTexture(1, kNoResource);
    resources::PopRenderTarget();
    if (destination < 0) {
        BindTexture(0, kNoResource);
        return kNoResource;
    }
    // The pop has brought the caller's target back, so the result is drawn there, replacing what
    // it held, as blending is still off.
    if (composite) {
        SetStage(0, TSS_TEXCOORDINDEX, 0);
        BindTexture(0, destination);
        DrawScreenQuad(Quad(GetScreenWidth(), GetScreenHeight(), true, kWhite));
    }
    return destination;
}

// ---- Motion blur, crossfade, colour overlay -------------------------------------------------

void DrawMotionBlur(MotionBlurTargets& targets, float weight, bool first_frame,
                    uint32_t clear_colour) {
    // The picture to blur is whatever the top render target holds, so the layers must already be
    // drawn into a texture on the stack. With any other target on top nothing is done.
    resources::RenderTargetEntry top{};
    if (resources::GetTopRenderTarget(&top) != 0 || top.texture_id < 0) return;
    const ResourceId picture = top.texture_id;
    ++targets.frame;
    // The two textures swap roles on each call: frame 1 reads `a` and writes `b`, frame 2 reads
    // `b` and writes `a`. What one call writes is what the next one reads, so this should run once
    // a frame.
    const bool even = targets.frame % 2 == 0;
    const ResourceId previous = even ? targets.b : targets.a;
    const ResourceId current = even ? targets.a : targets.b;
    // The picture is both sampled and, at the end, drawn over, so it must not be one of the
    // accumulation pair.
    if (previous < 0 || current < 0 || picture == previous || picture == current) return;

    // The accumulation starts from last frame's.
    if (resources::PushRenderTarget(current, targets.depth) != 0) return;
    FullScreenStates();
    SetState(RS_SPECULARENABLE, 0);
    SetState(RS_LOCALVIEWER, 0);
    SetState(RS_ALPHABLENDENABLE, 0);
    SetState(RS_ALPHATESTENABLE, 0);
    SetState(RS_ZENABLE, ZB_FALSE);
    SetState(RS_ZWRITEENABLE, 0);
    SampleStageZero(TEXF_NONE, TADDRESS_WRAP);
    ModulateTexture(TA_DIFFUSE);
    BindTexture(0, previous);
    const float w = GetScreenWidth(), h = GetScreenHeight();
    DrawScreenQuad(Quad(w, h, true, kWhite));

    // The new picture over it with weight w.
    if (first_frame) display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET, clear_colour, 1.0f, 0);
    SampleStageZero(TEXF_NONE, TADDRESS_CLAMP);
    ModulateTexture(TA_TFACTOR);
    SetState(RS_ALPHABLENDENABLE, 1);
    SetState(RS_SRCBLEND, BLEND_SRCALPHA);
    SetState(RS_DESTBLEND, BLEND_INVSRCALPHA);
    // A weight of 0.25 becomes 63, so the result is 63/255 of the new picture and 192/255 of the
    // old accumulation. Smaller weights leave longer trails.
    SetState(RS_TEXTUREFACTOR, AlphaByte(weight) << 24);
    BindTexture(0, picture);
    DrawScreenQuad(Quad(w, h, true, kWhite));
    // Popping makes the picture's own texture the target again, and stops `current` being the
    // target before it is read below.
    resources::PopRenderTarget();

    // The layers' picture becomes the accumulation.
    SetState(RS_ALPHABLENDENABLE, 0);
    ModulateTexture(TA_DIFFUSE);
    BindTexture(0, current);
    DrawScreenQuad(Quad(GetScreenWidth(), GetScreenHeight(), true, kWhite));
}

// Blends `layers` over the present target: a grade of 0 leaves the target as it is, and 1 replaces
// it.
void DrawCrossfade(ResourceId layers, float grade) {
    FullScreenStates();
    BindTexture(0, layers);
    SampleStageZero(TEXF_NONE, TADDRESS_CLAMP);
    ModulateTexture(TA_TFACTOR);
    SetState(RS_ALPHABLENDENABLE, 1);
    SetState(RS_SRCBLEND, BLEND_SRCALPHA);
    SetState(RS_DESTBLEND, BLEND_INVSRCALPHA);
    // The grade is the pixels' alpha here, so with the alpha test on, a low grade could be
    // rejected outright instead of drawn faintly. The test is switched on again at the end.
    SetState(RS_ALPHATESTENABLE, 0);
    SetState(RS_TEXTUREFACTOR, AlphaByte(grade) << 24);
    DrawScreenQuad(CopyQuad(kWhite));
    SetState(RS_ALPHABLENDENABLE, 0);
    SetState(RS_ALPHATESTENABLE, 1);
}

// Lays one flat colour over the target, its top byte being the weight: 0x80000000 darkens the
// picture by about half. Both stage arguments come from the constant, so whatever texture is bound
// has no effect.
void DrawColourOverlay(uint32_t colour) {
    FullScreenStates();
    SetState(RS_ZENABLE, ZB_FALSE);
    SetState(RS_ZWRITEENABLE, 0);
    SetState(RS_ALPHABLENDENABLE, 1);
    SetState(RS_SRCBLEND, BLEND_SRCALPHA);
    SetState(RS_DESTBLEND, BLEND_INVSRCALPHA);
    SetState(RS_TEXTUREFACTOR, colour);
    SetStage(0, TSS_COLOROP, TOP_SELECTARG1);
    SetStage(0, TSS_COLORARG1, TA_TFACTOR);
    SetStage(0, TSS_ALPHAOP, TOP_SELECTARG1);
    SetStage(0, TSS_ALPHAARG1, TA_TFACTOR);
    SetStage(1, TSS_COLOROP, TOP_DISABLE);
    SetStage(1, TSS_ALPHAOP, TOP_DISABLE);
    const float w = GetScreenWidth(), h = GetScreenHeight();
    const ScreenVertex quad[4] = {{0, 0, 1, 1, kWhite, 0, 0},
                                  {w, 0, 1, 1, kWhite, 1, 0},
                                  {0, h, 1, 1, kWhite, 0, 1},
                                  {w, h, 1, 1, kWhite, 1, 1}};
    // The corners here run row by row, not round the edge as in Quad, so kQuadIndices would not
    // cover the screen.
    const uint16_t indices[6] = {0, 1, 2, 1, 2, 3};
    Device* device = display::GetDevice();
    device->SetVertexShader(kScreenFvf);
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, indices, FMT_INDEX16, quad,
                                   sizeof(ScreenVertex));
    // Puts back the depth test that FullScreenStates and this pass changed. Blending stays on and
    // depth writes stay off on return.
    SetState(RS_ZFUNC, CMP_LESSEQUAL);
    SetState(RS_ZENABLE, ZB_TRUE);
    SetState(RS_COLORWRITEENABLE, 15);
}

}  // namespace qvn::postfx
