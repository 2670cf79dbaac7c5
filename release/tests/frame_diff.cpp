// frame_diff EXPECTED.tga ACTUAL.tga: whether two frames of the player (its 32-bit top-down
// TGA files) match within the tolerance a different Mesa leaves, and by how much they differ.
//
// Prints the mean absolute difference per channel and the share of pixels whose largest
// channel difference exceeds kStep; exit status 0 within the tolerance, 1 beyond it, 2 when a
// file cannot be read or the frames are not comparable (the reason is printed).
//
// The tolerance: the sample demo's frames rendered by Debian 13's Mesa 25.0 (llvmpipe on
// LLVM 19) against Debian 12's Mesa 22.3 (LLVM 15), every 3 s from 1 s to 47 s, are identical
// at 20 s (the frame the clean-root check compares) and at most of the others; the worst, at
// 41 s, differs by a mean of 0.0005 per channel, with 3 pixels of 307200 (0.001 %) beyond
// 8 steps, the largest by 27: edge pixels that round the other way. The limits are a hundred
// times that or more, room for another Mesa release, yet far below what a wrong picture gives
// (the frame 3 s later: a mean of 130, 80 % of the pixels).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kStep = 8;                 // a pixel differs when a channel moves by more
constexpr double kMeanLimit = 0.25;      // per channel, in steps of 1/255
constexpr double kDifferingLimit = 0.1;  // per cent of the pixels

struct Frame {
    int width = 0, height = 0;
    std::string pixels;  // BGRA, rows top first
};

// The player writes uncompressed true colour, 32 bits, top-down, with no image ID or colour
// map; anything else is not one of its frames.
bool ReadFrame(const char* path, Frame& frame, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string bytes = buffer.str();
    if (!in || bytes.size() < 18) {
        error = std::string(path) + ": cannot be read or is not a TGA file";
        return false;
    }
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    frame.width = byte(12) | byte(13) << 8;
    frame.height = byte(14) | byte(15) << 8;
    const size_t size = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    if (byte(0) != 0 || byte(1) != 0 || byte(2) != 2 || byte(16) != 32 ||
        bytes.size() < 18 + size) {
        error = std::string(path) + ": not a 32-bit uncompressed TGA frame of the player";
        return false;
    }
    frame.pixels = bytes.substr(18, size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: frame_diff EXPECTED.tga ACTUAL.tga\n", stderr);
        return 2;
    }
    Frame expected, actual;
    std::string error;
    if (!ReadFrame(argv[1], expected, error) || !ReadFrame(argv[2], actual, error)) {
        std::fprintf(stderr, "frame_diff: %s\n", error.c_str());
        return 2;
    }
    if (expected.width != actual.width || expected.height != actual.height) {
        std::fprintf(stderr, "frame_diff: %s is %dx%d, %s is %dx%d\n", argv[1], expected.width,
                     expected.height, argv[2], actual.width, actual.height);
        return 2;
    }
    const size_t pixels = expected.pixels.size() / 4;
    double sum[4] = {0, 0, 0, 0};
    size_t differing = 0;
    int largest = 0;
    for (size_t p = 0; p < pixels; ++p) {
        int worst = 0;
        for (int c = 0; c < 4; ++c) {
            const int a = static_cast<unsigned char>(expected.pixels[p * 4 + c]);
            const int b = static_cast<unsigned char>(actual.pixels[p * 4 + c]);
            const int d = std::abs(a - b);
            sum[c] += d;
            if (d > worst) worst = d;
        }
        if (worst > kStep) ++differing;
        if (worst > largest) largest = worst;
    }
    const double n = static_cast<double>(pixels);
    const double mean_b = sum[0] / n, mean_g = sum[1] / n, mean_r = sum[2] / n, mean_a = sum[3] / n;
    const double share = 100.0 * static_cast<double>(differing) / n;
    std::printf(
        "frame_diff: mean absolute difference R %.4f G %.4f B %.4f A %.4f; %zu of %zu pixels "
        "(%.4f %%) differ by more than %d, the largest by %d\n",
        mean_r, mean_g, mean_b, mean_a, differing, pixels, share, kStep, largest);
    const double worst_mean = std::fmax(std::fmax(mean_r, mean_g), std::fmax(mean_b, mean_a));
    if (worst_mean > kMeanLimit || share > kDifferingLimit) {
        std::printf("frame_diff: beyond the tolerance (mean %.2f, %.2f %% of the pixels)\n",
                    kMeanLimit, kDifferingLimit);
        return 1;
    }
    return 0;
}
