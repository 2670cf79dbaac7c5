// The worksheet as a real widget under Xvfb, driven with real pointer events: picking ticks,
// dragging handles, bars and rows, the menus and their flows with scripted answers, undo and
// redo, and what it paints.
#include "studio/worksheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "studio/effect_dialogs.h"
#include "studio/project_files.h"
#include "studio/tests/row_notation.h"
#include "studio/tests/studio_fixture.h"

namespace qvn::studio::testing {
namespace {

// An effect that loads unless its parameters say "FAIL".
class TestEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "TESTFX";
    static constexpr const char* kTypeDescription = "an effect for worksheet tests";
    int Load(const char* name, const char* parameters) override {
        SetInstanceName(name);
        return parameters && std::strcmp(parameters, "FAIL") == 0 ? -1 : 0;
    }
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
};

EffectFactoryOf<TestEffect> g_test_factory;

// The pickers answer from this queue: a text, or nothing for Cancel.
std::deque<std::optional<std::string>> g_picks;
std::vector<std::string> g_picker_started_with;

int ScriptedPicker(PickerKind, const OptionPair*, int, char* buffer, int size) {
    g_picker_started_with.push_back(buffer);
    if (g_picks.empty()) {
        ADD_FAILURE() << "unexpected picker";
        return -1;
    }
    std::optional<std::string> pick = g_picks.front();
    g_picks.pop_front();
    if (!pick) return -1;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", pick->c_str());
    return 0;
}

// Records what the worksheet sends.
class Spy final : public GuiWindow {
  public:
    void OnEvent(const GuiEvent* event) override {
        if (SameKind(event->kind, kScriptChanged)) ++script_changed;
        if (SameKind(event->kind, kWorkModified)) ++work_modified;
        if (SameKind(event->kind, kStatusText))
            status = static_cast<const StatusTextEvent*>(event)->text;
    }
    int script_changed = 0;
    int work_modified = 0;
    std::string status;
};

std::string Describe(const EffectRow& row) {
    return testing::NotationOf(row.items);
}

class WorksheetTest : public ::testing::Test, public PointerDriver {
  protected:
    void SetUp() override {
        RegisterEffectFactory(&g_test_factory);
        previous_picker_ = SetOptionPicker(ScriptedPicker);
        g_picks.clear();
        g_picker_started_with.clear();
        ASSERT_EQ(sheet_.Open(nullptr), 0);
        sheet_.Resize(640, 400);
        sheet_.AddListener(&spy_);
        sheet_.SetDialogs(&dialogs_);
        sheet_.SetMenuRunner([this](QMenu& menu) { OnMenu(menu); });
        ASSERT_TRUE(WaitFor([this] { return Widget()->isVisible(); }));
        TimelineView view;
        view.scale = 100;
        view.scroll = 0;
        view.cursor = view.play_mark = -1000;  // off the picture unless a test wants them
        sheet_.SetView(view);
    }
    void TearDown() override {
        sheet_.ForgetProject();
        SetOptionPicker(previous_picker_);
    }

    // Back to no rows and no instances.
    void ResetRows() {
        sheet_.ForgetProject();
        rows_.clear();
        while (!player_.Instances().empty()) player_.RemoveInstance(player_.Instances().front());
    }
    // Rows named FX0, FX1 ... with the items given as "S100 P300 C200".
    void MakeRows(const std::vector<std::string>& rows) {
        for (size_t r = 0; r < rows.size(); ++r) AddRow("FX" + std::to_string(r), rows[r]);
        sheet_.SetRows(&rows_, &player_);
        sheet_.SetProjectLoaded(true);
        Painted();
    }
    EffectRow& AddRow(const std::string& name, const std::string& items, bool loaded = true) {
        auto* instance = new TestEffect;
        instance->Load(name.c_str(), "");
        player_.AddInstance(instance);
        auto row = std::make_unique<EffectRow>();
        row->instance = instance;
        row->loaded = loaded;
        row->items = testing::ItemsFromNotation(name, items);
        rows_.push_back(std::move(row));
        return *rows_.back();
    }
    std::string Script() {
        CommandList merged;
        MergeScript(rows_, merged, true);
        std::string text;
        for (const ScriptCommand* c = merged.Head(); c; c = c->next) text += c->FormatLine();
        return text;
    }

