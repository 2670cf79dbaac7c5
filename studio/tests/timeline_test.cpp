// The timeline as a real widget under Xvfb, driven with real pointer events: seeking and
// scrubbing, the guide drag, the BPM dialog, the scroll bar, and what it paints.
#include "studio/timeline.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

// Records what the timeline sends.
class Spy final : public GuiWindow {
  public:
    // The event's kind decides the cast: only cursor-picked and view-changed events are read as a
    // ViewEvent. The view is copied into the list, so a test can look at it after the timeline has
    // moved on.
    void OnEvent(const GuiEvent* event) override {
        if (SameKind(event->kind, kCursorPicked))
            picked.push_back(static_cast<const ViewEvent*>(event)->view);
        else if (SameKind(event->kind, kViewChanged))
            changed.push_back(static_cast<const ViewEvent*>(event)->view);
        else if (SameKind(event->kind, kWorkModified))
            ++modified;
    }
    std::vector<TimelineView> picked;
    std::vector<TimelineView> changed;
    // Counts work-modified events. Tests set it back to 0 before the step they measure.
    int modified = 0;
};

// Each test gets a fresh timeline, so the positions below start from its defaults: scroll 0, 100
// ticks a step and a length of 18000 ticks.
class TimelineTest : public ::testing::Test, public PointerDriver {
  protected:
    void SetUp() override {
        ASSERT_EQ(timeline_.Open(nullptr), 0);
        // The width fixes the numbers in these tests. A step is 8 pixels wide, so 640 pixels show
        // 80 steps, which is 8000 ticks at scale 100.
        timeline_.Resize(640, TimelineWindow::kHeight);
        // The spy is added after opening and resizing, so events sent directly by those two calls
        // are not in its lists.
        timeline_.AddListener(&spy_);
        ASSERT_TRUE(WaitFor([this] { return timeline_.GetHandle()->isVisible(); }));
        ProcessEvents(20);
    }

    QWidget* Widget() { return timeline_.GetHandle(); }
    QWidget* PointerTarget() override { return Widget(); }
    // Moves the bar's slider rather than setting the view, so the timeline has to follow the bar
    // as it does for a user. The position may be rounded or limited: 1234 becomes 1200.
    void ScrollTo(int position) { timeline_.ScrollBar()->setSliderPosition(position); }
    // The marker regions are where they were last painted.
    QImage Painted() {
        // repaint() paints at once, where update() would only queue it, so the marker regions are
        // current when this returns.
        Widget()->repaint();
        return Widget()->grab().toImage();
    }
    // Answers the next modal dialog with `answer` once it is up.

    TimelineWindow timeline_;
    Spy spy_;
};

TEST_F(TimelineTest, PressSeeksUnderThePointer) {
    ScrollTo(300);
    ASSERT_EQ(timeline_.View().scroll, 300);
    // Pixel 15 lies in step 1 (15 / 8 rounded down), so the tick is 300 + 1 x 100 = 400.
    Press(15, 12);
    ASSERT_EQ(spy_.picked.size(), 1u);
    EXPECT_EQ(spy_.picked.back().cursor, 400);
    EXPECT_EQ(timeline_.View().cursor, 400);
    EXPECT_EQ(spy_.changed.back().cursor, 400) << "the worksheet hears of the new cursor";
    Release(15, 12);
}

