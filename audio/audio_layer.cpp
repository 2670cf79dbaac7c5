// The audio layer. Sections: channel table; mixing (SDL's thread); output; streams; modules;
// positions and the spectrum.
#include "audio/audio_layer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>

#include "audio/stream_decoder.h"

namespace qvn::audio {
namespace {

// ---- Channel table ---------------------------------------------------------------------------

struct ModuleDeleter {
    void operator()(openmpt_module* module) const { openmpt_module_destroy(module); }
};
using ModulePtr = std::unique_ptr<openmpt_module, ModuleDeleter>;

enum class Kind { kStream, kModule };

constexpr uint64_t kFixedOne = uint64_t{1} << 32;  // stream positions: frames in 32.32

struct Channel {
    Kind kind = Kind::kStream;

    // Streams: the decoded PCM never changes after creation, so it is read without the lock.
    DecodedStream pcm;
    int64_t frame_count = 0;

    // Modules: `player` is rendered by the mixer (under the lock); `analysis` only on the
    // caller's thread, so silent analysis never disturbs what is heard.
    std::vector<uint8_t> module_data;
    ModulePtr player;
    ModulePtr analysis;
    double duration = 0.0;

    // Playback, guarded by the layer's lock.
    ChannelState state = ChannelState::kStopped;
    uint64_t position = 0;       // streams: source frames, 32.32 fixed point
    double start_seconds = 0.0;  // silent playback: where the clock started it
    float start_clock = 0.0f;
    // Modules heard live: the last mono samples rendered, a ring ending at history_end.
    std::array<float, kSpectrumWindow> history{};
    size_t history_end = 0;

    // The offline mix, on the caller's thread only: the output frame it continues at (-1:
    // none), and where it stands in the channel's own audio.
    int64_t mix_next = -1;
    uint64_t mix_position = 0;  // streams: source frames, 32.32
    double mix_seconds = 0.0;   // modules: the position of `offline`
    ModulePtr offline;

