// The control panel as a real widget under Xvfb: every control's text and event, events only
// from the user's clicks and choices, Play shown pushed in while playing.
#include "studio/control_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "runtime/demo_control.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

// Each event the panel sends, as a short text: "command 5", "scale 5", "guide 1",
// "debug 1", "sound 1 0".
class Spy final : public GuiWindow {
  public:
    // The kind is compared before each cast because the casts are static: an event read as the
    // wrong type would give meaningless fields. The two flags of a sound event share one text, so
    // a test sees both at once. A kind outside the list is recorded as "other", so an unexpected
    // event breaks a comparison instead of going unnoticed.
    void OnEvent(const GuiEvent* event) override {
        if (SameKind(event->kind, kPanelCommand))
            sent.push_back("command " +
                           std::to_string(static_cast<const ValueEvent*>(event)->value));
        else if (SameKind(event->kind, kTimeScaleChosen))
            sent.push_back("scale " + std::to_string(static_cast<const ValueEvent*>(event)->value));
        else if (SameKind(event->kind, kBpmGuideToggled))
            sent.push_back("guide " +
                           std::to_string(static_cast<const ToggleEvent*>(event)->checked));
        else if (SameKind(event->kind, kDebugInfoToggled))
            sent.push_back("debug " +
                           std::to_string(static_cast<const ToggleEvent*>(event)->checked));
        else if (SameKind(event->kind, kSoundFlagsChanged)) {
            const auto* flags = static_cast<const SoundFlagsEvent*>(event);
            sent.push_back("sound " + std::to_string(flags->no_sound) + " " +
                           std::to_string(flags->no_sound_on_stop));
        } else {
            sent.push_back("other");
        }
    }
    std::vector<std::string> sent;
};

