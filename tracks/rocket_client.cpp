/*
 * Connects the running demo to a Rocket editor over TCP and lets the editor's keys replace the
 * demo's tracks. Connect opens the socket and exchanges greetings; Poll, meant for each frame,
 * then asks for newly requested tracks, applies the commands that have arrived and reports the
 * current row. Keys are applied to the client's own copy of a track, which is then handed whole to
 * SetDemoTrack. Failures after the host and port are parsed go through Fail, which closes the
 * connection, so the caller has to call Connect again; until then Poll does nothing and succeeds.
 */
#include "tracks/rocket_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/text.h"
#include "tracks/demo_tracks.h"

namespace qvn::tracks {

namespace {

// The limit for each single wait, not for Connect as a whole: a host with two addresses that never
// answer takes about 10 s to fail. The greeting and blocked sends use it too.
constexpr int kConnectTimeoutMs = 5000;

// Waits for `events` on `socket` until the deadline; false on a timeout or an error.
bool WaitFor(int socket, short events, int timeout_ms) {
    pollfd entry{socket, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        // poll also reports POLLERR and POLLHUP unasked, so a positive count alone does not mean
        // that the wanted event came.
        return ready > 0 && (entry.revents & events) != 0;
    }
}

}  // namespace

// "localhost" gives the default port, "localhost:80" gives 80, and "localhost:" or
// "localhost:70000" is refused. The outputs are written before the checks, so their values mean
// nothing after false.
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port, std::string* error) {
    const size_t colon = text.rfind(':');
    *host = colon == std::string::npos ? text : text.substr(0, colon);
    *port = rocket::kDefaultPort;
    if (colon != std::string::npos) {
        bool digits = false;
        const std::string_view number = std::string_view(text).substr(colon + 1);
        const int32_t value = ParseDecimalInt(number, &digits);
        bool all_digits = !number.empty();
        // Checked separately from the parsed value so that the whole text after the colon has to
        // be digits; "80x" is refused however much of it ParseDecimalInt takes.
        for (const char c : number) all_digits = all_digits && c >= '0' && c <= '9';
        if (!digits || !all_digits || value < 1 || value > 65535) {
            *error = "\"" + text + "\": the port must be a number from 1 to 65535";
            return false;
        }
        *port = static_cast<uint16_t>(value);
    }
    if (host->empty()) {
        *error = "\"" + text + "\": give a host, e.g. localhost:1338";
        return false;
    }
    return true;
}

RocketClient::~RocketClient() {
    Close();
}

// Returns the client to its unconnected state, and may be called repeatedly. The lists must go
// with the socket: track numbers count from 0 on each connection, so the next one asks for every
// name afresh. Forgetting the last row makes the next playing Poll send one even if it has not
// changed.
void RocketClient::Close() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    decoder_ = rocket::Decoder(rocket::Peer::kEditor);
    asked_.clear();
    tracks_.clear();
    last_row_sent_.reset();
}

bool RocketClient::Fail(std::string* error, const std::string& reason) {
    *error = "Rocket editor " + peer_ + ": " + reason;
    Close();
    return false;
}

bool RocketClient::Connect(const std::string& host, uint16_t port, std::string* error) {
    Close();
    peer_ = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) return Fail(error, std::string("unknown host (") + gai_strerror(lookup) + ")");
    std::string reason = "no address";
    for (addrinfo* address = found; address; address = address->ai_next) {
        const int candidate =
            socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                   address->ai_protocol);
        // An address family this machine lacks only rules out this address; the next may still
        // work.
        if (candidate < 0) continue;
        int result = connect(candidate, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            // A non-blocking connect becomes writable when it has finished, whether it succeeded
            // or failed, so SO_ERROR has to be read to learn which. Its status is put in errno for
            // the message built below.
            if (WaitFor(candidate, POLLOUT, kConnectTimeoutMs)) {
                int status = 0;
                socklen_t length = sizeof status;
                getsockopt(candidate, SOL_SOCKET, SO_ERROR, &status, &length);
                errno = status;
                result = status == 0 ? 0 : -1;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (result == 0) {
            socket_ = candidate;
            break;
        }
        // Taken before close, which may change errno. If no address works, the last one's reason
        // is reported.
        reason = std::strerror(errno);
        close(candidate);
    }
    freeaddrinfo(found);
    if (socket_ < 0) return Fail(error, "cannot connect (" + reason + ")");
    const int on = 1;
    // Rows and track requests are small messages; without this the system could hold them back to
    // join them with later ones.
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!Send(std::string(rocket::kDemoGreeting), error)) return false;
    // The editor's greeting arrives before anything else it says.
    while (!decoder_.Greeted()) {
        if (!WaitFor(socket_, POLLIN, kConnectTimeoutMs))
            return Fail(error, "did not answer the greeting");
        char buffer[64];
        const ssize_t got = recv(socket_, buffer, rocket::kEditorGreeting.size(), 0);
        if (got <= 0) return Fail(error, "closed the connection during the greeting");
        decoder_.Feed(buffer, static_cast<size_t>(got));
        rocket::Message message;
        std::string reason_text;
        const auto result = decoder_.Next(&message, &reason_text);
        if (result == rocket::Decoder::Result::kError) return Fail(error, reason_text);
        if (result == rocket::Decoder::Result::kMessage) {
            // Nothing may precede the greeting's end; a command this early is kept for Poll.
            return Fail(error, "sent a command before its greeting ended");
        }
    }
    return true;
}