    int Rate() const { return kind == Kind::kStream ? pcm.rate : kOutputRate; }
    int FrameBytes() const { return pcm.channels * 2; }
};

struct Layer {
    std::mutex lock;  // the table's contents and every channel's playback fields
    // Written only by the caller's thread (under the lock); the mixer reads it under the lock.
    std::map<Handle, std::unique_ptr<Channel>> channels;
    Handle last_handle = kNoHandle;
    SDL_AudioDeviceID device = 0;
    std::string last_error;
    std::vector<float> module_scratch;  // mixer only
};

// Never destroyed: SDL's thread may still mix while static destructors run at exit.
Layer& TheLayer() {
    static Layer* layer = new Layer;
    return *layer;
}

Channel* Find(Handle handle) {
    if (handle == kNoHandle) return nullptr;
    auto& channels = TheLayer().channels;
    const auto found = channels.find(handle);
    return found == channels.end() ? nullptr : found->second.get();
}

Channel* FindKind(Handle handle, Kind kind) {
    Channel* channel = Find(handle);
    return channel && channel->kind == kind ? channel : nullptr;
}

Handle Insert(std::unique_ptr<Channel> channel) {
    Layer& layer = TheLayer();
    if (layer.last_handle == UINT32_MAX) {
        layer.last_error = "no handles left";
        return kNoHandle;
    }
    const Handle handle = ++layer.last_handle;
    std::lock_guard guard(layer.lock);
    layer.channels.emplace(handle, std::move(channel));
    return handle;
}

int Erase(Handle handle, Kind kind) {
    Layer& layer = TheLayer();
    std::unique_ptr<Channel> doomed;
    {
        std::lock_guard guard(layer.lock);
        const auto found = layer.channels.find(handle);
        if (handle == kNoHandle || found == layer.channels.end() || found->second->kind != kind)
            return -1;
        doomed = std::move(found->second);
        layer.channels.erase(found);
    }
    return 0;  // freed outside the lock: a module's destruction may take a while
}

// ---- Mixing (SDL's thread) -------------------------------------------------------------------

// Adds a stream's frames from `position` (source frames, 32.32) onwards, advancing it; false
// when the stream ran out before `frames`. Shared by the mixing callback and the offline mix.
bool AddStreamFrames(const Channel& channel, uint64_t& position, float* out, int64_t frames) {
    const int16_t* samples = channel.pcm.samples.data();
    const int channels = channel.pcm.channels;
    const int right = channels - 1;
    // At the output rate the step is exactly one frame and no interpolation happens, so what
    // is heard is bit for bit what was decoded.
    const uint64_t step = (static_cast<uint64_t>(channel.pcm.rate) << 32) / kOutputRate;
    constexpr float kScale = 1.0f / 32768.0f;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t index = static_cast<int64_t>(position >> 32);
        if (index >= channel.frame_count) return false;
        const int16_t* frame = samples + index * channels;
        float left_value = frame[0];
        float right_value = frame[right];
        const uint32_t fraction = static_cast<uint32_t>(position);
        if (fraction != 0 && index + 1 < channel.frame_count) {
            const float t = static_cast<float>(fraction) / static_cast<float>(kFixedOne);
            left_value += (frame[channels] - left_value) * t;
            right_value += (frame[channels + right] - right_value) * t;
        }
        out[2 * i] += left_value * kScale;
        out[2 * i + 1] += right_value * kScale;
        position += step;
    }
    return true;
}

// Renders up to `frames` frames of a module into `scratch` and adds them to `out`; the frames
// rendered (fewer at the end of the song).
int64_t AddModuleFrames(openmpt_module* module, float* out, int64_t frames,
                        std::vector<float>& scratch) {
    scratch.resize(static_cast<size_t>(frames) * 2);
    int64_t done = 0;
    while (done < frames) {
        const size_t rendered = openmpt_module_read_interleaved_float_stereo(
            module, kOutputRate, static_cast<size_t>(frames - done), scratch.data() + done * 2);
        if (rendered == 0) break;
        done += static_cast<int64_t>(rendered);
    }
    for (int64_t i = 0; i < done * 2; ++i) out[i] += scratch[i];
    return done;
}

// What the output finally hears of a sum of channels.
void ClampMix(float* out, int64_t samples) {
    for (int64_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void MixStream(Channel& channel, float* out, int frames) {
    if (!AddStreamFrames(channel, channel.position, out, frames))
        channel.state = ChannelState::kStopped;
}

void MixModule(Channel& channel, float* out, int frames, std::vector<float>& scratch) {
    const int64_t rendered = AddModuleFrames(channel.player.get(), out, frames, scratch);
    for (int64_t i = 0; i < rendered; ++i) {
        channel.history[channel.history_end] = (scratch[2 * i] + scratch[2 * i + 1]) * 0.5f;
        channel.history_end = (channel.history_end + 1) % kSpectrumWindow;
    }
    if (rendered < frames) channel.state = ChannelState::kStopped;
}

void MixCallback(void*, Uint8* stream, int length) {
    float* out = reinterpret_cast<float*>(stream);
    const int frames = length / static_cast<int>(2 * sizeof(float));
    std::fill(out, out + frames * 2, 0.0f);
    Layer& layer = TheLayer();
    {
        std::lock_guard guard(layer.lock);
        for (auto& [handle, channel] : layer.channels) {
            if (channel->state != ChannelState::kPlaying) continue;
            if (channel->kind == Kind::kStream)
                MixStream(*channel, out, frames);
            else
                MixModule(*channel, out, frames, layer.module_scratch);
        }
    }
    ClampMix(out, int64_t{frames} * 2);
}

// Stops what is heard; silent channels keep following their clock.
void StopAudibleChannels() {
    Layer& layer = TheLayer();
    std::lock_guard guard(layer.lock);
    for (auto& [handle, channel] : layer.channels)
        if (channel->state == ChannelState::kPlaying) channel->state = ChannelState::kStopped;
}

// ---- Modules: rendering away from the mixer --------------------------------------------------

openmpt_module* CreateModule(const std::vector<uint8_t>& data, std::string& error) {
    int stored_error = OPENMPT_ERROR_OK;
    int error_code = OPENMPT_ERROR_OK;
    const char* message = nullptr;
    openmpt_module* module = openmpt_module_create_from_memory2(
        data.data(), data.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_store,
        &stored_error, &error_code, &message, nullptr);
    if (!module) {
        error = message && *message ? message : "not a module libopenmpt can read";
    }
    if (message) openmpt_free_string(message);
    return module;
}

// Renders from a time without depending on what was rendered before: seek to a row at or
// before `from` (libopenmpt seeks by rows, to the next row when a time falls between two),
// then render forward to the exact frame. The same `from` always gives the same samples.
int64_t RenderFrom(openmpt_module* module, double from, float* stereo, int64_t frames) {
    int64_t lead = 0;
    if (from < 0.0) {
        lead = std::min(frames, static_cast<int64_t>(std::llround(-from * kOutputRate)));
        std::fill(stereo, stereo + lead * 2, 0.0f);
        from = 0.0;
    }
    double margin = 0.25;
    double reached = 0.0;
    for (;;) {
        const double target = std::max(0.0, from - margin);
        openmpt_module_set_position_seconds(module, target);
        reached = openmpt_module_get_position_seconds(module);
        if (reached <= from || target == 0.0) break;
        margin *= 2.0;
    }
    int64_t skip = std::max<int64_t>(0, std::llround((from - reached) * kOutputRate));
    float discard[2 * 1024];
    while (skip > 0) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(skip, 1024));
        const size_t rendered =
            openmpt_module_read_interleaved_float_stereo(module, kOutputRate, count, discard);
        if (rendered == 0) return lead;
        skip -= static_cast<int64_t>(rendered);
    }
    int64_t done = lead;
    while (done < frames) {
        const size_t rendered = openmpt_module_read_interleaved_float_stereo(
            module, kOutputRate, static_cast<size_t>(frames - done), stereo + done * 2);
        if (rendered == 0) break;
        done += static_cast<int64_t>(rendered);
    }
    return done;
}

// libopenmpt seeks to the row at or after a time, and its row times are sums of floats: the
// row that starts at 12 s may sit at 11.99999999999998 s, and a seek to 12.0 would then start
// a row late. A hair earlier finds the row meant.
constexpr double kRowSeekTolerance = 1e-6;

double SeekToSecond(openmpt_module* module, int second) {
    return openmpt_module_set_position_seconds(module, std::max(0.0, second - kRowSeekTolerance));
}

openmpt_module* AnalysisModule(Channel& channel) {
    if (!channel.analysis) {
        std::string ignored;
        channel.analysis.reset(CreateModule(channel.module_data, ignored));
    }
    return channel.analysis.get();
}

// Where a channel is, in seconds of its own audio: for a silent channel at `clock`. Negative
// when stopped. Called under the lock.
double PositionLocked(Channel& channel, float clock) {
    switch (channel.state) {
        case ChannelState::kSilent: {
            const double elapsed = std::max(0.0, static_cast<double>(clock) - channel.start_clock);
            return channel.start_seconds + elapsed;
        }
        case ChannelState::kPlaying:
            if (channel.kind == Kind::kStream)
                return static_cast<double>(channel.position >> 32) / channel.pcm.rate;
            return openmpt_module_get_position_seconds(channel.player.get());
        default:
            return -1.0;
    }
}

// A restart within this much of where the offline mix already is continues it: the demo host
// replays a demo up to each exported frame, and every replay restarts the music at a float32
// position that may land a frame or so off the last one.
constexpr double kMixDriftSeconds = 0.002;

// Adds what a silent channel plays at output frames [first, first + frames) to `out`.
void MixSilentChannel(Channel& channel, int64_t first, float* out, int64_t frames) {
    double start_seconds = 0.0;
    float start_clock = 0.0f;
    uint64_t start_position = 0;
    {
        std::lock_guard guard(TheLayer().lock);
        start_seconds = channel.start_seconds;
        start_clock = channel.start_clock;
        start_position = channel.position;
    }
    // Output frame n sounds at clock n / rate; the channel started at the frame nearest its clock.
    const int64_t started = std::llround(static_cast<double>(start_clock) * kOutputRate);
    const int64_t lead = std::clamp<int64_t>(started - first, 0, frames);
    const int64_t from = first + lead;
    const int64_t count = frames - lead;
    if (count == 0) return;
    out += lead * 2;
    const bool continues = channel.mix_next == from;
    channel.mix_next = from + count;

    if (channel.kind == Kind::kStream) {
        const uint64_t step = (static_cast<uint64_t>(channel.pcm.rate) << 32) / kOutputRate;
        const uint64_t expected =
            (start_position >> 32 << 32) + static_cast<uint64_t>(from - started) * step;
        const double drift =
            std::fabs(static_cast<double>(static_cast<int64_t>(channel.mix_position - expected))) /
            static_cast<double>(kFixedOne) / channel.pcm.rate;
        if (!continues || drift > kMixDriftSeconds) channel.mix_position = expected;
        AddStreamFrames(channel, channel.mix_position, out, count);
        return;
    }
    const double expected =
        start_seconds + static_cast<double>(from - started) / static_cast<double>(kOutputRate);
    if (!channel.offline) {
        std::string ignored;
        channel.offline.reset(CreateModule(channel.module_data, ignored));
        if (!channel.offline) return;
    }
    // Modules start at whole seconds (a row at or after one), so a replay restarts them at the
    // second the mix is in, up to a second behind it: that too continues.
    const double ahead = channel.mix_seconds - expected;
    std::vector<float> scratch;
    if (continues && ahead >= -kMixDriftSeconds && ahead < 1.0) {
        AddModuleFrames(channel.offline.get(), out, count, scratch);
    } else {
        scratch.resize(static_cast<size_t>(count) * 2);
        const int64_t rendered = RenderFrom(channel.offline.get(), expected, scratch.data(), count);
        for (int64_t i = 0; i < rendered * 2; ++i) out[i] += scratch[i];
        channel.mix_seconds = expected;
    }
    channel.mix_seconds += static_cast<double>(count) / kOutputRate;
}

}  // namespace

