// Decoding a whole stream file held in memory to 16-bit PCM (internal to the audio layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn::audio {

struct DecodedStream {
    std::vector<int16_t> samples;  // interleaved
    int channels = 0;              // 1 or 2: more are mixed down to two
    int rate = 0;                  // Hz
};

// The most PCM a stream may decode to: keeps byte positions within 32 bits and bounds what a
// tiny, highly compressed file can make us allocate (about 100 minutes of CD audio).
inline constexpr int64_t kMaxDecodedBytes = int64_t{1} << 30;

// MP3 (libmpg123), Ogg Vorbis (libvorbisfile), WAV, AIFF and FLAC (libsndfile), told apart by
// their first bytes.
// false with a reason in `error` when nothing could be decoded.
bool DecodeStream(const uint8_t* data, size_t size, DecodedStream& out, std::string& error);

}  // namespace qvn::audio