    QWidget* Widget() { return sheet_.GetHandle(); }
    QWidget* PointerTarget() override { return Widget(); }
    // A right press; the menu it brings up is handed to `on_menu_` (kept for inspection).
    void RightPress(int x, int y) {
        menu_title_.clear();
        menu_states_.clear();
        Mouse(QEvent::MouseButtonPress, x, y, Qt::RightButton, Qt::RightButton);
        Mouse(QEvent::MouseButtonRelease, x, y, Qt::RightButton, Qt::NoButton);
    }
    // Right press at (x, y) and choose `command` from the menu that comes up.
    void Choose(int x, int y, int command) {
        choose_ = command;
        RightPress(x, y);
        choose_ = 0;
    }
    void OnMenu(QMenu& menu) {
        menu_title_ = menu.title().toStdString();
        for (QAction* action : menu.findChildren<QAction*>())
            if (!action->objectName().isEmpty())
                menu_states_[action->objectName().toStdString()] = action->isEnabled();
        if (!choose_) return;
        QAction* action = menu.findChild<QAction*>(QString::number(choose_));
        ASSERT_NE(action, nullptr) << choose_;
        if (action->isEnabled()) action->trigger();
    }
    QImage Painted() {
        ProcessEvents(20);
        return Widget()->grab().toImage();
    }
    // Row r's y for the pointer: the middle of its bar.
    static int Y(int row) { return row * 20 + 10; }

