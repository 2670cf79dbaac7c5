// The audio layer: the sound output, music streams and tracker modules held whole in memory, and
// the spectrum of what a channel plays.
//
// What it does:
//   - Output through SDL audio at 44100 Hz stereo. A mixing callback runs on SDL's own thread;
//     every field it shares with the caller's thread is guarded by one lock. InitOutput opens
//     the device paused; StartOutput lets it run; StopAll stops every channel.
//   - Streams: MP3, Ogg Vorbis, WAV and FLAC, recognised by their content (never by a file name)
//     and decoded to 16-bit PCM when they are created, so that a byte position is exact and
//     seeking costs nothing. A stream is stereo or mono at its own sample rate; the mixer
//     resamples it to the output rate.
//   - Modules (MOD, S3M, XM, IT and the other formats libopenmpt reads), rendered while they
//     play, started at a whole second.
//   - Silent playback: a channel that is "played silently" is not heard; its position follows
//     a clock the caller passes (start position + clock - clock at start), so analysis of a
//     muted demo sees the music exactly where live playback would be.
//   - The offline mix: what the silently played channels sound like together, sample by sample
//     as the mixing callback would mix them, for writing a demo's sound into a video file.
//   - The spectrum: 1024 magnitudes of a 2048-sample FFT of the samples around the channel's
//     position, mixed to mono and Hann-windowed, scaled so that a full-scale sine peaks near 1.
//
// Handles: 32 bits, 0 is none, and a value is never handed out twice in a process, so a
// handle kept after its channel was freed fails cleanly instead of reaching a newer channel.
// Every operation on 0 or an unknown handle does nothing and reports failure.
//
// What it does not do: record, apply volume or pan, loop streams, or keep the caller's memory:
// creation copies (modules) or decodes (streams) what it needs. Channels do not need an open
// output: they can be created, positioned, played silently and analysed without a device.
//
// Threads: call everything from one thread (the one that runs the demo); only the mixing
// callback runs elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn::audio {

using Handle = uint32_t;
inline constexpr Handle kNoHandle = 0;

inline constexpr int kOutputRate = 44100;
inline constexpr int kSpectrumWindow = 2048;
inline constexpr int kSpectrumBins = kSpectrumWindow / 2;

// Channel flags, as GetChannelFlags reports them.
enum ChannelFlags : uint32_t {
    kFlag8Bit = 1,  // never set: streams are decoded to 16 bits
    kFlagMono = 2,
};

enum class ChannelState {
    kUnknown,  // no such handle
    kStopped,
    kPlaying,  // heard through the output
    kSilent,   // played silently, following the caller's clock
};

// Why the last failed InitOutput, CreateStream or LoadModule failed.
std::string LastError();

// Output. InitOutput opens the device with `driver` (an SDL audio driver name such as "dummy")
// when given; otherwise SDL_AUDIODRIVER or SDL's own choice decides. 0, or -1.
int InitOutput(const char* driver = nullptr);
// Closes the device; audible channels stop, channels themselves stay.
void FreeOutput();
bool OutputIsOpen();
int StartOutput();  // 0, or -1 without a device
// Every channel stops, audible or silent, and the output pauses.
void StopAll();

// Streams from a whole file in memory; 0 when the data is not a stream we can decode.
Handle CreateStream(const void* data, size_t size);
int FreeStream(Handle stream);
int64_t GetStreamLength(Handle stream);  // bytes of decoded PCM, or -1
// Bytes from the start, aligned down to a whole sample frame and clamped to the length.
int SetStreamPosition(Handle stream, int64_t byte_position);
int64_t GetStreamPosition(Handle stream);  // bytes, or -1
int PlayStream(Handle stream);             // heard from its position; -1 without an output
int PlayStreamSilently(Handle stream, float start_clock);
// Copies decoded PCM (interleaved 16-bit) from a byte offset; the bytes copied, or -1.
int64_t ReadStreamData(Handle stream, int64_t byte_offset, void* buffer, int64_t bytes);

// Modules from a whole file in memory; 0 when libopenmpt refuses the data.
Handle LoadModule(const void* data, size_t size);
int FreeModule(Handle module);
int PlayModule(Handle module, int second);  // -1 without an output
int PlayModuleSilently(Handle module, int second, float start_clock);
// Renders `frames` stereo frames from `from_seconds` without disturbing playback; the frames
// rendered (fewer at the end of the song), or -1.
int64_t RenderModule(Handle module, double from_seconds, float* stereo, int64_t frames);

// The offline mix of every silently played channel for output frames [first_frame,
// first_frame + frames) of the caller's clock (frame n sounds at n / kOutputRate seconds), as
// interleaved stereo: streams resampled as the mixer does, modules rendered, the sum clamped.
// A channel started at a later clock is silent until then. Consecutive calls continue each
// channel seamlessly, also when it was restarted in between at (within 2 ms) the place it
// had reached, or a module at the whole second it is in, as replaying a demo up to each frame
// does; a start, stop or seek elsewhere is heard as one. 0, or -1 for a null buffer or a negative
// count.
int MixSilentChannels(int64_t first_frame, float* stereo, int64_t frames);

// Either kind of channel.
int GetChannelRate(Handle channel);                    // Hz (modules: the output rate), or -1
int GetChannelFlags(Handle channel, uint32_t* flags);  // 0, or -1
ChannelState GetChannelState(Handle channel);
// Where the channel is, in seconds of its own audio (for a silent channel, at `clock`); -1.0
// when the channel is unknown or stopped.
double GetChannelPosition(Handle channel, float clock = 0.0f);
// kSpectrumBins magnitudes of what the channel plays now (a silent channel: at `clock`); 0, or
// -1 when the channel is unknown, stopped or past its end. With `samples`, also the
// kSpectrumWindow mono samples the magnitudes were computed from.
int GetSpectrum(Handle channel, float clock, float* bins, float* samples = nullptr);

// The spectrum of kSpectrumWindow mono samples (the analysis GetSpectrum applies).
void ComputeSpectrum(const float* mono_samples, float* bins);

// Frees every channel and closes the output (tests; handles still never come back).
void ResetForTesting();

}  // namespace qvn::audio
