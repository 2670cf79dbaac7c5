// Frame export.
//
// Sections: the frame times; rendering a sequence; the TGA writer.
#include "runtime/frame_export.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "app/atomic_file.h"
#include "app/text.h"
#include "gfx/image.h"
#include "runtime/demo_control.h"

namespace qvn {

// ---- The frame times ---------------------------------------------------------------------------

namespace {

// Frame `first` on of the frames stepped from the demo's start while below `to`.
std::vector<float> SteppedFrameTimes(int64_t first, float to, float fps) {
    std::vector<float> times;
    if (!(fps > 0.0f)) return times;
    // 0.04 is not exact in float32; the product is rounded to float32 before the truncation,
    // which is what makes the occasional 3-tick step. The steps are summed from 0 for every
    // range, so that a range's frames are those of the whole demo at the same numbers.
    const float step = fps == 25.0f ? 0.04f : 1.0f / fps;
    int64_t k = 0;
    for (float t = 0.0f; t < to; t += step, ++k) {
        if (k < first) continue;
        const float product = t * 100.0f;
        times.push_back(static_cast<float>(static_cast<int>(product)) * 0.01f);
    }
    return times;
}

}  // namespace

int64_t FirstExportFrame(float from, float fps) {
    if (!(fps > 0.0f) || !(from > 0.0f)) return 0;
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(from) * static_cast<double>(fps) - 1e-3));
}

std::vector<float> ExportFrameTimes(float from, float to, float fps) {
    return SteppedFrameTimes(FirstExportFrame(from, fps), to, fps);
}

std::vector<float> PreRollTimes(float from, float limit_seconds, float fps) {
    const int64_t end = FirstExportFrame(from, fps);
    int64_t first = 0;
    if (limit_seconds >= 0.0f)
        first = std::max<int64_t>(
            0, end - static_cast<int64_t>(std::floor(
                         static_cast<double>(limit_seconds) * static_cast<double>(fps) + 1e-3)));
    std::vector<float> times = SteppedFrameTimes(first, from, fps);
    // Stepped while below `from`, which may keep one frame that FirstExportFrame counts as the
    // range's own.
    times.resize(static_cast<size_t>(std::max<int64_t>(0, end - first)));
    return times;
}

std::vector<int> ExportFrameTicks(int end_tick) {
    std::vector<int> ticks;
    if (end_tick <= 0) return ticks;
    // The times are whole ticks x 0.01: rounding back recovers the tick exactly.
    for (const float time : ExportFrameTimes(0.0f, static_cast<float>(end_tick) * 0.01f))
        ticks.push_back(static_cast<int>(std::lround(time * 100.0f)));
    return ticks;
}

std::string ExportFrameName(int frame) {
    return FormatText("TGA%05i.TGA", frame);
}

// ---- Rendering a sequence ----------------------------------------------------------------------

int RenderFrameSequence(DemoControl& host, const std::vector<float>& times, FrameSink& sink,
                        const std::function<void(size_t number, float time)>& progress) {
    return RenderFrameSequenceWhile(host, times, sink, [&progress](size_t number, float time) {
        if (progress) progress(number, time);
        return true;
    });
}

int RenderFrameSequenceWhile(DemoControl& host, const std::vector<float>& times, FrameSink& sink,
                             const std::function<bool(size_t number, float time)>& go_on,
                             const std::vector<float>& preroll,
                             const std::function<bool(size_t number)>& preroll_go_on) {
    // Played as the frames of one render would be, only not read back: what they leave is the
    // state the first frame starts from.
    for (size_t k = 0; k < preroll.size(); ++k) {
        const bool seek = k == 0 || preroll[k] < preroll[k - 1];
        const int rendered =
            seek ? host.RunToTime(preroll[k], nullptr) : host.PlayOnToTime(preroll[k], nullptr);
        if (rendered < 0) {
            sink.Finish();
            return -1;
        }
        if (preroll_go_on && !preroll_go_on(k + 1)) return sink.Finish() == 0 ? 1 : -1;
    }
    Image picture;
    int result = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        const bool seek =
            k == 0 ? preroll.empty() || times[0] < preroll.back() : times[k] < times[k - 1];
        // A frame with nothing drawn leaves the picture as the last one drawn.
        const int rendered =
            seek ? host.RunToTime(times[k], &picture) : host.PlayOnToTime(times[k], &picture);
        if (rendered < 0 || sink.Consume(k, times[k], picture) != 0) {
            result = -1;
            break;
        }
        if (go_on && !go_on(k + 1, times[k])) {
            if (k + 1 < times.size()) result = 1;
            break;
        }
    }
    return sink.Finish() == 0 ? result : -1;
}

