// The window framework: events between windows, and Qt's events reaching the objects.
#include "studio/gui_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

// Records what reaches it.
class Recorder final : public GuiWindow {
  public:
    explicit Recorder(std::vector<std::string>* log = nullptr, const char* name = "")
        : log_(log), name_(name) {}
    // Closing here, while Recorder's OnMessage override and its vectors still exist, lets any
    // message sent during closing be recorded; a virtual call from the base destructor could no
    // longer reach them.
    ~Recorder() override { Close(); }
    int Open(GuiWindow* parent) override {
        // A failed creation returns before created_ is set, so the flag never claims a widget that
        // was not made.
        if (CreateHandle(name_, parent) != 0) return -1;
        created_ = true;
        return 0;
    }
    // Logs before relaying, so a relay's own entry stands ahead of those of the listeners it
    // passes the event to.
    void OnEvent(const GuiEvent* event) override {
        if (log_)
            log_->push_back(std::string(name_) +
                            (SameKind(event->kind, kScriptChanged) ? " script" : " other"));
        if (relay_) relay_->Notify(event);
    }
    // Each call adds one entry to both vectors, so the same index gives a message and the handle
    // as it was when that message came.
    MessageResult OnMessage(GuiMessage& message) override {
        // The copy keeps the painter pointer, which may only be compared with null later: by then
        // the paint event is over.
        messages.push_back(message);
        handle_when_created.push_back(GetHandle());
        return handled ? MessageResult::kHandled : MessageResult::kDefault;
    }

    std::vector<GuiMessage> messages;
    std::vector<QWidget*> handle_when_created;
    // Answers every message alike while set; for a close request, kHandled means the window stays
    // open.
    bool handled = false;
    EventSource* relay_ = nullptr;

  private:
    // Not owned and may be null; the log has to be declared before the recorders that write to it.
    std::vector<std::string>* log_;
    const char* name_;
};

TEST(EventKindTest, IdentifiersKeepTheStandardLayoutAndDifferFromEachOther) {
    const EventKind* kinds[] = {&kViewChanged,      &kCursorPicked,    &kPreviewPainted,
                                &kPreviewPointer,   &kTimeScaleChosen, &kPanelCommand,
                                &kDebugInfoToggled, &kBpmGuideToggled, &kSoundFlagsChanged,
                                &kStatusText,       &kScriptChanged,   &kWorkModified};
    // {520BE36B-7F1A-4E5A-9E94-4067BF8F148A}: the first three fields little-endian.
    const EventKind expected{{0x6B, 0xE3, 0x0B, 0x52, 0x1A, 0x7F, 0x5A, 0x4E, 0x9E, 0x94, 0x40,
                              0x67, 0xBF, 0x8F, 0x14, 0x8A}};
    // 520BE36B is stored as 6B E3 0B 52, 7F1A as 1A 7F and 4E5A as 5A 4E; the last eight bytes
    // keep their written order.
    EXPECT_EQ(kViewChanged.bytes, expected.bytes);
    // A copy elsewhere in memory is the same kind.
    EXPECT_TRUE(SameKind(&expected, kViewChanged));
    // Compares each of the twelve kinds with all twelve, so two constants that share the same
    // bytes fail here.
    for (const EventKind* a : kinds)
        for (const EventKind* b : kinds) EXPECT_EQ(SameKind(a, *b), a == b);
    EXPECT_FALSE(SameKind(nullptr, kViewChanged));
}

class GuiWindowTest : public StudioTest {};

TEST_F(GuiWindowTest, NotifyCallsListenersInOrderSynchronously) {
    std::vector<std::string> log;
    // Only the source is opened below: listeners take events without a widget of their own.
    Recorder source(&log, "source"), first(&log, "first"), second(&log, "second"),
        third(&log, "third");
    ASSERT_EQ(source.Open(nullptr), 0);
    const GuiEvent changed{&kScriptChanged};
    source.Notify(&changed);  // no listeners: nothing happens
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(source.AddListener(&first), 0);
    EXPECT_EQ(source.AddListener(&second), 0);
    EXPECT_EQ(source.AddListener(&third), 0);
    EXPECT_EQ(source.AddListener(&first), 0);  // a window may listen twice
    source.Notify(&changed);
    EXPECT_EQ(log, (std::vector<std::string>{"first script", "second script", "third script",
                                             "first script"}));

    // A listener that sends on delivers before Notify returns.
    log.clear();
    Recorder relayed(&log, "relayed");
    // Relays through its own listener list. It must not be in that list itself, or OnEvent and
    // Notify would call each other without end.
    second.relay_ = &second;
    second.AddListener(&relayed);
    const GuiEvent other{&kWorkModified};
    // The list was first, second, third, first; what remains is second, third, first, so "first"
    // now comes last.
    EXPECT_EQ(source.RemoveListener(&first), 0);  // the first entry only
    source.Notify(&other);
    EXPECT_EQ(log, (std::vector<std::string>{"second other", "relayed other", "third other",
                                             "first other"}));
    // This one listens to second, not to source, so there is no entry to remove.
    EXPECT_EQ(source.RemoveListener(&relayed), -1);

    // Listeners added before the window opens are forgotten when it does.
    Recorder late(&log, "late");
    late.AddListener(&first);
    ASSERT_EQ(late.Open(nullptr), 0);
    log.clear();
    late.Notify(&changed);
    EXPECT_TRUE(log.empty());
}

