// Sections: the tables (built at compile time from the cube's topology); the field; the walk;
// the module's interface.
#include "scene/objects/metaball_field.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "gfx/display_device.h"
#include "scene/draw_context.h"
#include "shaders/batch_queue.h"

namespace qvn {

// ---- The tables --------------------------------------------------------------------------------

namespace {

constexpr int kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Each face's corners counter-clockwise seen from outside the cube.
constexpr int kFaceCorners[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
// A triangle's rotation changes nothing drawn; each one starts at its edge that comes first here
// so the rows come out the same on every build.
constexpr int kLeadOrder[12] = {0, 9, 1, 3, 8, 7, 6, 11, 2, 10, 4, 5};

struct Tables {
    uint16_t edges[256] = {};
    int8_t triangles[256][16] = {};
};

constexpr int EdgeBetween(int a, int b) {
    for (int e = 0; e < 12; ++e)
        if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) ||
            (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
            return e;
    return -1;
}

constexpr bool ShareFace(int e1, int e2) {
    for (const auto& face : kFaceCorners) {
        bool has1 = false, has2 = false;
        for (int k = 0; k < 4; ++k) {
            const int e = EdgeBetween(face[k], face[(k + 1) % 4]);
            has1 = has1 || e == e1;
            has2 = has2 || e == e2;
        }
        if (has1 && has2) return true;
    }
    return false;
}

constexpr int LeadRank(int edge) {
    for (int r = 0; r < 12; ++r)
        if (kLeadOrder[r] == edge) return r;
    return 12;
}

// Every face cuts its crossed edges into segments, each from an edge entering the inside to the
// next edge leaving it going round the face. On a face whose inside corners are diagonal this
// keeps them apart; the neighbouring cell sees the same face and decides the same, so the
// surface closes across cells. Each crossed edge enters on one face and leaves on the other,
// so the segments chain into loops, and each loop is fanned into triangles.
constexpr Tables BuildTables() {
    Tables t{};
    for (int index = 0; index < 256; ++index) {
        const auto inside = [index](int corner) { return ((index >> corner) & 1) != 0; };
        uint16_t mask = 0;
        for (int e = 0; e < 12; ++e)
            if (inside(kEdgeCorners[e][0]) != inside(kEdgeCorners[e][1]))
                mask = static_cast<uint16_t>(mask | (1u << e));
        t.edges[index] = mask;

        int previous[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        for (const auto& face : kFaceCorners) {
            for (int k = 0; k < 4; ++k) {
                const int from = face[(k + 3) % 4], to = face[k];
                if (inside(from) || !inside(to)) continue;  // not an entering edge
                for (int step = 0; step < 4; ++step) {
                    const int a = face[(k + step) % 4], b = face[(k + step + 1) % 4];
                    if (inside(a) && !inside(b)) {
                        previous[EdgeBetween(a, b)] = EdgeBetween(from, to);
                        break;
                    }
                }
            }
        }

        int out = 0;
        bool used[12] = {};
        for (int start = 0; start < 12; ++start) {
            if (!(mask & (1u << start)) || used[start]) continue;
            int loop[12] = {};
            int n = 0;
            for (int e = start; !used[e]; e = previous[e]) {
                used[e] = true;
                loop[n++] = e;
            }
            // A fan from the loop's first edge, its last triangle first. Where a loop crosses a
            // face twice, a fan line joining that face's two segments would lie in the face,
            // where the neighbouring cell may draw the same line: the fan then starts further on.
            int pivot = 0;
            for (int p = 0; p < n; ++p) {
                bool clean = true;
                for (int i = 2; i + 1 < n && clean; ++i)
                    clean = !ShareFace(loop[p], loop[(p + i) % n]);
                if (clean) {
                    pivot = p;
                    break;
                }
            }
            for (int i = n - 2; i >= 1; --i) {
                const int tri[3] = {loop[pivot], loop[(pivot + i) % n], loop[(pivot + i + 1) % n]};
                int lead = 0;
                for (int v = 1; v < 3; ++v)
                    if (LeadRank(tri[v]) < LeadRank(tri[lead])) lead = v;
                for (int v = 0; v < 3; ++v)
                    t.triangles[index][out++] = static_cast<int8_t>(tri[(lead + v) % 3]);
            }
        }
        for (; out < 16; ++out) t.triangles[index][out] = -1;
    }
    return t;
}

constexpr Tables kTables = BuildTables();

}  // namespace

uint16_t MarchingCubesEdges(int index) {
    return kTables.edges[index & 0xFF];
}

const int8_t* MarchingCubesTriangles(int index) {
    return kTables.triangles[index & 0xFF];
}

// ---- The field ---------------------------------------------------------------------------------

namespace {

// One slot per grid point (0..64 on each axis): a corner is computed once a frame however the
// walk reaches it. A slot belongs to the frame whose stamp it carries, so a new frame empties
// the cache by moving the stamp on.
constexpr int kGridPoints = kMetaballGrid + 1;
constexpr int kCacheSlots = kGridPoints * kGridPoints * kGridPoints;
constexpr uint32_t kEmptySlot = 0;
constexpr int kCells = kMetaballGrid * kMetaballGrid * kMetaballGrid;

struct FieldSample {
    uint32_t stamp = kEmptySlot;  // the frame the sample belongs to
    float value = 0.0f;
    float normal[3] = {0.0f, 0.0f, 0.0f};
};

struct Field {
    Float3 balls[kMaxMetaballs];
    // The same positions one axis at a time, as the four-lane sampling reads them.
    alignas(16) float ball_x[kMaxMetaballs];
    alignas(16) float ball_y[kMaxMetaballs];
    alignas(16) float ball_z[kMaxMetaballs];
    int ball_count = 0;
    int shader = -1;
    std::unique_ptr<FieldSample[]> cache;
    uint32_t stamp = kEmptySlot;          // the current frame's; never kEmptySlot while drawing
    std::unique_ptr<uint64_t[]> visited;  // cell (x, y, z) is bit (z * 64 + y) * 64 + x
    std::unique_ptr<uint32_t[]> pending;  // cell numbers, as the visited bits
    int pending_count = 0;
    int origin[3] = {0, 0, 0};
    float corner_value[8] = {};
    float corner_normal[8][3] = {};
    std::unique_ptr<shaders::DrawVertex[]> vertices;
    std::unique_ptr<uint16_t[]> indices;
    uint32_t vertex_count = 0, index_count = 0;
    shaders::RenderBatch batch;
    MetaballSink sink;
    float demo_time = 0.0f;
};

Field& TheField() {
    static Field field;
    return field;
}

uint32_t CellNumber(int x, int y, int z) {
    return static_cast<uint32_t>((z * kMetaballGrid + y) * kMetaballGrid + x);
}

// The value and normal sum at one grid point, summed in ball order. A ball on the point itself
// has no direction there, and a ball that adds nothing (infinitely far, or not a number) would
// only turn the normal sum into NaN: neither adds to it.
void ComputeSample(const Field& f, int x, int y, int z, FieldSample& sample) {
    const float px = static_cast<float>(x), py = static_cast<float>(y), pz = static_cast<float>(z);
    float value = 0.0f, nx = 0.0f, ny = 0.0f, nz = 0.0f;
    for (int i = 0; i < f.ball_count; ++i) {
        const float dx = px - f.ball_x[i], dy = py - f.ball_y[i], dz = pz - f.ball_z[i];
        const float s = dx * dx + dy * dy + dz * dz;
        const float w = 1.0f / (s + 1.0f);
        value += w;
        if (s == 0.0f || !(w > 0.0f)) continue;
        const float length = std::sqrt(s);
        nx += w * (dx / length);
        ny += w * (dy / length);
        nz += w * (dz / length);
    }
    sample.stamp = f.stamp;
    sample.value = value;
    sample.normal[0] = nx;
    sample.normal[1] = ny;
    sample.normal[2] = nz;
}

uint32_t CacheSlot(int x, int y, int z) {
    return static_cast<uint32_t>((x * kGridPoints + y) * kGridPoints + z);
}

#if defined(__SSE2__)
// Up to four grid points at once, one per lane, each lane going through the balls in order with
// the same correctly rounded operations as ComputeSample: the results are bit for bit the same.
// A skipped normal share becomes an added +0, which changes no sum (the sums start at +0 and so
// are never -0). Unused lanes repeat a point and are dropped.
void ComputeLanes(Field& f, const int (*points)[3], int count, FieldSample* out) {
    alignas(16) float lane_x[4], lane_y[4], lane_z[4];
    for (int lane = 0; lane < 4; ++lane) {
        const int* p = points[lane < count ? lane : 0];
        lane_x[lane] = static_cast<float>(p[0]);
        lane_y[lane] = static_cast<float>(p[1]);
        lane_z[lane] = static_cast<float>(p[2]);
    }
    const __m128 px = _mm_load_ps(lane_x), py = _mm_load_ps(lane_y), pz = _mm_load_ps(lane_z);
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    __m128 value = zero, nx = zero, ny = zero, nz = zero;
    for (int i = 0; i < f.ball_count; ++i) {
        const __m128 dx = _mm_sub_ps(px, _mm_set1_ps(f.ball_x[i]));
        const __m128 dy = _mm_sub_ps(py, _mm_set1_ps(f.ball_y[i]));
        const __m128 dz = _mm_sub_ps(pz, _mm_set1_ps(f.ball_z[i]));
        const __m128 s =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const __m128 w = _mm_div_ps(one, _mm_add_ps(s, one));
        value = _mm_add_ps(value, w);
        const __m128 keep = _mm_and_ps(_mm_cmpneq_ps(s, zero), _mm_cmpgt_ps(w, zero));
        const __m128 length = _mm_sqrt_ps(s);
        nx = _mm_add_ps(nx, _mm_and_ps(keep, _mm_mul_ps(w, _mm_div_ps(dx, length))));
        ny = _mm_add_ps(ny, _mm_and_ps(keep, _mm_mul_ps(w, _mm_div_ps(dy, length))));
        nz = _mm_add_ps(nz, _mm_and_ps(keep, _mm_mul_ps(w, _mm_div_ps(dz, length))));
    }
    alignas(16) float values[4], nxs[4], nys[4], nzs[4];
    _mm_store_ps(values, value);
    _mm_store_ps(nxs, nx);
    _mm_store_ps(nys, ny);
    _mm_store_ps(nzs, nz);
    for (int lane = 0; lane < count; ++lane) {
        out[lane].stamp = f.stamp;
        out[lane].value = values[lane];
        out[lane].normal[0] = nxs[lane];
        out[lane].normal[1] = nys[lane];
        out[lane].normal[2] = nzs[lane];
    }
}
#endif

[[maybe_unused]] const FieldSample& SampleField(Field& f, int x, int y, int z) {
    FieldSample& sample = f.cache[CacheSlot(x, y, z)];
    if (sample.stamp != f.stamp) ComputeSample(f, x, y, z, sample);
    return sample;
}

// Samples the cube's corners into the current cube and answers its index.
void SetCorner(Field& f, int c, const FieldSample& s) {
    f.corner_value[c] = s.value;
    f.corner_normal[c][0] = s.normal[0];
    f.corner_normal[c][1] = s.normal[1];
    f.corner_normal[c][2] = s.normal[2];
}

int CubeIndex(Field& f, int x, int y, int z) {
    f.origin[0] = x;
    f.origin[1] = y;
    f.origin[2] = z;
#if defined(__SSE2__)
    // The corners missing from the cache are computed together, four at a time.
    int missing[8][3];
    int missing_corner[8];
    int missing_count = 0;
    for (int c = 0; c < 8; ++c) {
        const int px = x + kCornerOffset[c][0], py = y + kCornerOffset[c][1],
                  pz = z + kCornerOffset[c][2];
        const FieldSample& cached = f.cache[CacheSlot(px, py, pz)];
        if (cached.stamp == f.stamp) {
            SetCorner(f, c, cached);
            continue;
        }
        missing[missing_count][0] = px;
        missing[missing_count][1] = py;
        missing[missing_count][2] = pz;
        missing_corner[missing_count++] = c;
    }
    for (int first = 0; first < missing_count; first += 4) {
        const int count = missing_count - first < 4 ? missing_count - first : 4;
        FieldSample computed[4];
        ComputeLanes(f, missing + first, count, computed);
        for (int k = 0; k < count; ++k) {
            SetCorner(f, missing_corner[first + k], computed[k]);
            const int* p = missing[first + k];
            f.cache[CacheSlot(p[0], p[1], p[2])] = computed[k];
        }
    }
#else
    for (int c = 0; c < 8; ++c)
        SetCorner(f, c,
                  SampleField(f, x + kCornerOffset[c][0], y + kCornerOffset[c][1],
                              z + kCornerOffset[c][2]));
#endif
    int index = 0;
    // NaN counts as inside: a field that is not a number makes no surface.
    for (int c = 0; c < 8; ++c)
        if (!(f.corner_value[c] >= kMetaballIso)) index |= 1 << c;
    return index;
}

bool IsSurface(int index) {
    return index != 0 && index != 255;
}

void Flush(Field& f) {
    f.batch.vertex_count = f.vertex_count;
    f.batch.triangle_count = f.index_count / 3;
    f.batch.shader = f.shader;
    f.batch.world = gfx::Matrix::Identity();
    if (f.sink) {
        f.sink(f.batch, f.demo_time);
    } else {
        shaders::SubmitBatch(&f.batch);
        shaders::FlushBatches(f.demo_time);
    }
    f.vertex_count = 0;
    f.index_count = 0;
}

void PolygoniseCube(Field& f, int index) {
    const uint16_t mask = kTables.edges[index];
    uint16_t vertex_of_edge[12] = {};
    const float ox = static_cast<float>(f.origin[0]), oy = static_cast<float>(f.origin[1]),
                oz = static_cast<float>(f.origin[2]);
    for (int e = 0; e < 12; ++e) {
        if (!(mask & (1u << e))) continue;
        const int a = kEdgeCorners[e][0], b = kEdgeCorners[e][1];
        const float va = f.corner_value[a], vb = f.corner_value[b];
        const float u = (kMetaballIso - va) / (vb - va);
        shaders::DrawVertex& v = f.vertices[f.vertex_count];
        v.x = ox + static_cast<float>(kCornerOffset[a][0]) +
              u * static_cast<float>(kCornerOffset[b][0] - kCornerOffset[a][0]);
        v.y = oy + static_cast<float>(kCornerOffset[a][1]) +
              u * static_cast<float>(kCornerOffset[b][1] - kCornerOffset[a][1]);
        v.z = oz + static_cast<float>(kCornerOffset[a][2]) +
              u * static_cast<float>(kCornerOffset[b][2] - kCornerOffset[a][2]);
        const float* na = f.corner_normal[a];
        const float* nb = f.corner_normal[b];
        const float nx = na[0] + u * (nb[0] - na[0]), ny = na[1] + u * (nb[1] - na[1]),
                    nz = na[2] + u * (nb[2] - na[2]);
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // Where the directions cancel (or a far ball made them not a number) any unit vector
        // will do: up keeps the lighting finite.
        if (length > 0.0f && std::isfinite(length)) {
            v.nx = nx / length;
            v.ny = ny / length;
            v.nz = nz / length;
        } else {
            v.nx = 0.0f;
            v.ny = 1.0f;
            v.nz = 0.0f;
        }
        v.color = 0xFFFFFFFFu;
        v.u = 0.0f;
        v.v = 0.0f;
        vertex_of_edge[e] = static_cast<uint16_t>(f.vertex_count++);
    }
    const int8_t* row = kTables.triangles[index];
    for (int i = 0; row[i] >= 0; ++i) f.indices[f.index_count++] = vertex_of_edge[row[i]];
}

bool Visited(const Field& f, uint32_t cell) {
    return (f.visited[cell >> 6] >> (cell & 63)) & 1u;
}

void Visit(Field& f, uint32_t cell) {
    f.visited[cell >> 6] |= uint64_t{1} << (cell & 63);
    f.pending[f.pending_count++] = cell;
}

void PushNeighbours(Field& f, int x, int y, int z) {
    for (int k = -1; k <= 1; ++k)
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                if (i == 0 && j == 0 && k == 0) continue;
                const int nx = x + i, ny = y + j, nz = z + k;
                if (nx < 0 || ny < 0 || nz < 0 || nx >= kMetaballGrid || ny >= kMetaballGrid ||
                    nz >= kMetaballGrid)
                    continue;
                const uint32_t cell = CellNumber(nx, ny, nz);
                if (!Visited(f, cell)) Visit(f, cell);
            }
}

void Walk(Field& f) {
    while (f.pending_count > 0) {
        const uint32_t cell = f.pending[--f.pending_count];
        const int x = static_cast<int>(cell & 63), y = static_cast<int>((cell >> 6) & 63),
                  z = static_cast<int>(cell >> 12);
        const int index = CubeIndex(f, x, y, z);
        if (!IsSurface(index)) continue;
        if (f.vertex_count > kMetaballFlushThreshold || f.index_count > kMetaballFlushThreshold)
            Flush(f);
        PolygoniseCube(f, index);
        PushNeighbours(f, x, y, z);
    }
}

// The cell holding a coordinate, or -1 when it is not a number or off the grid: checked before
// converting, as converting such a float is undefined.
int StartCoordinate(float c) {
    if (!(c > -1.0f && c < static_cast<float>(kMetaballGrid))) return -1;
    return static_cast<int>(c);
}

}  // namespace

// ---- The interface -----------------------------------------------------------------------------

int InitMetaballs() {
    Field& f = TheField();
    if (!f.cache) {
        f.cache.reset(new (std::nothrow) FieldSample[kCacheSlots]);
        f.visited.reset(new (std::nothrow) uint64_t[kCells / 64]);
        f.pending.reset(new (std::nothrow) uint32_t[kCells]);
        f.vertices.reset(new (std::nothrow) shaders::DrawVertex[kMetaballVertexCapacity]);
        f.indices.reset(new (std::nothrow) uint16_t[kMetaballIndexCapacity]);
        if (!f.cache || !f.visited || !f.pending || !f.vertices || !f.indices) {
            ShutdownMetaballs();
            return -1;
        }
    }
    f.batch = shaders::RenderBatch{};
    f.batch.vertices = f.vertices.get();
    f.batch.indices = f.indices.get();
    f.vertex_count = f.index_count = 0;
    if (gfx::display::GetDevice()) gfx::display::SetRenderState(gfx::RS_LIGHTING, 0);
    return 0;
}

void ShutdownMetaballs() {
    Field& f = TheField();
    f.cache.reset();
    f.visited.reset();
    f.pending.reset();
    f.vertices.reset();
    f.indices.reset();
    f.batch = shaders::RenderBatch{};
    f.ball_count = 0;
    f.vertex_count = f.index_count = 0;
}

void ClearBalls() {
    TheField().ball_count = 0;
}

void AddBall(const Float3& position) {
    Field& f = TheField();
    if (f.ball_count >= kMaxMetaballs) return;
    f.ball_x[f.ball_count] = position.x;
    f.ball_y[f.ball_count] = position.y;
    f.ball_z[f.ball_count] = position.z;
    f.balls[f.ball_count++] = position;
}

int BallCount() {
    return TheField().ball_count;
}

void SetMetaballShader(int shader) {
    TheField().shader = shader;
}

void SetMetaballSink(MetaballSink sink) {
    TheField().sink = std::move(sink);
}

float SampleMetaballField(int x, int y, int z, float normal[3], bool lanes) {
    Field& f = TheField();
    FieldSample sample;
#if defined(__SSE2__)
    if (lanes) {
        const int point[1][3] = {{x, y, z}};
        ComputeLanes(f, point, 1, &sample);
    } else {
        ComputeSample(f, x, y, z, sample);
    }
#else
    (void)lanes;
    ComputeSample(f, x, y, z, sample);
#endif
    std::memcpy(normal, sample.normal, sizeof sample.normal);
    return sample.value;
}

void DrawMetaballs(const DrawContext& context) {
    Field& f = TheField();
    if (f.ball_count == 0 || !f.cache) return;
    // The view, projection and viewport stay as the renderer set them for this frame, flips
    // included: the surface is in world coordinates like every mesh.
    f.demo_time = context.demo_time;
    std::memset(f.visited.get(), 0, sizeof(uint64_t) * (kCells / 64));
    if (++f.stamp == kEmptySlot) {
        for (int i = 0; i < kCacheSlots; ++i) f.cache[i].stamp = kEmptySlot;
        f.stamp = 1;
    }
    f.vertex_count = f.index_count = 0;
    f.pending_count = 0;

    for (int b = 0; b < f.ball_count; ++b) {
        const int cx = StartCoordinate(f.balls[b].x), cy = StartCoordinate(f.balls[b].y),
                  cz = StartCoordinate(f.balls[b].z);
        if (cx < 0 || cy < 0 || cz < 0) continue;
        for (int x = cx; x < kMetaballGrid; ++x) {
            if (!IsSurface(CubeIndex(f, x, cy, cz))) continue;
            const uint32_t cell = CellNumber(x, cy, cz);
            if (!Visited(f, cell)) {
                Visit(f, cell);
                Walk(f);
            }
            break;
        }
    }
    if (f.vertex_count != 0) Flush(f);
}

}  // namespace qvn