// ---- The TGA writer ----------------------------------------------------------------------------

namespace {

// Enough to keep the writer busy while the next frame renders; each holds a whole picture.
constexpr size_t kQueuedFrames = 3;

}  // namespace

struct TgaFrameWriter::Queue {
    struct Job {
        size_t index = 0;
        Image picture;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<Image> spare;  // written pictures, handed back as read-back buffers
    bool closing = false;
    bool failed = false;
    size_t failed_index = 0;
    std::thread thread;
};

TgaFrameWriter::TgaFrameWriter(std::string directory, FailureReport report_failure)
    : directory_(std::move(directory)),
      report_failure_(std::move(report_failure)),
      queue_(std::make_unique<Queue>()) {
    Queue& q = *queue_;
    const std::string directory_copy = directory_;
    q.thread = std::thread([&q, directory_copy] {
        std::unique_lock<std::mutex> lock(q.mutex);
        for (;;) {
            q.changed.wait(lock, [&q] { return q.closing || !q.jobs.empty(); });
            if (q.jobs.empty()) return;
            Queue::Job job = std::move(q.jobs.front());
            q.jobs.pop_front();
            bool written = false;
            if (!q.failed) {
                lock.unlock();
                written = job.picture.valid &&
                          job.picture.SaveTga(
                              directory_copy + ExportFrameName(static_cast<int>(job.index)),
                              FolderSync::kLater) == 0;
                lock.lock();
                if (!written && !q.failed) {
                    q.failed = true;
                    q.failed_index = job.index;
                }
            }
            q.spare.push_back(std::move(job.picture));
            q.changed.notify_all();
        }
    });
}

TgaFrameWriter::~TgaFrameWriter() {
    Finish();
}

int TgaFrameWriter::ReportFailure() {
    if (!reported_) {
        reported_ = true;
        if (report_failure_)
            report_failure_(directory_ + ExportFrameName(static_cast<int>(queue_->failed_index)));
    }
    return -1;
}

int TgaFrameWriter::Consume(size_t index, float, const Image& picture) {
    Queue& q = *queue_;
    std::unique_lock<std::mutex> lock(q.mutex);
    if (q.closing) return -1;
    // Waits while the queue is full, so that a slow disk holds rendering back rather than
    // filling memory with pictures.
    q.changed.wait(lock, [&q] { return q.failed || q.jobs.size() < kQueuedFrames; });
    if (q.failed) return ReportFailure();
    Queue::Job job;
    job.index = index;
    if (!q.spare.empty()) {
        job.picture = std::move(q.spare.back());
        q.spare.pop_back();
    }
    lock.unlock();
    bool copied = false;
    if (picture.valid) {
        const bool same = job.picture.valid && job.picture.width == picture.width &&
                          job.picture.height == picture.height &&
                          job.picture.format == picture.format;
        copied = same ? job.picture.CopyFrom(picture) == 0 : job.picture.Assign(picture) == 0;
    }
    if (!copied) job.picture.Release();
    lock.lock();
    q.jobs.push_back(std::move(job));
    q.changed.notify_all();
    ++taken_;
    if (copied) return 0;
    // A frame that cannot be written fails in its turn, after the frames before it are written.
    q.changed.wait(lock, [&q] { return q.failed || q.jobs.empty(); });
    return q.failed ? ReportFailure() : 0;
}

int TgaFrameWriter::Finish() {
    Queue& q = *queue_;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.closing = true;
    }
    q.changed.notify_all();
    const bool ran = q.thread.joinable();
    if (ran) q.thread.join();
    // Each frame was flushed as it was written; their renames are made durable together, once,
    // for the frames of a failed or cancelled export too.
    const std::string folder = directory_.empty() ? "." : directory_;
    std::string why;
    const bool synced = !ran || SyncFolder(folder, &why);
    if (q.failed) return ReportFailure();
    if (synced) return 0;
    if (!reported_) {
        reported_ = true;
        if (report_failure_) report_failure_(folder + " (" + why + ")");
    }
    return -1;
}

}  // namespace qvn
