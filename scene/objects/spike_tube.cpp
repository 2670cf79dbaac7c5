/*
 * Builds and draws a rippling tube with bent spikes as one indexed triangle list. Draw turns the
 * demo clock into a shape time, fits a first ring and a segment count to the view, and refills a
 * buffer it keeps between frames. Indices are rebuilt only when the count changes, and vertices on
 * every frame that has segments. Both builders share one layout, with all rings first and then all
 * spikes, and the vertex builder reads the indices to sum normals, so indices for the same count
 * must already be in the buffer.
 */
#include "scene/objects/spike_tube.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "scene/draw_context.h"

namespace qvn {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr uint32_t kTubeFormat = gfx::FVF_XYZ | gfx::FVF_NORMAL;
// The grid the first ring snaps to, and the stretch one visibility probe stands for.
constexpr float kTubeGrid = 16.0f;

struct TubeVertex {
    Float3 position;
    Float3 normal;
};
// The buffer's stride is this size while the format describes six packed floats, so padding or an
// extra field would make the two disagree.
static_assert(sizeof(TubeVertex) == 24);

// More segments than this would need indices past 16 bits.
constexpr int kMostSegments = (static_cast<int>(kMaxGeometryVertices) - kSpikeRingVertices) /
                              (kSpikeRingVertices + kSpikeSectors * kSpikeVertices);

// The builders and the vertex count apply this same clamp, so their layouts agree even for a
// negative or oversized count.
int ClampSegments(int segments) {
    return std::clamp(segments, 0, kMostSegments);
}

// The step wraps inside its ring, which closes the tube without a duplicate seam vertex: ring 2,
// step 16 gives vertex 32, the same as step 0.
int RingVertex(int ring, int step) {
    return ring * kSpikeRingVertices + (step % kSpikeRingVertices);
}

// The first vertex of spike `sector` between ring `segment` and the next.
int SpikeBase(int segments, int segment, int sector) {
    // Spikes start after all segments + 1 rings, so their place depends on the total count: at 48
    // for two segments but at 64 for three. Indices built for one count therefore don't fit
    // vertices built for another.
    return (segments + 1) * kSpikeRingVertices +
           (segment * kSpikeSectors + sector) * kSpikeVertices;
}

}  // namespace

float SpikeTubeRadius(float x, float tau, float base_radius) {
    // The sines can take at most 2.2 from the 3.0, so ripple stays within 0.8 to 5.2. That keeps
    // the radius positive for a positive base: 0.15 * 0.8 = 0.12 of it at the least.
    const float ripple = 0.8f * std::sin(0.4215f * kPi * tau + 0.265f * x) +
                         1.4f * std::sin(kPi * tau + 0.165f * x) + 3.0f;
    return base_radius * (0.15f * ripple + 0.15f * (std::sin(0.13434f * x) + 1.0f));
}

int SpikeTubeVertexCount(int segments) {
    segments = ClampSegments(segments);
    // The spike one past the last begins where the vertices end. Two segments give 3 * 16 + 16 *
    // 57 = 960, and zero segments still count one ring.
    return SpikeBase(segments, segments, 0);
}

void SpikeTubeExtent(const Plane planes[6], float camera_x, const SpikeTubeShape& shape,
                     float* start, int* segments) {
    *start = 0.0f;
    *segments = 0;
    // An infinite or NaN camera would turn every probe into NaN. Leaving here keeps the zero
    // count, so Draw submits nothing.
    if (!std::isfinite(camera_x)) return;
    const float reach = shape.base_radius + shape.spike_length;
    const auto visible = [&](float x) {
        return !SphereOutside(planes, Float3{x, 0.0f, 0.0f}, reach);
    };
    const int most = std::max(0, shape.max_segments);
    // fmod keeps the sign of its input, so this rounds towards zero: 37 becomes 32, and -5 becomes
    // 0.
    float x = camera_x - std::fmod(camera_x, kTubeGrid);
    for (int step = 0; step < 2 * most && visible(x); ++step) x -= kTubeGrid;
    // From there forward: the stepping back covered at most 4 * most ring spacings.
    bool seen = false;
    for (int step = 0; step < 5 * most + 2; ++step) {
        const float probe = x + kSpikeRingSpacing * static_cast<float>(step);
        if (!visible(probe)) {
            if (seen) break;
            continue;
        }
        // The first visible probe becomes ring 0. Probes lie 8 apart from a multiple of 16, so
        // rings keep to fixed world positions while the camera moves.
        if (!seen) *start = probe;
        seen = true;
        if (++*segments >= most) break;
    }
}

