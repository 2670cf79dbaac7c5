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
    sf_count_t Read(int16_t* frames, sf_count_t count) {
        return sf_readf_short(file_, frames, count);
    }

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

bool DecodeWithSndfile(const uint8_t* data, size_t size, DecodedStream& out, std::string& error) {
    SndfileStream stream(data, size);
    if (!stream.Open(error)) return false;
    const SF_INFO info = stream.Info();
    if (info.channels < 1 || info.channels > 256) {
        error = "unsupported channel count " + std::to_string(info.channels);
        return false;
    }
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
        error = "unsupported sample rate " + std::to_string(info.samplerate);
        return false;
    }

    const int source_channels = info.channels;
    const int channels = std::min(source_channels, 2);
    constexpr sf_count_t kChunkFrames = 4096;
    std::vector<int16_t> chunk(static_cast<size_t>(kChunkFrames * source_channels));
    PcmSamples& samples = out.samples;
    // The PCM goes into one buffer of its final size, never grown by copying: a stream near the
    // cap would otherwise need half as much again while it is copied. The container gives the
    // length; a stream that gives none (a FLAC written as a stream says 0, which libsndfile
    // passes on as SF_COUNT_MAX), or one that proves longer than its header said, is counted
    // first by decoding it once without keeping anything.
    int64_t frames = info.frames > 0 && info.frames != SF_COUNT_MAX ? info.frames : -1;
    for (bool counted = false;; counted = true) {
        if (frames < 0) {
            frames = 0;
            for (sf_count_t got; (got = stream.Read(chunk.data(), kChunkFrames)) > 0;) {
                frames += got;
                if (!FitsTheCap(frames, channels)) break;
            }
            if (!stream.Open(error)) return false;
        }
        if (!FitsTheCap(frames, channels)) {
            error = LongerThanAStreamMayLast(info.samplerate, channels);
            return false;
        }
        samples.clear();
        samples.reserve(static_cast<size_t>(frames * channels));
        bool longer = false;
        for (;;) {
            const sf_count_t got = stream.Read(chunk.data(), kChunkFrames);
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
        if (!longer || counted) break;
        frames = -1;
        if (!stream.Open(error)) return false;
    }
    if (samples.empty()) {
        error = "the file holds no audio";
        return false;
    }
    out.channels = channels;
    out.rate = info.samplerate;
    return true;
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

bool DecodeVorbis(const uint8_t* data, size_t size, DecodedStream& out, std::string& error) {
    MemoryReader reader{data, size};
    OggVorbis_File file;
    const ov_callbacks callbacks{VorbisRead, VorbisSeek, nullptr, VorbisTell};
    // On failure ov_open_callbacks releases what it allocated itself.
    const int opened = ov_open_callbacks(&reader, &file, nullptr, 0, callbacks);
    if (opened < 0) {
        error = VorbisError(opened);
        return false;
    }
    struct Closer {
        OggVorbis_File* file;
        ~Closer() { ov_clear(file); }
    } closer{&file};

    const vorbis_info* info = ov_info(&file, -1);
    if (!info || info->channels < 1 || info->channels > 255) {
        error = "unsupported Ogg Vorbis channel count";
        return false;
    }
    if (info->rate < kMinRate || info->rate > kMaxRate) {
        error = "unsupported sample rate " + std::to_string(info->rate);
        return false;
    }
    const int source_channels = info->channels;
    const long rate = info->rate;
    std::vector<char> chunk(16384 - 16384 % (2 * source_channels));
    std::vector<int16_t> frames;
    PcmSamples& samples = out.samples;
    samples.clear();
    // The container gives the length of a whole file: one buffer of the final size.
    const ogg_int64_t total = ov_pcm_total(&file, -1);
    if (total > 0 && FitsTheCap(total, std::min(source_channels, 2)))
        samples.reserve(static_cast<size_t>(total * std::min(source_channels, 2)));
    for (;;) {
        int link = 0;
        const long bytes =
            ov_read(&file, chunk.data(), static_cast<int>(chunk.size()), 0, 2, 1, &link);
        if (bytes == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
        if (bytes <= 0) break;           // the end, or damage we cannot get past
        // A chained file whose next part differs in format keeps what came before it.
        const vorbis_info* part = ov_info(&file, link);
        if (!part || part->channels != source_channels || part->rate != rate) break;
        const int64_t count = bytes / (2 * source_channels);
        if (static_cast<int64_t>(samples.size() + count * std::min(source_channels, 2)) * 2 >
            kMaxDecodedBytes) {
            error = LongerThanAStreamMayLast(static_cast<int>(rate), std::min(source_channels, 2));
            return false;
        }
        frames.resize(static_cast<size_t>(count * source_channels));
        std::memcpy(frames.data(), chunk.data(), frames.size() * 2);
        if (source_channels <= 2)
            samples.insert(samples.end(), frames.begin(), frames.end());
        else
            AppendMixedToStereo(frames.data(), count, source_channels, samples);
    }
    if (samples.empty()) {
        error = "the Ogg Vorbis file holds no audio";
        return false;
    }
    out.channels = std::min(source_channels, 2);
    out.rate = static_cast<int>(rate);
    return true;
}

}  // namespace

bool DecodeStream(const uint8_t* data, size_t size, DecodedStream& out, std::string& error) {
    out = DecodedStream{};
    if (!data || size == 0) {
        error = "the file is empty";
        return false;
    }
    std::string container_error;
    if (LooksLikeOgg(data, size)) {
        if (DecodeVorbis(data, size, out, container_error)) return true;
        out = DecodedStream{};
    } else if (LooksLikeSndfileContainer(data, size)) {
        if (DecodeWithSndfile(data, size, out, container_error)) return true;
        out = DecodedStream{};
    }
    std::string mp3_error;
    if (DecodeMp3(data, size, out, mp3_error)) return true;
    out = DecodedStream{};
    error = container_error.empty() ? "not an MP3, Ogg Vorbis, WAV or FLAC stream: " + mp3_error
                                    : container_error;
    return false;
}

}  // namespace qvn::audio
