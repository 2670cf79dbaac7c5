// The video writer: pictures and sound into one video file through FFmpeg's libraries.
//
// What it does:
//   - Chooses the container and codecs by the output's extension: .mp4, .mov and .mkv hold
//     H.264 (libx264, yuv420p, constant quality in CRF terms) with AAC; .webm holds VP9 with
//     Opus. A missing codec or an unknown extension fails Open with a message naming it.
//   - Takes BGRA pictures (rows top first, as the engine's read-back gives them) of the source
//     size and scales them to the output size with an area filter, so a picture rendered N x N
//     larger comes out smoothed down.
//   - Takes interleaved float PCM at the rate and channel count given to Open and converts it
//     to what the audio codec wants (sample format and, for Opus, 48 kHz).
//   - Every file starts on a key frame and its groups of pictures are closed, so files written
//     for consecutive ranges of one demo join without re-encoding.
//   - Writes to a temporary file beside the output (app/atomic_file: a unique name, 0666 less
//     the umask) and in Finish flushes it to the disk and renames it into place; Abort, a failed
//     write (a full disk) or destruction before Finish leave nothing under the final name and
//     remove the temporary file.
//
// What it does not do: render, mix, or time anything: frame k is shown at k / fps and the audio
// is laid from time 0 in the order it is pushed; the caller keeps the two in step.
//
// Errors: every failing call returns -1 and leaves the reason, naming the file, in Error();
// after a failure only Abort (or destruction) is useful.
//
// FFmpeg's headers stay in video_writer.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvn::encode {

struct VideoSettings {
    std::string path;  // the final file; its extension picks the container
    int width = 640;   // output size (even, for yuv420p)
    int height = 480;
    int source_width = 0;  // size of the pushed pictures; 0: the output size
    int source_height = 0;
    float fps = 25.0f;
    int crf = 23;            // 0 (lossless) to 51 (worst); VP9 uses its own 0 to 63 scale alike
    int audio_rate = 44100;  // 0: no audio stream
    int audio_channels = 2;
};

class VideoWriter {
  public:
    VideoWriter();
    ~VideoWriter();  // aborts an open file
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    int Open(const VideoSettings& settings);
    // One picture of the source size: `pitch` bytes from one row's start to the next.
    int PushFrame(const uint8_t* bgra, int pitch);
    // `frames` sample frames of interleaved float samples (channels as given to Open).
    int PushAudio(const float* interleaved, int64_t frames);
    // Flushes the encoders, closes the file and renames it into place.
    int Finish();
    // Drops everything written so far; no file remains.
    void Abort();

    const std::string& Error() const { return error_; }
    int64_t FramesWritten() const;

    struct State;  // the FFmpeg side, in video_writer.cpp

  private:
    std::unique_ptr<State> state_;
    std::string error_;
};

}  // namespace qvn::encode