void BuildSpikeTubeIndices(int segments, GeometryBuffer& buffer) {
    segments = ClampSegments(segments);
    buffer.ClearIndices();
    buffer.kind = PrimitiveKind::kTriangleList;
    const auto triangle = [&](int a, int b, int c) {
        buffer.AddIndex(static_cast<uint16_t>(a));
        buffer.AddIndex(static_cast<uint16_t>(b));
        buffer.AddIndex(static_cast<uint16_t>(c));
    };
    // Counter-clockwise seen from outside: shaders cull clockwise faces by default.
    for (int k = 0; k < segments; ++k)
        for (int j = 0; j < kSpikeRingVertices; ++j) {
            const int a = RingVertex(k, j), b = RingVertex(k, j + 1);
            const int c = RingVertex(k + 1, j), d = RingVertex(k + 1, j + 1);
            triangle(a, c, b);
            triangle(b, c, d);
        }
    for (int k = 0; k < segments; ++k)
        for (int s = 0; s < kSpikeSectors; ++s) {
            const int base = SpikeBase(segments, k, s);
            const auto at = [&](int q, int v) {
                return base + q * kSpikeCircleVertices + v % kSpikeCircleVertices;
            };
            const int tip = base + kSpikeCrossSections * kSpikeCircleVertices;
            // A fan of six triangles closes the foot. Its order is reversed against the sides so
            // that it faces the tube's axis.
            for (int v = 1; v + 1 < kSpikeCircleVertices; ++v)
                triangle(at(0, 0), at(0, v + 1), at(0, v));
            for (int q = 0; q + 1 < kSpikeCrossSections; ++q)
                for (int v = 0; v < kSpikeCircleVertices; ++v) {
                    triangle(at(q, v), at(q, v + 1), at(q + 1, v));
                    triangle(at(q, v + 1), at(q + 1, v + 1), at(q + 1, v));
                }
            for (int v = 0; v < kSpikeCircleVertices; ++v)
                triangle(at(kSpikeCrossSections - 1, v), at(kSpikeCrossSections - 1, v + 1), tip);
        }
}

