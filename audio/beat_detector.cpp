/*
 * Decides whether a beat sounds at a demo time by looking for a loud bin at the low end of the
 * chosen channel's spectrum. One global detector holds the settings and the last analysis. Queries
 * go through Refresh, which asks the audio layer again only when the time has changed, and the
 * getters hand out pointers into that shared state, so a later query can overwrite what a caller
 * still points at.
 */
#include "audio/beat_detector.h"

#include <algorithm>

#include "audio/audio_layer.h"

namespace qvn {
namespace {

struct BeatDetector {
    uint32_t input = 0;
    float spectrum[kBeatSpectrumBins] = {};
    float samples[kBeatSpectrumWindow] = {};
    float spectrum_time = -1.0f;
    float peak = 0.0f;
    float amplitude = 1.0f;
    bool beat = false;
};

// The audio layer fills both arrays by its own constants, so a smaller size here would let it
// write past their ends.
static_assert(kBeatSpectrumBins == audio::kSpectrumBins);
static_assert(kBeatSpectrumWindow == audio::kSpectrumWindow);

BeatDetector g_detector;

bool Refresh(float time) {
    if (time != g_detector.spectrum_time && g_detector.input != 0) {
        if (audio::GetSpectrum(g_detector.input, time, g_detector.spectrum, g_detector.samples) !=
            0)
            return false;
        // Recorded only after success, so a failed analysis is tried again at the next query.
        g_detector.spectrum_time = time;
    }
    return true;
}

}  // namespace

void SetBeatInput(uint32_t channel) {
    g_detector.input = channel;
}
uint32_t GetBeatInput() {
    return g_detector.input;
}

void SetBeatParameters(float peak, float amplitude) {
    g_detector.peak = peak;
    g_detector.amplitude = amplitude;
}

void GetBeatParameters(float* peak, float* amplitude) {
    if (peak) *peak = g_detector.peak;
    if (amplitude) *amplitude = g_detector.amplitude;
}

bool GetSpectrum(float time, const float** bins) {
    if (!Refresh(time)) return false;
    if (bins) *bins = g_detector.spectrum;
    return true;
}

bool GetWaveform(float time, const float** samples) {
    if (!Refresh(time)) return false;
    if (samples) *samples = g_detector.samples;
    return true;
}

bool SpectrumHasBeat(const float* bins, float peak, float amplitude) {
    // Clamped as a float first: a peak of 1e30 or a NaN must not overflow the conversion.
    const float scaled = peak * static_cast<float>(kBeatSpectrumBins);
    // A peak of 0.25 tests 256 bins; NaN fails both comparisons and tests none.
    const int count = scaled >= static_cast<float>(kBeatSpectrumBins) ? kBeatSpectrumBins
                      : scaled > 0.0f                                 ? static_cast<int>(scaled)
                                                                      : 0;
    // With no bins to test the answer is false, as with the default peak of 0.
    return std::any_of(bins, bins + count, [amplitude](float bin) { return bin > amplitude; });
}

bool IsBeat(float time) {
    if (!Refresh(time)) return false;
    g_detector.beat = SpectrumHasBeat(g_detector.spectrum, g_detector.peak, g_detector.amplitude);
    return g_detector.beat;
}

void ResetBeatDetector() {
    g_detector = BeatDetector{};
}

}  // namespace qvn
