// The geometry generators on the CPU: the noise fade, the displaced positions and recomputed
// normals, the world matrix, the twist's per-vertex phases and the shared random table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/random.h"
#include "shaders/geometry_generator.h"

namespace qvn::shaders {
namespace {

DrawVertex Vertex(float x, float y, float z, float nx = 0.0f, float ny = 1.0f, float nz = 0.0f) {
    return {x, y, z, nx, ny, nz, 0xFF112233u, 0.25f, 0.75f};
}

// A unit square in the z = 0 plane, two triangles whose face normals both point to -z. The
// source normals point to +y so that a copied normal cannot pass for a recomputed one.
std::vector<DrawVertex> FlatQuad() {
    return {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0), Vertex(1, 1, 0)};
}
const uint16_t kFlatQuadIndices[] = {0, 1, 2, 2, 1, 3};

bool SameBytes(const std::vector<DrawVertex>& a, const std::vector<DrawVertex>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

std::vector<DrawVertex> GenerateAll(GeometryGenerator* generator,
                                    const std::vector<DrawVertex>& source, const uint16_t* indices,
                                    uint32_t index_count, float time,
                                    const gfx::Matrix* world = nullptr) {
    std::vector<DrawVertex> out(source.size());
    generator->Generate(out.data(), source.data(), static_cast<uint32_t>(source.size()), indices,
                        index_count, world, time);
    return out;
}

class GeometryGeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetRandom();
        ResetGenerators();
    }
    void TearDown() override {
        GetNoiseParameters() = NoiseParameters{};
        ResetRandom();
    }
    // Full-strength noise that does not move anything, so only the recomputed normals show.
    static void StillNoise() {
        NoiseParameters& p = GetNoiseParameters();
        p = NoiseParameters{};
        p.fade_in = true;
    }
};

TEST_F(GeometryGeneratorTest, NoiseFadeScalesTheDisplacement) {
    struct Case {
        bool fade_in;
        float fade_time;
        float time;
        float fraction;  // of the full displacement; 0 means an exact copy of the source
    };
    const Case cases[] = {
        {true, 2.0f, 10.0f, 0.0f},
        {true, 2.0f, 11.0f, 0.5f},
        {true, 2.0f, 12.0f, 1.0f},
        {true, 2.0f, 30.0f, 1.0f},
        {false, 2.0f, 10.0f, 1.0f},
        {false, 2.0f, 11.0f, 0.5f},
        {false, 2.0f, 12.0f, 0.0f},
        {false, 2.0f, 30.0f, 0.0f},
        // No fade time: the fade is over from the start, whatever the time.
        {true, 0.0f, 10.0f, 1.0f},
        {true, 0.0f, 5.0f, 1.0f},
        {true, -1.0f, 10.0f, 1.0f},
        {false, 0.0f, 10.0f, 0.0f},
    };
    const std::vector<DrawVertex> source = FlatQuad();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fade_in " << c.fade_in << ", fade time " << c.fade_time
                                        << ", t " << c.time);
        NoiseParameters& p = GetNoiseParameters();
        p.fade_in = c.fade_in;
        p.start_time = 10.0f;
        p.fade_time = c.fade_time;
        p.scale_x = 1.0f;
        p.scale_y = 2.0f;
        p.scale_z = 3.0f;
        p.space_frequency = 0.0f;  // every vertex moves by the same amount
        p.time_frequency = 1.0f;
        const std::vector<DrawVertex> out =
            GenerateAll(GetNoiseGenerator(), source, kFlatQuadIndices, 6, c.time);
        if (c.fraction == 0.0f) {
            EXPECT_TRUE(SameBytes(out, source));
            continue;
        }
        const float full = std::sin(c.time);
        for (size_t i = 0; i < source.size(); ++i) {
            EXPECT_NEAR(out[i].x - source[i].x, 1.0f * c.fraction * full, 1e-5f) << i;
            EXPECT_NEAR(out[i].y - source[i].y, 2.0f * c.fraction * full, 1e-5f) << i;
            EXPECT_NEAR(out[i].z - source[i].z, 3.0f * c.fraction * full, 1e-5f) << i;
            EXPECT_FALSE(std::isnan(out[i].nx) || std::isnan(out[i].ny) || std::isnan(out[i].nz));
        }
    }
}

