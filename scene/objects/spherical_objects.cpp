// Sections: shared tables; normals; the spherical object; the beat ball.
#include "scene/objects/spherical_objects.h"

#include <array>
#include <cmath>
#include <numbers>

#include "audio/beat_detector.h"
#include "scene/draw_context.h"
#include "shaders/batch_queue.h"

namespace qvn {

using shaders::DrawVertex;

namespace {

// ---- Shared tables -----------------------------------------------------------------------------

// The exponents and frequencies m0..m7 of each shape:
// r = sin(m0 t)^m1 + cos(m2 t)^m3 + sin(m4 p)^m5 + cos(m6 p)^m7.
constexpr float kShapeParameters[kSphericalShapes][8] = {
    {1, 3, 5, 6, 5, 3, 5, 1}, {2, 2, 2, 3, 2, 6, 4, 3}, {6, 6, 4, 0, 2, 4, 0, 1},
    {5, 2, 2, 3, 2, 8, 4, 3}, {4, 3, 2, 4, 6, 2, 6, 1}, {5, 0, 5, 1, 3, 3, 3, 1},
    {1, 2, 3, 4, 2, 5, 6, 1},
};

// Each shape is stored row by row on the same grid, so point k means the same row and column in
// every shape and two shapes can be blended point by point. The 76 x 76 = 5776 points fit 16-bit
// indices.
struct SphericalTables {
    std::array<std::array<Float3, kSphericalVertices>, kSphericalShapes> shapes;
    std::array<uint16_t, kSphericalTriangles * 3> indices;
};

// The lambda runs once, on the first call, and later calls return the same tables. They are not
// deleted, so the index pointers handed to batches stay valid until the process ends.
const SphericalTables& Spherical() {
    static const SphericalTables* tables = [] {
        auto* t = new SphericalTables;
        constexpr float pi = std::numbers::pi_v<float>;
        for (int s = 0; s < kSphericalShapes; ++s) {
            const float* m = kShapeParameters[s];
            float farthest = 0.0f;
            for (int i = 0; i < kSphericalGrid; ++i)
                for (int j = 0; j < kSphericalGrid; ++j) {
                    // Dividing by 75 rather than 76 puts column 75 on the full turn, the same
                    // place as column 0 up to rounding, and row 75 on the pole opposite row 0.
                    const float phi = 2.0f * pi * static_cast<float>(j) / 75.0f;
                    const float theta = pi * static_cast<float>(i) / 75.0f;
                    // std::pow gives 0^0 = 1, which the shapes with a zero exponent rely on.
                    const float r = std::pow(std::sin(m[0] * theta), m[1]) +
                                    std::pow(std::cos(m[2] * theta), m[3]) +
                                    std::pow(std::sin(m[4] * phi), m[5]) +
                                    std::pow(std::cos(m[6] * phi), m[7]);
                    // The pole axis is y. For shape 0 at i = j = 0, r = 0 + 1 + 0 + 1 = 2 and the
                    // point is (0, 2, 0) before scaling. Where r is negative, the point lands on
                    // the opposite side of the centre.
                    const Float3 p{r * std::sin(theta) * std::cos(phi), r * std::cos(theta),
                                   r * std::sin(theta) * std::sin(phi)};
                    t->shapes[static_cast<size_t>(s)][static_cast<size_t>(i * kSphericalGrid + j)] =
                        p;
                    farthest = std::max(farthest, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
                }
            // The factor is known only once every point of the shape has been visited, hence the
            // second pass. One factor for the whole shape keeps its proportions.
            const float scale = farthest > 0.0f ? kSphericalRadius / farthest : 1.0f;
            for (Float3& p : t->shapes[static_cast<size_t>(s)]) {
                p.x *= scale;
                p.y *= scale;
                p.z *= scale;
            }
        }
        size_t k = 0;
        for (int i = 0; i < kSphericalGrid - 1; ++i) {
            const int h = kSphericalGrid * i;
            for (int j = 0; j < kSphericalGrid - 1; ++j) {
                // The last quad of a row joins column 74 to column 0, not to column 75, so both
                // sides of the seam share vertices and their normals are summed together. For i =
                // 0, j = 74 the indices are 74, 150, 0 and 150, 76, 0.
                const int n = (j + 1) % (kSphericalGrid - 1);
                for (int index : {h + j, h + j + kSphericalGrid, h + n, h + j + kSphericalGrid,
                                  h + n + kSphericalGrid, h + n})
                    t->indices[k++] = static_cast<uint16_t>(index);
            }
        }
        return t;
    }();
    return *tables;
}

struct BeatBallTables {
    std::array<Float3, kBeatBallVertices> sphere;
    std::array<uint16_t, kBeatBallTriangles * 3> indices;
};

const BeatBallTables& BeatBallShape() {
    static const BeatBallTables* tables = [] {
        auto* t = new BeatBallTables;
        constexpr float pi = std::numbers::pi_v<float>;
        for (int i = 0; i < kBeatBallGrid; ++i)
            for (int j = 0; j < kBeatBallGrid; ++j) {
                // The pole axis is x here: row 0 lies at x = 20 and row 76 at x = -20, with 76
                // steps between them.
                const float a = pi * static_cast<float>(i) / 76.0f;
                const float b = 2.0f * pi * static_cast<float>(j) / 76.0f;
                t->sphere[static_cast<size_t>(i * kBeatBallGrid + j)] = Float3{
                    kBeatBallRadius * std::cos(a), kBeatBallRadius * std::sin(a) * std::cos(b),
                    kBeatBallRadius * std::sin(a) * std::sin(b)};
            }
        size_t k = 0;
        for (int i = 0; i < kBeatBallGrid - 1; ++i) {
            const int h = kBeatBallGrid * i;
            for (int j = 0; j < kBeatBallGrid - 1; ++j) {
                const int n = (j + 1) % (kBeatBallGrid - 1);
                // In each triangle the last two corners are swapped compared with the spherical
                // table. With the pole on x instead of y the grid is mirrored, so the swap gives a
                // round surface the same winding in both tables.
                for (int index : {h + j, h + n, h + j + kBeatBallGrid, h + j + kBeatBallGrid, h + n,
                                  h + n + kBeatBallGrid})
                    t->indices[k++] = static_cast<uint16_t>(index);
            }
        }
        return t;
    }();
    return *tables;
}

// A ring buffer with one value per column of the ball. Between calls `write` is the row the next
// spectrum will overwrite, which is the oldest one. Rows start at zero, which looks the same as
// silence.
struct BeatBallHistory {
    float rows[kBeatBallHistoryRows][kBeatBallGrid] = {};
    int write = 0;
};

BeatBallHistory& History() {
    static BeatBallHistory history;
    return history;
}

// ---- Normals -----------------------------------------------------------------------------------

// Area-weighted vertex normals over the triangles. Grid points no triangle uses (the seam's
// duplicate column) and points whose triangles all collapse (the poles) have no normal; they get
// "up" so that lighting reads a finite value.
void ComputeNormals(DrawVertex* vertices, int vertex_count, const uint16_t* indices,
                    int triangle_count) {
    for (int v = 0; v < vertex_count; ++v) vertices[v].nx = vertices[v].ny = vertices[v].nz = 0.0f;
    for (int t = 0; t < triangle_count; ++t) {
        DrawVertex& p0 = vertices[indices[t * 3]];
        DrawVertex& p1 = vertices[indices[t * 3 + 1]];
        DrawVertex& p2 = vertices[indices[t * 3 + 2]];
        const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
        const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
        // The cross product is deliberately not normalised: its length is twice the triangle's
        // area, so plain addition does the weighting. A triangle of area 3 adds a vector of length
        // 6, one of area 1 a vector of length 2.
        const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        for (DrawVertex* p : {&p0, &p1, &p2}) {
            p->nx += nx;
            p->ny += ny;
            p->nz += nz;
        }
    }
    for (int v = 0; v < vertex_count; ++v) {
        DrawVertex& p = vertices[v];
        const float length = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
        // A NaN length fails the first test and an infinite one the second, so both take the
        // fallback instead of being divided by.
        if (length > 0.0f && std::isfinite(length)) {
            p.nx /= length;
            p.ny /= length;
            p.nz /= length;
        } else {
            p.nx = 0.0f;
            p.ny = 1.0f;
            p.nz = 0.0f;
        }
    }
}

// The batch gets a bare pointer into `vertices`, so the vector must already be filled and at its
// final size; a later reallocation would leave that pointer dangling.
void SubmitSurface(std::vector<DrawVertex>& vertices, const uint16_t* indices, int triangles,
                   shaders::RenderBatch& batch, const SpecialObjectSource& source,
                   const gfx::Matrix& world) {
    // Starting from a fresh batch drops whatever the previous frame left in the fields that are
    // not set below.
    batch = shaders::RenderBatch{};
    batch.vertices = vertices.data();
    batch.indices = indices;
    batch.vertex_count = static_cast<uint32_t>(vertices.size());
    batch.triangle_count = static_cast<uint32_t>(triangles);
    batch.world = world;
    batch.shader = source.shader;
    // The fourth row of the world matrix holds the translation, so this is the object's own origin
    // in the world.
    batch.position[0] = world.m[3][0];
    batch.position[1] = world.m[3][1];
    batch.position[2] = world.m[3][2];
    shaders::SubmitBatch(&batch);
}

}  // namespace

// ---- The spherical object ----------------------------------------------------------------------

const uint16_t* SphericalIndices() {
    return Spherical().indices.data();
}

Float3 SphericalShapePoint(int shape, int index) {
    // The tables are indexed without bounds checks, so out-of-range arguments are turned away here
    // with a value-initialised point.
    if (shape < 0 || shape >= kSphericalShapes || index < 0 || index >= kSphericalVertices)
        return Float3{};
    return Spherical().shapes[static_cast<size_t>(shape)][static_cast<size_t>(index)];
}

void BuildSphericalVertices(float now, DrawVertex* out) {
    const SphericalTables& tables = Spherical();
    // Two seconds per shape; the shape number is taken modulo 7 in floating point so that any
    // clock value (negative, huge, not a number) picks a valid shape.
    double shape = std::fmod(std::trunc(static_cast<double>(now) / 2.0), 7.0);
    // Casting NaN or a negative value to size_t is undefined, so both are dealt with before the
    // cast. fmod keeps the sign of its first argument: now = -3 gives -1, which becomes shape 6.
    if (!std::isfinite(shape)) shape = 0.0;
    if (shape < 0.0) shape += 7.0;
    const auto from = static_cast<size_t>(shape) % kSphericalShapes;
    const size_t to = (from + 1) % kSphericalShapes;
    // At now = 3.5 the shapes are 1 and 2, `within` is 1.5 and f = sin(pi / 4), about 0.71. The
    // blend starts fast and slows as it reaches the next shape. For a negative or NaN clock the
    // comparison is false, so f stays 0 and the shape is held.
    const float within = std::fmod(now, 2.0f);
    const float f =
        within > 1.0f ? std::sin((within - 1.0f) * std::numbers::pi_v<float> / 2.0f) : 0.0f;
    for (int i = 0; i < kSphericalGrid; ++i)
        for (int j = 0; j < kSphericalGrid; ++j) {
            const size_t k = static_cast<size_t>(i * kSphericalGrid + j);
            const Float3& a = tables.shapes[from][k];
            const Float3& b = tables.shapes[to][k];
            out[k] = DrawVertex{a.x + f * (b.x - a.x),
                                a.y + f * (b.y - a.y),
                                a.z + f * (b.z - a.z),
                                0.0f,
                                0.0f,
                                0.0f,
                                0xFFFFFFFFu,
                                static_cast<float>(j) / 75.0f,
                                static_cast<float>(i) / 75.0f};
        }
    // Normals are computed from the blended positions each time, because the surface between two
    // shapes has slopes that neither shape has.
    ComputeNormals(out, kSphericalVertices, tables.indices.data(), kSphericalTriangles);
}

void SphericalObject::Draw(DrawContext& context) {
    vertices_.resize(kSphericalVertices);
    // The demo clock picks the shape while the scene's animation time picks the pose, so the morph
    // does not follow the scene's own timing.
    BuildSphericalVertices(context.demo_time, vertices_.data());
    SubmitSurface(vertices_, SphericalIndices(), kSphericalTriangles, batch_, source_,
                  WorldMatrix(context.time));
}

// ---- The beat ball -----------------------------------------------------------------------------

const uint16_t* BeatBallIndices() {
    return BeatBallShape().indices.data();
}

void ResetBeatBallHistory() {
    History() = BeatBallHistory{};
}

// Lays out the round sphere first and then scales it ring by ring from the history, so a null
// `bins` simply skips the scaling. The history advances one row per call, not by elapsed time.
void BuildBeatBallVertices(const float* bins, DrawVertex* out) {
    const BeatBallTables& tables = BeatBallShape();
    BeatBallHistory& history = History();
    constexpr int middle = kBeatBallGrid / 2;
    for (int i = 0; i < kBeatBallGrid; ++i)
        for (int j = 0; j < kBeatBallGrid; ++j) {
            const size_t k = static_cast<size_t>(i * kBeatBallGrid + j);
            const Float3& p = tables.sphere[k];
            out[k] = DrawVertex{p.x,
                                p.y,
                                p.z,
                                0.0f,
                                0.0f,
                                0.0f,
                                0xFFFFFFFFu,
                                static_cast<float>(j) / 76.0f,
                                static_cast<float>(i) / 76.0f};
        }
    if (bins) {
        float* row = history.rows[history.write];
        // Bin 0 goes to the middle column, 38, and bin 38 to both column 0 and column 76, so the
        // two columns that meet at the seam carry the same value.
        for (int i = 0; i <= middle; ++i) row[middle - i] = row[middle + i] = bins[i];
        for (int i = 0; i < kBeatBallGrid; ++i) {
            // With write = 5, ring 0 reads row 5 (the newest), ring 1 row 6 (the oldest) and ring
            // 75 row 4. There is one more ring than there are rows, so ring 76 wraps round to row
            // 5 again.
            const float* ring = history.rows[(history.write + i) % kBeatBallHistoryRows];
            for (int j = 0; j < kBeatBallGrid; ++j) {
                // The sphere is centred on the origin, so scaling a point moves it along its
                // radius: a bin of 0.4 gives 1.4, a radius of 28.
                const float scale = ring[j] * 1.5f + 0.8f;
                DrawVertex& v = out[i * kBeatBallGrid + j];
                v.x *= scale;
                v.y *= scale;
                v.z *= scale;
            }
        }
        // Moves on only after the rings are drawn from the history, since the lookup above takes
        // `write` as the newest row.
        history.write = (history.write + 1) % kBeatBallHistoryRows;
    }
    ComputeNormals(out, kBeatBallVertices, tables.indices.data(), kBeatBallTriangles);
}

void BeatBall::Draw(DrawContext& context) {
    vertices_.resize(kBeatBallVertices);
    // Exported frames ask with the frame's demo time too, so they pulse as live playback does.
    const float* bins = nullptr;
    // A failed lookup forces null whatever was stored in `bins`, which gives the plain sphere and
    // leaves the history where it was.
    if (!GetSpectrum(context.demo_time, &bins)) bins = nullptr;
    BuildBeatBallVertices(bins, vertices_.data());
    SubmitSurface(vertices_, BeatBallIndices(), kBeatBallTriangles, batch_, source_,
                  WorldMatrix(context.time));
}

}  // namespace qvn
