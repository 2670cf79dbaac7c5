// Frame export: the demo times at which numbered frames are rendered, and the one path that
// renders them, shared by the studio's "Export TGAs" and `qvnplay --frames` so both write the
// same files.
//
// What it does: RenderFrameSequence renders a list of times in order with a loaded host and
// hands each picture to a FrameSink. It seeks (resets the player and replays the script from
// 0) only for the first frame and when a time goes backwards; every other frame plays on from
// the one before, as live play does, so particles in flight, feedback and shakes come out as
// they play (DemoControl::PlayOnToTime). Commands take the exact times of their SYNCTIME, as
// in a seek, so the frames do not depend on how fast they render. TgaFrameWriter is the sink
// that writes the numbered TGA files, on a thread of its own so that rendering and writing
// overlap.
//
// A range that starts after the demo's start (`--from`, a part of a render spread over
// machines) first plays the demo on up to it: PreRollTimes gives the frames before the range,
// which RenderFrameSequenceWhile renders headless without read-back, so that the range's first
// frame carries what the frames before it would have left (feedback, particles, the beat
// detector's history) and equals that frame of one render of the whole demo.
//
// What it does not do: make the host current or load a demo (the caller does), or choose the
// times (ExportFrameTimes / ExportFrameTicks / PreRollTimes).
//
// Ownership: the renderer owns one read-back picture, reused for every frame; a sink sees it
// for the duration of a call. TgaFrameWriter owns its queue of copies and its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvn {

class DemoControl;
class Image;

// The demo times of `fps` frames a second while below `to`, stepped from the demo's start in
// float32 and truncated to ticks of 1/100 s (at 25 fps: ticks 0, 4, 8, 12, 16, 19, 23 ...; an
// end of 15 s gives 376 frames, the last at tick 1499), from frame FirstExportFrame(from) on.
// Every range is so a stretch of one render of the whole demo: frame 100 at 25 fps is rendered
// at 3.99 s whether the range starts at 0 or at 4, and ranges that meet join into that render.
std::vector<float> ExportFrameTimes(float from, float to, float fps = 25.0f);

// The number, counting from the demo's start, of the first frame at or after `from` (a time a
// thousandth of a frame short of a frame's counts as that frame's): 100 for 4 s at 25 fps.
int64_t FirstExportFrame(float from, float fps = 25.0f);

// The frames a range from `from` plays before its first one: those of the whole demo from the
// demo's start, or with `limit_seconds` >= 0 those from the frame that many seconds before
// `from` (0: none, the range's first frame is a seek). A bound gives the same pictures only
// when nothing the demo shows carries longer than it.
std::vector<float> PreRollTimes(float from, float limit_seconds, float fps = 25.0f);

// The same frames from tick 0 of a demo that ends at `end_tick`, as ticks: frame k is rendered
// at tick result[k], whose time (tick x 0.01 in float32) is the very time ExportFrameTimes
// gives. Empty when the demo has no length. The studio's "Export TGAs" steps through these.
std::vector<int> ExportFrameTicks(int end_tick);

// "TGA00000.TGA", "TGA00001.TGA", ...
std::string ExportFrameName(int frame);

// Receives the rendered frames in order.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Frame `index` of the sequence, rendered at demo time `time`. `picture` is the renderer's
    // read-back buffer, valid for the call only: a sink that works later copies it. When
    // nothing was drawn it still holds the frame drawn last, and is not valid before the
    // first. 0, or -1 after reporting why: the export stops.
    virtual int Consume(size_t index, float time, const Image& picture) = 0;
    // After the last frame, or after a failure: waits for the work still in flight. 0, or -1
    // after reporting why.
    virtual int Finish() = 0;
};

// Renders `times` with `host` and hands every frame to `sink`, then finishes the sink.
// `progress` (optional) hears of each frame handed over: (number counting from 1, time).
// 0 when every frame was rendered and taken; -1 on a script error (reported by the host) or
// when the sink refused a frame.
int RenderFrameSequence(DemoControl& host, const std::vector<float>& times, FrameSink& sink,
                        const std::function<void(size_t number, float time)>& progress = {});

// The same, for exports a user may stop: `go_on` hears of each frame handed over (number
// counting from 1, time) and returns false to stop after it; the sink is finished as after the
// last frame. 0 when every frame was rendered and taken, 1 when stopped early, -1 as above.
// `preroll` (PreRollTimes) is rendered first, the first of it a seek, the rest played on, and
// none of it read back or handed over; `preroll_go_on` hears of each of those frames (number
// counting from 1) and returns false to stop before the first frame is rendered (result 1).
int RenderFrameSequenceWhile(DemoControl& host, const std::vector<float>& times, FrameSink& sink,
                             const std::function<bool(size_t number, float time)>& go_on,
                             const std::vector<float>& preroll = {},
                             const std::function<bool(size_t number)>& preroll_go_on = {});

// Writes frame k as `directory` + ExportFrameName(k) ("" writes into the working directory)
// with Image::SaveTga, on a background thread behind a queue of a few frames. Each frame is
// flushed to the disk before it is renamed into place, and Finish flushes the folder once, so
// the frames written so far survive a crash even when the export was stopped. A frame that
// could not be written (or was not drawn) is reported once through `report_failure` with its
// path, on the caller's thread; nothing after it is written. A folder that cannot be flushed
// is reported the same way, with the folder and the reason in place of the path.
class TgaFrameWriter final : public FrameSink {
  public:
    using FailureReport = std::function<void(const std::string& path)>;
    TgaFrameWriter(std::string directory, FailureReport report_failure);
    ~TgaFrameWriter() override;
    TgaFrameWriter(const TgaFrameWriter&) = delete;
    TgaFrameWriter& operator=(const TgaFrameWriter&) = delete;

    int Consume(size_t index, float time, const Image& picture) override;
    int Finish() override;
    // Frames taken so far, and whether a failure was reported: an export that stopped without
    // one stopped at frame Taken(), which was never rendered.
    size_t Taken() const { return taken_; }
    bool Reported() const { return reported_; }

  private:
    struct Queue;
    int ReportFailure();

    std::string directory_;
    FailureReport report_failure_;
    std::unique_ptr<Queue> queue_;
    bool reported_ = false;
    size_t taken_ = 0;
};

}  // namespace qvn
