/*
 * Shapes a sphere on the CPU each frame and draws it as a triangle strip. Twelve control values
 * driven by the time feed two splines, one read along z and one along x, whose product scales each
 * grid point's distance from the centre. Init fixes the vertex layout and strip indices once and
 * Draw refills only the vertices, so both must use the same grid size. The controls are the shape
 * state that passes from one frame to the next.
 */
#include "scene/objects/distort_ball.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "scene/draw_context.h"

namespace qvn {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct BallVertex {
    float position[3];
    float normal[3];
    float u, v;
};
// BuildGridNormals expects the normal at byte 12, and kBallFormat has to describe these same eight
// floats.
static_assert(sizeof(BallVertex) == 32);

// Position, normal and one texture coordinate set.
constexpr uint32_t kBallFormat = gfx::FVF_XYZ | gfx::FVF_NORMAL | (1u << gfx::FVF_TEXCOUNT_SHIFT);

}  // namespace

float DistortSpline(const float values[6], float p) {
    // NaN compares false both ways, so it lands on the first segment rather than anywhere.
    const float segment = std::floor(p);
    int k = 0;
    if (segment >= 2.0f)
        k = 2;
    else if (segment >= 1.0f)
        k = 1;
    // At p = 3 the segment stays 2 and f is 1, so the last read is values[5] and the result is
    // (values[3] + 4 * values[4] + values[5]) / 6.
    const float f = p - static_cast<float>(k);
    const float f2 = f * f, f3 = f2 * f;
    const float g = 1.0f - f;
    const auto i = static_cast<size_t>(k);
    return (values[i] * g * g * g + values[i + 1] * (3.0f * f3 - 6.0f * f2 + 4.0f) +
            values[i + 2] * (-3.0f * f3 + 3.0f * f2 + 3.0f * f + 1.0f) + values[i + 3] * f3) /
           6.0f;
}

DistortControls DistortControlsAt(float time) {
    const float a = 7.5f * time;
    DistortControls c{};
    // The first six values stay within 0.25 to 1.25 and the last six within 0 to 2, so their
    // weighted averages never turn the radius negative.
    for (int k = 0; k < 6; ++k)
        c[static_cast<size_t>(k)] =
            (std::sin(a + 1.2f * kPi * static_cast<float>(k)) + 1.5f) * 0.5f;
    c[6] = std::sin(0.3f * a) + 1.0f;
    c[7] = std::sin(0.5f * a + 0.8f * kPi) + 1.0f;
    c[8] = std::sin(1.1f * a + 1.6f * kPi) + 1.0f;
    c[9] = std::sin(2.1f * a + 2.4f * kPi) + 1.0f;
    c[10] = std::sin(1.1f * a + 3.2f * kPi) + 1.0f;
    c[11] = std::sin(0.5f * a + 4.0f * kPi) + 1.0f;
    return c;
}

void BuildDistortBallVertices(const DistortControls& controls, GeometryBuffer& buffer) {
    constexpr int n = kDistortBallSegments;
    buffer.ClearVertices();
    for (int a = 0; a < n; ++a) {
        const float latitude = static_cast<float>(a) / static_cast<float>(n - 1);
        const float lambda = (latitude - 0.5f) * kPi;
        for (int i = 0; i < n; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(n - 1);
            const float sx = std::sin(2.0f * kPi * u) * std::cos(lambda);
            const float cz = std::cos(2.0f * kPi * u) * std::cos(lambda);
            // sx and cz run from -1 to 1, which maps to the spline's 0 to 3: cz = 0 gives 1.5, the
            // middle of segment 1.
            const float s1 = DistortSpline(&controls[0], (cz + 1.0f) * 1.5f);
            const float s2 = DistortSpline(&controls[6], (sx + 1.0f) * 1.5f);
            const float r = s2 * kDistortBallRadius * s1;
            const float scale = 0.35f * r;
            // The normal starts at zero because BuildGridNormals adds to what is there.
            const BallVertex vertex{{scale * sx, scale * std::sin(lambda), scale * cz},
                                    {0.0f, 0.0f, 0.0f},
                                    u,
                                    latitude};
            buffer.AddVertex(&vertex);
        }
    }
    // The grid closes on itself at the longitude seam and pinches at the poles.
    buffer.BuildGridNormals(n, n, true);
    // Latitudes climb and longitudes turn so that the grid's cross products point into the
    // ball; it is seen and lit from outside.
    for (uint32_t v = 0; v < buffer.vertex_count(); ++v) {
        BallVertex* vertex = reinterpret_cast<BallVertex*>(buffer.vertex(v));
        for (float& component : vertex->normal) component = -component;
    }
}

int DistortBall::Init(const SpecialObjectSource& source) {
    SpecialObject::Init(source);
    buffer_.Setup(sizeof(BallVertex), kBallFormat);
    // Setup empties the indices, so the strip has to come after it.
    buffer_.BuildGridStrip(kDistortBallSegments, kDistortBallSegments);
    // The first frame builds from these before any update has run.
    controls_ = DistortControlsAt(0.0f);
    return 0;
}

void DistortBall::Draw(DrawContext& context) {
    BuildDistortBallVertices(controls_, buffer_);
    // Advanced before the device check, so the shape follows the clock even when nothing can be
    // drawn.
    controls_ = DistortControlsAt(context.time);

    gfx::Device* device = gfx::display::GetDevice();
    if (!device) return;
    const gfx::Matrix world = WorldMatrix(context.time);
    device->SetTransform(gfx::TS_WORLD, &world);
    DrawWithShader(buffer_, source_.shader, context.demo_time);
}

}  // namespace qvn