TEST_F(TimelineTest, DragScrubsAndStaysWithinTheDemo) {
    struct Case {
        int scroll, x, cursor;
    };
    // A tick is the scroll plus whole steps times the scale, then held to 0..18000. Pixel 80 gives
    // 10 steps, or 1000; pixel -4000 gives 300 - 50000, held to 0; pixel 5000 gives 62500, held to
    // 18000.
    const Case cases[] = {
        {0, 80, 1000},
        {0, -30, 0},       // dragged out on the left
        {300, -4000, 0},   // far enough to go below tick 0
        {0, 5000, 18000},  // dragged out on the right: the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        ScrollTo(c.scroll);
        Press(40, 12);
        // The press has already sent a seek of its own. Clearing here leaves only the drag's to be
        // counted.
        spy_.picked.clear();
        DragTo(c.x, 12);
        ASSERT_EQ(spy_.picked.size(), 1u) << "every move of a drag seeks";
        EXPECT_EQ(spy_.picked.back().cursor, c.cursor);
        Release(c.x, 12);
    }
    // A move with the button up is only a move.
    spy_.picked.clear();
    Mouse(QEvent::MouseMove, 100, 20, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(spy_.picked.empty());
}

TEST_F(TimelineTest, GuideDragMovesTheGuideAndNotTheCursor) {
    Press(160, 12);  // cursor at 2000
    Release(160, 12);
    timeline_.SetGuide(true);
    // Without this paint the guide would have no marker region yet, and the press at (1, 2) would
    // not take hold of it.
    Painted();
    spy_.modified = 0;
    Press(1, 2);  // on the guide's marker at tick 0
    DragTo(80, 2);
    DragTo(-50, 2);
    // Pixel 240 is 30 steps, so the guide ends at 3000. The move to -50 before it shows that
    // leaving the widget on the left does not end the drag.
    DragTo(240, 2);
    Release(240, 2);
    EXPECT_EQ(timeline_.View().guide_start, 3000);
    EXPECT_EQ(timeline_.View().cursor, 2000);
    // The last seek is still the one from the first press: the guide's drag sent none to another
    // tick.
    EXPECT_EQ(spy_.picked.back().cursor, 2000);
    EXPECT_GE(spy_.modified, 1) << "the guide is saved with the project";
    // After the release an ordinary press seeks again.
    Press(80, 12);
    EXPECT_EQ(timeline_.View().cursor, 1000);
    EXPECT_EQ(timeline_.View().guide_start, 3000);
    Release(80, 12);

    // With the guide off, its old place is ruler like any other.
    timeline_.SetGuide(false);
    // Painting again drops the guide's marker region. The next press is at pixel 240, just where
    // the guide at 3000 was drawn.
    Painted();
    Press(240, 2);
    DragTo(320, 2);
    Release(320, 2);
    EXPECT_EQ(timeline_.View().guide_start, 3000);
    EXPECT_EQ(timeline_.View().cursor, 4000);
}

TEST_F(TimelineTest, BpmDialogOnTheGuideMarker) {
    timeline_.SetGuide(true);
    Painted();
    struct Case {
        const char* typed;
        bool ok_enabled;
        int bpm_after;
    };
    // The cases run in order on one timeline, so each starts from the BPM the one before left.
    // That is why the two rejected inputs expect 140.
    const Case cases[] = {
        {"140", true, 140},
        {"0", false, 140},  // rejected: the previous value stays
        {"", false, 140},
        {"1", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Starts as the opposite of what is expected, so the check below fails if the dialog never
        // opens and the lambda never runs.
        bool ok_enabled = !c.ok_enabled;
        std::string title;
        // The answer must be set up before the double click, because the dialog is modal and holds
        // up the code that opened it. The lambda may refer to locals since it runs within this
        // pass of the loop.
        WhenDialogOpens([&](QWidget* dialog) {
            title = dialog->windowTitle().toStdString();
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("1022"));
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("1"));
            auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("2"));
            ASSERT_TRUE(field && ok && cancel);
            field->setText(QString::fromUtf8(c.typed));
            ok_enabled = ok->isEnabled();
            ok->click();  // does nothing while disabled
            // After a refused input the dialog is still up. It has to be closed here, or its modal
            // loop would keep the test waiting.
            if (dialog->isVisible()) cancel->click();
        });
        spy_.modified = 0;
        DoubleClick(1, 2);
        EXPECT_EQ(title, "Type BPMs for guide");
        EXPECT_EQ(ok_enabled, c.ok_enabled);
        EXPECT_EQ(timeline_.View().bpm, c.bpm_after);
        EXPECT_EQ(spy_.modified, c.ok_enabled ? 1 : 0);
    }
    // Cancel keeps the value.
    WhenDialogOpens([](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("1022"))->setText(QStringLiteral("90"));
        dialog->findChild<QPushButton*>(QStringLiteral("2"))->click();
    });
    DoubleClick(1, 2);
    EXPECT_EQ(timeline_.View().bpm, 1);
}

TEST_F(TimelineTest, ScrollBarFollowsTheView) {
    QScrollBar* bar = timeline_.ScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(timeline_.Page(), 8000);
    EXPECT_EQ(bar->minimum(), 0);
    // The last scroll position is the length less one page: 18000 - 8000 = 10000.
    EXPECT_EQ(bar->maximum(), 10000);
    EXPECT_EQ(bar->pageStep(), 8000);
    EXPECT_EQ(bar->singleStep(), 100);

    struct Case {
        const char* name;
        std::function<void()> act;
        int scroll;
    };
    // Each action starts where the last one ended: a page right from 1200 gives 9200, the next
    // would give 17200 and stops at 10000, and a page left from there gives 2000.
    const Case cases[] = {
        {"thumb rounded down", [&] { ScrollTo(1234); }, 1200},
        {"line right", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 1300},
        {"line left", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepSub); }, 1200},
        {"page right, clamped", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); },
         9200},
        {"page right at the end", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); },
         10000},
        {"page left", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); }, 2000},
        {"thumb to the start", [&] { ScrollTo(0); }, 0},
        {"line left at the start",
         [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepSub); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spy_.changed.clear();
        c.act();
        EXPECT_EQ(timeline_.View().scroll, c.scroll);
        EXPECT_EQ(bar->value(), c.scroll);
        // One view per user action: setting the bar does not come back as another scroll.
        EXPECT_LE(spy_.changed.size(), 1u);
    }

    // A short demo at a wide zoom fits whole and cannot scroll.
    timeline_.SetLength(2000);
    timeline_.SetScale(500);
    // 80 steps of 500 ticks would show 40000, but the page is no longer than the demo. Length less
    // page is then 0, so the bar has no range.
    EXPECT_EQ(timeline_.Page(), 2000);
    EXPECT_EQ(bar->maximum(), 0);
    ScrollTo(1000);
    EXPECT_EQ(timeline_.View().scroll, 0);
    // A scale kept across a length change keeps the scroll within the new limits.
    timeline_.SetScale(100);
    timeline_.SetLength(18000);
    ScrollTo(9999);
    timeline_.SetLength(9000);
    // The scroll was 9900, from 9999 rounded down. With a length of 9000 and a page of 8000 the
    // limit is 1000, and the scroll is pulled back to it.
    EXPECT_EQ(timeline_.View().scroll, 1000);
}

