// The timeline window. Sections: life of the window · the view · painting · pointer and
// scroll bar.
#include "studio/timeline.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "studio/bpm_dialog.h"
#include "studio/snapping.h"
#include "studio/timeline_math.h"
#include "studio/waveform.h"

namespace qvn::studio {

namespace {

constexpr int kScrollBarHeight = TimelineWindow::kScrollBarHeight;
// The most ticks per 8 pixels a zoom goes out to: ten hours on one step.
constexpr int kMaxScale = 360000 * 10;
const QColor kLaneFill(236, 240, 246);
const QColor kWave(60, 90, 150);
const QColor kBeatTick(230, 120, 0);
const QColor kCursorFill(0, 224, 0);
const QColor kCursorEdge(0, 162, 0);
const QColor kGuideFill(100, 100, 224);
const QColor kGuideEdge(100, 100, 162);
const QColor kPlayLine(224, 0, 0);

// The marker's triangle hanging from the top edge, its point at (x, 10).
QPolygon Marker(int x) {
    return QPolygon({QPoint(x, 10), QPoint(x - 5, 0), QPoint(x + 5, 0)});
}

// Relies on the point order from Marker: point 0 is the tip and point 1 the upper left corner, so
// only the left slope gets the darker edge. The marker needs at least these two points.
void DrawMarker(QPainter& painter, const QPolygon& marker, const QColor& fill, const QColor& edge) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(marker);
    painter.setPen(edge);
    painter.drawLine(marker.point(0), marker.point(1));
}

}  // namespace

// ---- Life of the window ----------------------------------------------------------------------

TimelineWindow::~TimelineWindow() {
    // Virtual dispatch in a destructor stops at this class, so this runs the Close below, which
    // may already have run once; its resets can be repeated.
    Close();
}

int TimelineWindow::Open(GuiWindow* parent) {
    if (CreateHandle("Timeline", parent) != 0) return -1;
    scroll_bar_ = new QScrollBar(Qt::Horizontal, handle_);
    scroll_bar_->setObjectName(QStringLiteral("TimelineScroll"));
    QObject::connect(scroll_bar_, &QScrollBar::actionTriggered,
                     [this](int action) { OnScrollAction(action); });
    QFont font(QStringLiteral("Trebuchet MS"));
    font.setPixelSize(12);
    handle_->setFont(font);
    // A size message arriving during this call is ignored, because OnMessage lays out only once
    // created_ is set. The ApplyView that follows does the first layout, with the scroll bar and
    // font in place.
    Resize(640, kHeight);
    created_ = true;
    ApplyView(view_.scroll);
    Show();
    return 0;
}

int TimelineWindow::Close() {
    scroll_bar_ = nullptr;  // deleted with the handle
    guide_marker_.clear();
    guide_drag_ = false;
    return GuiWindow::Close();
}

void TimelineWindow::Refresh() {
    ApplyView(view_.scroll);
}

// ---- The view --------------------------------------------------------------------------------

void TimelineWindow::SetLength(int ticks) {
    // The cursor may stand at the length itself, one past the last whole tick. The old scroll is
    // passed on and limited to the new length by ApplyView.
    view_.length = std::max(0, ticks);
    view_.cursor = std::min(view_.cursor, view_.length);
    ApplyView(view_.scroll);
}

void TimelineWindow::SetScale(int ticks_per_8_pixels) {
    // A scale below 1 leaves the view untouched and sends nothing. There is no upper limit here,
    // which ZoomAt allows for.
    if (ticks_per_8_pixels < 1) return;
    view_.scale = ticks_per_8_pixels;
    ApplyView(view_.scroll);
}

void TimelineWindow::SetGuide(bool on) {
    view_.guide_on = on ? 1 : 0;
    ApplyView(view_.scroll);
}

void TimelineWindow::SetGuideSettings(int start, int bpm) {
    // The limit is the current length, so SetLength has to come first: while the length is 0, any
    // start becomes 0.
    view_.guide_start = std::clamp(start, 0, std::max(0, view_.length));
    if (IsUsableBpm(bpm)) view_.bpm = bpm;
    ApplyView(view_.scroll);
}

