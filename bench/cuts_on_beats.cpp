// Whether a rendered demo video cuts on the beat the viewer hears: finds the hard cuts in its
// pictures and the kicks in its own sound track, and lists each cut with the nearest kick.
//
// Cuts: the mean difference of the picture from one frame to the next (all channels, 0..255);
// a frame is a hard cut when that difference is large in itself and several times the largest
// of its neighbours' (so a fast pan or a fade, which changes every frame a little, is none).
// Kicks: onsets in the mixed sound, the energy of 5 ms windows stepped by 1 ms jumping from
// near silence to near the loudest the track gets (the groove's kicks tower over its bass,
// hats and pad).
//
// Prints one line per cut (its time, the nearest kick, the distance) and exits 1 when a cut
// lies further than the tolerance (default one frame) from every kick. Not a test: it reads a
// video rendered beforehand (bench/cuts_on_beats.sh renders the sample demo's).
//
//   bench_cuts_on_beats VIDEO [TOLERANCE_SECONDS]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "video/tests/video_probe.h"
#include "video/video_stream.h"

namespace {

// A picture difference this large is a new picture, when it is several times the most that the
// frames on one side of it change by: a cut ends one shot and starts another, and at least one
// of the two is steadier than the cut (a shake may start with it, a flash may come before it).
constexpr double kCutDifference = 10.0;
constexpr double kCutOverNeighbours = 4.0;
constexpr int kNeighbours = 3;

// Per frame, the mean absolute difference from the frame before (0 for the first).
std::vector<double> FrameDifferences(qvn::VideoStream& video) {
    const auto width = static_cast<uint32_t>(video.Width());
    const auto height = static_cast<uint32_t>(video.Height());
    qvn::Image images[2];
    for (qvn::Image& image : images) image.Create({width, height, 0, qvn::FormatRGB24});
    std::vector<double> differences;
    for (int k = 0; k < video.Length(); ++k) {
        qvn::Image& now = images[k % 2];
        const qvn::Image& before = images[(k + 1) % 2];
        if (video.DecodeFrame(k, &now) != 0) {
            std::fprintf(stderr, "frame %d does not decode\n", k);
            break;
        }
        double sum = 0.0;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* a = now.PixelAddress(0, y);
            const uint8_t* b = before.PixelAddress(0, y);
            for (uint32_t i = 0; i < width * 3; ++i) sum += std::abs(int{a[i]} - int{b[i]});
        }
        differences.push_back(k == 0 ? 0.0 : sum / (3.0 * width * height));
    }
    return differences;
}

std::vector<int> HardCuts(const std::vector<double>& differences) {
    std::vector<int> cuts;
    const int count = static_cast<int>(differences.size());
    for (int k = 1; k < count; ++k) {
        double before = 0.0, after = 0.0;
        for (int j = std::max(1, k - kNeighbours); j < k; ++j)
            before = std::max(before, differences[static_cast<size_t>(j)]);
        for (int j = k + 1; j <= std::min(count - 1, k + kNeighbours); ++j)
            after = std::max(after, differences[static_cast<size_t>(j)]);
        const double d = differences[static_cast<size_t>(k)];
        if (d >= kCutDifference && d >= kCutOverNeighbours * std::min(before, after))
            cuts.push_back(k);
    }
    return cuts;
}