TEST_F(TimelineTest, PaintsRulerMarkersAndPlayLine) {
    Press(160, 12);  // cursor at 2000: x 160
    Release(160, 12);
    timeline_.SetGuideSettings(4000, 120);  // x 320
    timeline_.SetGuide(true);
    const QImage image = Painted();
    // Reads the one picture taken above, with the alpha bits masked off. Later changes to the
    // timeline need a new Painted(), as the play line's checks do.
    const auto rgb = [&image](int x, int y) { return QColor(image.pixel(x, y)).rgb() & 0xFFFFFF; };
    // With 8 pixels a step, x 40 is step 5 and has a long mark reaching row 10. Step 9 at x 72 has
    // a short one that shows in row 2 but not in row 10, and x 76 lies between two steps.
    EXPECT_EQ(rgb(40, 10), 0x000000u) << "a long mark every fifth step";
    EXPECT_EQ(rgb(72, 2), 0x000000u) << "a short mark every step";
    EXPECT_EQ(rgb(72, 10), 0xFFFFFFu);
    EXPECT_EQ(rgb(76, 2), 0xFFFFFFu);
    EXPECT_EQ(rgb(160, 2), 0x00E000u) << "the cursor's triangle";
    EXPECT_EQ(rgb(320, 2), 0x6464E0u) << "the guide's triangle";
    EXPECT_EQ(timeline_.View().bpm, 120);

    EXPECT_NE(rgb(400, 12), 0xE00000u);
    // Tick 5000 is 50 steps from the left edge, so the line stands at x 400. The same pixel is
    // read before, during and after.
    timeline_.ShowPlayMark(5000);
    EXPECT_EQ(QColor(Painted().pixel(400, 12)).rgb() & 0xFFFFFF, 0xE00000u) << "the play line";
    timeline_.HidePlayMark();
    EXPECT_NE(QColor(Painted().pixel(400, 12)).rgb() & 0xFFFFFF, 0xE00000u);
}

}  // namespace
}  // namespace qvn::studio::testing

