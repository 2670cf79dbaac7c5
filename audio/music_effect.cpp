#include "audio/music_effect.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "audio/audio_layer.h"
#include "runtime/demo_clock.h"

namespace qvn {
namespace {

bool g_music_muted = false;

const OptionPair kLoadOptions[] = {
    {"MP3 filename", "loads music from data/music"},
    {"TRACK filename",
     "loads it,mod,etc from data/music. Note that studio wont be able to set pos on it"},
};
const OptionPair kCommandOptions[] = {
    {"No commands available", "no commands available"},
};

// The first two words of a parameter text, split at spaces and tabs.
void SplitWords(const char* text, std::string& first, std::string& second) {
    const std::string all = text ? text : "";
    size_t begin = all.find_first_not_of(" \t");
    size_t end = begin == std::string::npos ? begin : all.find_first_of(" \t", begin);
    first = begin == std::string::npos ? "" : all.substr(begin, end - begin);
    begin = end == std::string::npos ? end : all.find_first_not_of(" \t", end);
    end = begin == std::string::npos ? begin : all.find_first_of(" \t", begin);
    second = begin == std::string::npos ? "" : all.substr(begin, end - begin);
}

// Reads "data/Music/<name>" whole; -1 after reporting when it cannot.
int LoadMusicFile(const std::string& name, std::string& path, std::string& data) {
    path = "data/Music/" + name;
    switch (ReadWholeFile(path, data)) {
        case FileReadStatus::kOk:
            return 0;
        case FileReadStatus::kNotFound:
            ErrorBox("Error file not found %s", path.c_str());
            return -1;
        case FileReadStatus::kReadError:
            ErrorBox("Error reading %s", path.c_str());
            return -1;
    }
    return -1;
}

// A file that is there but does not decode leaves a silent instance, as a missing sound card
// would: the demo still plays, and the message, given once at load, tells why it is quiet and
// makes a check or a release fail. Start and Stop on the silent instance say nothing more.
void ReportUndecodable(const std::string& path, const char* instance_name) {
    ErrorBox("Error loading %s: %s; %s plays no music", path.c_str(), audio::LastError().c_str(),
             instance_name);
}

}  // namespace

void SetMusicMuted(bool muted) {
    g_music_muted = muted;
}
bool IsMusicMuted() {
    return g_music_muted;
}

int StartMusicSystem(const char* driver) {
    StopMusicSystem();
    if (audio::InitOutput(driver) == 0) return 0;
    Trace("StartMusicSystem(): %s\n", audio::LastError().c_str());
    return -1;
}

void StopMusicSystem() {
    audio::FreeOutput();
}

MusicEffect::~MusicEffect() {
    Unload();
}

int MusicEffect::Load(const char* instance_name, const char* parameters) {
    SetInstanceName(instance_name);
    Unload();
    std::string keyword, file_name, path, data;
    SplitWords(parameters, keyword, file_name);
    if (keyword == "MP3") {
        if (LoadMusicFile(file_name, path, data) != 0) return -1;
        kind_ |= kStreamRequested;
        stream_ = audio::CreateStream(data.data(), data.size());
        if (stream_ == 0) ReportUndecodable(path, GetInstanceName());
        return 0;
    }
    if (keyword == "TRACK") {
        if (LoadMusicFile(file_name, path, data) != 0) return -1;
        kind_ |= kModuleRequested;
        module_ = audio::LoadModule(data.data(), data.size());
        if (module_ == 0) ReportUndecodable(path, GetInstanceName());
        return 0;
    }
    Trace("MusicEffect::Load(): unknown keyword \"%s\" (MP3 or TRACK), %s plays nothing\n",
          keyword.c_str(), GetInstanceName());
    return 0;
}

int MusicEffect::Unload() {
    Stop();
    if (stream_ != 0) audio::FreeStream(stream_);
    if (module_ != 0) audio::FreeModule(module_);
    stream_ = 0;
    module_ = 0;
    kind_ = 0;
    playing_ = false;
    silent_ = false;
    return 0;
}

int MusicEffect::Start(float time) {
    started_at_ = time;
    float offset = GetDemoTime() - time + kMusicStartLead;
    if (!(offset >= 0.0f)) offset = 0.0f;  // also a NaN from a damaged clock
    const bool muted = g_music_muted;

    if (kind_ & kStreamRequested) {
        if (!muted) audio::StartOutput();
        const int64_t length = audio::GetStreamLength(stream_);
        const int rate = audio::GetChannelRate(stream_);
        uint32_t flags = 0;
        audio::GetChannelFlags(stream_, &flags);
        const int frame_bytes =
            ((flags & audio::kFlagMono) ? 1 : 2) * ((flags & audio::kFlag8Bit) ? 1 : 2);
        const int bytes_per_second = rate * frame_bytes;
        // float32, as the song's timing has always been computed; the comparison comes first so
        // a long offset cannot overflow the conversion.
        const float position = static_cast<float>(bytes_per_second) * offset;
        int64_t bytes = 0;
        if (length > 0 && rate > 0) {
            bytes =
                position >= static_cast<float>(length) ? length : static_cast<int64_t>(position);
            bytes -= bytes % frame_bytes;  // a part frame would swap the channels
        }
        audio::SetStreamPosition(stream_, bytes);
        if (muted)
            audio::PlayStreamSilently(stream_, GetDemoTime());
        else
            audio::PlayStream(stream_);
    }
    if (kind_ & kModuleRequested) {
        if (!muted) audio::StartOutput();
        // Modules start at a whole second (the library's position form holds 16 bits of them).
        const int second = static_cast<int>(std::fmin(offset, 65535.0f)) & 0xFFFF;
        if (muted)
            audio::PlayModuleSilently(module_, second, GetDemoTime());
        else
            audio::PlayModule(module_, second);
    }
    if (muted)
        silent_ = true;
    else
        playing_ = true;
    return 0;
}

double HeardMusicTime(const std::vector<Effect*>& running) {
    for (Effect* effect : running) {
        const auto* music = dynamic_cast<const MusicEffect*>(effect);
        const double seconds = music ? music->AudibleDemoTime() : -1.0;
        if (seconds >= 0.0) return seconds;
    }
    return -1.0;
}

double MusicEffect::AudibleDemoTime() const {
    const uint32_t channel = GetChannel();
    if (!playing_ || audio::GetChannelState(channel) != audio::ChannelState::kPlaying) return -1.0;
    const double position = audio::GetChannelPosition(channel);
    if (position < 0.0) return -1.0;
    // At the song's start the position is the lead or less: a stream's, in double, is a few
    // nanoseconds below the float32 lead, and a module starts at the whole second below it.
    // Either would read as a time before the start (before 0 a player takes it for no music).
    const double start = static_cast<double>(started_at_);
    return std::max(start, start + position - static_cast<double>(kMusicStartLead));
}

int MusicEffect::Stop() {
    // Stopping stops every channel, not only this one's: that is how a demo cuts its music.
    // Silent playback mirrors it, so a muted render loses its beats where a live one would.
    if ((kind_ & (kStreamRequested | kModuleRequested)) && (playing_ || silent_)) {
        audio::StopAll();
        playing_ = false;
        silent_ = false;
    }
    return 0;
}

int MusicEffect::Reset() {
    Stop();
    return 0;
}

bool MusicEffect::NeedsPrecache() {
    return false;
}

int MusicEffect::Update(float) {
    return 1;
}

int MusicEffect::Command(float time, const char* command) {
    Effect::Command(time, command);
    return 0;
}

int MusicEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int MusicEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

}  // namespace qvn