void BuildSpikeTubeVertices(const SpikeTubeShape& shape, float start, int segments, float tau,
                            GeometryBuffer& buffer) {
    segments = ClampSegments(segments);
    buffer.ClearVertices();
    const float base = shape.base_radius;
    const float length = shape.spike_length;
    const float step_angle = 2.0f * kPi / static_cast<float>(kSpikeRingVertices);

    for (int k = 0; k <= segments; ++k) {
        const float x = start + kSpikeRingSpacing * static_cast<float>(k);
        const float r = SpikeTubeRadius(x, tau, base);
        for (int j = 0; j < kSpikeRingVertices; ++j) {
            const float angle = step_angle * static_cast<float>(j);
            const TubeVertex vertex{{x, r * std::cos(angle), r * std::sin(angle)}, {}};
            buffer.AddVertex(&vertex);
        }
    }

    const int sector_steps = kSpikeStepsPerSector - 1;
    const float half_sector = 0.5f * step_angle * static_cast<float>(sector_steps);
    for (int k = 0; k < segments; ++k) {
        const float x_mid =
            start + kSpikeRingSpacing * static_cast<float>(k) + 0.5f * kSpikeRingSpacing;
        // The spike takes the radius at its own middle, between two rings, so it rides the ripple
        // along with the wall.
        const float r = SpikeTubeRadius(x_mid, tau, base);
        const float swell = (r / base) * (r / base);
        // The foot circle spans the sector's chord. With r = 10 and a half sector of 22.5 degrees,
        // its radius is 3.83 and its centre 9.24 from the axis, which puts its two sideways
        // extremes exactly 10 from the axis.
        const float half_chord = r * std::sin(half_sector);
        const float foot = r * std::cos(half_sector);  // the chord's middle, from the axis
        const int stagger = k % 2;
        for (int s = 0; s < kSpikeSectors; ++s) {
            const float theta0 = step_angle * static_cast<float>(sector_steps * s + stagger);
            const float bisector = theta0 + half_sector;
            // Out along the bisector, across the tube, and along it.
            const Float3 out{0.0f, std::cos(bisector), std::sin(bisector)};
            const Float3 across{0.0f, -out.z, out.y};
            const auto centre_at = [&](float f) {
                // The lean grows with the sixth power of f, so the bend gathers near the tip. With
                // swell 1 and length 10 it is 0.16 halfway up and 10 at the tip.
                const float e = f * f * swell;
                const float lean = e * e * e * length;
                const float height = foot + f * length;
                return Float3{x_mid + lean, height * out.y, height * out.z};
            };
            for (int q = 0; q < kSpikeCrossSections; ++q) {
                const float f = static_cast<float>(q) / static_cast<float>(kSpikeCrossSections - 1);
                const Float3 centre = centre_at(f);
                const float radius = (1.0f - f) * half_chord;
                for (int v = 0; v < kSpikeCircleVertices; ++v) {
                    // The angle falls as v rises, and the index order relies on that direction to
                    // make the sides face outward.
                    const float a = 0.75f * kPi - 2.0f * kPi * static_cast<float>(v) /
                                                      static_cast<float>(kSpikeCircleVertices);
                    const float c = radius * std::cos(a), d = radius * std::sin(a);
                    const TubeVertex vertex{
                        {centre.x + d, centre.y + c * across.y, centre.z + c * across.z}, {}};
                    buffer.AddVertex(&vertex);
                }
            }
            const TubeVertex tip{centre_at(1.0f), {}};
            buffer.AddVertex(&tip);
        }
    }

    // Smooth normals from the faces around each vertex.
    const std::vector<uint16_t>& indices = buffer.indices();
    const uint32_t count = buffer.vertex_count();
    const auto vertex = [&](uint32_t index) {
        return reinterpret_cast<TubeVertex*>(buffer.vertex(index));
    };
    // The cross products are summed unnormalised, so larger faces weigh more. The sums start from
    // the zero normals written with each vertex above.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t ia = indices[t], ib = indices[t + 1], ic = indices[t + 2];
        // Skips triangles that reach past the vertices just written, as indices built for a larger
        // count would.
        if (ia >= count || ib >= count || ic >= count) continue;
        TubeVertex *a = vertex(ia), *b = vertex(ib), *c = vertex(ic);
        // Counter-clockwise on screen faces the viewer, so (c - a) x (b - a) points out.
        const Float3 n =
            Cross(Subtract(c->position, a->position), Subtract(b->position, a->position));
        for (TubeVertex* p : {a, b, c}) {
            p->normal.x += n.x;
            p->normal.y += n.y;
            p->normal.z += n.z;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        Float3& n = vertex(i)->normal;
        const float size = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // The spike's last circle and tip are one point: their faces add nothing.
        if (size > 0.0f && std::isfinite(size))
            n = Float3{n.x / size, n.y / size, n.z / size};
        else
            n = Float3{0.0f, 1.0f, 0.0f};
    }
}

int SpikeTube::Init(const SpecialObjectSource& source) {
    SpecialObject::Init(source);
    buffer_.Setup(sizeof(TubeVertex), kTubeFormat);
    buffer_.kind = PrimitiveKind::kTriangleList;
    // No clamped count equals -1, so the next Draw builds the indices even if it needs zero
    // segments.
    built_segments_ = -1;
    clock_at_init.reset();
    return 0;
}

void SpikeTube::Draw(DrawContext& context) {
    if (!clock_at_init) clock_at_init = context.demo_time;
    const float tau = (context.demo_time - *clock_at_init) * 1.5f;
    float start = 0.0f;
    int segments = ClampSegments(shape.ring_count);
    if (context.view) {
        SpikeTubeExtent(context.view->frustum, context.view->eye.x, shape, &start, &segments);
        // The fitted count is written back, so a later frame without a view starts at x = 0 with
        // the last fitted count rather than the one set originally.
        shape.ring_count = segments;
    }
    // This must come before the vertices are built, since their normals are summed over these
    // indices.
    if (segments != built_segments_) {
        BuildSpikeTubeIndices(segments, buffer_);
        built_segments_ = segments;
    }
    if (segments == 0) return;
    BuildSpikeTubeVertices(shape, start, segments, tau, buffer_);

    gfx::Device* device = gfx::display::GetDevice();
    if (!device) return;
    // The vertices are already in world coordinates, so any other world matrix would move the tube
    // away from the stretch that was fitted to the camera.
    const gfx::Matrix world = gfx::Matrix::Identity();
    device->SetTransform(gfx::TS_WORLD, &world);
    DrawWithShader(buffer_, source_.shader, context.demo_time);
}

}  // namespace qvn
