// Rocket's sync protocol, the byte level: what a demo and an editor say to each other over TCP.
//
//   demo -> editor   "hello, synctracker!"          editor -> demo   "hello, demo!"
//   then one command byte and its fields, numbers big-endian 32-bit:
//   0 SET_KEY      track, row, value (float bits), interpolation byte     editor -> demo
//   1 DELETE_KEY   track, row                                             editor -> demo
//   2 GET_TRACK    name length, name                                      demo -> editor
//   3 SET_ROW      row                                                    both ways
//   4 PAUSE        one byte, 1 paused                                     editor -> demo
//   5 SAVE_TRACKS  nothing                                                editor -> demo
// `track` is the position of the track in the order the demo asked for it with GET_TRACK.
//
// What it does: encodes commands, and decodes a peer's byte stream as it arrives (greeting
// first), refusing what the peer may not send: an unknown or misdirected command, a row past
// int32, a value that is not finite, an interpolation past 3, a name longer than kMaxName or
// not a name at all (empty, or holding a NUL).
//
// What it does not do: sockets (rocket_client.h, and the studio's server) or tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tracks/track.h"

namespace qvn::tracks::rocket {

inline constexpr std::string_view kDemoGreeting = "hello, synctracker!";
inline constexpr std::string_view kEditorGreeting = "hello, demo!";
inline constexpr uint16_t kDefaultPort = 1338;
inline constexpr uint32_t kMaxName = 4096;

enum class Command : uint8_t {
    kSetKey = 0,
    kDeleteKey = 1,
    kGetTrack = 2,
    kSetRow = 3,
    kPause = 4,
    kSaveTracks = 5,
};

struct Message {
    Command command = Command::kSetRow;
    uint32_t track = 0;   // SET_KEY, DELETE_KEY
    Key key;              // SET_KEY; DELETE_KEY and SET_ROW use key.row
    bool paused = false;  // PAUSE
    std::string name;     // GET_TRACK
};

std::string EncodeSetKey(uint32_t track, const Key& key);
std::string EncodeDeleteKey(uint32_t track, int32_t row);
std::string EncodeGetTrack(std::string_view name);
std::string EncodeSetRow(int32_t row);
std::string EncodePause(bool paused);
std::string EncodeSaveTracks();

// Who the bytes come from.
enum class Peer { kEditor, kDemo };

class Decoder {
  public:
    // Decodes what `from` sends, starting with its greeting.
    explicit Decoder(Peer from) : from_(from) {}
    void Feed(const void* data, size_t size);
    enum class Result { kMessage, kNeedMore, kError };
    // The next whole message; kError with the reason in `error` leaves the decoder failed.
    Result Next(Message* message, std::string* error);
    bool Greeted() const { return greeted_; }
    size_t Buffered() const { return buffer_.size() - read_; }

  private:
    Result Fail(std::string* error, std::string reason);

    Peer from_;
    std::string buffer_;
    size_t read_ = 0;
    bool greeted_ = false;
    bool failed_ = false;
};

}  // namespace qvn::tracks::rocket