void TimelineWindow::ShowPlayMark(int tick) {
    view_.play_mark = tick;
    play_mark_shown_ = true;
    // Within the page only a repaint is needed. When the line leaves it, the new scroll goes
    // through ApplyView, which moves the scroll bar and sends kViewChanged.
    const int scroll = ScrollFollowing(view_.scroll, page_, tick);
    if (scroll != view_.scroll) {
        ApplyView(scroll);
    } else if (handle_) {
        handle_->update();
    }
}

void TimelineWindow::HidePlayMark() {
    if (!play_mark_shown_) return;
    play_mark_shown_ = false;
    if (handle_) handle_->update();
}

void TimelineWindow::SetWaveform(std::shared_ptr<const WaveformResult> waveform) {
    waveform_ = std::move(waveform);
    if (handle_) handle_->update();
}

void TimelineWindow::ZoomToFit() {
    view_.scale = FitScale(view_.length, ClientWidth());
    ApplyView(0);
}

void TimelineWindow::ZoomAt(int x, int notches) {
    // The current scale can already lie beyond kMaxScale, through SetScale for instance, so the
    // limit is raised to include it.
    const int scale = ZoomedScale(view_.scale, notches, std::max(kMaxScale, view_.scale));
    if (scale == view_.scale) return;
    // Worked out while view_ still holds the old scale, which is needed to tell the tick now under
    // x. Near either end of the demo ApplyView's limits win, and the tick may shift.
    const int scroll = ScrollKeepingTickAt(view_, x, scale);
    view_.scale = scale;
    ApplyView(scroll);
}

// A cursor outside the page is centred: with a page of 400 and scroll 0, a move to 1000 asks for
// scroll 800. That request may be out of range until ApplyView limits it. A page of 0 counts as 1,
// so a cursor exactly at the scroll is still in view.
void TimelineWindow::MoveCursorTo(int tick) {
    view_.cursor = std::clamp(tick, 0, std::max(0, view_.length));
    // The cursor stays in view: a key press far off-screen takes the view with it.
    if (view_.cursor < view_.scroll || view_.cursor >= view_.scroll + std::max(1, page_))
        view_.scroll = view_.cursor - page_ / 2;
    const ViewEvent picked{{&kCursorPicked}, view_};
    Notify(&picked);
    ApplyView(view_.scroll);
}

void TimelineWindow::StepCursor(int direction, bool by_beat) {
    // Only the sign of direction counts, and 0 steps forward. Stepping back from tick 0 gives -1,
    // which MoveCursorTo limits to 0.
    const int step = direction < 0 ? -1 : 1;
    MoveCursorTo(by_beat ? NextGuideBeat(view_, view_.cursor, step) : view_.cursor + step);
}

// Gives 0 without a handle, so the view can be set before Open.
int TimelineWindow::ClientWidth() const {
    return handle_ ? handle_->width() : 0;
}

// The view setters end here. The page comes first because the scroll limit depends on it. Without
// a window the view is still updated and sent. kViewChanged goes out on each call, even when no
// value differs.
void TimelineWindow::ApplyView(int requested_scroll) {
    page_ = TimelinePage(view_.length, view_.scale, ClientWidth());
    view_.scroll = ClampScroll(requested_scroll, view_.length, page_);
    if (scroll_bar_) {
        // Setting the bar must not come back here as a user's scroll.
        const QSignalBlocker blocker(scroll_bar_);
        scroll_bar_->setGeometry(0, handle_->height() - kScrollBarHeight, handle_->width(),
                                 kScrollBarHeight);
        // Must precede setValue, since Qt limits a value to the range in force. Length 1000 with a
        // page of 400 gives 0 to 600; a demo shorter than the page gives 0 to 0.
        scroll_bar_->setRange(0, std::max(0, view_.length - page_));
        scroll_bar_->setPageStep(std::max(1, page_));
        // The scale is ticks per 8 pixels, so one arrow step moves the view by 8 pixels at any
        // zoom.
        scroll_bar_->setSingleStep(view_.scale);
        scroll_bar_->setValue(view_.scroll);
        // Qt copies the slider position into the value once actionTriggered returns, so the
        // position must agree with the scroll chosen here.
        scroll_bar_->setSliderPosition(view_.scroll);
    }
    if (handle_) handle_->update();
    const ViewEvent changed{{&kViewChanged}, view_};
    Notify(&changed);
}

