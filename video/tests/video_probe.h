// Reads a video file back with libavformat and libavcodec for the tests: what its streams hold,
// the picture of one frame in RGB and the whole sound mixed to mono.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvn::testing {

struct VideoProbe {
    bool ok = false;
    std::string error;
    std::string video_codec;  // FFmpeg's codec name: "h264", "vp9"
    int width = 0, height = 0;
    double fps = 0.0;
    int frames = 0;  // decoded pictures
    bool first_is_key = false;
    std::string audio_codec;  // empty without sound
    int audio_rate = 0;
    int audio_channels = 0;
    std::vector<float> mono;       // every decoded sample frame, channels averaged
    std::vector<uint8_t> picture;  // RGB24 of the frame asked for, rows top first
};

// Decodes the whole file; `picture_frame` (when >= 0) picks the frame whose picture is kept.
VideoProbe ProbeVideo(const std::string& path, int picture_frame = -1);

}  // namespace qvn::testing
