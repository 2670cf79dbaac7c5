// The demo's tracks: the values effects bind to with their TRACK command, evaluated at the demo
// time of each frame.
//
// What it does: holds the tracks of the demo loaded last (read from data/tracks/sync.rocket in
// the demo's root, through the file layer so that a release's archive serves it too), and the
// row rate that turns seconds into rows. The studio's lanes and a live Rocket editor replace
// tracks while the demo plays; bindings see the change on their next frame.
//
// Names: script words arrive upper-cased, Rocket names keep their case, so a binding takes the
// track of exactly its name if there is one and otherwise the first whose name matches without
// regard to ASCII case. A name the document lacks is looked for as Rocket's player-mode file
// data/tracks/sync_NAME.track (track_file.h), which demos exported from Rocket's editor carry.
// A name no track has reads 0 and is traced once per load.
//
// What it does not do: talk to editors (rocket_protocol.h, rocket_client.h) or save anything.
//
// Ownership and threads: process-wide, single-threaded like the rest of the engine. Tracks are
// owned here; a binding holds only a name and a cached position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tracks/sync_document.h"
#include "tracks/track.h"

namespace qvn::tracks {

// Below the demo's root.
inline constexpr const char* kSyncDocumentPath = "data/tracks/sync.rocket";
// The base of the player-mode files the studio exports: data/tracks/sync_NAME.track.
inline constexpr const char* kTrackFileBase = "data/tracks/sync";
inline constexpr double kDefaultRowsPerBeat = 8.0;
// The tempo of a document that gives none: the studio's BPM guide starts there, and the studio
// writes the guide's tempo into the documents it saves.
inline constexpr double kDefaultBpm = 120.0;

// Reads kSyncDocumentPath in the working directory. No file: no tracks and 0. A document that
// does not read: the error (naming the file) goes to the error sink, the demo has no tracks,
// and -1. `project_bpm` is the row rate's tempo when the document gives none.
int LoadDemoTracks(double project_bpm);
// The demo's tracks become `document`'s (the studio's edits), at its tempo or `project_bpm`.
void SetDemoTracks(const SyncDocument& document, double project_bpm);
// Adds `track`, or replaces the one of its exact name.
void SetDemoTrack(const Track& track);
void ClearDemoTracks();
const Track* FindDemoTrack(std::string_view name);  // as bindings find them
const std::vector<Track>& DemoTrackList();
RowRate DemoRowRate();
void SetDemoRowRate(const RowRate& rate);

// The names bindings asked for since the last load, in the order first asked, each as its
// track spells it where one exists: what a live editor is asked for. `observer`, while set, is
// called with each new one.
const std::vector<std::string>& RequestedTrackNames();
void SetTrackRequestObserver(std::function<void(const std::string& name)> observer);

class TrackBinding {
  public:
    TrackBinding() = default;
    explicit TrackBinding(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    // The track's value at `seconds` of demo time.
    double Value(double seconds) const;

  private:
    std::string name_;
    mutable uint64_t generation_ = 0;  // of the set when `index_` was found; 0 never
    mutable int index_ = -1;
};

}  // namespace qvn::tracks
