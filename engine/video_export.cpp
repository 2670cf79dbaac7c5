// Video export.
//
// Sections: the picture's frame; the encoding thread; the sink.
#include "engine/video_export.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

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
    // At most one side grows from here; without keep_aspect the rendered size stands and the
    // picture is stretched to the output.
    width = s.render_width;
    height = s.render_height;
    if (!s.keep_aspect) return;
    // Cross-multiplying compares the two shapes exactly, in 64 bits against overflow. For 64x48
    // rendered into 128x72, wide is 6144 and tall 4608, so the width grows: 48 * 128 / 72 is
    // 85.33, its half rounds to 43, and the framed width is 86.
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

// ---- The encoding thread -----------------------------------------------------------------------

namespace {

// Enough to keep the encoder busy while the next frame renders; each holds a whole picture.
constexpr size_t kQueuedFrames = 3;

}  // namespace

// What the rendering thread and the encoding thread share. The mutex guards the queue, the spare
// jobs, the flags and the error; `changed` serves both directions, announcing new jobs or closing
// to the encoder and a freed place or a failure to Consume.
struct VideoFrameSink::Encoder {
    struct Job {
        std::vector<uint8_t> pixels;  // the framed picture, rows packed
        std::vector<float> sound;     // interleaved stereo
        int64_t sample_frames = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    // Consume makes a new job only when none is spare, with at most two queued and one being
    // encoded, so no more than four sets of buffers exist.
    std::vector<Job> spare;  // encoded jobs, handed back with their buffers
    bool closing = false;
    bool failed = false;
    std::string error;
    std::thread thread;

    void Run(encode::VideoWriter& writer, int pitch) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return closing || !jobs.empty(); });
            // An empty queue here means closing is set. Jobs still queued at closing are worked
            // off first, which is how a draining stop writes them all.
            if (jobs.empty()) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            // After a failure the remaining jobs are taken off without encoding, so the queue
            // still empties and the thread can end.
            if (!failed) {
                // Encoding runs unlocked so that Consume can queue the next picture meanwhile.
                lock.unlock();
                const bool encoded = writer.PushFrame(job.pixels.data(), pitch) == 0 &&
                                     writer.PushAudio(job.sound.data(), job.sample_frames) == 0;
                lock.lock();
                if (!encoded) {
                    // The failure is only noted here: Fail joins this thread, so it has to run on
                    // the caller's, from Consume or Finish.
                    failed = true;
                    error = writer.Error();
                }
            }
            spare.push_back(std::move(job));
            changed.notify_all();
        }
    }
};

// ---- The sink ----------------------------------------------------------------------------------

VideoFrameSink::VideoFrameSink(const VideoExportSettings& settings) : settings_(settings) {
    FramedSize(settings_, source_width_, source_height_);
}

VideoFrameSink::~VideoFrameSink() {
    // A std::thread destroyed while joinable terminates the program, so the thread is joined here
    // if no ending did it.
    StopEncoder(false);
}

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
    // No encoder exists yet, so Fail has no thread to stop, and later Consume calls return -1.
    if (writer_.Open(video) != 0) return Fail(writer_.Error());
    framed_ = source_width_ != settings_.render_width || source_height_ != settings_.render_height;
    encoder_ = std::make_unique<Encoder>();
    Encoder& e = *encoder_;
    const int pitch = source_width_ * 4;
    // The thread holds references to the sink and its encoder, so neither may move or go before
    // the join. Until then only this thread may use writer_.
    e.thread = std::thread([&e, this, pitch] { e.Run(writer_, pitch); });
    return 0;
}

// May be called repeatedly: a joined thread is no longer joinable. encoder_ itself stays, so
// Finish can still read its failure.
void VideoFrameSink::StopEncoder(bool drain) {
    if (!encoder_) return;
    Encoder& e = *encoder_;
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        // Set under the mutex; otherwise the thread could test its condition just before, miss the
        // notification and sleep for good.
        e.closing = true;
        if (!drain) e.jobs.clear();
    }
    e.changed.notify_all();
    if (e.thread.joinable()) e.thread.join();
}

