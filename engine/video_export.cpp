// Video export.
//
// Sections: the picture's frame; the sink.
#include "engine/video_export.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/diagnostics.h"
#include "app/text.h"
#include "audio/audio_layer.h"
#include "gfx/image.h"

namespace qvn::engine {

namespace {

// ---- The picture's frame -----------------------------------------------------------------------

// The size of the rendered picture with the black bars that give it the output's shape: the
// bars widen or heighten the picture, never shrink it, and keep its sides even for yuv420p's
// chroma.
void FramedSize(const VideoExportSettings& s, int& width, int& height) {
    width = s.render_width;
    height = s.render_height;
    if (!s.keep_aspect) return;
    const int64_t wide = static_cast<int64_t>(s.width) * s.render_height;
    const int64_t tall = static_cast<int64_t>(s.render_width) * s.height;
    if (wide > tall) {
        const double exact = static_cast<double>(s.render_height) * s.width / s.height;
        width = std::max(s.render_width, 2 * static_cast<int>(std::lround(exact / 2.0)));
    } else if (tall > wide) {
        const double exact = static_cast<double>(s.render_width) * s.height / s.width;
        height = std::max(s.render_height, 2 * static_cast<int>(std::lround(exact / 2.0)));
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// ---- The sink ----------------------------------------------------------------------------------

VideoFrameSink::VideoFrameSink(const VideoExportSettings& settings) : settings_(settings) {
    FramedSize(settings_, source_width_, source_height_);
}

VideoFrameSink::~VideoFrameSink() = default;

int VideoFrameSink::Open() {
    encode::VideoSettings video;
    video.path = settings_.path;
    video.width = settings_.width;
    video.height = settings_.height;
    video.source_width = source_width_;
    video.source_height = source_height_;
    video.fps = settings_.fps;
    video.crf = settings_.crf;
    video.audio_rate = audio::kOutputRate;
    video.audio_channels = 2;
    if (writer_.Open(video) != 0) return Fail(writer_.Error());
    if (source_width_ != settings_.render_width || source_height_ != settings_.render_height)
        framed_.assign(static_cast<size_t>(source_width_) * source_height_ * 4, 0);
    return 0;
}

int VideoFrameSink::Fail(const std::string& message) {
    failed_ = true;
    writer_.Abort();
    ErrorBox("%s", message.c_str());
    return -1;
}

int VideoFrameSink::Consume(size_t index, float time, const Image& picture) {
    if (failed_ || aborted_ || times_.empty()) return -1;
    const auto start = std::chrono::steady_clock::now();
    const char* path = settings_.path.c_str();
    if (!picture.valid)
        return Fail(FormatText("Cannot write %s: nothing was drawn at %.2f s, the demo has ended",
                               path, static_cast<double>(time)));
    if (picture.width != static_cast<uint32_t>(settings_.render_width) ||
        picture.height != static_cast<uint32_t>(settings_.render_height) ||
        picture.format.bitsPerPixel != 32)
        return Fail(FormatText("Cannot write %s: the picture at %.2f s is %ux%u, not %dx%d", path,
                               static_cast<double>(time), picture.width, picture.height,
                               settings_.render_width, settings_.render_height));
    int pushed;
    if (framed_.empty()) {
        pushed = writer_.PushFrame(picture.pixels, static_cast<int>(picture.pitch));
    } else {
        // The bars stay black from Open on; only the picture's own rows are copied.
        const size_t row = static_cast<size_t>(settings_.render_width) * 4;
        const size_t pitch = static_cast<size_t>(source_width_) * 4;
        const size_t left = static_cast<size_t>((source_width_ - settings_.render_width) / 2) * 4;
        const size_t top = static_cast<size_t>((source_height_ - settings_.render_height) / 2);
        for (uint32_t y = 0; y < picture.height; ++y)
            std::memcpy(framed_.data() + (top + y) * pitch + left, picture.PixelAddress(0, y), row);
        pushed = writer_.PushFrame(framed_.data(), static_cast<int>(pitch));
    }
    if (pushed != 0) return Fail(writer_.Error());

    auto sample_at = [this](size_t k) {
        const double frame = static_cast<double>(first_frame_ + static_cast<int64_t>(k));
        return static_cast<int64_t>(
            std::llround(frame * audio::kOutputRate / static_cast<double>(settings_.fps)));
    };
    const int64_t first = sample_at(index);
    const int64_t count = std::max<int64_t>(0, sample_at(index + 1) - first);
    sound_.resize(static_cast<size_t>(count) * 2);
    audio::MixSilentChannels(first, sound_.data(), count);
    if (writer_.PushAudio(sound_.data(), count) != 0) return Fail(writer_.Error());
    ++frames_;
    outside_rendering_ += SecondsSince(start);
    return 0;
}

int VideoFrameSink::Finish() {
    if (aborted_) return 0;
    if (failed_) return -1;
    if (static_cast<size_t>(frames_) < times_.size() && !keep_partial_) {
        // The sequence ended on a failure that was reported where it happened.
        Abort();
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (writer_.Finish() != 0) return Fail(writer_.Error());
    outside_rendering_ += SecondsSince(start);
    return 0;
}

void VideoFrameSink::Abort() {
    aborted_ = true;
    writer_.Abort();
}

}  // namespace qvn::engine