TEST_F(GuiWindowTest, QtEventsArriveAsMessagesFromTheFirstOne) {
    Recorder window;
    ASSERT_EQ(window.Open(nullptr), 0);
    QWidget* widget = window.GetHandle();
    ASSERT_NE(widget, nullptr);
    // front() on an empty vector is undefined, hence the fatal check before it.
    ASSERT_FALSE(window.messages.empty());
    EXPECT_EQ(window.messages.front().kind, MessageKind::kCreate);
    EXPECT_EQ(window.handle_when_created.front(), widget)
        << "the handle is known from the first message";
    EXPECT_TRUE(window.IsClassRegistered());

    widget->resize(200, 100);
    widget->show();
    ASSERT_TRUE(WaitFor([&] { return widget->isVisible(); }));
    // find below returns the earliest match, so a size message left from the 200 by 100 resize
    // would be taken for the new one.
    window.messages.clear();
    widget->resize(300, 150);
    // The fractions tell truncation from rounding: x 12.7 must arrive as 12, not 13.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(12.7, 30.2),
                      widget->mapToGlobal(QPointF(12.7, 30.2)), Qt::RightButton, Qt::RightButton,
                      Qt::ShiftModifier);
    QApplication::sendEvent(widget, &press);
    // No button changes during a move; the left button is only held, so it has to show up in
    // buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 50), widget->mapToGlobal(QPointF(40, 50)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QWheelEvent wheel(QPointF(5, 6), widget->mapToGlobal(QPointF(5, 6)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    widget->grab();  // paints through the widget's paint event

    // The returned pointer goes into the vector and holds only until another message is recorded.
    const auto find = [&](MessageKind kind) -> const GuiMessage* {
        for (const GuiMessage& m : window.messages)
            if (m.kind == kind) return &m;
        return nullptr;
    };
    const GuiMessage* size = find(MessageKind::kSize);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->width, 300);
    EXPECT_EQ(size->height, 150);
    const GuiMessage* pressed = find(MessageKind::kButtonPress);
    ASSERT_NE(pressed, nullptr);
    EXPECT_EQ(pressed->x, 12);
    EXPECT_EQ(pressed->y, 30);
    EXPECT_EQ(pressed->button, kRightButton);
    EXPECT_TRUE(pressed->shift);
    const GuiMessage* moved = find(MessageKind::kPointerMove);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->buttons, kLeftButton);
    const GuiMessage* wheeled = find(MessageKind::kWheel);
    ASSERT_NE(wheeled, nullptr);
    EXPECT_EQ(wheeled->wheel_delta, -120);
    EXPECT_TRUE(wheeled->control);
    const GuiMessage* painted = find(MessageKind::kPaint);
    ASSERT_NE(painted, nullptr);
    EXPECT_NE(painted->painter, nullptr) << "routed widgets paint with a painter open on them";
}

TEST_F(GuiWindowTest, CloseRequestsCanBeRefused) {
    Recorder window;
    ASSERT_EQ(window.Open(nullptr), 0);
    window.Show();
    window.handled = true;
    EXPECT_FALSE(window.GetHandle()->close());
    EXPECT_TRUE(window.GetHandle()->isVisible());
    window.handled = false;
    EXPECT_TRUE(window.GetHandle()->close());
    // Nothing is recorded after the accepted request, so it is still the last entry.
    EXPECT_EQ(window.messages.back().kind, MessageKind::kCloseRequest);
}

TEST_F(GuiWindowTest, ChildWidgetDeletedWithItsParentIsForgotten) {
    Recorder parent, child;
    ASSERT_EQ(parent.Open(nullptr), 0);
    ASSERT_EQ(child.Open(&parent), 0);
    EXPECT_EQ(child.GetParentWindow(), &parent);
    EXPECT_EQ(child.GetHandle()->parentWidget(), parent.GetHandle());
    child.Move(7, 9);
    child.Resize(30, 20);
    int x = 0, y = 0, width = 0, height = 0;
    child.GetClientSize(&width, &height);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
    child.GetOuterSize(&width, nullptr);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(child.GetHandle()->pos(), QPoint(7, 9));
    // Qt deletes child widgets with their parent, while the child object lives on here and must
    // drop its pointer.
    parent.Close();
    EXPECT_EQ(child.GetHandle(), nullptr);
    EXPECT_FALSE(child.IsCreated());
    child.GetOuterPosition(&x, &y);  // safe without a widget
    child.Show();
    // Closing again without a widget succeeds, which the destructor relies on when it calls Close
    // once more.
    EXPECT_EQ(child.Close(), 0);
}

}  // namespace
}  // namespace qvn::studio::testing
