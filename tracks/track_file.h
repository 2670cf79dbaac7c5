// Rocket's player-mode track files: one binary file per track, which demos built on Rocket's
// library read when no editor runs.
//
//   BASE "_" NAME ".track"   NAME with every byte outside letters, digits, '.', '_' and '/'
//                            written as '-' and two upper-case hex digits ("cam:x" "cam-3Ax")
//   int32 key count, then per key int32 row, float32 value, uint8 interpolation; little-endian
//
// What it does: names, encodes and decodes such files. Decoding refuses a count that does not
// match the file's size, a negative row, rows out of order or twice, a value that is not finite
// and an interpolation past 3, with the reason.
//
// What it does not do: open files; the caller reads and writes the bytes.
#pragma once

#include <string>
#include <string_view>

#include "tracks/track.h"

namespace qvn::tracks {

// "BASE_NAME.track" with NAME encoded as above.
std::string TrackFileName(std::string_view base, std::string_view track_name);
std::string EncodeTrackFile(const Track& track);
// Fills `keys` of `track`; false with the reason in `error` (track unchanged).
bool DecodeTrackFile(std::string_view bytes, Track* track, std::string* error);

}  // namespace qvn::tracks