namespace qvn::studio::testing {
namespace {

// The timeline inside the main window: the play line and the status time follow playback, the
// panel's time scale reaches the ruler, a click on the ruler seeks.
class TimelineInWindowTest : public StudioTest {};

TEST_F(TimelineInWindowTest, PlayLineAndStatusTimeFollowPlayback) {
    MainWindow& window = OpenWindow();
    ASSERT_EQ(
        window.LoadProjectFile(CopyOfSampleDemo(
            "short.txt", "FXINSTANCE BARS BORDER\nSYNCTIME 0.0\nFXSTART BARS\nSYNCTIME 20.0\n")),
        0)
        << messages_.LastError();
    uint64_t now = 1000000;
    // The test's own clock replaces the real one, so playback advances by exactly what is added to
    // `now`.
    window.SetClock([&now] { return now; });
    SeekTo(1000);
    PanelCommand(kPanelPlay);
    EXPECT_TRUE(window.Panel().PlayPushed());
    now += 250;
    window.PlayFrame();
    EXPECT_TRUE(window.Timeline().PlayMarkShown());
    // The clock moved 250 ms, which is 25 ticks at 100 a second: 1000 + 25 = 1025, shown as 10.25
    // s in the status.
    EXPECT_EQ(window.Timeline().View().play_mark, 1025);
    EXPECT_EQ(window.Worksheet().View().play_mark, 1025);
    EXPECT_EQ(window.Status().GetText(0), "0:10.25");
    PanelCommand(kPanelStop);
    EXPECT_FALSE(window.Timeline().PlayMarkShown());
    EXPECT_FALSE(window.Panel().PlayPushed());

    // The panel's scale reaches the ruler; a press on the ruler seeks the demo.
    SendEvent(ValueEvent{{&kTimeScaleChosen}, 5});
    EXPECT_EQ(window.Timeline().View().scale, 5);
    EXPECT_EQ(window.Worksheet().View().scale, 5);
    QWidget* ruler = window.Timeline().GetHandle();
    const QPointF at(80, 12);
    QMouseEvent press(QEvent::MouseButtonPress, at, ruler->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ruler, &press);
    // Pixel 80 is 10 steps, now of 5 ticks each, hence 50. The scroll is read from the view, so
    // the check holds wherever the window has scrolled to.
    EXPECT_EQ(window.CurrentTick(), window.Timeline().View().scroll + 50);
}

TEST_F(TimelineInWindowTest, GuideChangesAreUnsavedWork) {
    const char* text = "FXINSTANCE BARS BORDER\nSYNCTIME 0.0\nFXSTART BARS\nSYNCTIME 20.0\n";
    {
        MainWindow& window = OpenWindow();
        ASSERT_EQ(window.LoadProjectFile(CopyOfSampleDemo("short.txt", text)), 0)
            << messages_.LastError();
        ASSERT_FALSE(window.IsUnsaved());
        // Clicks the real check box as a user would. Calling SetGuide directly, as further down,
        // does not count as an edit.
        window.Panel().GetHandle()->findChild<QCheckBox*>(QStringLiteral("1021"))->click();
        EXPECT_TRUE(window.Timeline().View().guide_on);
        EXPECT_TRUE(window.IsUnsaved()) << "the guide's box";
    }
    MainWindow& window = OpenWindow();
    ASSERT_EQ(window.LoadProjectFile(CopyOfSampleDemo("short.txt", text)), 0)
        << messages_.LastError();
    ASSERT_FALSE(window.IsUnsaved());
    window.Timeline().SetGuide(true);  // as a project's settings would: not an edit
    EXPECT_FALSE(window.IsUnsaved());
    QWidget* ruler = window.Timeline().GetHandle();
    ProcessEvents();
    // The guide was only just switched on, so its marker must be painted before the press below
    // can find it.
    ruler->repaint();
    // The check after the drag reads through this reference, so it relies on View() giving the
    // live state; a copy would still hold the old start.
    const TimelineView& view = window.Timeline().View();
    // Turns the guide's tick back into a pixel: whole steps from the scroll, times 8. The 40
    // pixels added below are then exactly five steps.
    const int from = ((view.guide_start - view.scroll) / view.scale) * 8;
    const auto send = [ruler](QEvent::Type type, int x, Qt::MouseButton button,
                              Qt::MouseButtons held) {
        const QPointF at(x, 2);
        QMouseEvent event(type, at, ruler->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(ruler, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // A move names no button of its own. The held left button is what makes it a drag, unlike the
    // plain move tested earlier.
    send(QEvent::MouseMove, from + 40, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + 40, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view.guide_start, view.scroll + ((from + 40) / 8) * view.scale);
    EXPECT_TRUE(window.IsUnsaved()) << "the guide's drag";
}

TEST_F(TimelineInWindowTest, PlayWithNothingLoadedLeavesPlayReleased) {
    MainWindow& window = OpenWindow();
    window.Panel().GetHandle()->findChild<QPushButton*>(QStringLiteral("1002"))->click();
    EXPECT_FALSE(window.IsPlaying());
    EXPECT_FALSE(window.Panel().PlayPushed());
}

TEST_F(TimelineTest, CursorSnapsToMarksAndTheGuideUnlessShiftIsHeld) {
    struct Case {
        const char* what;
        bool snapping, guide, shift;
        int cursor;
    };
    // Scroll 300, scale 100: x 15 is tick 400; a mark at 437 lies 37 ticks (3 pixels) away,
    // the guide's beats from 3 at 120 BPM at 353 and 403.
    const Case cases[] = {
        {"the mark", true, false, false, 437},
        {"Shift", true, false, true, 400},
        {"snapping off", false, true, false, 400},
        {"the nearer guide beat", true, true, false, 403},
    };
    // The mark is offered in every case, so only the settings and Shift decide whether the cursor
    // goes to it. With the guide on as well, 403 is 3 ticks from 400 and wins over 437, which is
    // 37 away.
    timeline_.SetSnapMarks([] { return std::vector<int>{437}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All settings are made anew for each case, as the timeline is shared and would otherwise
        // keep those of the case before.
        ScrollTo(300);
        timeline_.SetSnapping(c.snapping);
        timeline_.SetGuide(c.guide);
        timeline_.SetGuideSettings(3, 120);
        SendMouse(Widget(), QEvent::MouseButtonPress, 15, 12, Qt::LeftButton, Qt::LeftButton,
                  c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        Release(15, 12);
        EXPECT_EQ(timeline_.View().cursor, c.cursor);
    }
}

}  // namespace
}  // namespace qvn::studio::testing
