// The waveform feed. Sections: placing the music · gathering · the timers.
#include "studio/waveform_feed.h"

#include <QTimer>

#include <algorithm>
#include <map>

#include "app/file_layer.h"
#include "audio/audio_layer.h"
#include "audio/beat_detector.h"
#include "audio/music_effect.h"
#include "runtime/effect.h"
#include "studio/timeline.h"
#include "studio/worksheet.h"

namespace qvn::studio {

namespace {

// How long the music must stay put before a computation starts.
constexpr int kSettleMs = 250;
// The worker never calls back. Collect asks Ready() at this interval instead, so the result is
// taken over and handed to the two windows on the thread that runs the timers.
constexpr int kPollMs = 20;

// MUSIC starts a stream kMusicStartLead into the song, a module at the whole second below.
constexpr double kStreamLead = kMusicStartLead;

// Null for a row that is not loaded and for an instance of another effect type. Both count as "no
// music here" for the callers.
MusicEffect* MusicOf(const EffectRow& row) {
    return row.loaded ? dynamic_cast<MusicEffect*>(row.instance) : nullptr;
}

// Songs are compared by pointer, which works because SongOf hands out one shared copy per
// instance. Exact comparison of song_seconds is fine too, as it is one of two constants and never
// computed.
bool SamePlacements(const std::vector<SongPlacement>& a, const std::vector<SongPlacement>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].song != b[i].song || a[i].start_tick != b[i].start_tick ||
            a[i].stop_tick != b[i].stop_tick || a[i].song_seconds != b[i].song_seconds)
            return false;
    return true;
}

}  // namespace

// ---- Placing the music -----------------------------------------------------------------------

std::vector<SongPlacement> PlaceMusic(
    const EffectRows& rows, int length_ticks,
    const std::function<std::shared_ptr<const SongAudio>(const EffectRow&)>& song_of) {
    // Stops are gathered from all the MUSIC rows before the first range is placed, because a stop
    // in a later row can cut a range in an earlier one.
    std::vector<int> stops;
    for (const auto& row : rows) {
        if (!MusicOf(*row)) continue;
        for (const RowItem& item : row->items)
            if (item.command && item.command->GetKind() == CommandKind::kStop)
                stops.push_back(item.tick);
    }
    std::sort(stops.begin(), stops.end());
    std::vector<SongPlacement> placements;
    for (const auto& row : rows) {
        if (!MusicOf(*row)) continue;
        std::shared_ptr<const SongAudio> song = song_of(*row);
        if (!song) continue;
        const double seconds = song->module_data.empty() ? kStreamLead : 0.0;
        ForEachRange(row->items, [&](int start, int) {
            if (start < 0) return;
            const int from = row->items[static_cast<size_t>(start)].tick;
            // Only a stop strictly after the start ends the range. With stops at 100 and 300, a
            // start at 100 and a length of 250, the stop found is 300, and the placement runs from
            // 100 to min(300, 250) = 250.
            const auto stop = std::upper_bound(stops.begin(), stops.end(), from);
            const int to = stop == stops.end() ? length_ticks : std::min(*stop, length_ticks);
            // A range that starts at or beyond the end of the demo would be empty or negative, so
            // it is left out.
            if (to > from) placements.push_back({song, from, to, seconds});
        });
    }
    return placements;
}

// ---- Gathering -------------------------------------------------------------------------------

struct WaveformFeed::State {
    TimelineWindow* timeline = nullptr;
    WorksheetWindow* worksheet = nullptr;
    // Keyed by the instance's address and emptied only by Forget, so each instance is read once,
    // even when the read gave nothing.
    std::map<const Effect*, std::shared_ptr<const SongAudio>> songs;
    // What the lane shows, or will once the computation under way or waiting ends.
    std::vector<SongPlacement> shown;
    // Compared along with the placements: a new length needs a new envelope even where no range
    // moved.
    int shown_length = 0;
    WaveformInput pending;
    bool waiting = false;
    std::unique_ptr<WaveformJob> job;
    // The timers are declared after the job and so are destroyed before it. No timeout can reach a
    // State that is already coming apart.
    QTimer settle;
    QTimer poll;

    std::shared_ptr<const SongAudio> SongOf(const EffectRow& row);
    void Start();
    void Collect();
};