std::string LastError() {
    return TheLayer().last_error;
}

// ---- Output ----------------------------------------------------------------------------------

int InitOutput(const char* driver) {
    Layer& layer = TheLayer();
    FreeOutput();
    // An explicit driver (rendering and checking pass "dummy") wins over the environment.
    if (driver)
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    else
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "qvnstudio");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        layer.last_error = std::string("no audio driver: ") + SDL_GetError();
        return -1;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kOutputRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = MixCallback;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the device really takes.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        layer.last_error = std::string("no audio device: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    layer.device = device;
    return 0;
}

void FreeOutput() {
    Layer& layer = TheLayer();
    if (layer.device == 0) return;
    // Closing waits for the mixer to finish; our lock must not be held here (the callback runs
    // under SDL's device lock and takes ours).
    SDL_CloseAudioDevice(layer.device);
    layer.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    StopAudibleChannels();
}

bool OutputIsOpen() {
    return TheLayer().device != 0;
}

int StartOutput() {
    Layer& layer = TheLayer();
    if (layer.device == 0) return -1;
    SDL_PauseAudioDevice(layer.device, 0);
    return 0;
}

void StopAll() {
    Layer& layer = TheLayer();
    {
        std::lock_guard guard(layer.lock);
        for (auto& [handle, channel] : layer.channels) channel->state = ChannelState::kStopped;
    }
    if (layer.device != 0) SDL_PauseAudioDevice(layer.device, 1);
}

