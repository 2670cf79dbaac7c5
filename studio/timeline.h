// The time ruler above the worksheet: ruler and labels, the green time cursor, the blue BPM
// guide marker, the red play line while playing, and a horizontal scroll bar. It owns the
// studio's view of time (length, scroll, scale, cursor, guide) and sends the whole view as
// ViewChanged after every change; a press or drag on the ruler sends CursorPicked, which the
// main window turns into a seek. Moving the guide or typing its BPM sends WorkModified: the
// guide is saved with the project.
//
// The arithmetic lives in timeline_math.h; this class only paints and reacts.
#pragma once

#include <QPolygon>

#include "studio/gui_window.h"

class QScrollBar;

namespace qvn::studio {

class TimelineWindow final : public GuiWindow {
  public:
    static constexpr int kHeight = 32;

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

    const TimelineView& View() const { return view_; }
    // Ticks visible at once.
    int Page() const { return page_; }
    QScrollBar* ScrollBar() const { return scroll_bar_; }

  private:
    void ApplyView(int requested_scroll);
    void Pick(int x);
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
};

}  // namespace qvn::studio
