// Draws the debug font texture: every character of the debug font's metrics table, rendered
// from a TrueType font with FreeType and fitted into the picture box the table gives it, white
// with the glyph's coverage as alpha, on a 256 x 256 picture.
//   make_font OUTPUT.tga [FONT.ttf]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "runtime/debug_font.h"

namespace {

constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Bilinear sample of a coverage bitmap at (x, y), zero outside.
float Sample(const FT_Bitmap& bitmap, float x, float y) {
    auto at = [&](int px, int py) -> float {
        if (px < 0 || py < 0 || px >= static_cast<int>(bitmap.width) ||
            py >= static_cast<int>(bitmap.rows))
            return 0.0f;
        return bitmap.buffer[py * bitmap.pitch + px] / 255.0f;
    };
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_font OUTPUT.tga [FONT.ttf]\n");
        return 2;
    }
    const char* font_path = argc == 3 ? argv[2] : kDefaultFont;
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font_path, 0, &face) != 0) {
        std::fprintf(stderr, "make_font: cannot open the font %s\n", font_path);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, 48);  // large, then fitted down into each box

    qvn::Image image;
    image.Create({256, 256, 0, qvn::FormatARGB32});
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            qvn::WritePixelValue(image.PixelAddress(x, y), 32, 0x00FFFFFF);

    int count = 0;
    const qvn::GlyphMetrics* metrics = qvn::DebugFontMetrics(&count);
    for (int i = 0; i < count; ++i) {
        const qvn::GlyphMetrics& m = metrics[i];
        if (m.code == ' ' || FT_Load_Char(face, static_cast<FT_ULong>(m.code), FT_LOAD_RENDER) != 0)
            continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        if (bitmap.width == 0 || bitmap.rows == 0) continue;
        const int box_x = m.cell_x + m.origin_x + m.offset_x,
                  box_y = m.cell_y + m.origin_y + m.offset_y;
        // Fill the box's height; squeeze a glyph that is too wide, centre one that is narrow
        // (an I stays a thin bar).
        const float scale_y = static_cast<float>(m.height) / static_cast<float>(bitmap.rows);
        const float scale_x =
            std::min(scale_y, static_cast<float>(m.width) / static_cast<float>(bitmap.width));
        const float margin_x =
            (static_cast<float>(m.width) - static_cast<float>(bitmap.width) * scale_x) / 2;
        for (int y = 0; y < m.height; ++y) {
            for (int x = 0; x < m.width; ++x) {
                const float sx = (static_cast<float>(x) + 0.5f - margin_x) / scale_x - 0.5f;
                const float sy = (static_cast<float>(y) + 0.5f) / scale_y - 0.5f;
                const float coverage = std::clamp(Sample(bitmap, sx, sy) * 1.3f, 0.0f, 1.0f);
                const int px = box_x + x, py = box_y + y;
                if (px < 0 || py < 0 || px >= 256 || py >= 256) continue;
                const uint32_t alpha = static_cast<uint32_t>(coverage * 255.0f + 0.5f);
                qvn::WritePixelValue(
                    image.PixelAddress(static_cast<uint32_t>(px), static_cast<uint32_t>(py)), 32,
                    alpha << 24 | 0xFFFFFF);
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (image.SaveTga(argv[1]) != 0) {
        std::fprintf(stderr, "make_font: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