int VideoFrameSink::Fail(const std::string& message) {
    failed_ = true;
    // The thread must be gone before writer_ is aborted, or both threads would be using the
    // writer.
    StopEncoder(false);
    writer_.Abort();
    ErrorBox("%s", message.c_str());
    return -1;
}

// A return of 0 means the frame is queued, not encoded; an encoding error comes out of a later
// Consume or of Finish.
int VideoFrameSink::Consume(size_t index, float time, const Image& picture) {
    if (failed_ || aborted_ || times_.empty() || !encoder_) return -1;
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
    Encoder& e = *encoder_;
    Encoder::Job job;
    {
        std::unique_lock<std::mutex> lock(e.mutex);
        // A slow encoder holds rendering back rather than filling memory with pictures.
        e.changed.wait(lock, [&e] { return e.failed || e.jobs.size() < kQueuedFrames; });
        if (e.failed) {
            // Copied and unlocked first, because Fail reaches StopEncoder, which locks this same
            // mutex.
            const std::string error = e.error;
            lock.unlock();
            return Fail(error);
        }
        if (!e.spare.empty()) {
            job = std::move(e.spare.back());
            e.spare.pop_back();
        }
    }
    // The bars are black from the buffer's start on; only the picture's own rows are copied.
    const size_t pitch = static_cast<size_t>(source_width_) * 4;
    // A new job has no pixels and gets a black buffer. A reused one already has the size, and its
    // bars are still black because only the picture's rows are ever overwritten.
    if (job.pixels.size() != pitch * static_cast<size_t>(source_height_))
        job.pixels.assign(pitch * static_cast<size_t>(source_height_), 0);
    const size_t row = static_cast<size_t>(settings_.render_width) * 4;
    // In bytes: 64x48 framed to 86x48 has 11 columns of bar on each side, so rows start 44 bytes
    // in, and top is 0.
    const size_t left =
        framed_ ? static_cast<size_t>((source_width_ - settings_.render_width) / 2) * 4 : 0;
    const size_t top =
        framed_ ? static_cast<size_t>((source_height_ - settings_.render_height) / 2) : 0;
    for (uint32_t y = 0; y < picture.height; ++y)
        std::memcpy(job.pixels.data() + (top + y) * pitch + left, picture.PixelAddress(0, y), row);

    // Each frame's start is computed from its absolute number, so rounding never adds up. At 44100
    // samples and 24 fps, for example, frames would start at 0, 1838 and 3675.
    auto sample_at = [this](size_t k) {
        const double frame = static_cast<double>(first_frame_ + static_cast<int64_t>(k));
        return static_cast<int64_t>(
            std::llround(frame * audio::kOutputRate / static_cast<double>(settings_.fps)));
    };
    const int64_t first = sample_at(index);
    // The length runs to the next frame's rounded start, so neighbouring frames meet without a gap
    // or overlap.
    job.sample_frames = std::max<int64_t>(0, sample_at(index + 1) - first);
    job.sound.resize(static_cast<size_t>(job.sample_frames) * 2);
    audio::MixSilentChannels(first, job.sound.data(), job.sample_frames);
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        e.jobs.push_back(std::move(job));
    }
    e.changed.notify_all();
    ++frames_;
    outside_rendering_ += SecondsSince(start);
    return 0;
}

int VideoFrameSink::Finish() {
    if (aborted_) return 0;
    if (failed_) return -1;
    // With three times set and one frame consumed, the file is dropped and the result is -1,
    // unless KeepPartial was called; then the one frame is written out.
    if (static_cast<size_t>(frames_) < times_.size() && !keep_partial_) {
        // The sequence ended on a failure that was reported where it happened.
        Abort();
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    StopEncoder(true);
    // Read without the lock, as the thread has been joined. An error in the last queued frames
    // first shows here.
    if (encoder_ && encoder_->failed) return Fail(encoder_->error);
    if (writer_.Finish() != 0) return Fail(writer_.Error());
    outside_rendering_ += SecondsSince(start);
    return 0;
}

void VideoFrameSink::Abort() {
    aborted_ = true;
    StopEncoder(false);
    writer_.Abort();
}

}  // namespace qvn::engine
