// Fuzz target: arbitrary bytes as a video file, the way VIDEOSTREAM meets one: opened by path,
// timed, and decoded out of order (so the continue, seek, rewind and reopen paths all run).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/diagnostics.h"
#include "gfx/image.h"
#include "video/video_stream.h"

namespace {

// One file per process, overwritten by every input: parallel fuzzing jobs do not share it. A
// plain array, so the exit handler never sees a destroyed string.
const char* InputPath() {
    static char path[64] = "";
    if (path[0] == '\0') {
        std::snprintf(path, sizeof path, "/tmp/qvn_fuzz_video_%d.bin", static_cast<int>(getpid()));
        std::atexit([] { std::remove(path); });
    }
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(InputPath(), "wb");
    if (!file) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Nearly every input is refused with a message; printing them all would be the slow part.
    static const bool quiet = (qvn::SetErrorSink([](const std::string&) {}), true);
    (void)quiet;
    if (!WriteInput(data, size)) return 0;
    qvn::VideoStream video;
    if (video.Open(InputPath()) != 0) return 0;
    const int length = video.Length();
    const float duration = video.Duration();
    for (float t : {0.0f, duration * 0.5f, duration, -1.0f, NAN, 1e30f}) video.TimeToFrame(t);
    // Pictures beyond 4096 x 4096 would only measure the allocator.
    const int64_t pixels = static_cast<int64_t>(video.Width()) * video.Height();
    if (pixels <= 0 || pixels > 4096 * 4096) return 0;
    qvn::Image frame;
    if (frame.Create({static_cast<uint32_t>(video.Width()), static_cast<uint32_t>(video.Height()),
                      0, qvn::FormatXRGB32}) != 0)
        return 0;
    for (int index : {0, 1, length - 1, length / 2, 2, 0}) video.DecodeFrame(index, &frame);
    return 0;
}
