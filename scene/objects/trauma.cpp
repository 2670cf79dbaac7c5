/*
 * Builds a bumpy, swaying tunnel around the y axis on the CPU for each frame and draws it with
 * per-pixel lighting in three passes. Initialising loads the height picture and looks up the
 * shader, so both must exist before the scene is built. Drawing takes a normal map and a colour
 * map from that shader, then rebuilds the vertices from height, time and view. The light and half
 * vectors travel to the texture stages packed into the vertex colours. One index list serves both
 * the normal calculation and the draw calls.
 */
#include "scene/objects/trauma.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "app/diagnostics.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "scene/draw_context.h"
#include "shaders/shader_manager.h"

namespace qvn {

namespace {

using gfx::display::SetRenderState;
using gfx::display::SetTextureStageState;

constexpr float kPi = std::numbers::pi_v<float>;
// This describes TraumaVertex to the device, so the two must change together: position, diffuse
// colour, specular colour and one set of texture coordinates.
constexpr uint32_t kTraumaFormat =
    gfx::FVF_XYZ | gfx::FVF_DIFFUSE | gfx::FVF_SPECULAR | (1u << gfx::FVF_TEXCOUNT_SHIFT);
// The ambient pass: a dim copy of the colour map under the two lit ones.
constexpr uint32_t kAmbientFactor = 0xFF606060;

// Zero (and anything not finite) stays zero: a collapsed triangle or a light on the wall
// must not turn the colours into NaN.
Float3 Normalised(const Float3& v) {
    const float length = std::sqrt(Dot(v, v));
    // Written as a negation so that NaN, for which every comparison is false, is caught as well as
    // zero. The second test catches a length that overflowed to infinity.
    if (!(length > 0.0f) || !std::isfinite(length)) return {};
    return Scale(v, 1.0f / length);
}

uint32_t PackComponent(float value) {
    // Maps -1..1 to 0..255 and drops the fraction: -1 gives 0, 0 gives 127 and 1 gives 255. The
    // tests below clamp first, because converting an out-of-range or NaN float to an integer is
    // undefined; NaN becomes 0.
    const float scaled = (value + 1.0f) * 0.5f * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}
// A unit vector as a colour whose channels the dot-product stage reads back as -1..1.
uint32_t Pack(const Float3& v) {
    // x goes to red, y to green and z to blue, with full alpha. The vector (0, 0, 1) becomes
    // 0xFF7F7FFF.
    return 0xFF000000u | PackComponent(v.x) << 16 | PackComponent(v.y) << 8 | PackComponent(v.z);
}

// The picture's texture, or null when the pass has none loaded.
gfx::BaseTexture* PassTexture(const shaders::ShaderManager& manager,
                              const shaders::ShaderPass& pass) {
    if (!pass.has_texture) return nullptr;
    const shaders::ShaderTexture* texture = manager.GetTexture(pass.texture);
    return texture ? gfx::resources::GetBaseTexture(texture->handle) : nullptr;
}

}  // namespace

const std::vector<uint16_t>& TraumaIndices() {
    // The list depends on the grid size alone, so it is built on first use and kept for the rest
    // of the run.
    static const std::vector<uint16_t> indices = [] {
        std::vector<uint16_t> list;
        list.reserve(static_cast<size_t>(kTraumaTriangles) * 3);
        for (int r = 0; r + 1 < kTraumaRings; ++r)
            for (int i = 0; i + 1 < kTraumaColumns; ++i) {
                // Each quad gives two triangles in a fixed order; the first one is 0, 48, 1 and
                // then 48, 49, 1. BuildTraumaVertices tells the two apart by odd and even triangle
                // number, so this order must not change on its own. The largest index, 3071, fits
                // in 16 bits.
                const int b = kTraumaColumns * r + i;
                for (int index : {b, b + kTraumaColumns, b + 1, b + kTraumaColumns,
                                  b + kTraumaColumns + 1, b + 1})
                    list.push_back(static_cast<uint16_t>(index));
            }
        return list;
    }();
    return indices;
}

uint8_t TraumaHeight(const Image& height, int ring, int column) {
    // The product is taken in 64 bits so that a large picture cannot overflow it. An empty picture
    // returns before the modulo, which would otherwise divide by zero, and leaves the wall flat.
    const uint64_t pixels = uint64_t{height.width} * height.height;
    if (!height.pixels || pixels == 0 || height.format.bitsPerPixel != 32) return 0;
    // A picture smaller than the grid repeats rather than being read past its end.
    const uint64_t n = static_cast<uint64_t>(kTraumaColumns * ring + column) % pixels;
    // The wrapped number is read as row and column of the picture. Ring 1, column 5 is number 53,
    // which in a picture 32 wide is x 21, y 1.
    const uint8_t* pixel = height.PixelAddress(static_cast<uint32_t>(n % height.width),
                                               static_cast<uint32_t>(n / height.width));
    uint32_t value = 0;
    std::memcpy(&value, pixel, sizeof value);
    // The low byte of a 32-bit ARGB pixel is its blue channel.
    return static_cast<uint8_t>(value & 0xFF);
}

void BuildTraumaVertices(const Image& height, float time, const SceneView& view,
                         TraumaVertex* vertices) {
    // One angle drives both motions: the light circles by it, and the tunnel's sway runs backwards
    // at 1.5 times its speed, which is 3 radians per unit of time.
    const float a = 2.0f * time;
    constexpr int last = kTraumaColumns - 1;
    for (int r = 0; r < kTraumaRings; ++r) {
        const float y = -22.4f + 0.7f * static_cast<float>(r);
        const float phase = 0.075f * static_cast<float>(r) - 1.5f * a;
        const float cx = 4.0f * std::sin(phase);
        const float cz = 3.0f * std::cos(phase);
        for (int i = 0; i < kTraumaColumns; ++i) {
            TraumaVertex& vertex = vertices[kTraumaColumns * r + i];
            const float c = static_cast<float>(i) / static_cast<float>(last);
            // The texture repeats four times around. This is set before the seam case below, so
            // the last column keeps u = 4 and the final quad does not squeeze the whole texture
            // backwards.
            vertex.u = 4.0f * c;
            vertex.v = 4.0f * static_cast<float>(r) / static_cast<float>(kTraumaRings - 1);
            if (i == last) {
                // The seam closes exactly: the last column is the first one again.
                const TraumaVertex& first = vertices[kTraumaColumns * r];
                vertex.x = first.x;
                vertex.y = first.y;
                vertex.z = first.z;
                continue;
            }
            // Each ring is also twisted by up to one radian, following its sideways offset. All
            // its columns turn together, so the ring stays round.
            const float angle = 2.0f * kPi * c + 0.25f * cx;
            // Heights of 0 to 255 scale the radius from 10 up to 12.55.
            const float w = 1.0f + static_cast<float>(TraumaHeight(height, r, i)) * 0.001f;
            vertex.x = 10.0f * w * std::sin(angle) + cx;
            vertex.y = y;
            vertex.z = 10.0f * w * std::cos(angle) + cz;
        }
    }

    // Both start at zero and collect the contributions of the triangles that touch each vertex;
    // the sums are normalised later, which smooths the shading across edges.
    std::vector<Float3> normals(kTraumaVertices), tangents(kTraumaVertices);
    const std::vector<uint16_t>& indices = TraumaIndices();
    const auto position = [&](uint16_t index) {
        const TraumaVertex& v = vertices[index];
        return Float3{v.x, v.y, v.z};
    };
    for (size_t t = 0; t < static_cast<size_t>(kTraumaTriangles); ++t) {
        const uint16_t ia = indices[3 * t], ib = indices[3 * t + 1], ic = indices[3 * t + 2];
        const Float3 pa = position(ia), pb = position(ib), pc = position(ic);
        // Each triangle counts equally whatever its size, and a collapsed one adds zero.
        const Float3 n = Normalised(Cross(Subtract(pc, pb), Subtract(pb, pa)));
        // The two triangles of a quad take its two edges as the tangent.
        const Float3 e = Normalised(t % 2 == 1 ? Subtract(pb, pa) : Subtract(pc, pa));
        for (uint16_t index : {ia, ib, ic}) {
            normals[index] = Add(normals[index], n);
            tangents[index] = Add(tangents[index], e);
        }
    }

    // The light is 15 units ahead of the eye and 15 to the side, circling the view direction. At
    // time 0 it is up and ahead; at a = pi / 2 it is to the right and ahead.
    const Float3 light = Add(
        view.eye,
        Scale(Add(view.forward, Add(Scale(view.up, std::cos(a)), Scale(view.right, std::sin(a)))),
              15.0f));
    for (int r = 0; r < kTraumaRings; ++r)
        for (int i = 0; i < kTraumaColumns; ++i) {
            const int index = kTraumaColumns * r + i;
            TraumaVertex& vertex = vertices[index];
            // Columns 0 and 47 share a position but have separate sums, each from the triangles on
            // its own side. Copying the colours of column 0, already computed in this row, keeps a
            // lighting seam from showing.
            if (i == last) {
                vertex.diffuse = vertices[kTraumaColumns * r].diffuse;
                vertex.specular = vertices[kTraumaColumns * r].specular;
                continue;
            }
            const Float3 n = Normalised(normals[static_cast<size_t>(index)]);
            const Float3 t = Normalised(tangents[static_cast<size_t>(index)]);
            // Tangent, this vector and the normal form the surface's own axes. The light and half
            // vectors are expressed in them because the normal map's directions are relative to
            // the surface.
            const Float3 b = Cross(n, t);
            const Float3 p{vertex.x, vertex.y, vertex.z};
            const Float3 l = Normalised(Subtract(light, p));
            const Float3 v = Normalised(Subtract(view.eye, p));
            // With the eye exactly on the vertex v is zero, and h then falls back to the direction
            // of the light.
            const Float3 h = Normalised(Scale(Add(l, v), 0.5f));
            vertex.diffuse = Pack({Dot(l, t), Dot(l, b), Dot(l, n)});
            vertex.specular = Pack({Dot(h, t), Dot(h, b), Dot(h, n)});
        }
}

int Trauma::Init(const SpecialObjectSource& source) {
    SpecialObject::Init(source);
    Image loaded;
    // A picture that loads but has no pixels is turned away here too. The -1 makes the scene leave
    // this object out.
    if (loaded.Load(kTraumaHeightFile) != 0 || loaded.width == 0 || loaded.height == 0) {
        ErrorBox("missing %s (32x64x32bpp)", kTraumaHeightFile);
        return -1;
    }
    if (loaded.format.bitsPerPixel == 32) {
        height_ = std::move(loaded);
    } else {
        // Heights are read as 32-bit pixels whatever depth the file was saved with.
        const ImageDescription wide{loaded.width, loaded.height, 0, FormatARGB32};
        if (height_.Create(wide) != 0 || height_.CopyFrom(loaded) != 0) {
            ErrorBox("%s: cannot read its pixels as 32 bits", kTraumaHeightFile);
            return -1;
        }
    }
    const shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    // Shader names are stored in upper case.
    shader_ = manager ? manager->FindShader("TRAUMA") : -1;
    // Allows one new message after each initialisation.
    reported_ = false;
    return 0;
}

void Trauma::Draw(DrawContext& context) {
    gfx::Device* device = gfx::display::GetDevice();
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    if (!device || !manager || !context.view) return;
    const shaders::Shader* shader = shader_ >= 0 ? manager->GetShader(shader_) : nullptr;
    gfx::BaseTexture* maps[2] = {nullptr, nullptr};
    int found = 0;
    if (shader)
        for (const shaders::ShaderPass& pass : shader->passes) {
            // The first two passes that have a loaded texture supply the normal map and the colour
            // map, in that order. Passes without one are stepped over, and later ones are ignored.
            if (found == 2) break;
            if (gfx::BaseTexture* texture = PassTexture(*manager, pass)) maps[found++] = texture;
        }
    if (found < 2) {
        // Draw runs every frame, so the flag keeps the message from filling the log.
        if (!reported_)
            Trace(
                "scene: the trauma tunnel is not drawn: it needs the shader \"trauma\" with "
                "two textured passes (normal map, colour map)");
        reported_ = true;
        return;
    }
    gfx::BaseTexture* normal_map = maps[0];
    gfx::BaseTexture* color_map = maps[1];

    // Kept between frames to save the allocation and shared by all tunnels. That works because
    // each call rewrites every field of every vertex before drawing, but it also means that two
    // tunnels cannot be drawn at the same time from different threads.
    static std::vector<TraumaVertex> vertices(kTraumaVertices);
    BuildTraumaVertices(height_, context.time, *context.view, vertices.data());

    // The vertices are already in world space, and the light was computed there too, so nothing
    // may move them again.
    const gfx::Matrix world = gfx::Matrix::Identity();
    device->SetTransform(gfx::TS_WORLD, &world);
    // The shader's first pass sets the starting render states. It must come before the settings
    // below, which replace some of them.
    manager->ApplyPass(*shader, 0, context.demo_time);
    SetRenderState(gfx::RS_LIGHTING, 0);
    SetRenderState(gfx::RS_ALPHATESTENABLE, 0);
    // 0x60 is 96 of 255, so the unlit base shows the colour map at about 38 percent.
    SetRenderState(gfx::RS_TEXTUREFACTOR, kAmbientFactor);
    device->SetVertexShader(kTraumaFormat);
    // The three passes send identical vertices, so the later ones land on exactly the same pixels
    // and depths as the first.
    const auto draw = [&] {
        device->DrawIndexedPrimitiveUP(gfx::PT_TRIANGLELIST, 0, kTraumaVertices, kTraumaTriangles,
                                       TraumaIndices().data(), gfx::FMT_INDEX16, vertices.data(),
                                       sizeof(TraumaVertex));
        shaders::AddPolygons(kTraumaTriangles);
    };

    // Ambient: the colour map dimmed by the texture factor.
    device->SetTexture(0, color_map);
    SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
    SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
    SetTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_TFACTOR);
    SetTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
    SetTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
    SetTextureStageState(0, gfx::TSS_ADDRESSU, gfx::TADDRESS_WRAP);
    SetTextureStageState(0, gfx::TSS_ADDRESSV, gfx::TADDRESS_WRAP);
    // The base needs a single texture, so the second stage is switched off in case an earlier draw
    // left it on.
    SetTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
    SetTextureStageState(1, gfx::TSS_ALPHAOP, gfx::TOP_DISABLE);
    draw();

