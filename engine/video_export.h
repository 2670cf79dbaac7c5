// Video export: the frame sink that turns a rendered frame sequence into a video file with the
// demo's music, shared by `qvnplay --video` and the studio's "Export Video...".
//
// What it does: VideoFrameSink takes the pictures RenderFrameSequence hands over, centres them
// in black bars of the output's shape (or leaves them to be stretched) and pushes them to the
// video writer; after each picture it mixes the music of that frame's stretch of the demo clock
// (the silently played channels, so the music must be muted while rendering) and pushes it.
// The sound of frame k of the demo (counting from its start, ExportFrameTimes) runs from k / fps
// to (k + 1) / fps, so that the files of consecutive ranges join into exactly the sound of one
// render of the whole demo, without a gap or an overlap where their frames' ticks fall short.
// Encoding runs on a thread of its own, behind a queue of a few frames: Consume copies the
// picture and mixes its sound (the mix reads the channels the script drives, so it stays on the
// drawing thread, in frame order) and returns while the frame before is still being encoded,
// so rendering and encoding overlap. A full queue holds rendering back. A failure of the
// encoder is reported by the next Consume or by Finish.
//
// What it does not do: render, load a demo or choose the frame times (frame_export.h); show
// progress (the caller's `go_on`).
//
// Errors go through ErrorBox, naming the file, always on the caller's thread. Finish waits for
// the frames in the queue, closes the file and renames it into place; Abort, a Finish before
// the last frame (unless KeepPartial), or destruction before Finish drop the queue and leave no
// file.
//
// Ownership: the sink owns the writer, the encoding thread and the copies in its queue; the
// writer is used by that thread alone from Open to Finish or Abort.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/frame_export.h"
#include "video/video_writer.h"

namespace qvn::engine {

struct VideoExportSettings {
    std::string path;  // its extension picks the container
    int width = 640;   // the video's size
    int height = 480;
    int render_width = 640;  // the size of the pictures the renderer hands over
    int render_height = 480;
    bool keep_aspect = false;  // centre the picture between black bars rather than stretch it
    float fps = 25.0f;
    int crf = 23;
};

class VideoFrameSink final : public FrameSink {
  public:
    explicit VideoFrameSink(const VideoExportSettings& settings);
    ~VideoFrameSink() override;
    VideoFrameSink(const VideoFrameSink&) = delete;
    VideoFrameSink& operator=(const VideoFrameSink&) = delete;

    // Opens the output's temporary file; -1 after reporting why not (a bad name, a folder that
    // cannot be written, a codec FFmpeg lacks).
    int Open();
    // The frame times the sequence renders, the first one the video's time 0, and that frame's
    // number counting from the demo's start (FirstExportFrame); before the first frame.
    void SetFrameTimes(std::vector<float> times, int64_t first_frame = 0) {
        times_ = std::move(times);
        first_frame_ = first_frame;
    }
    int Consume(size_t index, float time, const Image& picture) override;
    int Finish() override;
    // Drops the file: a later Finish writes nothing and returns 0.
    void Abort();
    // The user stopped the sequence early: Finish closes the file with the frames so far.
    // Otherwise a Finish before the last frame (the demo failed) drops the file.
    void KeepPartial() { keep_partial_ = true; }

    // Frames handed over; after Finish, those in the file.
    int64_t FramesWritten() const { return frames_; }
    // Time the caller spent in Consume and Finish: copying, mixing and waiting for the encoder
    // (a full queue, the last frames).
    double SecondsOutsideRendering() const { return outside_rendering_; }

    struct Encoder;  // the queue and its thread, in video_export.cpp

  private:
    int Fail(const std::string& message);
    // Ends the encoding thread: after the queued frames (`drain`) or dropping them.
    void StopEncoder(bool drain);

    VideoExportSettings settings_;
    std::vector<float> times_;
    int64_t first_frame_ = 0;
    encode::VideoWriter writer_;
    int source_width_ = 0;  // the pushed picture: the rendered one, bars included
    int source_height_ = 0;
    bool framed_ = false;  // the picture has bars around it
    std::unique_ptr<Encoder> encoder_;
    int64_t frames_ = 0;
    bool aborted_ = false;
    bool keep_partial_ = false;
    bool failed_ = false;
    double outside_rendering_ = 0.0;
};

}  // namespace qvn::engine