// Each axis has its own wave through space and its own scale.
TEST_F(GeometryGeneratorTest, NoiseDisplacesEachAxisByItsOwnWave) {
    NoiseParameters& p = GetNoiseParameters();
    p.fade_in = true;
    p.scale_x = 1.0f;
    p.scale_y = 2.0f;
    p.scale_z = 3.0f;
    p.space_frequency = 1.0f;
    p.time_frequency = 0.0f;
    const std::vector<DrawVertex> source = {Vertex(0.5f, 2.0f, 3.0f)};
    const DrawVertex out = GenerateAll(GetNoiseGenerator(), source, nullptr, 0, 7.0f)[0];
    EXPECT_NEAR(out.x, 0.5f + 1.0f * std::sin(5.5f), 1e-5f);  // x + y + z
    EXPECT_NEAR(out.y, 2.0f + 2.0f * std::sin(4.0f), 1e-5f);  // z + x y
    EXPECT_NEAR(out.z, 3.0f + 3.0f * std::sin(3.0f), 1e-5f);  // y x z
    EXPECT_EQ(out.color, source[0].color);
    EXPECT_EQ(out.u, source[0].u);
    EXPECT_EQ(out.v, source[0].v);
}

TEST_F(GeometryGeneratorTest, NoiseReplacesNormalsBySmoothNormalsEvenWithoutDisplacement) {
    StillNoise();
    const std::vector<DrawVertex> quad =
        GenerateAll(GetNoiseGenerator(), FlatQuad(), kFlatQuadIndices, 6, 0.0f);
    for (size_t i = 0; i < quad.size(); ++i) {
        EXPECT_EQ(quad[i].x, FlatQuad()[i].x) << i;
        EXPECT_EQ(quad[i].y, FlatQuad()[i].y) << i;
        EXPECT_FLOAT_EQ(quad[i].nx, 0.0f) << i;
        EXPECT_FLOAT_EQ(quad[i].ny, 0.0f) << i;
        EXPECT_FLOAT_EQ(quad[i].nz, -1.0f) << i;
    }

    // Two faces folded along the edge 0-1; the second has twice the area, so the shared
    // vertices lean towards it: (2, 0, 1) / sqrt(5).
    const std::vector<DrawVertex> fold = {Vertex(0, 0, 0), Vertex(0, 1, 0), Vertex(1, 0, 0),
                                          Vertex(0, 0, 2)};
    const uint16_t fold_indices[] = {0, 1, 2, 0, 3, 1};
    const std::vector<DrawVertex> out =
        GenerateAll(GetNoiseGenerator(), fold, fold_indices, 6, 0.0f);
    const float root5 = std::sqrt(5.0f);
    const float expected[4][3] = {
        {2 / root5, 0, 1 / root5}, {2 / root5, 0, 1 / root5}, {0, 0, 1}, {1, 0, 0}};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i].nx, expected[i][0], 1e-6f) << i;
        EXPECT_NEAR(out[i].ny, expected[i][1], 1e-6f) << i;
        EXPECT_NEAR(out[i].nz, expected[i][2], 1e-6f) << i;
    }
}

// Vertices 0-3 are the flat quad; 4 and 5 form, with 3, a triangle facing +x that must never be
// read. A partial trailing triangle or a triangle naming a missing vertex leaves the quad's
// normals alone, and the vertices in no triangle get a zero normal rather than NaN.
TEST_F(GeometryGeneratorTest, NoiseIgnoresPartialAndOutOfRangeTriangles) {
    struct Case {
        const char* name;
        uint16_t indices[9];
        uint32_t index_count;
    };
    const Case cases[] = {
        {"one index over", {0, 1, 2, 2, 1, 3, 3, 4, 5}, 7},
        {"two indices over", {0, 1, 2, 2, 1, 3, 3, 4, 5}, 8},
        {"index beyond the batch", {0, 1, 2, 2, 1, 3, 3, 600, 4}, 9},
        {"first index one past the end", {6, 3, 5, 0, 1, 2, 2, 1, 3}, 9},
        {"second index one past the end", {3, 6, 5, 0, 1, 2, 2, 1, 3}, 9},
        {"third index one past the end", {3, 5, 6, 0, 1, 2, 2, 1, 3}, 9},
    };
    std::vector<DrawVertex> source = FlatQuad();
    source.push_back(Vertex(1, 1, 1));
    source.push_back(Vertex(1, 2, 1));
    StillNoise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DrawVertex> out =
            GenerateAll(GetNoiseGenerator(), source, c.indices, c.index_count, 0.0f);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(out[i].nx, 0.0f) << i;
            EXPECT_FLOAT_EQ(out[i].ny, 0.0f) << i;
            EXPECT_FLOAT_EQ(out[i].nz, -1.0f) << i;
        }
        for (size_t i = 4; i < 6; ++i) {
            EXPECT_EQ(out[i].nx, 0.0f) << i;
            EXPECT_EQ(out[i].ny, 0.0f) << i;
            EXPECT_EQ(out[i].nz, 0.0f) << i;
        }
    }
}