    ScriptPlayer player_;
    EffectRows rows_;
    WorksheetWindow sheet_;
    Spy spy_;
    ScriptedDialogs dialogs_;
    CapturedMessages messages_;
    OptionPicker previous_picker_ = nullptr;
    int choose_ = 0;
    std::string menu_title_;
    std::map<std::string, bool> menu_states_;
};

TEST_F(WorksheetTest, PressesPickTicksOnTheSharedAxis) {
    MakeRows({""});
    struct Case {
        int scroll, scale, x, tick;
    };
    const Case cases[] = {
        {0, 100, 147, 100},  {0, 100, 146, 0},    {0, 100, 139, 0},
        {300, 10, 147, 310}, {300, 10, 163, 330}, {0, 1, 300, 20},
    };
    for (const Case& c : cases) {
        TimelineView view = sheet_.View();
        view.scroll = c.scroll;
        view.scale = c.scale;
        sheet_.SetView(view);
        RightPress(c.x, Y(0));
        EXPECT_EQ(sheet_.PointerTick(), c.tick) << "x " << c.x << " scale " << c.scale;
        EXPECT_EQ(menu_title_, "Worksheet Command");
    }
    RightPress(60, Y(0));
    EXPECT_EQ(menu_title_, "Effect Command");
}

TEST_F(WorksheetTest, HandleDragMovesTheMarkerAndIsOneUndoStep) {
    MakeRows({"S100 P300 S400 P600"});
    const std::string before = Script();
    // The stop of 100-300 (at x 139 + 24) dragged towards 500 stops at the next range's 400.
    Press(139 + 24 + 2, Y(0));
    spy_.script_changed = spy_.work_modified = 0;
    const int moves[] = {139 + 32, 139 + 40};
    for (const int x : moves) DragTo(x, Y(0));
    EXPECT_EQ(spy_.work_modified, 2);
    EXPECT_EQ(spy_.script_changed, 2);
    Release(139 + 40, Y(0));
    EXPECT_EQ(Describe(*rows_[0]), "S100 P400 S400 P600");
    EXPECT_NE(Script(), before);

    ASSERT_TRUE(sheet_.Undo());
    EXPECT_EQ(Describe(*rows_[0]), "S100 P300 S400 P600");  // the whole drag at once
    EXPECT_EQ(Script(), before);
    EXPECT_FALSE(sheet_.CanUndo());
    ASSERT_TRUE(sheet_.Redo());
    EXPECT_EQ(Describe(*rows_[0]), "S100 P400 S400 P600");

    // A press without a move leaves no step.
    Press(139 + 8 + 2, Y(0));
    Release(139 + 8 + 2, Y(0));
    ASSERT_TRUE(sheet_.Undo());
    EXPECT_FALSE(sheet_.CanUndo());
}

TEST_F(WorksheetTest, BarDragsKeepTheLengthAndStopAtRanges) {
    struct Case {
        const char* items;
        int press_x, drag_x;
        Qt::KeyboardModifiers modifiers;
        const char* expected;
        bool cant_move;
        const char* status;  // the status text's start while dragging; null: none sent
    };
    // At scale 10 the range 100-300 runs from x 219 to 379; its middle is bar only.
    const Case cases[] = {
        {"S100 P300", 299, 299 - 160, Qt::NoModifier, "S0 P200", false, "0:00.00  FXSTART FX0"},
        {"S100 P300 C350", 299, 299 + 80, Qt::NoModifier, "S200 C350:GO P400", false, "0:02.00"},
        {"S100 P300 S350 P400", 299, 299 + 80, Qt::NoModifier, "S100 P300 S350 P400", true,
         nullptr},
        // The commands inside the range go with it, in their order; one at the stop's tick
        // runs after the stop and stays.
        {"S100 C100:A C150:B C150:C P300 C300:D", 299, 299 + 80, Qt::NoModifier,
         "S200 C200:A C250:B C250:C C300:D P400", false, "0:02.00"},
        // Ctrl leaves them where they are.
        {"S100 C150 P300", 299, 299 + 80, Qt::ControlModifier, "C150:GO S200 P400", false,
         "0:02.00"},
        // A wobble of two pixels is no drag, even over the edge of a time step (x 307).
        {"S100 C150 P300", 305, 305 + 2, Qt::ShiftModifier, "S100 C150:GO P300", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        ResetRows();
        MakeRows({c.items});
        TimelineView view = sheet_.View();
        view.scale = 10;
        sheet_.SetView(view);
        messages_.Clear();
        Press(c.press_x, Y(0));
        spy_.status.clear();
        DragTo(c.drag_x, Y(0), c.modifiers);
        if (c.status) {
            EXPECT_EQ(spy_.status.rfind(c.status, 0), 0u) << spy_.status;
        } else {
            EXPECT_EQ(spy_.status, "");
        }
        Release(c.drag_x, Y(0));
        EXPECT_EQ(Describe(*rows_[0]), c.expected);
        const auto& traces = messages_.Traces();
        EXPECT_EQ(std::find(traces.begin(), traces.end(), "Cant move\n") != traces.end(),
                  c.cant_move);
    }
}

TEST_F(WorksheetTest, DragsSnapToMarksNearThemUnlessShiftIsHeld) {
    struct Case {
        const char* what;
        const char* other_row;   // items of a second row, marks for the first
        std::vector<int> beats;  // beats heard in the music
        int guide_start;         // -1: the guide is off; else 120 BPM (50 ticks) from here
        bool snapping;
        int press_x, drag_x;
        bool shift;
        const char* expected;
    };
    // Scale 10: 5 pixels are 6 ticks. The range 100-300 runs from x 219 to 379: its stop's
    // handle is at 379, its middle (tick 200) at 299; x 419 is tick 350, x 411 tick 340.
    const Case cases[] = {
        {"an item in another row", "C356", {}, -1, true, 381, 419, false, "S100 P356"},
        {"Shift keeps the pointer's tick", "C356", {}, -1, true, 381, 419, true, "S100 P350"},
        {"too far to catch", "C356", {}, -1, true, 381, 411, false, "S100 P340"},
        {"a beat heard in the music", "", {347}, -1, true, 381, 419, false, "S100 P347"},
        {"a beat of the guide", "", {}, 3, true, 381, 419, false, "S100 P353"},
        {"View > Snap off", "C356", {347}, 3, false, 381, 419, false, "S100 P350"},
        // A bar dragged 100 ticks: its stop at 400 is caught by 404, the whole range follows.
        {"a bar by its stop", "C404", {}, -1, true, 299, 379, false, "S204 P404"},
        {"a bar with Shift", "C404", {}, -1, true, 299, 379, true, "S200 P400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetRows();
        MakeRows({"S100 P300", c.other_row});
        TimelineView view = sheet_.View();
        view.scale = 10;
        view.guide_on = c.guide_start >= 0 ? 1 : 0;
        view.guide_start = std::max(0, c.guide_start);
        view.bpm = 120;
        sheet_.SetView(view);
        sheet_.SetBeatMarks(c.beats);
        sheet_.SetSnapping(c.snapping);
        Press(c.press_x, Y(0));
        DragTo(c.drag_x, Y(0), c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        Release(c.drag_x, Y(0));
        EXPECT_EQ(Describe(*rows_[0]), c.expected);
    }
    sheet_.SetSnapping(true);
    sheet_.SetBeatMarks({});
}

TEST_F(WorksheetTest, SnappedDragIsOneUndoStep) {
    MakeRows({"S100 P300", "C356"});
    TimelineView view = sheet_.View();
    view.scale = 10;
    sheet_.SetView(view);
    // Past the mark, onto it, and a little beyond while still caught.
    Press(381, Y(0));
    for (const int x : {395, 411, 419, 427}) DragTo(x, Y(0));
    Release(427, Y(0));
    EXPECT_EQ(Describe(*rows_[0]), "S100 P356");
    ASSERT_TRUE(sheet_.Undo());
    EXPECT_EQ(Describe(*rows_[0]), "S100 P300");
    EXPECT_FALSE(sheet_.CanUndo());
}

TEST_F(WorksheetTest, RowDragReordersAndMarksTheWorkModified) {
    MakeRows({"", "", ""});
    Press(20, Y(0));
    EXPECT_EQ(sheet_.SelectedRow(), 0);
    spy_.work_modified = 0;
    DragTo(20, Y(2));
    Release(20, Y(2));
    ASSERT_EQ(rows_.size(), 3u);
    EXPECT_STREQ(rows_[0]->instance->GetInstanceName(), "FX1");
    EXPECT_STREQ(rows_[1]->instance->GetInstanceName(), "FX2");
    EXPECT_STREQ(rows_[2]->instance->GetInstanceName(), "FX0");
    EXPECT_EQ(sheet_.SelectedRow(), 2);
    EXPECT_EQ(spy_.work_modified, 1);
    ASSERT_TRUE(sheet_.Undo());
    EXPECT_STREQ(rows_[0]->instance->GetInstanceName(), "FX0");
}

TEST_F(WorksheetTest, HoverShowsTheItemLineOrTheParameters) {
    MakeRows({"C200"});
    rows_[0]->parameters = "some parameters";
    Hover(139 + 16, Y(0));
    EXPECT_EQ(spy_.status, "FXCOMMAND FX0 GO");
    Hover(139 + 100, Y(0));
    EXPECT_EQ(spy_.status, "some parameters");
    Hover(139 + 100, Y(5));
    EXPECT_EQ(spy_.status, "");
}

TEST_F(WorksheetTest, PaintsBarsHandlesDiamondsHatchAndLines) {
    AddRow("FX0", "S100 P300 C500");
    AddRow("FX1", "", false);
    sheet_.SetRows(&rows_, &player_);
    sheet_.SetProjectLoaded(true);
    TimelineView view = sheet_.View();
    view.scale = 10;
    view.guide_on = 1;
    view.guide_start = 50;
    view.bpm = 120;
    view.cursor = 420;
    view.play_mark = 430;
    sheet_.SetView(view);
    const QImage image = Painted();
    const auto at = [&image](int x, int y) { return QColor(image.pixel(x, y)); };
    // Positions at scale 10: tick t at 139 + (t / 10) * 8; beat lines every 40 pixels from 179.
    EXPECT_EQ(at(239, 10), QColor(255, 0, 0));  // the bar at tick 125
    EXPECT_EQ(at(239, 6), QColor(0, 0, 0));     // its top edge
    EXPECT_EQ(at(239, 7), QColor(255, 128, 128));
    EXPECT_EQ(at(239, 14), QColor(128, 0, 0));
    EXPECT_EQ(at(219 + 4, 10), QColor(224, 224, 224));  // the start handle at tick 100
    EXPECT_EQ(at(539 + 2, 10), QColor(224, 224, 0));    // the diamond at 500
    EXPECT_EQ(at(130, 38), QColor(255, 250, 250));      // row 1's background
    EXPECT_EQ(at(0, 20), QColor(0, 0, 0));              // its top line
    // Row 1 is not loaded: its time area is hatched, so some pixels of it are black.
    int black = 0;
    for (int x = 300; x < 340; ++x)
        for (int y = 22; y < 38; ++y) black += at(x, y) == QColor(0, 0, 0);
    EXPECT_GT(black, 20);
    // Beat lines for 120 BPM from 50 at scale 10: ticks 50, 100, 150 ... (x 179, 219, 259).
    for (const int x : {179, 219, 259, 299}) EXPECT_EQ(at(x, 300), QColor(100, 100, 224)) << x;
    EXPECT_NE(at(183, 300), QColor(100, 100, 224));
    EXPECT_EQ(at(139 + 336, 300), QColor(0, 255, 0)) << "cursor at 420";
    EXPECT_EQ(at(139 + 344, 300), QColor(255, 0, 0)) << "play line at 430";
}

TEST_F(WorksheetTest, BeatLinesWithoutAUsableBpmAreLeftOut) {
    MakeRows({""});
    for (const int bpm : {0, -120, 1, 100000000}) {
        TimelineView view = sheet_.View();
        view.guide_on = 1;
        view.bpm = bpm;
        view.scale = 1;
        sheet_.SetView(view);
        const QImage image = Painted();  // returns at once, whatever the BPM
        int beat_pixels = 0;
        for (int x = 139; x < image.width() - 20; ++x)
            beat_pixels += QColor(image.pixel(x, 300)) == QColor(100, 100, 224);
        EXPECT_EQ(beat_pixels > 0, bpm >= 1) << bpm;
    }
}

TEST_F(WorksheetTest, LoneMarkersAreDrawnPickedAndDeleted) {
    MakeRows({"S100", "P200"});
    // A lone start runs its bar to the end of the timeline.
    const QImage image = Painted();
    EXPECT_EQ(QColor(image.pixel(139 + 300, 10)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(image.pixel(139 + 16 + 4, 30)), QColor(224, 224, 224));  // the lone stop

    for (const int row : {0, 1}) {
        dialogs_.answers = {Answer::kYes};
        Choose(139 + row * 8 + 8 + 4, Y(row), kCommandDelete);
        EXPECT_EQ(Describe(*rows_[static_cast<size_t>(row)]), "") << row;
    }
    EXPECT_TRUE(sheet_.Undo());
    EXPECT_EQ(Describe(*rows_[1]), "P200");
}

// The question before a delete names what goes: the line, its time, a marker's partner.
TEST_F(WorksheetTest, DeleteNamesTheItemItDeletes) {
    MakeRows({"S100 C200:FADE P300"});
    TimelineView view = sheet_.View();
    view.scale = 10;  // a step of 8 pixels is 10 ticks
    sheet_.SetView(view);
    const struct {
        int x;
        const char* asked;
    } cases[] = {
        {139 + 160 + 4, "Delete: Delete FXCOMMAND FX0 FADE at 0:02.00?"},
        {139 + 80 + 4, "Delete: Delete FXSTART FX0 at 0:01.00 and its FXSTOP FX0 at 0:03.00?"},
    };
    for (const auto& c : cases) {
        dialogs_.asked.clear();
        dialogs_.answers = {Answer::kNo};
        Choose(c.x, Y(0), kCommandDelete);
        EXPECT_EQ(dialogs_.asked, std::vector<std::string>{c.asked});
    }
    EXPECT_EQ(Describe(*rows_[0]), "S100 C200:FADE P300") << "No deletes nothing";
}

TEST_F(WorksheetTest, ItemsScrolledLeftOfTheNameColumnCannotBeGrabbed) {
    MakeRows({"C100 C5000"});
    TimelineView view = sheet_.View();
    view.scroll = 1000;
    sheet_.SetView(view);
    // The command at 100 would sit at x 139 - 72, inside the name column.
    Press(139 - 72, Y(0));
    DragTo(139 + 80, Y(0));
    Release(139 + 80, Y(0));
    EXPECT_EQ(Describe(*rows_[0]), "C100:GO C5000:GO");
}

TEST_F(WorksheetTest, MenuStatesFollowThePick) {
    MakeRows({"S100 P300 C500"});
    struct Case {
        int x;
        bool copy;
        bool del;
    };
    // Only what this press picked counts: the last case follows a press on the command.
    const Case cases[] = {
        {139 + 40, true, true},                                 // the command at 500
        {139 + 8 + 4, false, true},                             // a handle
        {139 + 16, false, true},                                // the bar
        {139 + 40, true, true},     {139 + 200, false, false},  // nothing
    };
    for (const Case& c : cases) {
        RightPress(c.x, Y(0));
        EXPECT_EQ(menu_states_["40029"], c.copy) << c.x;
        EXPECT_EQ(menu_states_["40028"], c.del) << c.x;
        EXPECT_FALSE(menu_states_["40030"]) << c.x;
    }
    RightPress(60, Y(5));  // below the rows: no row selected
    EXPECT_EQ(menu_title_, "Effect Command");
    EXPECT_TRUE(menu_states_["40025"]);
    EXPECT_FALSE(menu_states_["40027"]);
    EXPECT_FALSE(menu_states_["40026"]);
    // Not loaded rows get no worksheet menu; nothing answers before a project is loaded.
    rows_[0]->loaded = false;
    RightPress(139 + 200, Y(0));
    EXPECT_EQ(menu_title_, "");
    sheet_.SetProjectLoaded(false);
    RightPress(60, Y(0));
    EXPECT_EQ(menu_title_, "");
}

TEST_F(WorksheetTest, NewRangeRefusesTheInsideOfARange) {
    MakeRows({"S100 P300"});
    TimelineView view = sheet_.View();
    view.scale = 10;
    sheet_.SetView(view);
    Choose(139 + 160, Y(0), kCommandNewRange);  // tick 200
    EXPECT_EQ(messages_.LastError(), "Can't insert range inside another range");
    EXPECT_EQ(Describe(*rows_[0]), "S100 P300");
    spy_.work_modified = spy_.script_changed = 0;
    Choose(139 + 240, Y(0), kCommandNewRange);  // tick 300: the stop there no longer counts
    EXPECT_EQ(Describe(*rows_[0]), "S100 P300 S300 P300");
    EXPECT_EQ(spy_.work_modified, 1);
    EXPECT_EQ(spy_.script_changed, 1);
}

TEST_F(WorksheetTest, CommandsAreAddedEditedCopiedAndPasted) {
    MakeRows({"", ""});
    g_picks = {"FLASH 1"};
    Choose(139 + 16, Y(0), kCommandNewCommand);
    EXPECT_EQ(Describe(*rows_[0]), "C200:FLASH 1");
    // A second command at the same tick goes first.
    g_picks = {"FLASH 2"};
    Choose(139 + 16, Y(0), kCommandNewCommand);
    EXPECT_EQ(Describe(*rows_[0]), "C200:FLASH 2 C200:FLASH 1");

    // A double click edits the command under the pointer, in its own row, and selects it.
    g_picks = {"FLASH 3"};
    DoubleClick(139 + 16, Y(0));
    EXPECT_EQ(g_picker_started_with.back(), "FLASH 2");
    EXPECT_EQ(Describe(*rows_[0]), "C200:FLASH 3 C200:FLASH 1");
    EXPECT_EQ(sheet_.SelectedRow(), 0);

    // Texts the script could not read back are refused; Cancel changes nothing.
    for (const char* bad : {"TWO\nLINES", "[SECTION]", "// note"}) {
        messages_.Clear();
        g_picks = {std::string(bad)};
        Choose(139 + 40, Y(0), kCommandNewCommand);
        EXPECT_FALSE(messages_.LastError().empty()) << bad;
    }
    g_picks = {std::nullopt};
    Choose(139 + 40, Y(0), kCommandNewCommand);
    EXPECT_EQ(Describe(*rows_[0]), "C200:FLASH 3 C200:FLASH 1");

    // Copy from row 0, paste only into row 0.
    Choose(139 + 16, Y(0), kCommandCopy);
    RightPress(139 + 80, Y(1));
    EXPECT_FALSE(menu_states_["40030"]);
    spy_.work_modified = 0;
    Choose(139 + 80, Y(0), kCommandPaste);
    EXPECT_EQ(Describe(*rows_[0]), "C200:FLASH 3 C200:FLASH 1 C1000:FLASH 3");
    EXPECT_EQ(spy_.work_modified, 1);
}

// The studio's own picker behind an effect's ChooseCommand: what the user picks is inserted.
TEST_F(WorksheetTest, TheQtPickerAnswersNewCommand) {
    MakeRows({""});
    SetOptionPicker(QtOptionPicker);
    SetPickerOwner(Widget());
    struct Case {
        int row;            // the list row chosen, -1 to type instead
        const char* typed;  // typed into the text field when no row is chosen
        bool ok;
        const char* expected;
    };
    const Case cases[] = {
        {2, nullptr, true, "C200:DEFAULT 3"},
        {-1, "FADEIN 2", true, "C200:FADEIN 2 C200:DEFAULT 3"},
        {0, nullptr, false, "C200:FADEIN 2 C200:DEFAULT 3"},
    };
    for (const Case& c : cases) {
        WhenDialogOpens([&c](QWidget* dialog) {
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("1007"));
            auto* text = dialog->findChild<QLineEdit*>(QStringLiteral("1002"));
            ASSERT_TRUE(list && text);
            if (c.row >= 0) list->setCurrentRow(c.row);
            if (c.typed) text->setText(QString::fromUtf8(c.typed));
            dialog->findChild<QPushButton*>(QString::fromUtf8(c.ok ? "1" : "2"))->click();
        });
        Choose(139 + 16, Y(0), kCommandNewCommand);
        EXPECT_EQ(Describe(*rows_[0]), c.expected);
    }
    SetPickerOwner(nullptr);
}

TEST_F(WorksheetTest, CommandArraysStayWithinTheirLimits) {
    struct Case {
        const char* count;
        const char* period;
        const char* expected;  // empty: refused
    };
    const Case cases[] = {
        {"3", "0.5", "C200:X C250:X C300:X"},
        {"2x", "1.0", "C200:X C300:X"},
        {"2", "-5", "C0:X C200:X"},  // ticks below 0 become 0
        {"0", "1.0", ""},
        {"10001", "1.0", ""},
        {"", "1.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " / " + c.period);
        ResetRows();
        MakeRows({""});
        messages_.Clear();
        g_picks = {"X"};
        dialogs_.command_arrays = {CommandArrayTexts{c.count, c.period}};
        Choose(139 + 16, Y(0), kCommandNewCommandArray);
        EXPECT_EQ(Describe(*rows_[0]), c.expected);
        EXPECT_EQ(messages_.LastError().empty(), *c.expected != '\0');
    }
    // Cancelling the count dialog leaves nothing behind.
    g_picks = {"X"};
    dialogs_.command_arrays = {std::nullopt};
    spy_.script_changed = 0;
    Choose(139 + 16, Y(0), kCommandNewCommandArray);
    EXPECT_EQ(Describe(*rows_[0]), "");
    EXPECT_EQ(spy_.script_changed, 0);
}

TEST_F(WorksheetTest, InsertEffectChecksTheNameAndAppendsARow) {
    MakeRows({""});
    struct Case {
        const char* name;
        const char* parameters;  // null: the picker is not reached
        const char* error;       // null: inserted
    };
    const Case cases[] = {
        {"fx0", nullptr, "Effect with name FX0 already exists"},
        {"LOGO 2", nullptr, "Effect name can't have space characters"},
        {"TWO\nLINES", nullptr, "Effect name can't have space characters"},
        {"", nullptr, "Effect name can't be empty"},
        {"[LOGO", nullptr, "Effect name can't begin with \"[\" or \"//\""},
        {"bad", "FAIL", "BAD did not load with the parameters \"FAIL\""},
        {"logo", "some file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.Clear();
        dialogs_.effects = {EffectChoice{&g_test_factory, c.name}};
        if (c.parameters) g_picks = {std::string(c.parameters)};
        Choose(60, Y(0), kCommandInsertEffect);
        EXPECT_EQ(messages_.LastError(), c.error ? c.error : "");
        EXPECT_LE(messages_.Errors().size(), 1u) << "one message, not two";
        EXPECT_TRUE(g_picks.empty());
    }
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_STREQ(rows_[1]->instance->GetInstanceName(), "LOGO");
    EXPECT_EQ(rows_[1]->parameters, "some file");
    EXPECT_EQ(player_.FindInstance("LOGO"), rows_[1]->instance);
    EXPECT_EQ(player_.FindInstance("BAD"), nullptr);

    // Undone, the instance goes; redone, it comes back loaded with its parameters.
    ASSERT_TRUE(sheet_.Undo());
    EXPECT_EQ(rows_.size(), 1u);
    EXPECT_EQ(player_.FindInstance("LOGO"), nullptr);
    ASSERT_TRUE(sheet_.Redo());
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_TRUE(rows_[1]->loaded);
    EXPECT_EQ(player_.FindInstance("LOGO"), rows_[1]->instance);
}

TEST_F(WorksheetTest, RemoveReloadAndLayerAreUndoable) {
    MakeRows({"S100 P300", "C200"});
    const std::string before = Script();
    // Copy from row 1, then remove row 0: the clipboard must not paste into another row.
    Choose(139 + 16, Y(1), kCommandCopy);
    dialogs_.answers = {Answer::kNo};
    Choose(60, Y(0), kCommandRemoveEffect);
    EXPECT_EQ(rows_.size(), 2u);
    dialogs_.answers = {Answer::kYes};
    Choose(60, Y(0), kCommandRemoveEffect);
    ASSERT_EQ(rows_.size(), 1u);
    EXPECT_EQ(player_.FindInstance("FX0"), nullptr);
    RightPress(139 + 80, Y(0));
    EXPECT_FALSE(menu_states_["40030"]);

    ASSERT_TRUE(sheet_.Undo());
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_NE(player_.FindInstance("FX0"), nullptr);
    EXPECT_EQ(Script(), before);

    // A reload that fails keeps the row, not loaded; undo reloads the old parameters.
    g_picks = {"FAIL"};
    Choose(60, Y(1), kCommandReload);
    EXPECT_FALSE(rows_[1]->loaded);
    EXPECT_EQ(rows_[1]->parameters, "FAIL");
    ASSERT_TRUE(sheet_.Undo());
    EXPECT_TRUE(rows_[1]->loaded);
    EXPECT_EQ(rows_[1]->parameters, "");

    spy_.work_modified = 0;
    Choose(60, Y(1), LayerCommand(11));
    EXPECT_EQ(rows_[1]->instance->GetLayer(), 11);
    EXPECT_EQ(spy_.work_modified, 1);
    ASSERT_TRUE(sheet_.Undo());
    EXPECT_EQ(rows_[1]->instance->GetLayer(), 0);
}

TEST_F(WorksheetTest, ScrollBarAndWheelMoveTheFirstRow) {
    std::vector<std::string> rows(40, "");
    MakeRows(rows);
    EXPECT_EQ(sheet_.ScrollBar()->maximum(), 39);
    EXPECT_EQ(sheet_.ScrollBar()->pageStep(), 20);
    const auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(300, 100), Widget()->mapToGlobal(QPointF(300, 100)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Widget(), &event);
    };
    wheel(-120);
    EXPECT_EQ(sheet_.FirstRow(), 3);
    wheel(-1200);
    EXPECT_EQ(sheet_.FirstRow(), 20);  // 40 rows less a page
    wheel(120);
    EXPECT_EQ(sheet_.FirstRow(), 17);
    sheet_.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(sheet_.FirstRow(), 0);
    // Small touchpad steps add up: a third of a notch is one row.
    wheel(-20);
    EXPECT_EQ(sheet_.FirstRow(), 0);
    wheel(-20);
    EXPECT_EQ(sheet_.FirstRow(), 1);
    // The rows shown follow the scroll position: the top row now is the 19th.
    wheel(-120 * 6);
    RightPress(60, Y(0));
    EXPECT_EQ(sheet_.SelectedRow(), 19);
}

}  // namespace
}  // namespace qvn::studio::testing