// Onset times in seconds: where a 5 ms window's energy first towers over the 30 ms before it,
// placed on the first sample of that window well above what came before.
std::vector<double> Kicks(const std::vector<float>& mono, int rate) {
    const int hop = rate / 1000, window = 5 * hop;
    std::vector<double> energy;
    for (size_t at = 0; at + window <= mono.size(); at += static_cast<size_t>(hop)) {
        double sum = 0.0;
        for (int i = 0; i < window; ++i) sum += double{mono[at + i]} * mono[at + i];
        energy.push_back(sum / window);
    }
    const double loudest = energy.empty() ? 0.0 : *std::max_element(energy.begin(), energy.end());
    std::vector<double> kicks;
    double last = -1.0;
    // Before: the 30 ms up to 5 ms ahead of the window, so that the window's own rise is not
    // in it.
    for (size_t n = 35; n < energy.size(); ++n) {
        double before = 0.0;
        for (size_t j = n - 35; j < n - 5; ++j) before = std::max(before, energy[j]);
        double seconds = static_cast<double>(n) * hop / rate;
        if (energy[n] < 0.2 * loudest || energy[n] < 8.0 * before || seconds - last <= 0.15)
            continue;
        const double floor = 4.0 * std::sqrt(before) + 0.01;
        for (int i = 0; i < window; ++i) {
            const size_t at = n * static_cast<size_t>(hop) + static_cast<size_t>(i);
            if (std::fabs(mono[at]) > floor) {
                seconds = static_cast<double>(at) / rate;
                break;
            }
        }
        kicks.push_back(seconds);
        last = seconds;
    }
    return kicks;
}

}  // namespace

int main(int argc, char** argv) {
    bool all = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--all")
            all = true;
        else
            words.emplace_back(argv[i]);
    }
    if (words.empty() || words.size() > 2) {
        std::fprintf(stderr, "usage: bench_cuts_on_beats [--all] VIDEO [TOLERANCE_SECONDS]\n");
        return 2;
    }
    const std::string& path = words[0];
    qvn::VideoStream video;
    if (video.Open(path) != 0 || video.Length() == 0) {
        std::fprintf(stderr, "%s: no video to read\n", path.c_str());
        return 2;
    }
    const double fps = video.Length() / static_cast<double>(video.Duration());
    const double tolerance = words.size() > 1 ? std::atof(words[1].c_str()) : 1.0 / fps;
    const qvn::testing::VideoProbe sound = qvn::testing::ProbeVideo(path);
    if (!sound.ok || sound.audio_rate <= 0 || sound.mono.empty()) {
        std::fprintf(stderr, "%s: no sound track to read%s%s\n", path.c_str(),
                     sound.error.empty() ? "" : ": ", sound.error.c_str());
        return 2;
    }
    const std::vector<double> kicks = Kicks(sound.mono, sound.audio_rate);
    const std::vector<double> differences = FrameDifferences(video);
    const std::vector<int> cuts = HardCuts(differences);
    if (all) {
        for (const double kick : kicks) std::printf("kick %.3f\n", kick);
        for (size_t k = 0; k < differences.size(); ++k)
            std::printf("frame %zu %.3f %.1f\n", k, static_cast<double>(k) / fps, differences[k]);
    }
    std::printf("%d frames at %.2f fps, %zu kicks heard, %zu hard cuts\n", video.Length(), fps,
                kicks.size(), cuts.size());
    std::printf("%8s %8s %10s %10s %9s\n", "frame", "cut s", "picture", "kick s", "off ms");
    int off_beat = 0;
    for (const int k : cuts) {
        const double at = k / fps;
        const auto nearest = std::min_element(kicks.begin(), kicks.end(), [at](double a, double b) {
            return std::fabs(a - at) < std::fabs(b - at);
        });
        const double kick = nearest == kicks.end() ? NAN : *nearest;
        const double off = at - kick;
        const bool on_beat = std::fabs(off) <= tolerance + 1e-6;
        off_beat += on_beat ? 0 : 1;
        std::printf("%8d %8.3f %10.1f %10.3f %+9.1f%s\n", k, at,
                    differences[static_cast<size_t>(k)], kick, off * 1000.0,
                    on_beat ? "" : "   OFF THE BEAT");
    }
    std::printf("%zu of %zu hard cuts within %.0f ms of a heard kick\n", cuts.size() - off_beat,
                cuts.size(), tolerance * 1000.0);
    return off_beat == 0 ? 0 : 1;
}