// Only the noise generator applies the world matrix: the other two leave positions in object
// space for the device to transform.
TEST_F(GeometryGeneratorTest, OnlyNoiseAppliesTheWorldMatrix) {
    // (x, y, z) -> (5 - y, x + 6, 2 z + 7); normals turn and stretch with it, unrenormalised.
    const gfx::Matrix world = {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 2, 0}, {5, 6, 7, 1}}};
    StillNoise();
    const std::vector<DrawVertex> source = FlatQuad();
    const std::vector<DrawVertex> noise =
        GenerateAll(GetNoiseGenerator(), source, kFlatQuadIndices, 6, 0.0f, &world);
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_FLOAT_EQ(noise[i].x, 5.0f - source[i].y) << i;
        EXPECT_FLOAT_EQ(noise[i].y, source[i].x + 6.0f) << i;
        EXPECT_FLOAT_EQ(noise[i].z, 2.0f * source[i].z + 7.0f) << i;
        EXPECT_FLOAT_EQ(noise[i].nx, 0.0f) << i;
        EXPECT_FLOAT_EQ(noise[i].ny, 0.0f) << i;
        EXPECT_FLOAT_EQ(noise[i].nz, -2.0f) << i;
    }

    for (GeometryGenerator* generator : {GetNormalNoiseGenerator(), GetTwistGenerator()}) {
        EXPECT_TRUE(SameBytes(GenerateAll(generator, source, kFlatQuadIndices, 6, 1.5f, &world),
                              GenerateAll(generator, source, kFlatQuadIndices, 6, 1.5f)));
    }
}

TEST_F(GeometryGeneratorTest, NormalNoisePushesAlongTheNormalByAWaveInSpaceAndTime) {
    struct Case {
        DrawVertex vertex;
        float time;
        float distance;
    };
    const float quarter_turn = 3.14159265f / 12.0f;  // 6 t = pi / 2
    const Case cases[] = {
        {Vertex(0, 0, 0, 0, 0, 1), quarter_turn, 2.0f},
        {Vertex(1, 2, 2, 1, 0, 0), 0.0f, 2.0f * std::sin(1.0f)},
        {Vertex(0, 0, 0, 0, 1, 0), 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vertex " << c.vertex.x << " " << c.vertex.y << " "
                                        << c.vertex.z << ", t " << c.time);
        const DrawVertex out =
            GenerateAll(GetNormalNoiseGenerator(), {c.vertex}, nullptr, 0, c.time)[0];
        EXPECT_NEAR(out.x, c.vertex.x + c.distance * c.vertex.nx, 1e-5f);
        EXPECT_NEAR(out.y, c.vertex.y + c.distance * c.vertex.ny, 1e-5f);
        EXPECT_NEAR(out.z, c.vertex.z + c.distance * c.vertex.nz, 1e-5f);
        EXPECT_EQ(out.nx, c.vertex.nx);
        EXPECT_EQ(out.ny, c.vertex.ny);
        EXPECT_EQ(out.nz, c.vertex.nz);
        EXPECT_EQ(out.color, c.vertex.color);
        EXPECT_EQ(out.u, c.vertex.u);
        EXPECT_EQ(out.v, c.vertex.v);
    }
}

