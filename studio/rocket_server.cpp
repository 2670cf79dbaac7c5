/*
 * Runs one TCP connection at a time on Qt's signals: a new connection leads to Accept, which
 * resets the per-connection state, and arriving bytes lead to Read, which decodes and answers
 * them. What the studio reports goes out through Send, which writes nothing until the demo has
 * greeted. The order of asked_ is the track numbering both ends use, so it is only appended to
 * while a connection lasts.
 */
#include "studio/rocket_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/diagnostics.h"
#include "app/text.h"
#include "tracks/demo_tracks.h"

namespace qvn::studio {

RocketServer::RocketServer() : server_(std::make_unique<QTcpServer>()) {
    QObject::connect(server_.get(), &QTcpServer::newConnection, this, [this] { Accept(); });
}

RocketServer::~RocketServer() {
    Close();
}

bool RocketServer::Listen(uint16_t port, bool any_address, std::string* error) {
    // Also ends a running connection, even if the new listen then fails.
    Close();
    if (!server_->listen(any_address ? QHostAddress::Any : QHostAddress::LocalHost, port)) {
        *error = "port " + std::to_string(port) + ": " + server_->errorString().toStdString();
        return false;
    }
    // Asks the server for the port, since a `port` of 0 lets the system choose one.
    Trace("Rocket editor: listening on port %u\n", static_cast<unsigned>(server_->serverPort()));
    return true;
}

void RocketServer::Close() {
    if (socket_) {
        // Detached first: abort() can emit disconnected at once, and that handler would null
        // socket_ in the middle of these lines. deleteLater because a callback may call this while
        // Read is still handling the socket's signal.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    server_->close();
    asked_.clear();
    greeted_ = false;
}

bool RocketServer::Listening() const {
    return server_->isListening();
}

uint16_t RocketServer::Port() const {
    return server_->serverPort();
}

void RocketServer::Accept() {
    while (QTcpSocket* incoming = server_->nextPendingConnection()) {
        if (socket_) {
            // Rocket's editor serves the demo that came last.
            socket_->disconnect(this);
            socket_->abort();
            socket_->deleteLater();
        }
        socket_ = incoming;
        peer_ = incoming->peerAddress().toString().toStdString() + ":" +
                std::to_string(incoming->peerPort());
        // A fresh decoder, so that half a command from the previous demo cannot run into this
        // one's bytes.
        decoder_ = tracks::rocket::Decoder(tracks::rocket::Peer::kDemo);
        greeted_ = false;
        asked_.clear();
        last_row_ = -1;
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { Read(); });
        // Reached only when the connection ends from outside; Close, Drop and a replacement detach
        // this handler before they abort.
        QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] {
            Trace("Rocket editor: the demo %s went away\n", peer_.c_str());
            socket_->deleteLater();
            socket_ = nullptr;
            asked_.clear();
            if (on_connection) on_connection();
        });
    }
}

void RocketServer::Drop(const std::string& reason) {
    const std::string message = "Rocket demo " + peer_ + ": " + reason + "; it was disconnected";
    Trace("%s\n", message.c_str());
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    // Cleared before the callbacks run, so they already see Connected() false and no asked tracks.
    asked_.clear();
    if (on_error) on_error(message);
    if (on_connection) on_connection();
}

void RocketServer::Send(const std::string& bytes) {
    if (socket_ && greeted_) socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void RocketServer::Read() {
    if (!socket_) return;
    const QByteArray bytes = socket_->readAll();
    decoder_.Feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    // One readyRead can bring several commands or part of one; the loop runs until the decoder
    // needs more bytes.
    for (;;) {
        tracks::rocket::Message message;
        std::string error;
        const auto result = decoder_.Next(&message, &error);
        // Tested before `result`, because the greeting may be complete even though no command
        // follows yet. The answer must also precede the first SET_KEY, which Send holds back until
        // greeted_ is set.
        if (!greeted_ && decoder_.Greeted()) {
            greeted_ = true;
            const std::string_view greeting = tracks::rocket::kEditorGreeting;
            socket_->write(greeting.data(), static_cast<qint64>(greeting.size()));
            Trace("Rocket editor: the demo %s connected\n", peer_.c_str());
            if (on_connection) on_connection();
        }
        if (result == tracks::rocket::Decoder::Result::kNeedMore) return;
        if (result == tracks::rocket::Decoder::Result::kError) {
            Drop(error);
            return;
        }
        if (message.command == tracks::rocket::Command::kGetTrack) {
            // The size before the push is the index: the third track asked for gets 2. A name
            // without a track still takes its number but gets no keys.
            const auto index = static_cast<uint32_t>(asked_.size());
            asked_.push_back(message.name);
            if (const tracks::Track* track = tracks::FindDemoTrack(message.name))
                for (const tracks::Key& key : track->keys)
                    Send(tracks::rocket::EncodeSetKey(index, key));
        } else if (message.command == tracks::rocket::Command::kSetRow) {
            // Stored before the callback, so a SetRow(64) made in answer to the demo's row 64 is
            // not echoed back.
            last_row_ = message.key.row;
            if (on_row) on_row(message.key.row);
        }
        if (!socket_) return;  // a callback closed it
    }
}

int RocketServer::TrackIndex(const std::string& track) const {
    // An exact match wins over one that differs in case: with "Cam" and "cam" asked for, "cam"
    // gives 1, not 0.
    for (size_t i = 0; i < asked_.size(); ++i)
        if (asked_[i] == track) return static_cast<int>(i);
    for (size_t i = 0; i < asked_.size(); ++i)
        if (EqualsIgnoreCaseAscii(asked_[i], track)) return static_cast<int>(i);
    return -1;
}

void RocketServer::KeySet(const std::string& track, const tracks::Key& key) {
    const int index = TrackIndex(track);
    if (index >= 0) Send(tracks::rocket::EncodeSetKey(static_cast<uint32_t>(index), key));
}

void RocketServer::KeyDeleted(const std::string& track, int32_t row) {
    const int index = TrackIndex(track);
    if (index >= 0) Send(tracks::rocket::EncodeDeleteKey(static_cast<uint32_t>(index), row));
}

void RocketServer::SetRow(int32_t row) {
    if (row < 0 || row == last_row_) return;
    last_row_ = row;
    Send(tracks::rocket::EncodeSetRow(row));
}

void RocketServer::SetPaused(bool paused) {
    Send(tracks::rocket::EncodePause(paused));
}

void RocketServer::SaveTracks() {
    Send(tracks::rocket::EncodeSaveTracks());
}

}  // namespace qvn::studio