// ---- Streams ---------------------------------------------------------------------------------

Handle CreateStream(const void* data, size_t size) {
    auto channel = std::make_unique<Channel>();
    channel->kind = Kind::kStream;
    if (!DecodeStream(static_cast<const uint8_t*>(data), size, channel->pcm, TheLayer().last_error))
        return kNoHandle;
    // The decoders size the buffer from the stream's length; only a length that was far off
    // leaves enough unused to be worth the copy.
    PcmSamples& samples = channel->pcm.samples;
    if (samples.capacity() - samples.size() > samples.size() / 8) samples.shrink_to_fit();
    channel->frame_count =
        static_cast<int64_t>(channel->pcm.samples.size()) / channel->pcm.channels;
    return Insert(std::move(channel));
}

int FreeStream(Handle stream) {
    return Erase(stream, Kind::kStream);
}

int64_t GetStreamLength(Handle stream) {
    const Channel* channel = FindKind(stream, Kind::kStream);
    return channel ? channel->frame_count * channel->FrameBytes() : -1;
}

int SetStreamPosition(Handle stream, int64_t byte_position) {
    Channel* channel = FindKind(stream, Kind::kStream);
    if (!channel) return -1;
    // A position inside a frame would swap the channels or read the halves of two samples.
    const int64_t frame =
        std::clamp<int64_t>(byte_position / channel->FrameBytes(), 0, channel->frame_count);
    std::lock_guard guard(TheLayer().lock);
    channel->position = static_cast<uint64_t>(frame) << 32;
    return 0;
}