// The twist phase comes from the vertex's place in the batch, not from where it is, so equal
// vertices 64 places apart move together and neighbours do not.
TEST_F(GeometryGeneratorTest, TwistPhaseRepeatsEveryRandomTableLength) {
    const float* table = GetRandomTable();
    ASSERT_NE(table[0], table[1]);
    const std::vector<DrawVertex> source(kRandomTableSize + 1, Vertex(1, 2, 3, 0, 0, 1));
    const float time = 0.3f;
    const std::vector<DrawVertex> out = GenerateAll(GetTwistGenerator(), source, nullptr, 0, time);

    EXPECT_TRUE(std::memcmp(&out[0], &out[kRandomTableSize], sizeof(DrawVertex)) == 0);
    EXPECT_NE(out[0].z, out[1].z);
    for (size_t i = 0; i < out.size(); ++i) {
        // Along the normal only, by at most 2.
        EXPECT_EQ(out[i].x, 1.0f) << i;
        EXPECT_EQ(out[i].y, 2.0f) << i;
        EXPECT_LE(std::fabs(out[i].z - 3.0f), 2.0f) << i;
        EXPECT_EQ(out[i].nz, 1.0f) << i;
        EXPECT_EQ(out[i].color, source[i].color) << i;
    }
    EXPECT_NEAR(out[0].z, 3.0f + 2.0f * std::sin(4.0f * time + 6.28f * table[0]), 1e-5f);
}

TEST_F(GeometryGeneratorTest, ResetGeneratorsKeepsTheSecondOf128RandomNumbers) {
    NoiseParameters& p = GetNoiseParameters();
    p = {true, 3.0f, 4.0f, 1.0f, 2.0f, 3.0f, 0.5f, 7.0f};

    ResetRandom();
    ResetGenerators();
    const int next_after_reset = Random();

    ResetRandom();
    for (int i = 0; i < kRandomTableSize; ++i) Random();
    for (int i = 0; i < kRandomTableSize; ++i)
        EXPECT_EQ(GetRandomTable()[i], static_cast<float>(Random()) * 0.000030518509f) << i;
    EXPECT_EQ(next_after_reset, Random());
    for (int i = 0; i < kRandomTableSize; ++i) {
        EXPECT_GE(GetRandomTable()[i], 0.0f) << i;
        EXPECT_LE(GetRandomTable()[i], 1.0f) << i;
    }

    EXPECT_EQ(p.scale_x, 0.0f);
    EXPECT_EQ(p.scale_y, 0.0f);
    EXPECT_EQ(p.scale_z, 0.0f);
    EXPECT_EQ(p.space_frequency, 0.0f);
    EXPECT_EQ(p.time_frequency, 1.0f);
    // The fade belongs to whoever set it last.
    EXPECT_TRUE(p.fade_in);
    EXPECT_EQ(p.start_time, 3.0f);
    EXPECT_EQ(p.fade_time, 4.0f);
}

// The per-generator resets: how many random numbers each draws into the table, and whether it
// resets the noise parameters.
TEST_F(GeometryGeneratorTest, EachGeneratorResetsItsOwnState) {
    struct Case {
        const char* name;
        GeometryGenerator* generator;
        int numbers_drawn;
        bool resets_noise_parameters;
    };
    const Case cases[] = {
        {"noise", GetNoiseGenerator(), kRandomTableSize, true},
        {"normal noise", GetNormalNoiseGenerator(), kRandomTableSize, false},
        {"twist", GetTwistGenerator(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRandom();
        ResetGenerators();
        NoiseParameters& p = GetNoiseParameters();
        p.scale_x = 4.0f;
        p.space_frequency = 5.0f;
        p.time_frequency = 6.0f;
        std::vector<float> before(GetRandomTable(), GetRandomTable() + kRandomTableSize);

        SeedRandom(777);
        EXPECT_EQ(c.generator->ResetGenerator(), 0);
        EXPECT_EQ(c.generator->PrepareGenerator(), 0);
        const int next = Random();

        SeedRandom(777);
        std::vector<float> drawn;
        for (int i = 0; i < c.numbers_drawn; ++i)
            drawn.push_back(static_cast<float>(Random()) * 0.000030518509f);
        EXPECT_EQ(next, Random());
        const std::vector<float>& expected = c.numbers_drawn ? drawn : before;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), GetRandomTable()));

        EXPECT_EQ(p.scale_x, c.resets_noise_parameters ? 0.0f : 4.0f);
        EXPECT_EQ(p.space_frequency, c.resets_noise_parameters ? 0.0f : 5.0f);
        EXPECT_EQ(p.time_frequency, c.resets_noise_parameters ? 1.0f : 6.0f);
    }
}

}  // namespace
}  // namespace qvn::shaders