// Returns true once all bytes are handed to the system. One send may take only part: if 5 of 12
// bytes go, the next round offers the remaining 7. MSG_NOSIGNAL turns a closed peer into an error
// instead of a SIGPIPE that would end the demo.
bool RocketClient::Send(const std::string& bytes, std::string* error) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(socket_, POLLOUT, kConnectTimeoutMs))
                return Fail(error, "does not take what is sent");
            continue;
        }
        if (wrote <= 0)
            return Fail(error, std::string("connection lost (") + std::strerror(errno) + ")");
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

bool RocketClient::Poll(int32_t row, bool playing, Events* events, std::string* error) {
    *events = Events{};
    if (socket_ < 0) return true;
    // Tracks the demo started to use since the last frame.
    for (const std::string& name : RequestedTrackNames()) {
        bool known = false;
        for (const std::string& asked : asked_) known = known || asked == name;
        if (known) continue;
        // Both lists grow together, and before the request goes out, so the position of a name
        // here is the number the editor uses for that track in its key commands.
        asked_.push_back(name);
        Track track;
        track.name = name;
        tracks_.push_back(track);
        // Empties the demo's track of this name, or adds an empty one, so that it holds only what
        // the editor sends and no keys left from the document.
        SetDemoTrack(track);
        if (!Send(rocket::EncodeGetTrack(name), error)) return false;
    }
    // Reads until the socket has nothing more, without waiting, so a silent editor does not hold
    // up the frame.
    for (;;) {
        char buffer[4096];
        const ssize_t got = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got == 0) return Fail(error, "closed the connection");
        if (got < 0)
            return Fail(error, std::string("connection lost (") + std::strerror(errno) + ")");
        decoder_.Feed(buffer, static_cast<size_t>(got));
        for (;;) {
            rocket::Message message;
            std::string reason;
            const auto result = decoder_.Next(&message, &reason);
            // A command may be split between reads; the decoder is a member, so its beginning is
            // still there when the rest arrives, even in a later Poll.
            if (result == rocket::Decoder::Result::kNeedMore) break;
            if (result == rocket::Decoder::Result::kError) return Fail(error, reason);
            switch (message.command) {
                case rocket::Command::kSetKey:
                case rocket::Command::kDeleteKey: {
                    if (message.track >= tracks_.size())
                        return Fail(error, "sent a key for track " + std::to_string(message.track) +
                                               ", which the demo never asked for");
                    Track& track = tracks_[message.track];
                    if (message.command == rocket::Command::kSetKey)
                        track.Set(message.key);
                    else
                        track.Remove(message.key.row);
                    SetDemoTrack(track);
                    break;
                }
                case rocket::Command::kSetRow:
                    // Several row or pause commands in one Poll overwrite each other, so the
                    // caller sees the last of each.
                    events->row = message.key.row;
                    break;
                case rocket::Command::kPause:
                    events->paused = message.paused;
                    break;
                case rocket::Command::kSaveTracks:
                    events->save = true;
                    break;
                case rocket::Command::kGetTrack:
                    break;
            }
        }
    }
    // Sent only while playing and only when the row differs from the last one sent, so many frames
    // within one row cost one message. Rows below 0 go out as 0.
    if (playing && last_row_sent_ != row) {
        if (!Send(rocket::EncodeSetRow(std::max(row, 0)), error)) return false;
        last_row_sent_ = row;
    }
    return true;
}

}  // namespace qvn::tracks
