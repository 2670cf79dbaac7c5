// The demo's picture shape in qvnplay's frames: a 4:3 demo in a 16:9 frame is pillarboxed
// unless --stretch asks otherwise, a 16:9 demo (WIDESCREEN in its project settings) fills a
// 16:9 frame and is letterboxed in a 4:3 one, in stills and numbered frames alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace {

// Grey over the whole picture, so that the bars are the only black.
constexpr const char* kGrey =
    "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
    "    fragColor = vec4(0.5, 0.5, 0.5, 1.0);\n"
    "}\n";

constexpr const char* kScript =
    "FXINSTANCE GREY GLSL grey.frag\n"
    "FXLAYER GREY 1\n"
    "SYNCTIME 0.0\n"
    "FXSTART GREY\n"
    "SYNCTIME 1.0\n";

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the lit pixels' bounds, x1 and y1 exclusive
};

// The bounds of the pixels that are not black; empty when the file does not load or has
// another size.
Box LitBox(const std::string& path, int width, int height) {
    qvn::Image image;
    if (image.Load(path) != 0 || static_cast<int>(image.width) != width ||
        static_cast<int>(image.height) != height)
        return {};
    Box box{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = qvn::UnpackPixel(
                image.format,
                qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
            if ((argb & 0xFFFFFF) == 0) continue;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                   std::max(box.y1, y + 1)};
        }
    return box;
}

TEST(PictureShapeFrames, EachShapeSitsBetweenBarsInAFrameOfTheOther) {
    struct Case {
        const char* what;
        bool wide;
        const char* options;
        int width, height;
        Box lit;
    };
    const Case cases[] = {
        {"4:3 in 16:9", false, "", 1920, 1080, {240, 0, 1680, 1080}},
        {"4:3 in 16:9, stretched", false, "--stretch", 1920, 1080, {0, 0, 1920, 1080}},
        {"16:9 in 16:9", true, "", 1280, 720, {0, 0, 1280, 720}},
        {"16:9 in 4:3", true, "", 640, 480, {0, 60, 640, 420}},
        {"4:3 in 4:3", false, "", 640, 480, {0, 0, 640, 480}},
    };
    qvn::testing::TempDir root;
    root.Write("data/shaders/glsl/grey.frag", kGrey);
    root.Write("data/textures/debug_00.tga",
               qvn::testing::ReadBytes(std::string(QVN_SOURCE_DIR) +
                                       "/examples/demo/data/textures/debug_00.tga"));
    const std::string standard = root.Write("data/standard.txt", kScript);
    const std::string wide = root.Write("data/wide.txt", kScript);
    root.Write("data/wide.txt.cfg", "<CONFIG>\n\t<WIDESCREEN>\n\t</WIDESCREEN>\n</CONFIG>\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string command =
            std::string(QVNPLAY_PATH) + " --size " + size + " " + c.options + " ";
        const std::string script = c.wide ? wide : standard;
        const std::string still = root / "still.tga";
        auto run = qvn::testing::RunCommand(command + "--frame 0.5 --out " + still + " " + script);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const std::string frames = root / "frames";
        run = qvn::testing::RunCommand(command + "--frames " + frames + " --from 0.5 --to 0.54 " +
                                       script);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        for (const std::string& path : {still, frames + "/TGA00000.TGA"}) {
            const Box box = LitBox(path, c.width, c.height);
            EXPECT_EQ(box.x0, c.lit.x0) << path;
            EXPECT_EQ(box.y0, c.lit.y0) << path;
            EXPECT_EQ(box.x1, c.lit.x1) << path;
            EXPECT_EQ(box.y1, c.lit.y1) << path;
        }
    }
}

}  // namespace
