// The beat detector: the spectrum of one chosen music channel and a yes/no signal that a beat
// sounds now, for every effect that reacts to the music (pictures that flash, scenes that
// pulse, objects that move with the sound).
//
// One detector per process. The spectrum is read at most once per distinct demo time: many
// effects may ask in one frame for the cost of one analysis. A beat is a bin among the lowest
// `peak` fraction of the spectrum whose magnitude is strictly above `amplitude`.
//
// The settings live for the whole run (a reloaded script keeps them); ResetBeatDetector exists
// for tests. Drawing thread only.
#pragma once

#include <cstdint>

namespace qvn {

inline constexpr int kBeatSpectrumBins = 1024;

// The audio-layer channel to analyse; 0 for none.
void SetBeatInput(uint32_t channel);
uint32_t GetBeatInput();
void SetBeatParameters(float peak, float amplitude);
void GetBeatParameters(float* peak, float* amplitude);  // either may be null

// The spectrum at demo time `time` (kBeatSpectrumBins magnitudes); false when the channel
// delivers none, which leaves the last spectrum in place.
bool GetSpectrum(float time, const float** bins);
// The kBeatSpectrumWindow mono samples that spectrum was computed from, centred on the music's
// position (the same analysis, so both always describe one moment).
inline constexpr int kBeatSpectrumWindow = 2 * kBeatSpectrumBins;
bool GetWaveform(float time, const float** samples);
bool IsBeat(float time);

// The test IsBeat applies to a spectrum: any of the first peak x 1024 bins (truncated, 0..1024)
// strictly above amplitude.
bool SpectrumHasBeat(const float* bins, float peak, float amplitude);

void ResetBeatDetector();

}  // namespace qvn
