/*
 * Turns Rocket commands into bytes for a peer, and a peer's bytes back into messages. The encoders
 * are stateless and return one complete command apiece. Decoding is incremental: the caller hands
 * received bytes to Feed in pieces of whatever size, then calls Next until it stops returning
 * kMessage. Next takes the greeting first, then decodes at the read position, which moves on once
 * a command is complete and valid. The first error latches, so a decoder serves one connection.
 */
#include "tracks/rocket_protocol.h"

#include <cmath>
#include <cstring>

namespace qvn::tracks::rocket {

namespace {

// Shifting gives the same bytes on hosts of either endianness: 1338 is 0x0000053A and goes out as
// 00 00 05 3A.
void PutBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Reads unsigned bytes because a signed char of 0xFF would widen to 0xFFFFFFFF and spoil the
// higher bits. The caller must have checked that four bytes are there.
uint32_t GetBig32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

std::string Start(Command command) {
    return std::string(1, static_cast<char>(command));
}

}  // namespace

std::string EncodeSetKey(uint32_t track, const Key& key) {
    std::string out = Start(Command::kSetKey);
    uint32_t bits = 0;
    // Takes the float's bit pattern, not its numeric value: 1.0f goes out as 3F 80 00 00.
    std::memcpy(&bits, &key.value, sizeof bits);
    PutBig32(out, track);
    PutBig32(out, static_cast<uint32_t>(key.row));
    PutBig32(out, bits);
    out.push_back(static_cast<char>(key.type));
    return out;
}

std::string EncodeDeleteKey(uint32_t track, int32_t row) {
    std::string out = Start(Command::kDeleteKey);
    PutBig32(out, track);
    PutBig32(out, static_cast<uint32_t>(row));
    return out;
}

std::string EncodeGetTrack(std::string_view name) {
    std::string out = Start(Command::kGetTrack);
    PutBig32(out, static_cast<uint32_t>(name.size()));
    out += name;
    return out;
}

std::string EncodeSetRow(int32_t row) {
    std::string out = Start(Command::kSetRow);
    PutBig32(out, static_cast<uint32_t>(row));
    return out;
}

std::string EncodePause(bool paused) {
    std::string out = Start(Command::kPause);
    out.push_back(paused ? 1 : 0);
    return out;
}

std::string EncodeSaveTracks() {
    return Start(Command::kSaveTracks);
}

void Decoder::Feed(const void* data, size_t size) {
    if (failed_) return;
    // What was read is dropped once it is most of the buffer, so a long session stays small.
    if (read_ > 0 && read_ * 2 >= buffer_.size()) {
        // With 60 of 100 bytes read, 120 >= 100 drops them and moves 40; with 40 read nothing
        // moves. No more bytes are moved than dropped, which keeps the cost low.
        buffer_.erase(0, read_);
        read_ = 0;
    }
    buffer_.append(static_cast<const char*>(data), size);
}

Decoder::Result Decoder::Fail(std::string* error, std::string reason) {
    failed_ = true;
    *error = std::move(reason);
    return Result::kError;
}

Decoder::Result Decoder::Next(Message* message, std::string* error) {
    if (failed_) return Fail(error, "the connection failed before");
    const char* at = buffer_.data() + read_;
    const size_t available = buffer_.size() - read_;
    if (!greeted_) {
        const std::string_view greeting = from_ == Peer::kDemo ? kDemoGreeting : kEditorGreeting;
        // Comparing just the bytes that have arrived refuses a wrong peer at its first wrong byte.
        // With nothing buffered, two empty prefixes match and the answer is kNeedMore.
        const size_t compared = std::min(available, greeting.size());
        if (std::string_view(at, compared) != greeting.substr(0, compared))
            return Fail(error, "did not greet as a Rocket " +
                                   std::string(from_ == Peer::kDemo ? "demo" : "editor"));
        if (available < greeting.size()) return Result::kNeedMore;
        read_ += greeting.size();
        greeted_ = true;
        // Starts over because `at` and `available` still describe the bytes before the greeting
        // was taken. greeted_ is set now, so this recurses once.
        return Next(message, error);
    }
    if (available == 0) return Result::kNeedMore;
    const auto command = static_cast<uint8_t>(at[0]);
    const bool from_editor = from_ == Peer::kEditor;
    // Counts the command byte: SET_KEY is 1 + 4 + 4 + 4 + 1 = 14. A size left at 0 marks a command
    // this peer may not send. GET_TRACK's 5 covers the command and the name's length; the name is
    // added once that is known.
    size_t size = 0;
    switch (command) {
        case static_cast<uint8_t>(Command::kSetKey):
            size = from_editor ? 14 : 0;
            break;
        case static_cast<uint8_t>(Command::kDeleteKey):
            size = from_editor ? 9 : 0;
            break;
        case static_cast<uint8_t>(Command::kGetTrack):
            size = from_editor ? 0 : 5;
            break;
        case static_cast<uint8_t>(Command::kSetRow):
            size = 5;
            break;
        case static_cast<uint8_t>(Command::kPause):
            size = from_editor ? 2 : 0;
            break;
        case static_cast<uint8_t>(Command::kSaveTracks):
            size = from_editor ? 1 : 0;
            break;
        default:
            break;
    }
    if (size == 0)
        return Fail(error, "sent command " + std::to_string(command) + ", which a " +
                               (from_editor ? "editor" : "demo") + " does not send");
    if (available < size) return Result::kNeedMore;
    Message out;
    out.command = static_cast<Command>(command);
    switch (out.command) {
        case Command::kSetKey:
        case Command::kDeleteKey: {
            out.track = GetBig32(at + 1);
            const uint32_t row = GetBig32(at + 5);
            // Checked before the cast, so a -1 sent as 0xFFFFFFFF is refused instead of becoming a
            // negative row.
            if (row > 0x7FFFFFFFu)
                return Fail(error, "sent row " + std::to_string(row) + ", past the last row");
            out.key.row = static_cast<int32_t>(row);
            if (out.command == Command::kSetKey) {
                const uint32_t bits = GetBig32(at + 9);
                std::memcpy(&out.key.value, &bits, sizeof bits);
                const auto type = static_cast<uint8_t>(at[13]);
                if (!std::isfinite(out.key.value))
                    return Fail(error, "sent a key whose value is not a finite number");
                if (type >= kInterpolationCount)
                    return Fail(error, "sent interpolation " + std::to_string(type) +
                                           ", which is not 0 to 3");
                out.key.type = static_cast<Interpolation>(type);
            }
            break;
        }
        case Command::kSetRow: {
            const uint32_t row = GetBig32(at + 1);
            if (row > 0x7FFFFFFFu)
                return Fail(error, "sent row " + std::to_string(row) + ", past the last row");
            out.key.row = static_cast<int32_t>(row);
            break;
        }
        case Command::kPause:
            out.paused = at[1] != 0;
            break;
        case Command::kGetTrack: {
            const uint32_t length = GetBig32(at + 1);
            // Checked before waiting for the name, so an oversized length fails at once instead of
            // letting the buffer grow towards it.
            if (length == 0 || length > kMaxName)
                return Fail(error, "asked for a track with a name of " + std::to_string(length) +
                                       " bytes (1 to " + std::to_string(kMaxName) + ")");
            if (available < size + length) return Result::kNeedMore;
            out.name.assign(at + size, length);
            if (out.name.find('\0') != std::string::npos)
                return Fail(error, "asked for a track whose name holds a NUL byte");
            size += length;
            break;
        }
        case Command::kSaveTracks:
            break;
    }
    // Reached with a whole, valid command. The kNeedMore returns above leave read_ alone, so the
    // next call decodes that command again from its first byte.
    read_ += size;
    *message = std::move(out);
    return Result::kMessage;
}

}  // namespace qvn::tracks::rocket