// ---- Painting --------------------------------------------------------------------------------

void TimelineWindow::PaintLane(QPainter& painter, int width) {
    const int top = kRulerHeight;
    painter.fillRect(0, top, width, kLaneHeight, kLaneFill);
    const int centre = top + kLaneHeight / 2;
    // Half height is 19 pixels around centre 38. A column from -0.5 to 0.5 rounds to 10 pixels
    // each way and fills rows 28 to 48; full scale fills 19 to 57, just inside the lane.
    const float half = static_cast<float>(kLaneHeight / 2 - 1);
    if (!waveform_) return;
    const WaveformEnvelope& envelope = waveform_->envelope;
    const int end_x = std::min(width, FineX(view_, view_.length));
    for (int x = 0; x < end_x; ++x) {
        float low = 0.0f, high = 0.0f;
        // Each column ends at the sample where the next begins, so short peaks between pixels are
        // not lost. Silence still draws one pixel.
        envelope.MinMax(SampleAtX(view_, x), SampleAtX(view_, x + 1), low, high);
        const int y1 = centre - static_cast<int>(std::lround(high * half));
        const int y2 = centre - static_cast<int>(std::lround(low * half));
        painter.fillRect(x, y1, 1, std::max(1, y2 - y1 + 1), kWave);
    }
    // Beats as short ticks along the lane's bottom edge.
    const auto first =
        std::lower_bound(waveform_->beat_ticks.begin(), waveform_->beat_ticks.end(), view_.scroll);
    // Both the search for the first visible beat and the early break need beat_ticks in ascending
    // order.
    for (auto beat = first; beat != waveform_->beat_ticks.end(); ++beat) {
        const int x = FineX(view_, *beat);
        if (x >= width) break;
        painter.fillRect(x, top + kLaneHeight - 6, 1, 6, kBeatTick);
    }
}

// Later items cover earlier ones: the play line crosses the lane and ruler, and the guide lies
// over the cursor when they meet. Needs an open window, as handle_ is used unchecked.
void TimelineWindow::Paint(QPainter& painter) {
    const int width = ClientWidth();
    painter.fillRect(handle_->rect(), Qt::white);
    PaintLane(painter, width);
    painter.setPen(QColor(0, 0, 0));
    for (const RulerMark& mark : RulerMarks(view_, width))
        painter.fillRect(mark.x, 0, 1, 4, QColor(0, 0, 0));
    for (const RulerLabelMark& label : RulerLabels(view_, width)) {
        painter.fillRect(label.x, 0, 1, 16, QColor(0, 0, 0));
        // drawText takes the baseline, so the ascent is added to put the text's top 3 pixels down.
        painter.drawText(QPoint(label.x + 2, 3 + painter.fontMetrics().ascent()),
                         QString::fromStdString(label.text));
    }
    if (play_mark_shown_) {
        const int x = TimelineX(view_, view_.play_mark);
        painter.fillRect(x, 0, 1, handle_->height() - kScrollBarHeight, kPlayLine);
    }
    DrawMarker(painter, Marker(TimelineX(view_, view_.cursor)), kCursorFill, kCursorEdge);
    if (view_.guide_on) {
        // Kept for OnMessage, which tests the pointer against the triangle as last painted.
        guide_marker_ = Marker(TimelineX(view_, view_.guide_start));
        DrawMarker(painter, guide_marker_, kGuideFill, kGuideEdge);
    } else {
        guide_marker_.clear();
    }
}

// ---- Pointer and scroll bar ------------------------------------------------------------------

void TimelineWindow::Pick(int x, bool shift) {
    // While the guide is dragged the cursor stays put, yet both events below are still sent.
    // Limiting comes after snapping because a supplied mark may lie past the end: with length
    // 1000, a snap to 1010 gives 1000.
    if (!guide_drag_) {
        const int tick = TickAtX(view_, x);
        std::vector<int> marks = snap_marks_ ? snap_marks_() : std::vector<int>{};
        const int radius = SnapRadiusTicks(view_.scale);
        for (const int beat : GuideBeatsNear(view_, tick, radius)) marks.push_back(beat);
        view_.cursor = std::clamp(SnapTick(tick, marks, radius, shift || !snapping_), 0,
                                  std::max(0, view_.length));
    }
    const ViewEvent picked{{&kCursorPicked}, view_};
    Notify(&picked);
    ApplyView(view_.scroll);
}

