// The metrics of the debug font: where each character's picture lies in its 16 x 16 cell of the
// 256 x 256 font texture (textures/debug_00.tga), and how far the pen moves after it. Shared by
// the debug text printer and the tool that draws the font texture.
#pragma once

#include <cstdint>

namespace qvn {

struct GlyphMetrics {
    int32_t code;
    int32_t cell_x, cell_y;      // top-left of the cell, texels
    int32_t origin_x, origin_y;  // the pen inside the cell, texels
    int32_t advance;             // pixels
    int32_t offset_x, offset_y;  // top-left of the picture relative to the pen
    int32_t width, height;       // of the picture
};

// Codes 32 to 96 (text is upper-cased before printing, so no other code is looked up).
const GlyphMetrics* DebugFontMetrics(int* count);

}  // namespace qvn
