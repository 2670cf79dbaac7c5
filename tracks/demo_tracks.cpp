/*
 * Keeps the process-wide set of named tracks and gives a binding its track's value at a time in
 * seconds. A binding turns its name into a position once per generation: from the tracks held,
 * then from a track file, and otherwise to -1, which reads as 0. Setting or clearing the whole
 * set, or adding a track through SetDemoTrack, raises the generation, so bindings look again at
 * their next Value call. That same lookup records the names asked for and tells the observer about
 * new ones.
 */
#include "tracks/demo_tracks.h"

#include <algorithm>
#include <set>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "tracks/track_file.h"

namespace qvn::tracks {

namespace {

struct State {
    std::vector<Track> tracks;
    RowRate rate;
    // Starts at 1 while a new binding holds 0, so the first Value call of a binding always looks
    // its name up.
    uint64_t generation = 1;
    std::vector<std::string> requested;
    std::set<std::string> traced;
    std::set<std::string> no_file;  // names whose player-mode file is not there
    std::function<void(const std::string&)> observer;
};

State& Tracks() {
    static State state;
    return state;
}

void Changed() {
    ++Tracks().generation;
}

// Two passes, so that an exact name wins over an earlier track differing only in case: with "Cam"
// and "CAM" held, "CAM" gives 1 and "cam" gives 0.
int FindIndex(std::string_view name) {
    const std::vector<Track>& tracks = Tracks().tracks;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].name == name) return static_cast<int>(i);
    for (size_t i = 0; i < tracks.size(); ++i)
        if (EqualsIgnoreCaseAscii(tracks[i].name, name)) return static_cast<int>(i);
    return -1;
}

void ForgetRequests() {
    Tracks().requested.clear();
    Tracks().traced.clear();
    Tracks().no_file.clear();
}

// A track the document lacks may come as Rocket's player-mode file; -1 when it does not.
int ReadTrackFile(const std::string& name) {
    State& state = Tracks();
    const std::string key = ToLowerAscii(name);
    if (state.no_file.count(key)) return -1;
    const std::string path = TrackFileName(kTrackFileBase, name);
    std::string bytes;
    Track track;
    track.name = name;
    std::string error;
    const FileReadStatus status = ReadWholeFile(path, bytes);
    if (status != FileReadStatus::kOk || !DecodeTrackFile(bytes, &track, &error)) {
        if (status == FileReadStatus::kOk) ErrorBox("%s: %s", path.c_str(), error.c_str());
        // Remembered for a missing and for an undecodable file alike; otherwise each new
        // generation would open the file and report its error again. Only a load clears this.
        state.no_file.insert(key);
        return -1;
    }
    Trace("Tracks: %s from %s\n", name.c_str(), path.c_str());
    // Appending leaves the positions held by other bindings valid, so the generation stays as it
    // is. It can still move the vector's storage, which ends pointers got from FindDemoTrack.
    state.tracks.push_back(std::move(track));
    return static_cast<int>(state.tracks.size()) - 1;
}

}  // namespace

int LoadDemoTracks(double project_bpm) {
    // Emptying everything first means that each early return below leaves no tracks and the
    // project's tempo.
    ClearDemoTracks();
    ForgetRequests();
    Tracks().rate = RowRate{project_bpm, kDefaultRowsPerBeat};
    std::string text;
    const FileReadStatus status = ReadWholeFile(kSyncDocumentPath, text);
    if (status == FileReadStatus::kNotFound) return 0;
    if (status != FileReadStatus::kOk) {
        ErrorBox("%s: cannot be read", kSyncDocumentPath);
        return -1;
    }
    SyncText parsed;
    std::string error;
    if (!parsed.Parse(text, &error)) {
        ErrorBox("%s: %s", kSyncDocumentPath, error.c_str());
        return -1;
    }
    SetDemoTracks(parsed.Document(), project_bpm);
    Trace("Tracks: %zu from %s\n", parsed.Document().tracks.size(), kSyncDocumentPath);
    return 0;
}

// The requested names survive this, unlike a load, so an edit does not announce them to the
// observer again.
void SetDemoTracks(const SyncDocument& document, double project_bpm) {
    State& state = Tracks();
    state.tracks = document.tracks;
    state.rate.bpm = document.bpm.value_or(project_bpm);
    state.rate.rows_per_beat = document.rows_per_beat.value_or(kDefaultRowsPerBeat);
    Changed();
}

void SetDemoTrack(const Track& track) {
    std::vector<Track>& tracks = Tracks().tracks;
    for (Track& existing : tracks)
        if (existing.name == track.name) {
            existing.keys = track.keys;
            return;  // positions stay, so bindings stay valid
        }
    tracks.push_back(track);
    // A binding that found nothing, or only a match without regard to case, may now belong to this
    // track.
    Changed();
}

void ClearDemoTracks() {
    Tracks().tracks.clear();
    Changed();
}

const Track* FindDemoTrack(std::string_view name) {
    const int index = FindIndex(name);
    return index < 0 ? nullptr : &Tracks().tracks[static_cast<size_t>(index)];
}

const std::vector<Track>& DemoTrackList() {
    return Tracks().tracks;
}

RowRate DemoRowRate() {
    return Tracks().rate;
}

// No generation change is needed: bindings cache a position, not the rate, and Value reads the
// rate on each call.
void SetDemoRowRate(const RowRate& rate) {
    Tracks().rate = rate;
}

const std::vector<std::string>& RequestedTrackNames() {
    return Tracks().requested;
}

void SetTrackRequestObserver(std::function<void(const std::string& name)> observer) {
    Tracks().observer = std::move(observer);
}

double TrackBinding::Value(double seconds) const {
    State& state = Tracks();
    if (generation_ != state.generation) {
        generation_ = state.generation;
        index_ = FindIndex(name_);
        if (index_ < 0) index_ = ReadTrackFile(name_);
        const std::string spelled =
            index_ >= 0 ? state.tracks[static_cast<size_t>(index_)].name : name_;
        const bool asked = std::any_of(
            state.requested.begin(), state.requested.end(),
            [&](const std::string& name) { return EqualsIgnoreCaseAscii(name, spelled); });
        if (!asked) {
            state.requested.push_back(spelled);
            if (state.observer) state.observer(spelled);
        }
        if (index_ < 0 && state.traced.insert(ToLowerAscii(name_)).second)
            Trace("Tracks: no track \"%s\"; it reads 0\n", name_.c_str());
    }
    if (index_ < 0) return 0.0;
    // At 120 bpm and 8 rows a beat a second is 16 rows, so 45 s is evaluated at row 720.
    return state.tracks[static_cast<size_t>(index_)].Value(state.rate.RowAt(seconds));
}

}  // namespace qvn::tracks