void TimelineWindow::ReportGuideChange() {
    const GuiEvent modified{&kWorkModified};
    Notify(&modified);
}

void TimelineWindow::AskForBpm() {
    const std::optional<int> bpm = AskBpm(handle_, view_.bpm);
    // No answer or an unchanged BPM sends nothing, so the project is not marked as modified.
    if (!bpm || *bpm == view_.bpm) return;
    view_.bpm = *bpm;
    ApplyView(view_.scroll);
    ReportGuideChange();
}

MessageResult TimelineWindow::OnMessage(GuiMessage& message) {
    const bool on_guide =
        view_.guide_on && !guide_marker_.isEmpty() &&
        guide_marker_.containsPoint(QPoint(message.x, message.y), Qt::OddEvenFill);
    switch (message.kind) {
        case MessageKind::kPaint:
            if (message.painter) Paint(*message.painter);
            return MessageResult::kHandled;
        case MessageKind::kSize:
            if (created_) ApplyView(view_.scroll);
            return MessageResult::kDefault;
        case MessageKind::kButtonPress:
            if (message.button != kLeftButton) return MessageResult::kDefault;
            // Set before Pick, which would otherwise move the cursor to the guide.
            if (on_guide) guide_drag_ = true;
            Pick(message.x, message.shift);
            return MessageResult::kHandled;
        case MessageKind::kDoubleClick:
            if (message.button != kLeftButton) return MessageResult::kDefault;
            if (on_guide) {
                // The first press of the double click may have begun a drag; ending it keeps later
                // pointer moves from shifting the guide.
                guide_drag_ = false;
                AskForBpm();
            } else {
                Pick(message.x, message.shift);
            }
            return MessageResult::kHandled;
        case MessageKind::kPointerMove:
            if (!(message.buttons & kLeftButton)) {
                // Ends a drag whose button release never reached this window.
                guide_drag_ = false;
                return MessageResult::kDefault;
            }
            if (guide_drag_) {
                const int start = TickAtX(view_, message.x);
                // Moves within one tick change nothing, so kWorkModified is sent only when the
                // start really differs.
                if (start != view_.guide_start) {
                    view_.guide_start = start;
                    ApplyView(view_.scroll);
                    ReportGuideChange();
                }
            }
            Pick(message.x, message.shift);
            return MessageResult::kHandled;
        case MessageKind::kWheel: {
            if (!message.control) return MessageResult::kDefault;
            // Touchpads send small steps: they add up to whole notches.
            wheel_rest_ += message.wheel_delta;
            // Division truncates toward zero, so both directions behave alike: three steps of 50
            // give one notch and a rest of 30, three of -50 give -1 and -30.
            const int notches = wheel_rest_ / 120;
            wheel_rest_ -= notches * 120;
            if (notches != 0) ZoomAt(message.x, notches);
            return MessageResult::kHandled;
        }
        case MessageKind::kButtonRelease:
            guide_drag_ = false;
            return MessageResult::kDefault;
        default:
            return MessageResult::kDefault;
    }
}

// Steps count from view_.scroll, not from the bar's value, and may overshoot, since ApplyView
// limits the result.
void TimelineWindow::OnScrollAction(int action) {
    int scroll = view_.scroll;
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            scroll += view_.scale;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            scroll -= view_.scale;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            scroll += page_;
            break;
        case QAbstractSlider::SliderPageStepSub:
            scroll -= page_;
            break;
        case QAbstractSlider::SliderMove:
        case QAbstractSlider::SliderToMinimum:
        case QAbstractSlider::SliderToMaximum:
            // For these actions Qt has already moved the slider position but not yet the value, so
            // the position is what to read.
            scroll = ThumbToScroll(scroll_bar_->sliderPosition(), view_.scale);
            break;
        default:
            return;
    }
    ApplyView(scroll);
}

}  // namespace qvn::studio
