/*
 * Paints two opaque black bars over the top and bottom tenth of the screen, leaving the middle 80
 * percent of the picture untouched. Loading only records the instance name; geometry is rebuilt
 * from the current screen size on every update, so no device resources are held between calls.
 */
#include "effects2d/border_effect.h"

#include <cstdint>

#include "gfx/device.h"
#include "gfx/display_device.h"

namespace qvn {

namespace {

// Field order must match the vertex format given to SetVertexShader: 16 bytes of position, 4 of
// colour, 8 of texture coordinates.
struct BarVertex {  // pre-transformed, diffuse, one texture coordinate set
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(BarVertex) == 28, "the bars are drawn with a stride of 28");

}  // namespace

int BorderEffect::Load(const char* instance_name, const char*) {
    SetInstanceName(instance_name);
    return 0;
}

int BorderEffect::Update(float) {
    using namespace gfx;
    Device* device = display::GetDevice();
    if (!device) return 1;
    display::SetRenderState(RS_ALPHABLENDENABLE, 0);
    // Colour and alpha come from the vertices alone, so a texture left bound cannot tint the bars.
    display::SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    display::SetTextureStageState(0, TSS_COLORARG1, TA_DIFFUSE);
    display::SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1);
    display::SetTextureStageState(0, TSS_ALPHAARG1, TA_DIFFUSE);
    display::SetRenderState(RS_ZFUNC, CMP_ALWAYS);
    display::SetRenderState(RS_ZENABLE, ZB_FALSE);
    display::SetRenderState(RS_FILLMODE, FILL_SOLID);
    display::SetRenderState(RS_ZWRITEENABLE, 1);
    // The two triangles below wind in opposite directions; with culling on, one half of each bar
    // would vanish.
    display::SetRenderState(RS_CULLMODE, CULL_NONE);
    device->SetVertexShader(FVF_XYZRHW | FVF_DIFFUSE | (1u << FVF_TEXCOUNT_SHIFT));

    // At 640x480, b is 48: the bars cover y 0 to 48 and 432 to 480.
    const float w = GetScreenWidth(), h = GetScreenHeight(), b = 0.1f * h;
    const uint32_t black = 0xFF000000;
    const BarVertex top[4] = {{0, 0, 0, 0, black, 0, 0},
                              {w, 0, 0, 0, black, 0, 0},
                              {0, b, 0, 0, black, 0, 0},
                              {w, b, 0, 0, black, 0, 0}};
    const BarVertex bottom[4] = {{0, h - b, 1, 1, black, 0, 0},
                                 {w, h - b, 1, 1, black, 0, 0},
                                 {0, h, 1, 1, black, 0, 0},
                                 {w, h, 1, 1, black, 0, 0}};
    const uint16_t indices[6] = {0, 1, 2, 1, 2, 3};
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, indices, FMT_INDEX16, top,
                                   sizeof(BarVertex));
    device->DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, 4, 2, indices, FMT_INDEX16, bottom,
                                   sizeof(BarVertex));
    return 1;
}

}  // namespace qvn
