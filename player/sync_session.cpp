/*
 * Ties the editor to the demo's clock once a frame: the demo time goes out as a row, and the
 * editor's pause, row and save requests come back as a Step or as written track files. The pause
 * is remembered between calls.
 */
#include "player/sync_session.h"

#include <cmath>
#include <vector>

#include "app/diagnostics.h"
#include "tracks/demo_tracks.h"
#include "tracks/track_export.h"

namespace qvn::player {

bool SyncSession::Connect(const std::string& host, uint16_t port) {
    std::string error;
    if (!client_.Connect(host, port, &error)) {
        ErrorBox("%s", error.c_str());
        return false;
    }
    Trace("Sync: playing with the Rocket editor %s\n", client_.Peer().c_str());
    return true;
}

SyncSession::Step SyncSession::Poll(float time) {
    Step step;
    if (!client_.Connected()) return step;
    const tracks::RowRate rate = tracks::DemoRowRate();
    // Rounded down to the row being played, 12.9 giving 12, and never below row 0.
    const auto row = static_cast<int32_t>(std::floor(std::max(0.0, rate.RowAt(time))));
    tracks::RocketClient::Events events;
    std::string error;
    if (!client_.Poll(row, !paused_, &events, &error)) {
        ErrorBox("%s; the demo plays on with the keys it has", error.c_str());
        // Otherwise a session lost during a pause would leave the demo marked as paused.
        paused_ = false;
        return step;
    }
    // An absent event means no change, so the last pause state holds.
    if (events.paused) paused_ = *events.paused;
    if (events.row) step.seek = static_cast<float>(rate.SecondsAt(*events.row));
    if (events.save) SaveTracks();
    step.paused = paused_;
    return step;
}

// As a demo on Rocket's library does: the player-mode files of the tracks it uses.
void SyncSession::SaveTracks() {
    std::vector<tracks::Track> used;
    // Requested names without a track are skipped.
    for (const std::string& name : tracks::RequestedTrackNames())
        if (const tracks::Track* track = tracks::FindDemoTrack(name)) used.push_back(*track);
    std::string error;
    if (!tracks::WriteTrackFiles(used, tracks::kTrackFileBase, &error))
        ErrorBox("%s", error.c_str());
}

}  // namespace qvn::player
