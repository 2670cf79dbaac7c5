#include <cmath>
#include <memory>
#include <mutex>

#include <fftw3.h>

#include "audio/audio_layer.h"

namespace qvn::audio {
namespace {

struct FftwFree {
    void operator()(void* memory) const { fftwf_free(memory); }
};

struct SpectrumPlan {
    fftwf_plan plan = nullptr;
    float window[kSpectrumWindow];
};

// FFTW's planner is not thread-safe; the plan itself may be executed from any thread with
// buffers of the same alignment (fftwf_malloc's).
const SpectrumPlan& Plan() {
    static SpectrumPlan plan;
    static std::once_flag made;
    std::call_once(made, [] {
        std::unique_ptr<float, FftwFree> in(
            static_cast<float*>(fftwf_malloc(sizeof(float) * kSpectrumWindow)));
        std::unique_ptr<fftwf_complex, FftwFree> out(
            static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kSpectrumBins + 1))));
        plan.plan = fftwf_plan_dft_r2c_1d(kSpectrumWindow, in.get(), out.get(), FFTW_ESTIMATE);
        // Periodic Hann: its sum is exactly N / 2, which the scale below relies on.
        for (int i = 0; i < kSpectrumWindow; ++i)
            plan.window[i] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSpectrumWindow));
    });
    return plan;
}

}  // namespace

void ComputeSpectrum(const float* mono_samples, float* bins) {
    const SpectrumPlan& plan = Plan();
    thread_local std::unique_ptr<float, FftwFree> in(
        static_cast<float*>(fftwf_malloc(sizeof(float) * kSpectrumWindow)));
    thread_local std::unique_ptr<fftwf_complex, FftwFree> out(
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kSpectrumBins + 1))));
    for (int i = 0; i < kSpectrumWindow; ++i) in.get()[i] = mono_samples[i] * plan.window[i];
    fftwf_execute_dft_r2c(plan.plan, in.get(), out.get());
    // A sine of amplitude A on a bin gives |X| = A * N / 4 through the Hann window: scaling by
    // 4 / N puts a full-scale sine near 1.0, the range BEATTHRESHOLD values are written for.
    constexpr float kScale = 4.0f / kSpectrumWindow;
    for (int k = 0; k < kSpectrumBins; ++k) {
        const float re = out.get()[k][0];
        const float im = out.get()[k][1];
        bins[k] = std::sqrt(re * re + im * im) * kScale;
    }
}

}  // namespace qvn::audio
