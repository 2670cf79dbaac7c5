// Writes the sample demo's procedural textures: checkers, gradients, flares with alpha, sparks, a
// height map for bump mapping, the trauma tunnel's wall heights, a sphere environment map and
// the six faces of a sky cube.
//   make_textures examples/demo/data/textures
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "gfx/image.h"

namespace {

using Shade = std::function<uint32_t(float u, float v)>;  // 0xAARRGGBB for u, v in [0, 1)

uint32_t Argb(float a, float r, float g, float b) {
    auto byte = [](float x) {
        return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(x, 0.0f), 1.0f) * 255.0f));
    };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

bool Write(const std::string& directory, const std::string& name, uint32_t width, uint32_t height,
           const Shade& shade) {
    qvn::Image image;
    if (image.Create({width, height, 0, qvn::FormatARGB32}) != 0) return false;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            qvn::WritePixelValue(
                image.PixelAddress(x, y), 32,
                shade((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                      (static_cast<float>(y) + 0.5f) / static_cast<float>(height)));
    const std::string path = directory + "/" + name;
    if (image.SaveTga(path) != 0) {
        std::fprintf(stderr, "make_textures: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool Write(const std::string& directory, const std::string& name, uint32_t size,
           const Shade& shade) {
    return Write(directory, name, size, size, shade);
}

// A smooth pseudo-random height field: a few octaves of sines.
float Height(float u, float v) {
    const float pi2 = 6.2831853f;
    float h = 0.5f;
    h += 0.25f * std::sin(pi2 * 3 * u) * std::cos(pi2 * 2 * v);
    h += 0.125f * std::sin(pi2 * 7 * (u + v));
    h += 0.0625f * std::cos(pi2 * 13 * u - pi2 * 5 * v);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_textures OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    const float pi = 3.14159265f;
    bool ok = true;
    ok &= Write(out, "checker.tga", 128, [](float u, float v) {
        const bool dark = (static_cast<int>(u * 8) + static_cast<int>(v * 8)) % 2;
        return dark ? Argb(1, 0.15f, 0.15f, 0.25f) : Argb(1, 0.9f, 0.85f, 0.7f);
    });
    ok &= Write(out, "gradient.tga", 64,
                [](float u, float v) { return Argb(1, u, 0.3f + 0.5f * v, 1 - u); });
    ok &= Write(out, "flare.tga", 64, [](float u, float v) {
        const float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)) * 2;
        const float glow = std::pow(std::fmax(0.0f, 1 - d), 2.5f);
        return Argb(glow, 1, 0.9f, 0.6f);
    });
    // The same glow carried in the colour, for additive sprites that ignore alpha.
    ok &= Write(out, "spark.tga", 32, [](float u, float v) {
        const float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)) * 2;
        const float glow = std::pow(std::fmax(0.0f, 1 - d), 2.0f);
        return Argb(1, glow, 0.85f * glow, 0.55f * glow);
    });
    ok &= Write(out, "beam.tga", 64, [](float u, float v) {
        const float across = std::fmax(0.0f, 1 - std::fabs(u - 0.5f) * 2);
        return Argb(across * (1 - v), 0.8f, 0.9f, 1);
    });
    ok &= Write(out, "bump_rock.tga", 128, [](float u, float v) {
        const float h = Height(u, v);
        return Argb(1, h, h, h);
    });
    ok &= Write(out, "rock.tga", 128, [](float u, float v) {
        const float h = Height(u, v);
        return Argb(1, 0.45f + 0.3f * h, 0.4f + 0.25f * h, 0.35f + 0.2f * h);
    });
    ok &= Write(out, "env.tga", 128, [pi](float u, float v) {
        // A sphere map of a sky over a dark floor, with a bright sun to the upper left.
        const float x = u * 2 - 1, y = 1 - v * 2;
        const float sky = std::fmax(0.0f, y);
        const float sun = std::pow(
            std::fmax(0.0f, 1 - std::sqrt((x + 0.4f) * (x + 0.4f) + (y - 0.5f) * (y - 0.5f)) * 3),
            3.0f);
        const float ring = 0.5f + 0.5f * std::cos(pi * 6 * std::sqrt(x * x + y * y));
        return Argb(1, 0.2f + 0.5f * sky + sun, 0.25f + 0.55f * sky + sun,
                    0.3f + 0.7f * sky + 0.1f * ring);
    });
    // The trauma tunnel's wall: 32 x 64 heights in the blue byte (the wall reads the low byte),
    // ridges running round the tunnel with knots along them.
    ok &= Write(out, "traumaheight.tga", 32, 64, [pi](float u, float v) {
        const float ridge = 0.5f + 0.5f * std::sin(pi * 2 * 6 * v);
        const float knots = 0.5f + 0.5f * std::cos(pi * 2 * 4 * u + pi * 2 * 3 * v);
        const float h = std::fmin(1.0f, 0.7f * ridge * ridge + 0.3f * knots);
        return Argb(1, h, h, h);
    });
    // Sky cube: each face its own tint with a horizon line, so the faces can be told apart.
    const struct {
        const char* name;
        float r, g, b;
    } faces[6] = {{"cmapx+_sky.tga", 0.9f, 0.5f, 0.4f}, {"cmapx-_sky.tga", 0.4f, 0.5f, 0.9f},
                  {"cmapy+_sky.tga", 0.6f, 0.8f, 1.0f}, {"cmapy-_sky.tga", 0.2f, 0.2f, 0.15f},
                  {"cmapz+_sky.tga", 0.5f, 0.9f, 0.5f}, {"cmapz-_sky.tga", 0.9f, 0.9f, 0.4f}};
    for (const auto& face : faces)
        ok &= Write(out, face.name, 64, [&face](float, float v) {
            const float shade = v < 0.5f ? 1.0f - 0.6f * v : 0.5f;
            return Argb(1, face.r * shade, face.g * shade, face.b * shade);
        });
    return ok ? 0 : 1;
}
