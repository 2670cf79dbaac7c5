// The three geometry generators and their shared state.
//
// Sections: shared state · normal noise · twist · noise · access.
//
// Every expression keeps float32 and a fixed order of operations: stored demos were tuned against
// these exact vertices, so a "tidier" formula would move surfaces.
#include "shaders/geometry_generator.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "app/random.h"

namespace qvn::shaders {

namespace {

// ---- Shared state ----------------------------------------------------------------------------

constexpr float kRandomToUnit = 0.000030518509f;  // 1 / 32767: Random() into [0, 1]

float g_random_table[kRandomTableSize];
NoiseParameters g_noise_parameters;

void FillRandomTable() {
    for (float& value : g_random_table) value = static_cast<float>(Random()) * kRandomToUnit;
}

void ResetNoiseScales() {
    g_noise_parameters.scale_x = 0.0f;
    g_noise_parameters.scale_y = 0.0f;
    g_noise_parameters.scale_z = 0.0f;
    g_noise_parameters.space_frequency = 0.0f;
    g_noise_parameters.time_frequency = 1.0f;
}

// Moves a vertex `distance` along its own normal; everything else is kept.
DrawVertex PushAlongNormal(const DrawVertex& vertex, float distance) {
    DrawVertex out = vertex;
    out.x = vertex.x + distance * vertex.nx;
    out.y = vertex.y + distance * vertex.ny;
    out.z = vertex.z + distance * vertex.nz;
    return out;
}

// ---- Normal noise ----------------------------------------------------------------------------

class NormalNoiseGenerator final : public GeometryGenerator {
  public:
    int ResetGenerator() override {
        FillRandomTable();
        return 0;
    }
    // The surface breathes along its normals in a wave that runs diagonally through space; the
    // world matrix is left to the device, since positions stay in object space.
    void Generate(DrawVertex* destination, const DrawVertex* source, uint32_t count,
                  const uint16_t*, uint32_t, const gfx::Matrix*, float time) override {
        for (uint32_t i = 0; i < count; ++i) {
            const DrawVertex& v = source[i];
            const float distance = 2.0f * std::sin(6.0f * time + 0.2f * (v.x + (v.y + v.z)));
            destination[i] = PushAlongNormal(v, distance);
        }
    }
};

// ---- Twist -----------------------------------------------------------------------------------

class TwistGenerator final : public GeometryGenerator {
  public:
    // Each vertex gets its own phase from the random table by its place in the batch, so the
    // pattern repeats every kRandomTableSize vertices whatever the mesh looks like.
    void Generate(DrawVertex* destination, const DrawVertex* source, uint32_t count,
                  const uint16_t*, uint32_t, const gfx::Matrix*, float time) override {
        for (uint32_t i = 0; i < count; ++i) {
            const float phase = g_random_table[i % kRandomTableSize];
            const float distance = 2.0f * std::sin(4.0f * time + 6.28f * phase);
            destination[i] = PushAlongNormal(source[i], distance);
        }
    }
};

// ---- Noise -----------------------------------------------------------------------------------

struct Vector {
    float x, y, z;
};

// How much of the displacement shows at `time`; 0 means the source is drawn as it is.
float NoiseStrength(const NoiseParameters& p, float time) {
    const bool fading = p.fade_time > 0.0f && p.start_time + p.fade_time > time;
    if (!fading) return p.fade_in ? 1.0f : 0.0f;
    const float progress = (time - p.start_time) / p.fade_time;
    return p.fade_in ? progress : 1.0f - progress;
}

class NoiseGenerator final : public GeometryGenerator {
  public:
    int ResetGenerator() override {
        FillRandomTable();
        ResetNoiseScales();
        return 0;
    }

