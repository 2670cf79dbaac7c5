/*
 * Formats a message, lays it out as one textured quad per character and draws it at once inside
 * the current frame. StartDebugText comes first: it acquires the shader and fills the table from
 * character code to metrics row, both kept in one shared Printer. PrintDebugText looks each
 * character up there, gathers vertices and indices and hands them to DrawQuads, which sets the
 * device state, submits one batch and flushes the queue. StopDebugText gives the shader back but
 * leaves the table filled, so a later print still lays out its text and submits it with shader -1.
 */
#include "runtime/debug_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "runtime/debug_font.h"
#include "runtime/demo_clock.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"

namespace qvn {

namespace {

// `map` gives the metrics row for a byte value, or -1 for a character to skip. The constructor
// fills it because 0 is a valid row.
struct Printer {
    int shader = -1;
    int map[256];
    Printer() {
        for (int& m : map) m = -1;
    }
};

Printer& P() {
    static Printer printer;
    return printer;
}

// Quads per draw: a longer text is drawn in several batches.
constexpr int kMaxQuads = 256;

void SetUpDeviceForText() {
    using namespace gfx;
    Device* device = display::GetDevice();
    if (!device) return;
    const Matrix identity = Matrix::Identity();
    display::SetRenderState(RS_LIGHTING, 0);
    device->SetTransform(TS_VIEW, &identity);
    display::SetRenderState(RS_COLORWRITEENABLE, 15);
    display::SetRenderState(RS_FOGENABLE, 0);
    display::SetRenderState(RS_SPECULARENABLE, 0);
    display::SetRenderState(RS_LOCALVIEWER, 0);
    display::SetRenderState(RS_LIGHTING, 0);
    device->SetVertexShader(338);
    const Material material{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0.0f};
    device->SetMaterial(&material);
    display::SetTextureStageState(0, TSS_MIPMAPLODBIAS, 0);
    device->SetTransform(TS_WORLD, &identity);
    // Maps virtual-screen pixels to clip space with y pointing down: x = 320 gives 320 * 0.003125
    // - 1 = 0, and y = 480 gives 480 * -0.004166667 + 1 = -1.
    const Matrix projection = {
        {{0.003125f, 0, 0, 0}, {0, -0.004166667f, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}}};
    device->SetTransform(TS_PROJECTION, &projection);
    display::SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_WRAP);
    display::SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_WRAP);
    display::SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
    display::SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
    display::SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    display::SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
    display::SetTextureStageState(0, TSS_MAGFILTER, TEXF_LINEAR);
    display::SetTextureStageState(0, TSS_MINFILTER, TEXF_LINEAR);
    display::SetTextureStageState(0, TSS_MIPFILTER, TEXF_POINT);
}

// Leaves both vectors empty, so the caller can go on filling them with indices that start at 0
// again. An empty list returns before any device state is touched.
void DrawQuads(std::vector<shaders::DrawVertex>& vertices, std::vector<uint16_t>& indices) {
    if (vertices.empty()) return;
    shaders::RenderBatch batch;
    batch.vertices = vertices.data();
    batch.indices = indices.data();
    batch.vertex_count = static_cast<uint32_t>(vertices.size());
    batch.triangle_count = static_cast<uint32_t>(indices.size() / 3);
    batch.shader = P().shader;
    SetUpDeviceForText();
    shaders::SubmitBatch(&batch);
    // The text shader has no waves, but the queue wants the time of the frame it draws in.
    shaders::FlushBatches(GetDemoTime());
    vertices.clear();
    indices.clear();
}

}  // namespace

int StartDebugText() {
    Printer& p = P();
    // Cleared before the shader is asked for: when that fails, no character has a row and
    // PrintDebugText draws nothing.
    for (int& m : p.map) m = -1;
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    p.shader = manager ? manager->AcquireShader("DEBUG_00") : -1;
    if (p.shader < 0) return -1;
    int count = 0;
    const GlyphMetrics* metrics = DebugFontMetrics(&count);
    for (int i = 0; i < count; ++i) p.map[metrics[i].code & 0xFF] = i;
    return 0;
}

int StopDebugText() {
    Printer& p = P();
    if (p.shader >= 0)
        if (shaders::ShaderManager* manager = shaders::CurrentShaderManager())
            manager->ReleaseShader(p.shader);
    // Makes a second stop harmless: the shader is released once for each successful start.
    p.shader = -1;
    return 0;
}

int PrintDebugText(int x, int y, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Output longer than 1023 characters is cut off, and the text stays terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ToUpperAsciiInPlace(text);

    const GlyphMetrics* metrics = DebugFontMetrics(nullptr);
    std::vector<shaders::DrawVertex> vertices;
    std::vector<uint16_t> indices;
    float pen_x = static_cast<float>(x);
    const float pen_y = static_cast<float>(y);
    for (const char* c = text; *c; ++c) {
        const int row = P().map[static_cast<unsigned char>(*c)];
        if (row < 0) continue;
        const GlyphMetrics& m = metrics[row];
        const float u_left = static_cast<float>(m.cell_x + m.origin_x + m.offset_x) / 256.0f;
        const float v_top = static_cast<float>(m.cell_y + m.origin_y + m.offset_y) / 256.0f;
        const float u_right = u_left + static_cast<float>(m.width) / 256.0f;
        const float v_bottom = v_top + static_cast<float>(m.height) / 256.0f;
        // With the pen at 100, offset_x 1 and width 6, the quad runs from 100.5 to 106.5.
        const float left = pen_x + static_cast<float>(m.offset_x) - 0.5f;
        const float right = left + static_cast<float>(m.width);
        const float top = pen_y + static_cast<float>(m.offset_y) - 0.5f;
        const float bottom = top + static_cast<float>(m.height);
        // Index of the quad's first vertex. A batch ends at 256 quads, so the highest index is
        // 1023 and fits 16 bits.
        const uint16_t q = static_cast<uint16_t>(vertices.size());
        vertices.push_back({left, top, 0, 0, 0, 0, 0xFFFFFFFF, u_left, v_top});
        vertices.push_back({right, top, 0, 0, 0, 0, 0xFFFFFFFF, u_right, v_top});
        vertices.push_back({left, bottom, 0, 0, 0, 0, 0xFFFFFFFF, u_left, v_bottom});
        vertices.push_back({right, bottom, 0, 0, 0, 0, 0xFFFFFFFF, u_right, v_bottom});
        // Two triangles sharing the diagonal from top right to bottom left; the second quad (q =
        // 4) gets 4, 5, 6 and 5, 6, 7.
        for (int i : {0, 1, 2, 1, 2, 3}) indices.push_back(static_cast<uint16_t>(q + i));
        pen_x += static_cast<float>(m.advance);
        // The longest text, 1023 characters, takes at most four draws: three full ones and a last
        // one of 255 quads.
        if (vertices.size() / 4 == kMaxQuads) DrawQuads(vertices, indices);
    }
    DrawQuads(vertices, indices);
    return 0;
}

}  // namespace qvn