int64_t GetStreamPosition(Handle stream) {
    Channel* channel = FindKind(stream, Kind::kStream);
    if (!channel) return -1;
    std::lock_guard guard(TheLayer().lock);
    return static_cast<int64_t>(channel->position >> 32) * channel->FrameBytes();
}

int PlayStream(Handle stream) {
    Channel* channel = FindKind(stream, Kind::kStream);
    if (!channel || !OutputIsOpen()) return -1;
    std::lock_guard guard(TheLayer().lock);
    channel->state = ChannelState::kPlaying;
    return 0;
}

int PlayStreamSilently(Handle stream, float start_clock) {
    Channel* channel = FindKind(stream, Kind::kStream);
    if (!channel) return -1;
    std::lock_guard guard(TheLayer().lock);
    channel->state = ChannelState::kSilent;
    channel->start_seconds = static_cast<double>(channel->position >> 32) / channel->pcm.rate;
    channel->start_clock = start_clock;
    return 0;
}

int64_t ReadStreamData(Handle stream, int64_t byte_offset, void* buffer, int64_t bytes) {
    const Channel* channel = FindKind(stream, Kind::kStream);
    const int64_t length = channel ? channel->frame_count * channel->FrameBytes() : 0;
    if (!channel || !buffer || byte_offset < 0 || bytes < 0 || byte_offset > length) return -1;
    const int64_t count = std::min(bytes, length - byte_offset);
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(channel->pcm.samples.data()) + byte_offset,
                static_cast<size_t>(count));
    return count;
}

// ---- Modules ---------------------------------------------------------------------------------

Handle LoadModule(const void* data, size_t size) {
    Layer& layer = TheLayer();
    if (!data || size == 0) {
        layer.last_error = "the file is empty";
        return kNoHandle;
    }
    auto channel = std::make_unique<Channel>();
    channel->kind = Kind::kModule;
    const auto* bytes = static_cast<const uint8_t*>(data);
    channel->module_data.assign(bytes, bytes + size);
    channel->player.reset(CreateModule(channel->module_data, layer.last_error));
    if (!channel->player) return kNoHandle;
    channel->duration = openmpt_module_get_duration_seconds(channel->player.get());
    return Insert(std::move(channel));
}

int FreeModule(Handle module) {
    return Erase(module, Kind::kModule);
}

int PlayModule(Handle module, int second) {
    Channel* channel = FindKind(module, Kind::kModule);
    if (!channel || !OutputIsOpen()) return -1;
    std::lock_guard guard(TheLayer().lock);
    SeekToSecond(channel->player.get(), second);
    channel->history.fill(0.0f);
    channel->state = ChannelState::kPlaying;
    return 0;
}

int PlayModuleSilently(Handle module, int second, float start_clock) {
    Channel* channel = FindKind(module, Kind::kModule);
    if (!channel) return -1;
    openmpt_module* analysis = AnalysisModule(*channel);
    if (!analysis) return -1;
    // Where a heard start would land: on the row the seek finds.
    const double start = SeekToSecond(analysis, second);
    std::lock_guard guard(TheLayer().lock);
    channel->state = ChannelState::kSilent;
    channel->start_seconds = start;
    channel->start_clock = start_clock;
    return 0;
}

int64_t RenderModule(Handle module, double from_seconds, float* stereo, int64_t frames) {
    Channel* channel = FindKind(module, Kind::kModule);
    if (!channel || !stereo || frames < 0 || !std::isfinite(from_seconds)) return -1;
    openmpt_module* analysis = AnalysisModule(*channel);
    if (!analysis) return -1;
    return RenderFrom(analysis, from_seconds, stereo, frames);
}

// ---- Either kind -----------------------------------------------------------------------------

int GetChannelRate(Handle channel_handle) {
    const Channel* channel = Find(channel_handle);
    return channel ? channel->Rate() : -1;
}

int GetChannelFlags(Handle channel_handle, uint32_t* flags) {
    const Channel* channel = Find(channel_handle);
    if (!channel || !flags) return -1;
    *flags = channel->kind == Kind::kStream && channel->pcm.channels == 1 ? uint32_t{kFlagMono}
                                                                          : uint32_t{0};
    return 0;
}

