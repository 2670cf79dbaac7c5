// Window play with a live Rocket editor (--sync-connect): the editor's keys drive the demo's
// tracks, its cursor moves the demo and its pause stops the picture; the demo reports its row.
//
// What it does not do: draw or keep the clock; the window's loop seeks and holds the time as
// Poll says. The tracks themselves are tracks/demo_tracks.h's, fed by tracks::RocketClient.
//
// Errors: a lost or malformed session is reported once through the error sink (naming the
// editor) and ends; the demo plays on, unpaused, with the keys it had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tracks/rocket_client.h"

namespace qvn::player {

class SyncSession {
  public:
    // False, with the error reported, when the editor cannot be reached.
    bool Connect(const std::string& host, uint16_t port);

    struct Step {
        std::optional<float> seek;  // the demo goes to this time
        bool paused = false;        // and stands still there (or where it is)
    };
    // Once a frame with the demo time about to be drawn.
    Step Poll(float time);

  private:
    void SaveTracks();

    tracks::RocketClient client_;
    bool paused_ = false;
};

}  // namespace qvn::player
