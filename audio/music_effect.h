// MUSIC: plays a demo's soundtrack, an MP3 (or Ogg Vorbis, WAV, FLAC) stream or a tracker
// module loaded whole from "data/Music/".
//
// Its only real work is Start: it works out where in the song the demo is (the clock minus the
// start time, plus a 0.3 second lead) and starts playback there, so a demo started half-way
// (seeking in the studio) plays the matching part of the song. It draws nothing.
//
// Muting: while the process-wide mute flag is set (the studio's "No Sound", frame export,
// headless rendering), Start makes no sound but plays the channel silently at the same place,
// so the beat detector sees the same music at the same demo time as in live playback.
//
// Errors: a file that is missing fails Load. One that is there but does not decode (damaged,
// cut short, not music, longer than a stream may last) is reported through the error sink,
// naming the file, and leaves a silent instance: the demo plays on without its music, while
// `qvnplay --check` and qvnpack, which fail on every reported problem, refuse it.
//
// Ownership: the instance owns its audio-layer channel and frees it in Unload; the layer keeps
// its own copy of what it needs, so the file data is not kept after loading.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/effect.h"

namespace qvn {

void SetMusicMuted(bool muted);
bool IsMusicMuted();

// The demo host's start and stop of the music system. Start frees any output and opens the
// default device (or `driver`, e.g. "dummy" for rendering and checking without a sound card);
// -1 when none opens, with the reason traced: the host then shows kMusicSystemFailure.
inline constexpr const char* kMusicSystemFailure = "Couldn't start music sys. Quitting";
int StartMusicSystem(const char* driver = nullptr);
void StopMusicSystem();

// The demo time the first heard MUSIC instance among `running` stands for, or -1 when none
// is heard: what a player keeps its clock to.
double HeardMusicTime(const std::vector<Effect*>& running);

// How far into its data a stream starts when its song starts: the picture stays a little behind
// the sound, as the demos were timed by ear. The studio's waveform lane places songs by it, and
// the sample tune (tools/music) begins its groove after that much silence.
inline constexpr float kMusicStartLead = 0.3f;

class MusicEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "MUSIC";
    static constexpr const char* kTypeDescription = "Reproduces an MP3 or IT";

    MusicEffect() = default;
    ~MusicEffect() override;

    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override;
    int Reset() override;
    // Heard, the song runs by the wall clock; played silently, a seek starts it again at the
    // place the demo time gives, which playing on keeps to.
    bool PlaysOnInFrameExport() override { return !playing_; }
    void PrepareAsASeek(float) override {
        if (silent_) Start(started_at_);
    }
    bool NeedsPrecache() override;
    int Update(float time) override;
    int Command(float time, const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    // The audio-layer channels (0 when none): what SETINPUT of a sound syncer listens to is the
    // stream, or the module when there is no stream.
    uint32_t GetStream() const { return stream_; }
    uint32_t GetModule() const { return module_; }
    uint32_t GetChannel() const { return stream_ != 0 ? stream_ : module_; }
    bool IsPlaying() const { return playing_; }
    // The demo time the song's position stands for while it is heard (Start's placing turned
    // round, never before the time it was started at), or -1 when it is not heard (stopped,
    // muted, or its channel has ended).
    double AudibleDemoTime() const;

  private:
    enum KindBits : uint32_t { kStreamRequested = 1, kModuleRequested = 2 };

    uint32_t kind_ = 0;
    uint32_t stream_ = 0;
    uint32_t module_ = 0;
    bool playing_ = false;  // heard: Start made a sound
    bool silent_ = false;   // muted: Start played the channel silently
    float started_at_ = 0.0f;
};

}  // namespace qvn
