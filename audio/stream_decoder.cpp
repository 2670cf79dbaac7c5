#include "audio/stream_decoder.h"
#include <sys/mman.h>

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <mpg123.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

namespace qvn::audio {

void AdviseHugePages(void* memory, size_t bytes) {
    madvise(memory, bytes, MADV_HUGEPAGE);
}

namespace {

// The lowest and highest sample rates we accept; anything else is a damaged header.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

size_t ReadMemory(MemoryReader& reader, void* buffer, size_t bytes) {
    const size_t count = std::min(bytes, reader.size - reader.position);
    if (count) std::memcpy(buffer, reader.data + reader.position, count);
    reader.position += count;
    return count;
}

int64_t SeekMemory(MemoryReader& reader, int64_t offset, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(reader.position);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(reader.size);
    const int64_t target = base + offset;
    if (offset > 0 && target < base) return -1;  // overflow
    if (target < 0 || target > static_cast<int64_t>(reader.size)) return -1;
    reader.position = static_cast<size_t>(target);
    return target;
}

bool StartsWith(const uint8_t* data, size_t size, size_t at, const char* magic) {
    const size_t length = std::strlen(magic);
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

// Containers libsndfile reads; anything else is tried as MP3 (which has no fixed magic: it may
// open with an ID3 tag or straight with a frame). Ogg goes to libvorbisfile instead: libsndfile
// leaks its Vorbis set-up when a damaged header makes it give up.
bool LooksLikeSndfileContainer(const uint8_t* data, size_t size) {
    return StartsWith(data, size, 0, "RIFF") || StartsWith(data, size, 0, "RIFX") ||
           StartsWith(data, size, 0, "RF64") || StartsWith(data, size, 0, "FORM") ||
           StartsWith(data, size, 0, "fLaC") || StartsWith(data, size, 0, ".snd") ||
           StartsWith(data, size, 0, "caff");
}

bool LooksLikeOgg(const uint8_t* data, size_t size) {
    return StartsWith(data, size, 0, "OggS");
}

// Whether `frames` frames of `channels` 16-bit samples stay within kMaxDecodedBytes. Asked
// before anything is multiplied: a header's length can be anything up to 2^63.
bool FitsTheCap(int64_t frames, int channels) {
    return frames >= 0 && frames <= kMaxDecodedBytes / (int64_t{2} * channels);
}

std::string LongerThanAStreamMayLast(int rate, int channels) {
    const int64_t seconds = kMaxDecodedBytes / (int64_t{2} * channels * rate);
    return "longer than a stream may last (" + std::to_string(kMaxDecodedBytes >> 20) +
           " MB of sound, " + std::to_string(seconds / 60) + " minutes at " + std::to_string(rate) +
           " Hz)";
}

// Interleaved 16-bit frames of `source_channels` appended as stereo: even channels to the
// left, odd ones to the right.
void AppendMixedToStereo(const int16_t* frames, int64_t count, int source_channels,
                         PcmSamples& samples) {
    for (int64_t f = 0; f < count; ++f) {
        const int16_t* frame = frames + f * source_channels;
        int32_t sums[2] = {0, 0};
        int counts[2] = {0, 0};
        for (int c = 0; c < source_channels; ++c) {
            sums[c & 1] += frame[c];
            ++counts[c & 1];
        }
        samples.push_back(static_cast<int16_t>(sums[0] / counts[0]));
        samples.push_back(static_cast<int16_t>(sums[1] / counts[1]));
    }
}

// What a container's decoder made of a file. A stream past the cap is refused for good; the
// other failures leave the file to be tried as MP3, which may hide in another container.
enum class Outcome { kDecoded, kFailed, kPastTheCap };

// Decodes a whole stream into one buffer of its final size, never grown by copying: a stream
// near the cap would otherwise take half as much again while it is copied, and one past it all
// of the cap before it is refused. `frames` is the length the container gives, or -1 when it
// gives none. A stream without one, with one past the cap (a damaged header must not refuse a
// stream that fits), or longer than its container said, is counted first by decoding it once
// and keeping nothing. `stream` opens (again) from the first byte with Open(error) and reads
// interleaved frames of `source_channels` with Read(buffer, count), 0 at the end.
template <class Stream>
Outcome DecodeAtItsLength(Stream& stream, int64_t frames, int source_channels, int rate,
                          PcmSamples& samples, std::string& error) {
    const int channels = std::min(source_channels, 2);
    constexpr int64_t kChunkFrames = 4096;
    std::vector<int16_t> chunk(static_cast<size_t>(kChunkFrames * source_channels));
    for (bool counted = false;; counted = true) {
        if (frames < 0 || !FitsTheCap(frames, channels)) {
            frames = 0;
            for (int64_t got; (got = stream.Read(chunk.data(), kChunkFrames)) > 0;) {
                frames += got;
                if (!FitsTheCap(frames, channels)) break;
            }
            if (!stream.Open(error)) return Outcome::kFailed;
        }
        if (!FitsTheCap(frames, channels)) {
            error = LongerThanAStreamMayLast(rate, channels);
            return Outcome::kPastTheCap;
        }
        samples.clear();
        samples.reserve(static_cast<size_t>(frames * channels));
        bool longer = false;
        for (;;) {
            const int64_t got = stream.Read(chunk.data(), kChunkFrames);
            if (got <= 0) break;
            if (static_cast<int64_t>(samples.size()) / channels + got > frames) {
                longer = true;
                break;
            }
            if (source_channels <= 2)
                samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * source_channels);
            else
                AppendMixedToStereo(chunk.data(), got, source_channels, samples);
        }
        // Decoding gives the same frames every time, so a counted length is never exceeded.
        if (!longer || counted) return Outcome::kDecoded;
        frames = -1;
        if (!stream.Open(error)) return Outcome::kFailed;
    }
}

// ---- MP3 ------------------------------------------------------------------------------------

ssize_t Mpg123Read(void* handle, void* buffer, size_t bytes) {
    return static_cast<ssize_t>(ReadMemory(*static_cast<MemoryReader*>(handle), buffer, bytes));
}

off_t Mpg123Seek(void* handle, off_t offset, int whence) {
    return static_cast<off_t>(SeekMemory(*static_cast<MemoryReader*>(handle), offset, whence));
}

struct Mpg123Deleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

bool DecodeMp3(const uint8_t* data, size_t size, DecodedStream& out, std::string& error) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });

    int code = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Deleter> handle(mpg123_new(nullptr, &code));
    if (!handle) {
        error = std::string("mpg123: ") + mpg123_plain_strerror(code);
        return false;
    }
    mpg123_handle* mh = handle.get();
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // Every rate, 16-bit signed: the layer's positions are in bytes of 16-bit frames.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

    MemoryReader reader{data, size};
    if (mpg123_replace_reader_handle(mh, Mpg123Read, Mpg123Seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, &reader) != MPG123_OK) {
        error = std::string("mpg123: ") + mpg123_strerror(mh);
        return false;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
        error = std::string("no MPEG audio frame found (") + mpg123_strerror(mh) + ")";
        return false;
    }
    if (channels < 1 || channels > 2 || encoding != MPG123_ENC_SIGNED_16) {
        error = "unsupported MPEG audio format";
        return false;
    }

    // The length up front, so that the PCM is decoded straight into one buffer of its final
    // size: exact from the encoder's header, else estimated from the file's size. A length that
    // proves short grows the buffer as decoding goes on. No scan of the frame headers: it would
    // also change where the gapless trimming cuts a file that ends early.
    PcmSamples& samples = out.samples;
    samples.clear();
    const off_t frames = mpg123_length(mh);
    if (frames > 0 && FitsTheCap(frames, channels))
        samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    size_t filled = 0;
    for (;;) {
        size_t done = 0;
        int result = MPG123_OK;
        if (filled < samples.size()) {
            result = mpg123_read(mh, reinterpret_cast<unsigned char*>(samples.data() + filled),
                                 (samples.size() - filled) * 2, &done);
            filled += done / 2;
        } else {
            // The buffer is full: at the end of the stream, or its length was short. A small
            // read tells them apart before the buffer grows.
            unsigned char spill[16384];
            result = mpg123_read(mh, spill, sizeof spill, &done);
            if (done) {
                if (static_cast<int64_t>(filled * 2 + done) > kMaxDecodedBytes) {
                    error = LongerThanAStreamMayLast(static_cast<int>(rate), channels);
                    return false;
                }
                constexpr auto kMaxSamples = static_cast<size_t>(kMaxDecodedBytes / 2);
                samples.resize(std::min(
                    std::max(samples.size() + samples.size() / 2, filled + done / 2), kMaxSamples));
                std::memcpy(samples.data() + filled, spill, done / 2 * 2);
                filled += done / 2;
            }
        }
        if (result == MPG123_DONE) break;
        if (result == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int new_channels = 0, new_encoding = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &new_encoding);
            // A stream that changes its format half-way keeps what came before the change.
            if (new_rate != rate || new_channels != channels || new_encoding != encoding) break;
            continue;
        }
        // A damaged tail keeps what decoded before it.
        if (result != MPG123_OK) break;
    }
    samples.resize(filled - filled % static_cast<size_t>(channels));
    if (samples.empty()) {
        error = "no audio could be decoded from the MPEG frames";
        return false;
    }
    out.channels = channels;
    out.rate = static_cast<int>(rate);
    return true;
}

