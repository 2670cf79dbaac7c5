// frame_diff EXPECTED.tga ACTUAL.tga: whether two frames of the player (its 32-bit top-down
// TGA files) match within the tolerance a different Mesa leaves, and by how much they differ.
//
// Prints the mean absolute difference per channel and the share of pixels whose largest
// channel difference exceeds kStep; exit status 0 within the tolerance, 1 beyond it, 2 when a
// file cannot be read or the frames are not comparable (the reason is printed).
//
// frame_diff --nearest PICTURE.tga FRAME.tga...: which of the frames a picture of a playing
// window is, for a window whose frame times are not those of the frames: prints "nearest I
// MEAN", I counting the frames from 0 and MEAN the largest of the colour channels' mean
// differences (a window's alpha is not the frame's). Exit status 2 as above.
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

struct Difference {
    double mean[4] = {0, 0, 0, 0};  // B, G, R, A
    size_t differing = 0, pixels = 0;
    int largest = 0;
};

Difference Compare(const Frame& expected, const Frame& actual, int channels) {
    Difference d;
    d.pixels = expected.pixels.size() / 4;
    double sum[4] = {0, 0, 0, 0};
    for (size_t p = 0; p < d.pixels; ++p) {
        int worst = 0;
        for (int c = 0; c < channels; ++c) {
            const int a = static_cast<unsigned char>(expected.pixels[p * 4 + c]);
            const int b = static_cast<unsigned char>(actual.pixels[p * 4 + c]);
            const int step = std::abs(a - b);
            sum[c] += step;
            if (step > worst) worst = step;
        }
        if (worst > kStep) ++d.differing;
        if (worst > d.largest) d.largest = worst;
    }
    for (int c = 0; c < 4; ++c) d.mean[c] = sum[c] / static_cast<double>(d.pixels);
    return d;
}

bool ReadComparable(const char* path, const Frame* like, Frame& frame) {
    std::string error;
    if (!ReadFrame(path, frame, error)) {
        std::fprintf(stderr, "frame_diff: %s\n", error.c_str());
        return false;
    }
    if (like && (like->width != frame.width || like->height != frame.height)) {
        std::fprintf(stderr, "frame_diff: %s is %dx%d, the picture %dx%d\n", path, frame.width,
                     frame.height, like->width, like->height);
        return false;
    }
    return true;
}

int Nearest(int count, char** paths) {
    Frame picture, frame;
    if (!ReadComparable(paths[0], nullptr, picture)) return 2;
    int nearest = -1;
    double best = 1e9;
    for (int i = 1; i < count; ++i) {
        if (!ReadComparable(paths[i], &picture, frame)) return 2;
        const Difference d = Compare(picture, frame, 3);
        const double mean = std::fmax(d.mean[0], std::fmax(d.mean[1], d.mean[2]));
        if (mean < best) {
            best = mean;
            nearest = i - 1;
        }
    }
    std::printf("nearest %d %.4f\n", nearest, best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--nearest") return Nearest(argc - 2, argv + 2);
    if (argc != 3) {
        std::fputs(
            "usage: frame_diff EXPECTED.tga ACTUAL.tga\n"
            "       frame_diff --nearest PICTURE.tga FRAME.tga...\n",
            stderr);
        return 2;
    }
    Frame expected, actual;
    if (!ReadComparable(argv[1], nullptr, expected) || !ReadComparable(argv[2], &expected, actual))
        return 2;
    const Difference d = Compare(expected, actual, 4);
    const double share = 100.0 * static_cast<double>(d.differing) / static_cast<double>(d.pixels);
    std::printf(
        "frame_diff: mean absolute difference R %.4f G %.4f B %.4f A %.4f; %zu of %zu pixels "
        "(%.4f %%) differ by more than %d, the largest by %d\n",
        d.mean[2], d.mean[1], d.mean[0], d.mean[3], d.differing, d.pixels, share, kStep, d.largest);
    const double worst_mean =
        std::fmax(std::fmax(d.mean[0], d.mean[1]), std::fmax(d.mean[2], d.mean[3]));
    if (worst_mean > kMeanLimit || share > kDifferingLimit) {
        std::printf("frame_diff: beyond the tolerance (mean %.2f, %.2f %% of the pixels)\n",
                    kMeanLimit, kDifferingLimit);
        return 1;
    }
    return 0;
}