    // Diffuse: the normal map against the light vector, times the colour map, added on.
    device->SetTexture(0, normal_map);
    // The texture's normal and the light vector from the vertex colour are both read as -1..1 and
    // multiplied as a dot product. A texel facing straight out under a light straight ahead gives
    // full brightness.
    SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_DOTPRODUCT3);
    SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
    SetTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
    device->SetTexture(1, color_map);
    // The vertices carry one set of coordinates, so the second stage has to be pointed at set 0 as
    // well.
    SetTextureStageState(1, gfx::TSS_TEXCOORDINDEX, 0);
    SetTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
    SetTextureStageState(1, gfx::TSS_COLORARG1, gfx::TA_CURRENT);
    SetTextureStageState(1, gfx::TSS_COLORARG2, gfx::TA_TEXTURE);
    SetTextureStageState(1, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
    SetTextureStageState(1, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
    SetTextureStageState(1, gfx::TSS_ADDRESSU, gfx::TADDRESS_WRAP);
    SetTextureStageState(1, gfx::TSS_ADDRESSV, gfx::TADDRESS_WRAP);
    // From here on the results are added to the ambient image instead of replacing it.
    SetRenderState(gfx::RS_ALPHABLENDENABLE, 1);
    SetRenderState(gfx::RS_SRCBLEND, gfx::BLEND_ONE);
    SetRenderState(gfx::RS_DESTBLEND, gfx::BLEND_ONE);
    draw();

    // Specular: the normal map against the half vector, squared in stage 1 to narrow the
    // highlight, added in by its own strength (alpha).
    SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_SPECULAR);
    SetTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_TEXTURE);
    device->SetTexture(1, nullptr);
    SetTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
    // Both arguments are the result of stage 0, so the stage multiplies it by itself: 0.9 becomes
    // 0.81 but 0.5 only 0.25. The colour map is unbound because it plays no part here.
    SetTextureStageState(1, gfx::TSS_COLORARG1, gfx::TA_CURRENT);
    SetTextureStageState(1, gfx::TSS_COLORARG2, gfx::TA_CURRENT);
    SetTextureStageState(1, gfx::TSS_ALPHAOP, gfx::TOP_MODULATE);
    SetTextureStageState(1, gfx::TSS_ALPHAARG1, gfx::TA_CURRENT);
    SetTextureStageState(1, gfx::TSS_ALPHAARG2, gfx::TA_CURRENT);
    SetRenderState(gfx::RS_SRCBLEND, gfx::BLEND_SRCALPHA);
    SetRenderState(gfx::RS_DESTBLEND, gfx::BLEND_ONE);
    draw();

    // The second stage and both textures are released so that whatever is drawn next does not
    // inherit them.
    SetTextureStageState(1, gfx::TSS_COLOROP, gfx::TOP_DISABLE);
    SetTextureStageState(1, gfx::TSS_ALPHAOP, gfx::TOP_DISABLE);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
}

}  // namespace qvn