// ---- Ogg Vorbis, WAV, AIFF, FLAC -------------------------------------------------------------

sf_count_t SfLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->size);
}
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
    return SeekMemory(*static_cast<MemoryReader*>(user), offset, whence);
}
sf_count_t SfRead(void* buffer, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    return static_cast<sf_count_t>(
        ReadMemory(*static_cast<MemoryReader*>(user), buffer, static_cast<size_t>(count)));
}
sf_count_t SfWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t SfTell(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->position);
}

// A stream libsndfile decodes from memory; closed with the object.
class SndfileStream {
  public:
    SndfileStream(const uint8_t* data, size_t size) : reader_{data, size} {}
    SndfileStream(const SndfileStream&) = delete;
    SndfileStream& operator=(const SndfileStream&) = delete;
    ~SndfileStream() { Close(); }

    // From the first byte again; false with the reason in `error`.
    bool Open(std::string& error) {
        Close();
        reader_.position = 0;
        info_ = SF_INFO{};
        file_ = sf_open_virtual(&io_, SFM_READ, &info_, &reader_);
        if (!file_) {
            error = std::string("libsndfile: ") + sf_strerror(nullptr);
            return false;
        }
        sf_command(file_, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
        return true;
    }
    const SF_INFO& Info() const { return info_; }
    int64_t Read(int16_t* frames, int64_t count) { return sf_readf_short(file_, frames, count); }

  private:
    void Close() {
        if (file_) sf_close(file_);
        file_ = nullptr;
    }

    MemoryReader reader_;
    SF_VIRTUAL_IO io_{SfLength, SfSeek, SfRead, SfWrite, SfTell};
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

Outcome DecodeWithSndfile(const uint8_t* data, size_t size, DecodedStream& out,
                          std::string& error) {
    SndfileStream stream(data, size);
    if (!stream.Open(error)) return Outcome::kFailed;
    const SF_INFO info = stream.Info();
    if (info.channels < 1 || info.channels > 256) {
        error = "unsupported channel count " + std::to_string(info.channels);
        return Outcome::kFailed;
    }
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
        error = "unsupported sample rate " + std::to_string(info.samplerate);
        return Outcome::kFailed;
    }

    // A FLAC written as a stream says its length is 0, which libsndfile passes on as
    // SF_COUNT_MAX.
    const int64_t frames = info.frames > 0 && info.frames != SF_COUNT_MAX ? info.frames : -1;
    PcmSamples& samples = out.samples;
    if (const Outcome decoded =
            DecodeAtItsLength(stream, frames, info.channels, info.samplerate, samples, error);
        decoded != Outcome::kDecoded)
        return decoded;
    if (samples.empty()) {
        error = "the file holds no audio";
        return Outcome::kFailed;
    }
    out.channels = std::min(info.channels, 2);
    out.rate = info.samplerate;
    return Outcome::kDecoded;
}

// ---- Ogg Vorbis --------------------------------------------------------------------------------

size_t VorbisRead(void* buffer, size_t size, size_t count, void* user) {
    if (size == 0) return 0;
    return ReadMemory(*static_cast<MemoryReader*>(user), buffer, size * count) / size;
}
int VorbisSeek(void* user, ogg_int64_t offset, int whence) {
    return SeekMemory(*static_cast<MemoryReader*>(user), offset, whence) < 0 ? -1 : 0;
}
long VorbisTell(void* user) {
    return static_cast<long>(static_cast<MemoryReader*>(user)->position);
}

std::string VorbisError(int code) {
    switch (code) {
        case OV_ENOTVORBIS:
            return "an Ogg file that holds no Vorbis audio";
        case OV_EBADHEADER:
            return "a damaged Ogg Vorbis header";
        case OV_EVERSION:
            return "an Ogg Vorbis version we cannot read";
        default:
            return "not a readable Ogg Vorbis file (libvorbisfile error " + std::to_string(code) +
                   ")";
    }
}

// An Ogg Vorbis stream decoded from memory; cleared with the object. A chained file whose
// next part differs in format ends where that part starts.
class VorbisStream {
  public:
    VorbisStream(const uint8_t* data, size_t size) : reader_{data, size} {}
    VorbisStream(const VorbisStream&) = delete;
    VorbisStream& operator=(const VorbisStream&) = delete;
    ~VorbisStream() { Close(); }

