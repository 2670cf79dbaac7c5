// Video streams: the first video track of a file, its timing, and single frames decoded into a
// picture.
//
// What it does: opens any container and codec FFmpeg reads (AVI, Matroska, MP4, ...) by a data
// path (separators and case are resolved like the file layer's, but the file is read from disk
// directly: it never comes from an archive), indexes the track's frames when it opens, turns a
// time into the frame showing at that time, and decodes a frame straight into an Image in that
// image's pixel layout and pitch. Asking for the frame after the last one decoded continues the
// decoder; anything else seeks back to the nearest key frame and decodes forward.
//
// Timing: frame k shows from its presentation time (relative to the first frame) until the next
// frame's; the duration ends where the last frame ends. Times are taken in whole milliseconds.
//
// Failures are reported through the error sink with the file's path and FFmpeg's reason; a
// stream reports its first decoding failure only, not one per frame. Nothing here touches the
// graphics device.
//
// Ownership: a VideoStream owns its FFmpeg objects from Open to Close (or destruction); it is
// movable, not copyable. Single-threaded (FFmpeg may use threads of its own to decode).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace qvn {

class Image;

// The host's start of the video system: routes FFmpeg's warnings and errors to the trace sink
// (Open does it too, so streams opened without a host stay quiet on stderr). FFmpeg keeps no
// other process-wide state, so there is nothing to stop.
int InitVideoStreams();

class VideoStream {
  public:
    VideoStream();
    ~VideoStream();
    VideoStream(VideoStream&&) noexcept;
    VideoStream& operator=(VideoStream&&) noexcept;
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // 0, or -1 after reporting why (the stream is then closed).
    int Open(std::string_view path);
    void Close();  // nothing happens on a closed stream
    bool IsOpen() const;

    int Width() const;
    int Height() const;
    int Length() const;  // frames; 0 when closed

    float Duration() const;  // seconds; 0 when closed
    // The frame showing at `seconds`: 0 before the start, for NaN and when closed; the last
    // frame after the end.
    int TimeToFrame(float seconds) const;

    // Decodes frame `index` into the top-left Width() x Height() pixels of `destination`, which
    // must be at least that large and 32-bit XRGB or ARGB, 32-bit XBGR, 24-bit RGB or BGR, or
    // 16-bit RGB565 or RGB555. 0, or -1 (nothing useful is left in the destination).
    int DecodeFrame(int index, Image* destination);

    // What decoding cost so far (tests and benchmarks).
    struct Stats {
        uint64_t decode_calls = 0;    // DecodeFrame calls that reached the decoder
        uint64_t frames_decoded = 0;  // frames the codec delivered, the skipped ones included
        uint64_t seeks = 0;           // repositionings, reopening the file included
    };
    Stats GetStats() const;

    struct State;  // FFmpeg's objects, kept out of this header

  private:
    std::unique_ptr<State> state_;
};

}  // namespace qvn
