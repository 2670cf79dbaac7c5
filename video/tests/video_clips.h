// Video clips made on the spot for the tests: frames drawn by a function, encoded with
// libavcodec into any container libavformat writes (chosen by the file's extension).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qvn::testing {

struct ClipSettings {
    int width = 32;
    int height = 24;
    int frames = 10;
    int fps = 10;                       // the time base is 1 / fps
    std::string codec = "ffv1";         // an encoder name: "ffv1", "rawvideo", "mpeg4", ...
    std::string pixel_format = "bgr0";  // what the encoder is fed
    int gop = 1;                        // a key frame every `gop` frames
    int b_frames = 0;
    int quantiser = 2;  // for lossy encoders: fixed quality
};

// The ARGB colour of pixel (x, y) in frame `frame`.
using ClipPattern = std::function<uint32_t(int frame, int x, int y)>;

// A different picture in every frame, with red and blue never equal.
uint32_t GradientPattern(int frame, int x, int y);
// One flat colour per frame (for lossy codecs), red and blue far apart.
uint32_t FlatPattern(int frame, int x, int y);

// Writes the clip; an empty result on success, otherwise what failed.
std::string WriteClip(const std::string& path, const ClipSettings& settings,
                      const ClipPattern& pattern);

}  // namespace qvn::testing
