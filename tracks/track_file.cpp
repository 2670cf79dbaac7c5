/*
 * Converts tracks to and from a compact byte layout and builds the file names they go under.
 * Encoding writes the key count and then fixed-size records; decoding checks the total size first
 * and then each record, relying on that to read without further bounds checks. Integers pass
 * through one pair of byte helpers, so the layout does not depend on the machine's byte order.
 */
#include "tracks/track_file.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qvn::tracks {

namespace {

// Emits the lowest byte first: 0x01020304 becomes 04 03 02 01.
void PutLittle32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

uint32_t GetLittle32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Explicit ranges keep the result independent of the locale. '-' is left out because it introduces
// an escape, so a literal '-' becomes "-2D".
bool KeepsByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/';
}

// Four bytes of row, four of value and one of interpolation, without the padding that Key has in
// memory.
constexpr size_t kKeyBytes = 9;

}  // namespace

std::string TrackFileName(std::string_view base, std::string_view track_name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(base);
    out += '_';
    for (const char c : track_name) {
        // Where char is signed, a byte from 0x80 up would be negative and index kHex out of range
        // after the shift.
        const auto byte = static_cast<unsigned char>(c);
        if (KeepsByte(byte)) {
            out.push_back(c);
        } else {
            out.push_back('-');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    out += ".track";
    return out;
}

std::string EncodeTrackFile(const Track& track) {
    std::string out;
    out.reserve(4 + track.keys.size() * kKeyBytes);
    PutLittle32(out, static_cast<uint32_t>(track.keys.size()));
    for (const Key& key : track.keys) {
        uint32_t bits = 0;
        // Copies the float's bit pattern; a cast would convert the number instead.
        std::memcpy(&bits, &key.value, sizeof bits);
        PutLittle32(out, static_cast<uint32_t>(key.row));
        PutLittle32(out, bits);
        out.push_back(static_cast<char>(key.type));
    }
    return out;
}

bool DecodeTrackFile(std::string_view bytes, Track* track, std::string* error) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 4) {
        *error = "shorter than its key count";
        return false;
    }
    const uint32_t count = GetLittle32(data);
    // Dividing the real size avoids multiplying a count taken from the file, which also bounds the
    // reserve below. 22 bytes give 18 / 9 = 2 keys.
    if ((bytes.size() - 4) % kKeyBytes != 0 || (bytes.size() - 4) / kKeyBytes != count) {
        *error = "holds " + std::to_string(bytes.size()) + " bytes, not the " +
                 std::to_string(count) + " keys it counts";
        return false;
    }
    std::vector<Key> keys;
    keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* at = data + 4 + i * kKeyBytes;
        Key key;
        key.row = static_cast<int32_t>(GetLittle32(at));
        const uint32_t bits = GetLittle32(at + 4);
        std::memcpy(&key.value, &bits, sizeof bits);
        // Ascending rows are what Track's binary searches need.
        if (key.row < 0 || (!keys.empty() && key.row <= keys.back().row)) {
            *error = "key " + std::to_string(i) + ": row " + std::to_string(key.row) +
                     (key.row < 0 ? " is negative" : " is not after the key before");
            return false;
        }
        if (!std::isfinite(key.value)) {
            *error = "key " + std::to_string(i) + ": the value is not a finite number";
            return false;
        }
        if (at[8] >= kInterpolationCount) {
            *error = "key " + std::to_string(i) + ": interpolation " + std::to_string(at[8]) +
                     " is not 0 to 3";
            return false;
        }
        key.type = static_cast<Interpolation>(at[8]);
        keys.push_back(key);
    }
    // Keys are gathered in a local list, so a failure at a late key leaves the track as it was.
    track->keys = std::move(keys);
    return true;
}

}  // namespace qvn::tracks
