// Frames larger than 640 x 480 through the filter, as qvnplay renders them: a disc drawn by a
// fragment shader with a hard edge comes out of a blur of strength 0 as sharp as it is drawn
// without the filter, at 1920 x 1440 and at 3840 x 2160.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kDisc =
    "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
    "    vec2 q = fragCoord - 0.5 * iResolution.xy;\n"
    "    fragColor = vec4(vec3(length(q) < 0.3 * iResolution.y ? 1.0 : 0.0), 1.0);\n"
    "}\n";

std::string Script(bool filtered) {
    std::string text =
        "FXINSTANCE POST FILTER RENDERTARGET\n"
        "FXINSTANCE DISC GLSL disc.frag\n"
        "FXLAYER DISC 1\n"
        "SYNCTIME 0.0\n"
        "FXSTART DISC\n";
    if (filtered) text += "FXCOMMAND POST BLUR FADEIN 0 0\n";
    return text + "SYNCTIME 2.0\n";
}

struct Edge {
    uint64_t intermediate = 0;  // pixels neither black nor white (more than 8 away from both)
    uint64_t white = 0;
};

// Nothing counted when the picture does not load or has another size.
Edge Measure(const std::string& path, uint32_t width, uint32_t height) {
    qvn::Image image;
    if (image.Load(path) != 0 || image.width != width || image.height != height) return {0, 0};
    Edge edge;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t argb = qvn::UnpackPixel(
                image.format,
                qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
            const int green = static_cast<int>(argb >> 8 & 0xFF);
            if (green > 8 && green < 247) ++edge.intermediate;
            if (green >= 247) ++edge.white;
        }
    return edge;
}

TEST(LargeFrames, AHardEdgeComesThroughTheFilterAsSharpAsWithout) {
    qvn::testing::TempDir root;
    root.Write("data/shaders/glsl/disc.frag", kDisc);
    // The engine's own font, which every demo needs.
    root.Write("data/textures/debug_00.tga",
               qvn::testing::ReadBytes(std::string(QVN_SOURCE_DIR) +
                                       "/examples/demo/data/textures/debug_00.tga"));
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{1920, 1440}, Size{3840, 2160}}) {
        const std::string dimensions =
            std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(dimensions);
        Edge edges[2];
        for (const bool filtered : {false, true}) {
            const std::string script =
                root.Write(filtered ? "data/filtered.txt" : "data/plain.txt", Script(filtered));
            const std::string still = root / (std::string(filtered ? "f" : "p") + ".tga");
            const auto run = qvn::testing::RunCommand(
                std::string(QVNPLAY_PATH) + " --root " + root.Path().string() + " --size " +
                dimensions + " --frame 1 --out " + still + " " + script);
            ASSERT_EQ(run.exit_code, 0) << run.out;
            edges[filtered] = Measure(still, size.width, size.height);
        }
        // The disc is there, its edge a step from black to white in both.
        EXPECT_GT(edges[false].white, uint64_t{size.height} * size.height / 4);
        EXPECT_EQ(edges[false].intermediate, 0u);
        EXPECT_EQ(edges[true].intermediate, 0u);
        EXPECT_EQ(edges[true].white, edges[false].white);
    }
}

}  // namespace