std::shared_ptr<const SongAudio> WaveformFeed::State::SongOf(const EffectRow& row) {
    MusicEffect* music = MusicOf(row);
    if (!music) return nullptr;
    if (const auto known = songs.find(music); known != songs.end()) return known->second;
    auto song = std::make_shared<SongAudio>();
    if (const uint32_t stream = music->GetStream(); stream != 0) {
        uint32_t flags = 0;
        audio::GetChannelFlags(stream, &flags);
        song->channels = (flags & audio::kFlagMono) ? 1 : 2;
        song->rate = audio::GetChannelRate(stream);
        // A negative length becomes 0 here, before the conversion to size_t could turn it into a
        // huge one. Samples are 16 bits, so 1000 bytes make 500 of them.
        const int64_t bytes = std::max<int64_t>(0, audio::GetStreamLength(stream));
        song->pcm.resize(static_cast<size_t>(bytes / 2));
        // A short read is treated as no audio at all rather than leaving a tail of zeros that
        // would pass for silence in the song.
        if (audio::ReadStreamData(stream, 0, song->pcm.data(), bytes) != bytes) song->pcm.clear();
    } else if (music->GetModule() != 0) {
        // The layer keeps its copy of a module to itself: read the file again, as MUSIC did.
        std::string name;
        const std::string& text = row.parameters;
        // The file name is the second word of the parameters. In "1  a.xm" the gap starts at 1,
        // the name begins at 3, and with no blank after it the rest of the text is taken.
        const size_t space = text.find_first_of(" \t");
        if (space != std::string::npos) {
            const size_t begin = text.find_first_not_of(" \t", space);
            const size_t end = text.find_first_of(" \t", begin);
            if (begin != std::string::npos) name = text.substr(begin, end - begin);
        }
        if (name.empty() ||
            ReadWholeFile("data/Music/" + name, song->module_data) != FileReadStatus::kOk)
            song->module_data.clear();
    }
    // The song becomes const before it is shared, since a worker may read this same object while
    // later placements refer to it.
    std::shared_ptr<const SongAudio> kept = std::move(song);
    songs.emplace(music, kept);
    return kept;
}

// ---- The timers ------------------------------------------------------------------------------

void WaveformFeed::State::Start() {
    if (!waiting) return;
    waiting = false;
    // A computation for music that has moved since is of no use: dropping it cancels it.
    job.reset();
    // Read now rather than at the change: a freshly loaded demo sets them in its first frame.
    GetBeatParameters(&pending.beat_peak, &pending.beat_amplitude);
    // The moved-from input is in an unspecified state, so the next line replaces it with an empty
    // one.
    job = std::make_unique<WaveformJob>(std::move(pending));
    pending = WaveformInput{};
    poll.start();
}

void WaveformFeed::State::Collect() {
    if (!job || !job->Ready()) return;
    std::shared_ptr<const WaveformResult> result = job->Take();
    job.reset();
    poll.stop();
    if (!result) return;
    // The beat ticks are read before the result is moved into the timeline on the next line; the
    // other way round this would go through an empty pointer.
    worksheet->SetBeatMarks(result->beat_ticks);
    timeline->SetWaveform(std::move(result));
}

WaveformFeed::WaveformFeed(TimelineWindow& timeline, WorksheetWindow& worksheet)
    : state_(std::make_unique<State>()) {
    state_->timeline = &timeline;
    state_->worksheet = &worksheet;
    state_->settle.setSingleShot(true);
    state_->settle.setInterval(kSettleMs);
    // The raw State pointer is enough, because the timer is a member of that State and its
    // connections end with it.
    QObject::connect(&state_->settle, &QTimer::timeout, [state = state_.get()] { state->Start(); });
    state_->poll.setInterval(kPollMs);
    QObject::connect(&state_->poll, &QTimer::timeout, [state = state_.get()] { state->Collect(); });
}

WaveformFeed::~WaveformFeed() = default;

void WaveformFeed::Update(const EffectRows& rows, int length_ticks) {
    State& s = *state_;
    std::vector<SongPlacement> placements =
        PlaceMusic(rows, length_ticks, [&s](const EffectRow& row) { return s.SongOf(row); });
    // `shown` holds the last placements asked for, not the last ones finished, so repeated calls
    // during a running computation do not start it over.
    if (length_ticks == s.shown_length && SamePlacements(placements, s.shown)) return;
    s.shown = placements;
    s.shown_length = length_ticks;
    s.pending = WaveformInput{};
    s.pending.placements = std::move(placements);
    s.pending.length_ticks = length_ticks;
    s.waiting = true;
    // Starting a running single-shot timer begins its wait again. Changes at 0, 100 and 200 ms
    // lead to one computation, at 450 ms. Until then an older job keeps running and may still
    // deliver its result.
    s.settle.start();
}

void WaveformFeed::Forget() {
    State& s = *state_;
    s.settle.stop();
    s.waiting = false;
    s.pending = WaveformInput{};
    s.shown.clear();
    s.shown_length = 0;
    s.job.reset();  // cancelled
    s.poll.stop();
    s.songs.clear();
    s.timeline->SetWaveform(nullptr);
    s.worksheet->SetBeatMarks({});
}

// The job pointer stays set until Collect has passed the result on, so false also means that
// nothing finished is waiting to be delivered.
bool WaveformFeed::Busy() const {
    return state_->waiting || state_->job != nullptr;
}

}  // namespace qvn::studio
