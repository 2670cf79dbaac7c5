// A demo's side of a live Rocket session: connects to a Rocket editor, asks it for the tracks
// the demo's bindings use and plays with the editor's keys from then on.
//
// What it does: connects over TCP (blocking, for at most a few seconds), greets; on every Poll
// asks for the tracks bindings named since (RequestedTrackNames), applies the editor's
// SET_KEY and DELETE_KEY to the demo's tracks (SetDemoTrack), reports the editor's SET_ROW,
// PAUSE and SAVE_TRACKS to the caller, and sends the row while the demo plays. A track asked
// for starts empty: from then on its keys are the editor's, as with Rocket's own library.
//
// What it does not do: move the demo's clock (the caller seeks and pauses on what Poll
// reports), save files, or reconnect on its own.
//
// Errors: a peer that does not greet as a Rocket editor, a malformed command, or a broken
// connection ends the session with a message naming the peer; nothing else changes.
//
// Ownership: the client owns its socket. Single-threaded; Poll never blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracks/rocket_protocol.h"
#include "tracks/track.h"

namespace qvn::tracks {

class RocketClient {
  public:
    RocketClient() = default;
    ~RocketClient();
    RocketClient(const RocketClient&) = delete;
    RocketClient& operator=(const RocketClient&) = delete;

    // False with the reason in `error`, naming HOST:PORT.
    bool Connect(const std::string& host, uint16_t port, std::string* error);
    bool Connected() const { return socket_ >= 0; }
    const std::string& Peer() const { return peer_; }
    void Close();

    struct Events {
        std::optional<int32_t> row;  // the editor moved the cursor here
        std::optional<bool> paused;  // the editor paused (true) or started (false) the demo
        bool save = false;           // the editor asked the demo to save its tracks
    };
    // `row` is the demo's whole row now; it is sent when `playing` and it changed. False when
    // the session ended now, with the reason in `error`.
    bool Poll(int32_t row, bool playing, Events* events, std::string* error);

  private:
    bool Send(const std::string& bytes, std::string* error);
    bool Fail(std::string* error, const std::string& reason);

    int socket_ = -1;
    std::string peer_;
    rocket::Decoder decoder_{rocket::Peer::kEditor};
    std::vector<std::string> asked_;  // by track index
    std::vector<Track> tracks_;       // the editor's keys, by track index
    std::optional<int32_t> last_row_sent_;
};

// "HOST:PORT" (PORT 1 to 65535; a bare HOST takes Rocket's port 1338). False with the reason.
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port, std::string* error);

}  // namespace qvn::tracks
