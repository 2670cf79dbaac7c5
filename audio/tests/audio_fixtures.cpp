#include "audio/tests/audio_fixtures.h"

#include <cstdlib>
#include <cstring>

#include <sndfile.h>

#include "audio/audio_layer.h"
#include "audio/beat_detector.h"
#include "audio/music_effect.h"
#include "runtime/demo_clock.h"
#include "runtime/effect.h"

namespace qvn::testing {
namespace {

// Tests never need a sound card: the dummy driver paces the mixer in real time without one.
// A developer may still pick another driver from the environment.
const bool kSilentDriver = [] { return setenv("SDL_AUDIODRIVER", "dummy", 0) == 0; }();

struct MemoryFile {
    std::string bytes;
    sf_count_t position = 0;
};

sf_count_t Length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}
// Moving past the end is allowed: Read then returns nothing, and Write grows the file to reach the
// position.
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? file->position
                                                 : Length(user);
    file->position = base + offset;
    return file->position;
}
sf_count_t Read(void* buffer, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    // Clamped at zero because the position may lie past the end. With 10 bytes, position 8 and
    // count 4, two bytes are read.
    const sf_count_t available = std::max<sf_count_t>(0, Length(user) - file->position);
    const sf_count_t n = std::min(count, available);
    std::memcpy(buffer, file->bytes.data() + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}
sf_count_t Write(const void* buffer, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const size_t end = static_cast<size_t>(file->position + count);
    // Grows but never shrinks, so rewriting a header at the start keeps the audio after it.
    if (file->bytes.size() < end) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<size_t>(count));
    file->position += count;
    return count;
}
sf_count_t Tell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

void ResetEverything() {
    audio::ResetForTesting();
    ResetBeatDetector();
    SetMusicMuted(false);
    SetDemoTime(0.0f);
}

}  // namespace

void AudioTest::SetUp() {
    // Fails the test early if the driver variable could not be set.
    ASSERT_TRUE(kSilentDriver);
    ResetEverything();
}

void AudioTest::TearDown() {
    ResetEverything();
}

// The stream header follows the signature and its own 4-byte block header; its last 36 bits
// before the 16-byte checksum, which start in the byte at 21, are the length in frames.
std::string WithFlacLength(std::string flac, uint64_t frames) {
    constexpr size_t kLengthField = 4 + 4 + 13;
    if (flac.size() < kLengthField + 5 || flac.compare(0, 4, "fLaC") != 0) return {};
    flac[kLengthField] = static_cast<char>((flac[kLengthField] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        flac[kLengthField + 1 + static_cast<size_t>(i)] = static_cast<char>(frames >> (24 - 8 * i));
    return flac;
}

std::string FlacHeaderWithoutFrames() {
    // Block sizes 4096, frame sizes unknown, then 44100 Hz (20 bits), 2 channels (3 bits,
    // less one), 16 bits a sample (5 bits, less one), a length of 0 (36 bits), no checksum.
    const unsigned char stream_header[34] = {0x10, 0x00, 0x10, 0x00, 0,    0, 0, 0, 0,
                                             0,    0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
    std::string bytes = "fLaC";
    bytes += std::string("\x80\x00\x00\x22", 4);  // the last metadata block, 34 bytes
    bytes.append(reinterpret_cast<const char*>(stream_header), sizeof stream_header);
    return bytes;
}

namespace {

// FLAC's checksums: CRC-8 (polynomial 0x07) over a frame's header, CRC-16 (0x8005) over the
// whole frame, both most significant bit first from 0.
template <typename Word>
Word FlacCrc(const std::string& bytes, Word polynomial) {
    constexpr int kTop = 8 * sizeof(Word) - 1;
    Word crc = 0;
    for (const char byte : bytes) {
        crc = static_cast<Word>(
            crc ^ (static_cast<Word>(static_cast<unsigned char>(byte)) << (kTop - 7)));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<Word>((crc >> kTop) & 1 ? (crc << 1) ^ polynomial : crc << 1);
    }
    return crc;
}

}  // namespace

std::string SilentFlac(uint32_t blocks) {
    std::string flac = FlacHeaderWithoutFrames();
    flac[8] = flac[10] = '\xFF';  // block sizes of 65535
    flac[9] = flac[11] = '\xFF';
    for (uint32_t number = 0; number < blocks; ++number) {
        // Fixed block size, the size in 16 bits after the header (7), 44100 Hz (9), two
        // independent channels (1) of 16 bits (4), the frame number in UTF-8's form.
        std::string frame = "\xFF\xF8\x79\x18";
        if (number < 0x80) {
            frame += static_cast<char>(number);
        } else if (number < 0x800) {
            frame += static_cast<char>(0xC0 | number >> 6);
            frame += static_cast<char>(0x80 | (number & 0x3F));
        } else {
            frame += static_cast<char>(0xE0 | number >> 12);
            frame += static_cast<char>(0x80 | (number >> 6 & 0x3F));
            frame += static_cast<char>(0x80 | (number & 0x3F));
        }
        frame += "\xFF\xFE";  // 65535 - 1
        frame += static_cast<char>(FlacCrc<uint8_t>(frame, 0x07));
        frame += std::string(6, '\0');  // per channel: a constant subframe of the value 0
        const uint16_t crc = FlacCrc<uint16_t>(frame, 0x8005);
        frame += static_cast<char>(crc >> 8);
        frame += static_cast<char>(crc & 0xFF);
        flac += frame;
    }
    return flac;
}

std::string RandomBytes(size_t count) {
    std::string bytes(count, '\0');
    uint32_t state = 0x2545F491u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string EncodeWithSndfile(const music::Pcm& pcm, int format) {
    MemoryFile file;
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    info.samplerate = pcm.rate;
    info.channels = pcm.channels;
    info.format = format;
    SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!out) return {};
    sf_writef_short(out, pcm.samples.data(), pcm.Frames());
    // Closing completes the header and flushes pending data, so the bytes may be copied out only
    // after it.
    sf_close(out);
    return file.bytes;
}

// The stream length is in bytes and each sample takes two: 400 bytes make 200 samples, channels
// interleaved. A negative length gives an empty vector.
std::vector<int16_t> StreamSamples(uint32_t stream) {
    const int64_t length = audio::GetStreamLength(stream);
    std::vector<int16_t> samples(static_cast<size_t>(std::max<int64_t>(0, length) / 2));
    audio::ReadStreamData(stream, 0, samples.data(), length);
    return samples;
}

// The temporary directory must exist before cwd_ is built, because its path becomes the working
// directory.
DemoTree::DemoTree() : cwd_(std::make_unique<ScopedWorkingDirectory>(dir_.Path())) {
    std::filesystem::create_directories(dir_.Path() / "data/music");
}

void DemoTree::AddMusic(const std::string& name, const std::string& bytes) {
    dir_.Write("data/music/" + name, bytes);
}

}  // namespace qvn::testing
