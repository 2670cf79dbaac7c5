/*
 * Reduces lists of frame times to the few figures shown to the user. PlayStats gathers frames and
 * music distances during play, Summarize condenses them without changing them, and FormatPlayStats
 * turns that summary into text. SlowestAgainstTheirSecond stands apart and works on a finished
 * list.
 */
#include "player/play_stats.h"

#include <algorithm>
#include <cmath>

#include "app/text.h"

namespace qvn::player {

// Keeps only the largest distance, early or late alike. NaN must stay out: once stored, it would
// make each later comparison false and freeze the maximum.
void PlayStats::AddSync(std::optional<double> difference_ms) {
    if (!difference_ms || !std::isfinite(*difference_ms)) return;
    const double distance = std::fabs(*difference_ms);
    if (!largest_sync_ms_ || distance > *largest_sync_ms_) largest_sync_ms_ = distance;
}

PlayStats::Summary PlayStats::Summarize(double refresh_hz) const {
    Summary summary;
    summary.largest_sync_ms = largest_sync_ms_;
    summary.first_frame_s = first_frame_s_;
    summary.frames = frame_ms_.size();
    // The ranking below needs at least one frame, so the times stay 0 here.
    if (frame_ms_.empty()) return summary;
    std::vector<double> sorted = frame_ms_;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest time that at least that share of the frames stays within.
    const auto rank = [&sorted](double share) {
        const size_t n = sorted.size();
        // With 10 frames, 0.5 gives rank 5, index 4, and 0.99 gives ceil(9.9) = 10, index 9.
        const size_t index = static_cast<size_t>(std::ceil(share * static_cast<double>(n)));
        return sorted[std::clamp<size_t>(index, 1, n) - 1];
    };
    summary.median_ms = rank(0.5);
    summary.p99_ms = rank(0.99);
    summary.worst_ms = sorted.back();
    if (refresh_hz > 0.0) {
        // At 60 Hz the limit is 25 ms. Without a known rate `late` stays 0.
        const double limit = 1.5 * 1000.0 / refresh_hz;
        summary.late = static_cast<size_t>(std::count_if(frame_ms_.begin(), frame_ms_.end(),
                                                         [&](double ms) { return ms > limit; }));
    }
    return summary;
}

std::string FormatPlayStats(const PlayStats::Summary& summary, double refresh_hz) {
    std::string text;
    if (summary.first_frame_s)
        text += FormatText("first frame: %.2f s after start\n", *summary.first_frame_s);
    text += FormatText("frames: %zu, median %.1f ms, 99th percentile %.1f ms, worst %.1f ms\n",
                       summary.frames, summary.median_ms, summary.p99_ms, summary.worst_ms);
    text +=
        FormatText("late: %zu of %zu against %.0f Hz\n", summary.late, summary.frames, refresh_hz);
    text += summary.largest_sync_ms
                ? FormatText("music: the demo clock was at most %.1f ms from the music heard\n",
                             *summary.largest_sync_ms)
                : std::string("music: none heard\n");
    return text;
}

std::vector<SlowFrame> SlowestAgainstTheirSecond(const std::vector<double>& frame_ms, double fps,
                                                 size_t count) {
    const size_t n = frame_ms.size();
    const auto half = static_cast<size_t>(std::max(0.0, std::floor(fps / 2.0)));
    std::vector<SlowFrame> frames;
    frames.reserve(n);
    std::vector<double> window;
    for (size_t i = 0; i < n; ++i) {
        // At 60 frames a second `half` is 30, so frame 100 is compared with frames 70 to 130; near
        // either end the window shrinks.
        const size_t first = i > half ? i - half : 0;
        const size_t end = std::min(n, i + half + 1);
        // A copy, because nth_element reorders what it searches.
        window.assign(frame_ms.begin() + static_cast<std::ptrdiff_t>(first),
                      frame_ms.begin() + static_cast<std::ptrdiff_t>(end));
        auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
        std::nth_element(window.begin(), middle, window.end());
        const double median = *middle;
        frames.push_back({i, frame_ms[i], median > 0.0 ? frame_ms[i] / median : 0.0});
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const SlowFrame& a, const SlowFrame& b) { return a.ratio > b.ratio; });
    // The minimum keeps a large `count` from padding the list with empty entries.
    frames.resize(std::min(count, frames.size()));
    return frames;
}

}  // namespace qvn::player
