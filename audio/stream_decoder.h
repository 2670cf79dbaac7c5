// Decoding a whole stream file held in memory to 16-bit PCM (internal to the audio layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qvn::audio {

// Buffers this large are placed on huge-page boundaries and offered huge pages: a 5-minute song
// is about 50 MB of PCM, and faulting it in 4 KiB at a time costs about as much as a third of
// its decoding. Where the kernel gives no huge pages, the advice changes nothing.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
inline constexpr size_t kHugeBufferBytes = size_t{8} << 20;
void AdviseHugePages(void* memory, size_t bytes);

// The allocator of decoded PCM: large buffers as above, and elements added without a value are
// left uninitialised. A decoder sizes its buffer from the stream's length and writes every
// sample it keeps, so zero-filling tens of megabytes first would only cost time.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    T* allocate(size_t count) {
        const size_t bytes = count * sizeof(T);
        if (bytes < kHugeBufferBytes) return std::allocator<T>::allocate(count);
        void* memory = std::aligned_alloc(kHugePageBytes,
                                          (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1));
        if (!memory) throw std::bad_alloc();
        AdviseHugePages(memory, bytes);
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count) noexcept {
        if (count * sizeof(T) < kHugeBufferBytes)
            std::allocator<T>::deallocate(memory, count);
        else
            std::free(memory);
    }
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using PcmSamples = std::vector<int16_t, UninitialisedAllocator<int16_t>>;

struct DecodedStream {
    PcmSamples samples;  // interleaved
    int channels = 0;    // 1 or 2: more are mixed down to two
    int rate = 0;        // Hz
};

// The most PCM a stream may decode to: keeps byte positions within 32 bits and bounds what a
// tiny, highly compressed file can make us allocate (about 100 minutes of CD audio).
inline constexpr int64_t kMaxDecodedBytes = int64_t{1} << 30;

// MP3 (libmpg123), Ogg Vorbis (libvorbisfile), WAV, AIFF and FLAC (libsndfile), told apart by
// their first bytes.
// false with a reason in `error` when nothing could be decoded, or when the stream would
// decode to more than kMaxDecodedBytes: an Ogg Vorbis or libsndfile stream is then refused
// before its samples take memory (one without a length in its header is counted first).
bool DecodeStream(const uint8_t* data, size_t size, DecodedStream& out, std::string& error);

}  // namespace qvn::audio
