// Fuzz target: music files as MUSIC loads them, whole from memory: every input is offered as a
// stream (MP3, Ogg Vorbis, WAV, FLAC) and as a module (libopenmpt). Whatever is accepted is then
// positioned, rendered and analysed the way playback and the beat detector use it.
#include <cstdint>
#include <vector>

#include "audio/audio_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvn::audio;
    float bins[kSpectrumBins];

    const Handle stream = CreateStream(data, size);
    if (stream != kNoHandle) {
        const int64_t length = GetStreamLength(stream);
        uint32_t flags = 0;
        GetChannelFlags(stream, &flags);
        GetChannelRate(stream);
        SetStreamPosition(stream, length / 2 + 1);  // mid-frame on purpose
        int16_t pcm[64];
        ReadStreamData(stream, GetStreamPosition(stream), pcm, sizeof pcm);
        PlayStreamSilently(stream, 0.0f);
        GetSpectrum(stream, 0.0f, bins);
        GetSpectrum(stream, 0.01f, bins);
        FreeStream(stream);
    }

    const Handle module = LoadModule(data, size);
    if (module != kNoHandle) {
        std::vector<float> stereo(2 * 4096);
        RenderModule(module, 0.0, stereo.data(), 4096);
        RenderModule(module, 1.5, stereo.data(), 1024);
        PlayModuleSilently(module, 1, 0.0f);
        GetSpectrum(module, 0.5f, bins);
        FreeModule(module);
    }
    return 0;
}