ChannelState GetChannelState(Handle channel_handle) {
    const Channel* channel = Find(channel_handle);
    if (!channel) return ChannelState::kUnknown;
    std::lock_guard guard(TheLayer().lock);
    return channel->state;
}

double GetChannelPosition(Handle channel_handle, float clock) {
    Channel* channel = Find(channel_handle);
    if (!channel) return -1.0;
    std::lock_guard guard(TheLayer().lock);
    return PositionLocked(*channel, clock);
}

int GetSpectrum(Handle channel_handle, float clock, float* bins, float* window_samples) {
    Channel* channel = Find(channel_handle);
    if (!channel || !bins) return -1;
    float mono[kSpectrumWindow];
    constexpr int kHalf = kSpectrumWindow / 2;

    if (channel->kind == Kind::kStream) {
        int64_t frame = 0;
        {
            std::lock_guard guard(TheLayer().lock);
            if (channel->state == ChannelState::kPlaying) {
                frame = static_cast<int64_t>(channel->position >> 32);
            } else if (channel->state == ChannelState::kSilent) {
                const double elapsed =
                    std::max(0.0, static_cast<double>(clock) - channel->start_clock);
                frame =
                    static_cast<int64_t>(channel->position >> 32) +
                    static_cast<int64_t>(std::floor(std::min(elapsed * channel->pcm.rate, 1e15)));
            } else {
                return -1;
            }
        }
        if (frame >= channel->frame_count) return -1;
        // The window is centred on the position; what lies before the start or after the end
        // is silence.
        const int16_t* samples = channel->pcm.samples.data();
        const int channels = channel->pcm.channels;
        for (int i = 0; i < kSpectrumWindow; ++i) {
            const int64_t index = frame - kHalf + i;
            if (index < 0 || index >= channel->frame_count) {
                mono[i] = 0.0f;
                continue;
            }
            const int16_t* f = samples + index * channels;
            const float sum = channels == 1 ? f[0] * 2.0f : static_cast<float>(f[0]) + f[1];
            mono[i] = sum * (0.5f / 32768.0f);
        }
    } else {
        double seconds = 0.0;
        bool heard = false;
        {
            std::lock_guard guard(TheLayer().lock);
            if (channel->state == ChannelState::kPlaying) {
                // What the mixer rendered last: about a device buffer ahead of what is heard,
                // so the window roughly centres on the sound of the moment.
                for (int i = 0; i < kSpectrumWindow; ++i)
                    mono[i] = channel->history[(channel->history_end + i) % kSpectrumWindow];
                heard = true;
            } else if (channel->state == ChannelState::kSilent) {
                seconds = PositionLocked(*channel, clock);
            } else {
                return -1;
            }
        }
        if (heard) {
            if (window_samples) std::copy(mono, mono + kSpectrumWindow, window_samples);
            ComputeSpectrum(mono, bins);
            return 0;
        }
        if (seconds >= channel->duration) return -1;
        openmpt_module* analysis = AnalysisModule(*channel);
        if (!analysis) return -1;
        float stereo[2 * kSpectrumWindow];
        const int64_t rendered = RenderFrom(
            analysis, seconds - static_cast<double>(kHalf) / kOutputRate, stereo, kSpectrumWindow);
        for (int i = 0; i < kSpectrumWindow; ++i)
            mono[i] = i < rendered ? (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f : 0.0f;
    }
    if (window_samples) std::copy(mono, mono + kSpectrumWindow, window_samples);
    ComputeSpectrum(mono, bins);
    return 0;
}

int MixSilentChannels(int64_t first_frame, float* stereo, int64_t frames) {
    if (!stereo || frames < 0) return -1;
    std::fill(stereo, stereo + frames * 2, 0.0f);
    for (auto& [handle, channel] : TheLayer().channels) {
        if (GetChannelState(handle) == ChannelState::kSilent)
            MixSilentChannel(*channel, first_frame, stereo, frames);
        else
            channel->mix_next = -1;  // a later start begins afresh
    }
    ClampMix(stereo, frames * 2);
    return 0;
}

void ResetForTesting() {
    FreeOutput();
    Layer& layer = TheLayer();
    std::map<Handle, std::unique_ptr<Channel>> doomed;
    {
        std::lock_guard guard(layer.lock);
        doomed.swap(layer.channels);
    }
    layer.last_error.clear();
}

}  // namespace qvn::audio
