// The time ruler above the worksheet: ruler and labels, the green time cursor, the blue BPM
// guide marker, the red play line while playing, and a horizontal scroll bar. It owns the
// studio's view of time (length, scroll, scale, cursor, guide) and sends the whole view as
// ViewChanged after every change; a press or drag on the ruler sends CursorPicked, which the
// main window turns into a seek. Moving the guide or typing its BPM sends WorkModified: the
// guide is saved with the project.
//
// Under the ruler lies the waveform lane: the demo's music as a min/max envelope with the
// beats heard in it, given whole by the main window once a worker has computed it (the lane
// stays empty until then). Moving around: Ctrl + wheel zooms around the pointer, ZoomToFit
// shows the whole demo, the cursor keys' actions step the cursor, and the view turns a page
// when the play line leaves it. Dragging the cursor snaps to the guide's beats and to the
// marks the main window supplies, unless snapping is off or Shift is held.
//
// The arithmetic lives in timeline_math.h and snapping.h; this class only paints and reacts.
#pragma once

#include <QPolygon>

#include <functional>
#include <memory>
#include <vector>

#include "studio/gui_window.h"

class QScrollBar;

namespace qvn::studio {

struct WaveformResult;

class TimelineWindow final : public GuiWindow {
  public:
    static constexpr int kRulerHeight = 18;
    static constexpr int kLaneHeight = 40;
    static constexpr int kScrollBarHeight = 14;
    static constexpr int kHeight = kRulerHeight + kLaneHeight + kScrollBarHeight;

    ~TimelineWindow() override;
    int Open(GuiWindow* parent) override;
    int Close() override;
    void Refresh() override;
    MessageResult OnMessage(GuiMessage& message) override;

    void SetLength(int ticks);
    void SetScale(int ticks_per_8_pixels);
    void SetGuide(bool on);
    // The guide as a project's settings give it: a start below 0 or past the length is
    // limited to the demo, a BPM below 1 keeps the previous one. Not a modification.
    void SetGuideSettings(int start, int bpm);
    // The red play line at `tick` while the demo plays; HidePlayMark when it stops. Neither
    // sends ViewChanged: the main window drives the worksheet's play line itself.
    void ShowPlayMark(int tick);
    void HidePlayMark();
    bool PlayMarkShown() const { return play_mark_shown_; }

    // The waveform lane's content (null: empty).
    void SetWaveform(std::shared_ptr<const WaveformResult> waveform);
    const WaveformResult* Waveform() const { return waveform_.get(); }

    // Snapping of the cursor drag: on or off, and the marks besides the guide's beats.
    void SetSnapping(bool on) { snapping_ = on; }
    bool Snapping() const { return snapping_; }
    void SetSnapMarks(std::function<std::vector<int>()> marks) { snap_marks_ = std::move(marks); }

    // Moving around. Each cursor move is sent as CursorPicked, as a click on the ruler is.
    void ZoomToFit();
    // Zooms by wheel notches (above 0: in) keeping the tick under client x in place.
    void ZoomAt(int x, int notches);
    void MoveCursorTo(int tick);
    // One tick (a frame of the time axis) or, `by_beat`, to the next beat of the BPM guide.
    void StepCursor(int direction, bool by_beat);

    const TimelineView& View() const { return view_; }
    // Ticks visible at once.
    int Page() const { return page_; }
    QScrollBar* ScrollBar() const { return scroll_bar_; }

  private:
    void ApplyView(int requested_scroll);
    void Pick(int x, bool shift);
    void PaintLane(QPainter& painter, int width);
    void Paint(QPainter& painter);
    void OnScrollAction(int action);
    void AskForBpm();
    void ReportGuideChange();
    int ClientWidth() const;

    TimelineView view_;
    int page_ = 0;
    bool guide_drag_ = false;
    bool play_mark_shown_ = false;
    QScrollBar* scroll_bar_ = nullptr;  // a child of the handle
    QPolygon guide_marker_;             // empty while the guide is not drawn
    std::shared_ptr<const WaveformResult> waveform_;
    bool snapping_ = true;
    std::function<std::vector<int>()> snap_marks_;
    int wheel_rest_ = 0;  // wheel movement short of a notch, in 1/120 notches
};

}  // namespace qvn::studio
