// The studio as a Rocket editor: demos built on Rocket's library (and qvnplay --sync-connect)
// connect over TCP and play with the studio's tracks.
//
// What it does: listens on a port (loopback only unless told otherwise), takes one demo at a
// time (a new one replaces the last, as Rocket's editor does), answers its greeting, answers
// each GET_TRACK with SET_KEYs of the demo's track of that name (tracks/demo_tracks.h, the
// studio's tracks), and from then on sends the keys as they are set or deleted (KeySet,
// KeyDeleted), the cursor as it moves (SetRow), the pause and SAVE_TRACKS. A demo's SET_ROW is
// handed to `on_row`, which moves the studio's cursor.
//
// What it does not do: edit tracks or move the studio's time itself.
//
// Errors: a peer that does not greet as a Rocket demo or sends a malformed command is dropped,
// and `on_error` gets a message naming it; nothing else changes.
//
// Ownership: the server owns its listening socket and the connection; Qt's event loop drives
// it (single-threaded, the GUI thread).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tracks/rocket_protocol.h"
#include "tracks/track.h"

class QTcpServer;
class QTcpSocket;

namespace qvn::studio {

class RocketServer final : public QObject {
  public:
    RocketServer();
    ~RocketServer() override;

    // Listens on `port` (0: any free one) of the loopback address, or of every address with
    // `any_address`. False with the reason.
    bool Listen(uint16_t port, bool any_address, std::string* error);
    void Close();
    bool Listening() const;
    uint16_t Port() const;
    bool Connected() const { return socket_ != nullptr; }
    // The tracks the demo asked for, in the order it asked (the protocol's track indices).
    const std::vector<std::string>& AskedTracks() const { return asked_; }

    void KeySet(const std::string& track, const tracks::Key& key);
    void KeyDeleted(const std::string& track, int32_t row);
    // Sent when it differs from the last row sent or received.
    void SetRow(int32_t row);
    void SetPaused(bool paused);
    void SaveTracks();

    std::function<void(int32_t row)> on_row;
    std::function<void(const std::string& message)> on_error;
    std::function<void()> on_connection;  // a demo greeted, or went away

  private:
    void Accept();
    void Read();
    void Drop(const std::string& reason);
    void Send(const std::string& bytes);
    int TrackIndex(const std::string& track) const;

    std::unique_ptr<QTcpServer> server_;
    QTcpSocket* socket_ = nullptr;  // owned through Qt's parent, deleted later
    std::string peer_;
    tracks::rocket::Decoder decoder_{tracks::rocket::Peer::kDemo};
    bool greeted_ = false;
    std::vector<std::string> asked_;
    int64_t last_row_ = -1;
};

}  // namespace qvn::studio