// The spy listens on a bare panel with no main window around it, so what these tests read is what
// the panel itself sent.
class ControlPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test touches a panel
        // that did not open.
        ASSERT_EQ(panel_.Open(nullptr), 0);
        panel_.AddListener(&spy_);
    }
    template <typename Widget>
    Widget* Find(const char* id) {
        // The object names are the control ids written as text. findChild matches the type as well
        // as the name, so a control of another class with the right id also comes back as null.
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value; callers that could crash on null test it themselves.
        auto* widget = panel_.GetHandle()->findChild<Widget*>(QString::fromUtf8(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    // Swapping empties the spy's list, so each call returns only what was sent since the call
    // before it. An event left untaken would show up in the next comparison.
    std::vector<std::string> Take() {
        std::vector<std::string> sent;
        sent.swap(spy_.sent);
        return sent;
    }

    ControlPanel panel_;
    Spy spy_;
};

using Sent = std::vector<std::string>;

TEST_F(ControlPanelTest, ButtonsSendTheirCommands) {
    struct Case {
        const char* id;
        const char* text;
        bool enabled;
        Sent sent;
    };
    // An empty `sent` belongs to the buttons that start disabled.
    const Case cases[] = {
        {"1006", "Load", true, {"command 0"}}, {"1007", "Save", true, {"command 1"}},
        {"1008", "Import", false, {}},         {"1011", "Export", false, {}},
        {"1019", "Export TGAs", false, {}},  // nothing loaded yet
        {"1002", "Play", true, {"command 5"}}, {"1003", "Pause", true, {"command 6"}},
        {"1004", "Stop", true, {"command 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QPushButton* button = Find<QPushButton>(c.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), c.text);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        // click() does nothing on a disabled button, so the disabled rows expect an empty list.
        button->click();
        EXPECT_EQ(Take(), c.sent);
    }
    // The same button that sent nothing in the loop now sends its command, so only the enabled
    // state held it back.
    panel_.SetExportEnabled(true);
    Find<QPushButton>("1019")->click();
    EXPECT_EQ(Take(), Sent{"command 2"});
}

TEST_F(ControlPanelTest, PlayShowsPushedInUntilPauseOrStop) {
    struct Case {
        const char* id;
        const char* sent;
        bool pushed;
    };
    // The rows run on one panel and build on each other: the second row clicks Play while it is
    // already in, the fourth pushes it in again after Pause so that Stop has something to release.
    const Case cases[] = {
        {"1002", "command 5", true},  {"1002", "command 5", true},  // stays in when clicked again
        {"1003", "command 6", false}, {"1002", "command 5", true}, {"1004", "command 7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Find<QPushButton>(c.id)->click();
        EXPECT_EQ(Take(), Sent{c.sent});
        EXPECT_EQ(panel_.PlayPushed(), c.pushed);
    }
    // Playback ending elsewhere (Space, an export) releases it without an event.
    Find<QPushButton>("1002")->click();
    // Drops the event of the Play click, so the empty check below speaks for SetPlayPushed alone.
    Take();
    panel_.SetPlayPushed(false);
    EXPECT_FALSE(panel_.PlayPushed());
    EXPECT_TRUE(Take().empty());
}

TEST_F(ControlPanelTest, TimeScaleChoices) {
    auto* list = Find<QComboBox>("1013");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->currentIndex(), 3);
    EXPECT_EQ(list->currentText().toStdString(), "1 sec");
    const Sent texts = {"0.01 sec", "0.05 sec", "0.1 sec", "1 sec", "5 sec"};
    // The event carries hundredths of a second: "0.05 sec" is sent as 5 and "5 sec" as 500.
    const Sent sent = {"scale 1", "scale 5", "scale 10", "scale 100", "scale 500"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->itemText(i).toStdString(), texts[static_cast<size_t>(i)]);
        // What the list does when the user picks an entry.
        list->setCurrentIndex(i);
        EXPECT_TRUE(Take().empty()) << "a selection from code is not a choice";
        // Qt emits activated only for a user's choice and not for setCurrentIndex, so the signal
        // is raised by hand here to stand for the pick.
        emit list->activated(i);
        EXPECT_EQ(Take(), Sent{sent[static_cast<size_t>(i)]});
    }
    // The argument is the value the event carries, not a row: 5 means "0.05 sec", which is row 1.
    panel_.ShowTimeScale(5);
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_TRUE(Take().empty());
}

TEST_F(ControlPanelTest, BoxesSendOnClicksOnly) {
    struct Box {
        const char* id;
        const char* text;
        int which;
    };
    const Box boxes[] = {
        {"1021", "BPM Guide", kCheckBpmGuide},
        {"1016", "No Sound", kCheckNoSound},
        {"1017", "No Sound On Stop", kCheckNoSoundOnStop},
        {"1015", "View Debug Info", kCheckDebugInfo},
    };
    for (const Box& box : boxes) {
        auto* check = Find<QCheckBox>(box.id);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->text().toStdString(), box.text);
        EXPECT_FALSE(check->isChecked());
        // A project's settings check boxes from code: no event must reach the main window.
        panel_.SetCheck(box.which, true);
        EXPECT_TRUE(check->isChecked());
        EXPECT_TRUE(panel_.IsChecked(box.which));
        panel_.SetCheck(box.which, false);
        EXPECT_TRUE(Take().empty()) << box.text;
    }

    struct Click {
        const char* id;
        Sent sent;
    };
    // The rows share one panel, so each click toggles what earlier rows left. For the sound boxes
    // the pair goes 1 0, 1 1, 0 1, 0 0; the first number is No Sound, the second No Sound On Stop.
    const Click clicks[] = {
        {"1021", {"guide 1"}},   {"1021", {"guide 0"}},
        {"1015", {"debug 1"}},   {"1015", {"debug 0"}},
        {"1016", {"sound 1 0"}}, {"1017", {"sound 1 1"}},  // both flags, whichever box was clicked
        {"1016", {"sound 0 1"}}, {"1017", {"sound 0 0"}},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.id);
        Find<QCheckBox>(c.id)->click();
        EXPECT_EQ(Take(), c.sent);
    }

    // A box checked from a project's settings goes with the next click on the other box.
    panel_.SetCheck(kCheckNoSoundOnStop, true);
    Find<QCheckBox>("1016")->click();
    // The loop left both boxes clear, so the second 1 can only come from the SetCheck call.
    EXPECT_EQ(Take(), Sent{"sound 1 1"});
}

}  // namespace
}  // namespace qvn::studio::testing

namespace qvn::studio::testing {
namespace {

// These tests need a whole main window, since the panel and the menu are kept in step through it.
class ControlPanelInWindowTest : public StudioTest {};

// The debug overlay is switched from the panel or the View menu; both show its state.
TEST_F(ControlPanelInWindowTest, DebugInfoFromThePanelOrTheMenu) {
    MainWindow& window = OpenWindow();
    auto* box = window.Panel().GetHandle()->findChild<QCheckBox*>(QStringLiteral("1015"));
    auto* action = window.GetHandle()->findChild<QAction*>(QStringLiteral("DebugInfo"));
    // Both lookups go by object name and give null on a mismatch, so they are checked together
    // before the first click.
    ASSERT_TRUE(box && action);
    box->click();
    EXPECT_TRUE(GetFrameStats().overlay);
    EXPECT_TRUE(action->isChecked());
    // A checkable action flips its own state when triggered. This turns the overlay off only
    // because the click on the box had already checked the action; each later step relies in the
    // same way on the other control having followed.
    action->trigger();
    EXPECT_FALSE(GetFrameStats().overlay);
    EXPECT_FALSE(box->isChecked());
    action->trigger();
    EXPECT_TRUE(GetFrameStats().overlay);
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(GetFrameStats().overlay);
    EXPECT_FALSE(action->isChecked());
}

}  // namespace
}  // namespace qvn::studio::testing