    bool Open(std::string& error) {
        Close();
        reader_.position = 0;
        const ov_callbacks callbacks{VorbisRead, VorbisSeek, nullptr, VorbisTell};
        // On failure ov_open_callbacks releases what it allocated itself.
        const int opened = ov_open_callbacks(&reader_, &file_, nullptr, 0, callbacks);
        if (opened < 0) {
            error = VorbisError(opened);
            return false;
        }
        open_ = true;
        ended_ = false;
        const vorbis_info* info = ov_info(&file_, -1);
        channels_ = info ? info->channels : 0;
        rate_ = info ? info->rate : 0;
        return true;
    }
    int Channels() const { return channels_; }
    long Rate() const { return rate_; }
    // ov_pcm_total: the length of the whole file, or -1.
    int64_t Length() { return open_ ? ov_pcm_total(&file_, -1) : -1; }

    int64_t Read(int16_t* frames, int64_t count) {
        while (!ended_) {
            int link = 0;
            const long bytes = ov_read(&file_, reinterpret_cast<char*>(frames),
                                       static_cast<int>(count * 2 * channels_), 0, 2, 1, &link);
            if (bytes == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
            const vorbis_info* part = bytes > 0 ? ov_info(&file_, link) : nullptr;
            // The end, damage we cannot get past, or a part in another format.
            if (!part || part->channels != channels_ || part->rate != rate_) break;
            return bytes / (2 * channels_);
        }
        ended_ = true;
        return 0;
    }

  private:
    void Close() {
        if (open_) ov_clear(&file_);
        open_ = false;
    }

    MemoryReader reader_;
    OggVorbis_File file_{};
    bool open_ = false;
    bool ended_ = false;
    int channels_ = 0;
    long rate_ = 0;
};

Outcome DecodeVorbis(const uint8_t* data, size_t size, DecodedStream& out, std::string& error) {
    VorbisStream stream(data, size);
    if (!stream.Open(error)) return Outcome::kFailed;
    if (stream.Channels() < 1 || stream.Channels() > 255) {
        error = "unsupported Ogg Vorbis channel count";
        return Outcome::kFailed;
    }
    if (stream.Rate() < kMinRate || stream.Rate() > kMaxRate) {
        error = "unsupported sample rate " + std::to_string(stream.Rate());
        return Outcome::kFailed;
    }
    const int64_t total = stream.Length();
    PcmSamples& samples = out.samples;
    if (const Outcome decoded = DecodeAtItsLength(stream, total > 0 ? total : -1, stream.Channels(),
                                                  static_cast<int>(stream.Rate()), samples, error);
        decoded != Outcome::kDecoded)
        return decoded;
    if (samples.empty()) {
        error = "the Ogg Vorbis file holds no audio";
        return Outcome::kFailed;
    }
    out.channels = std::min(stream.Channels(), 2);
    out.rate = static_cast<int>(stream.Rate());
    return Outcome::kDecoded;
}

}  // namespace

bool DecodeStream(const uint8_t* data, size_t size, DecodedStream& out, std::string& error) {
    out = DecodedStream{};
    if (!data || size == 0) {
        error = "the file is empty";
        return false;
    }
    std::string container_error;
    Outcome container = Outcome::kFailed;
    if (LooksLikeOgg(data, size))
        container = DecodeVorbis(data, size, out, container_error);
    else if (LooksLikeSndfileContainer(data, size))
        container = DecodeWithSndfile(data, size, out, container_error);
    if (container == Outcome::kDecoded) return true;
    out = DecodedStream{};
    if (container == Outcome::kPastTheCap) {
        error = container_error;
        return false;
    }
    std::string mp3_error;
    if (DecodeMp3(data, size, out, mp3_error)) return true;
    out = DecodedStream{};
    error = container_error.empty() ? "not an MP3, Ogg Vorbis, WAV or FLAC stream: " + mp3_error
                                    : container_error;
    return false;
}

}  // namespace qvn::audio