    void Generate(DrawVertex* destination, const DrawVertex* source, uint32_t count,
                  const uint16_t* indices, uint32_t index_count, const gfx::Matrix* world,
                  float time) override {
        const NoiseParameters& p = g_noise_parameters;
        const float strength = NoiseStrength(p, time);
        if (strength == 0.0f) {
            if (destination != source && count > 0)
                std::memcpy(destination, source, count * sizeof(DrawVertex));
            return;
        }
        // Grown once and kept: this runs for every dynamic batch of every frame.
        if (positions_.size() < count) {
            positions_.resize(count);
            normals_.resize(count);
        }
        Displace(source, count, strength, time);
        SmoothNormals(count, indices, index_count);
        for (uint32_t i = 0; i < count; ++i) {
            DrawVertex& out = destination[i];
            const Vector& position = positions_[i];
            const Vector& normal = normals_[i];
            if (world) {
                const auto& m = world->m;
                out.x =
                    position.x * m[0][0] + position.y * m[1][0] + position.z * m[2][0] + m[3][0];
                out.y =
                    position.x * m[0][1] + position.y * m[1][1] + position.z * m[2][1] + m[3][1];
                out.z =
                    position.x * m[0][2] + position.y * m[1][2] + position.z * m[2][2] + m[3][2];
                out.nx = normal.x * m[0][0] + normal.y * m[1][0] + normal.z * m[2][0];
                out.ny = normal.x * m[0][1] + normal.y * m[1][1] + normal.z * m[2][1];
                out.nz = normal.x * m[0][2] + normal.y * m[1][2] + normal.z * m[2][2];
            } else {
                out.x = position.x;
                out.y = position.y;
                out.z = position.z;
                out.nx = normal.x;
                out.ny = normal.y;
                out.nz = normal.z;
            }
            out.color = source[i].color;
            out.u = source[i].u;
            out.v = source[i].v;
        }
    }

  private:
    void Displace(const DrawVertex* source, uint32_t count, float strength, float time) {
        const NoiseParameters& p = g_noise_parameters;
        const float phase = time * p.time_frequency;
        const float frequency = p.space_frequency;
        const float amount_x = p.scale_x * strength;
        const float amount_y = p.scale_y * strength;
        const float amount_z = p.scale_z * strength;
        for (uint32_t i = 0; i < count; ++i) {
            const float x = source[i].x, y = source[i].y, z = source[i].z;
            const float angle_x = phase + frequency * (x + z + y);
            const float angle_y = phase + frequency * (z + x * y);
            const float angle_z = phase + frequency * (y * (x * z));
            positions_[i] = {x + amount_x * std::sin(angle_x), y + amount_y * std::sin(angle_y),
                             z + amount_z * std::sin(angle_z)};
        }
    }

    // Area-weighted smooth normals of the displaced surface. A trailing partial triangle and
    // triangles naming a vertex outside the batch are ignored rather than read out of bounds.
    void SmoothNormals(uint32_t count, const uint16_t* indices, uint32_t index_count) {
        for (uint32_t i = 0; i < count; ++i) normals_[i] = {0.0f, 0.0f, 0.0f};
        const uint32_t triangles = indices ? index_count / 3 : 0;
        for (uint32_t t = 0; t < triangles; ++t) {
            const uint16_t* corner = indices + t * 3;
            if (corner[0] >= count || corner[1] >= count || corner[2] >= count) continue;
            const Vector& p0 = positions_[corner[0]];
            const Vector& p1 = positions_[corner[1]];
            const Vector& p2 = positions_[corner[2]];
            const Vector e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
            const Vector e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
            const Vector face{e1.z * e2.y - e1.y * e2.z, e1.x * e2.z - e1.z * e2.x,
                              e1.y * e2.x - e1.x * e2.y};
            for (int k = 0; k < 3; ++k) {
                Vector& sum = normals_[corner[k]];
                sum.x += face.x;
                sum.y += face.y;
                sum.z += face.z;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            Vector& n = normals_[i];
            const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (length == 0.0f) continue;  // a vertex in no triangle keeps a zero normal
            const float inverse = 1.0f / length;
            n.x *= inverse;
            n.y *= inverse;
            n.z *= inverse;
        }
    }

    std::vector<Vector> positions_;
    std::vector<Vector> normals_;
};

NoiseGenerator g_noise_generator;
NormalNoiseGenerator g_normal_noise_generator;
TwistGenerator g_twist_generator;

}  // namespace

// ---- Access ----------------------------------------------------------------------------------

NoiseParameters& GetNoiseParameters() {
    return g_noise_parameters;
}

GeometryGenerator* GetNoiseGenerator() {
    return &g_noise_generator;
}
GeometryGenerator* GetNormalNoiseGenerator() {
    return &g_normal_noise_generator;
}
GeometryGenerator* GetTwistGenerator() {
    return &g_twist_generator;
}

const float* GetRandomTable() {
    return g_random_table;
}

void ResetGenerators() {
    // Filled twice on purpose: stored demos were made with the random sequence as it stands
    // after this, so dropping the first fill would change every later Random() they draw.
    FillRandomTable();
    FillRandomTable();
    ResetNoiseScales();
}

}  // namespace qvn::shaders
