// The worksheet's edits without a window: what each edit makes of the rows and the player,
// what it refuses and with which message, and that undo brings back what it changed, instances
// included. Effect work must run through the runner (the engine's GL context is current only
// there): the test effect counts any Load, Reload or destruction of a loaded instance outside.
#include "studio/worksheet_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"
#include "studio/tests/row_notation.h"

namespace qvn::studio {
namespace {

bool g_in_runner = false;
int g_work_outside_runner = 0;

// Loads unless its parameters say "FAIL".
template <const char* kType>
class CountingEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = kType;
    static constexpr const char* kTypeDescription = "an effect for the worksheet's edits";
    ~CountingEffect() override {
        if (loaded_ && !g_in_runner) ++g_work_outside_runner;
    }
    int Load(const char* name, const char* parameters) override {
        if (!g_in_runner) ++g_work_outside_runner;
        SetInstanceName(name);
        loaded_ = true;
        if (parameters && std::strcmp(parameters, "SAY") == 0) {
            ErrorBox("%s: no such file", name);
            return -1;
        }
        return parameters && std::strcmp(parameters, "FAIL") == 0 ? -1 : 0;
    }
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }

  private:
    bool loaded_ = false;
};

constexpr char kTableType[] = "TABLEFX";
constexpr char kOtherType[] = "OTHERFX";
using TableEffect = CountingEffect<kTableType>;
using OtherEffect = CountingEffect<kOtherType>;

EffectFactoryOf<TableEffect> g_table_factory;
EffectFactoryOf<OtherEffect> g_other_factory;

// A type whose instances cannot be made (out of memory).
class FailingFactory final : public EffectFactory {
  public:
    const char* GetName() override { return "NOFX"; }
    const char* GetDescription() override { return "never made"; }
    Effect* Create() override { return nullptr; }
};
FailingFactory g_failing_factory;

class WorksheetEditsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEffectRegistry();
        RegisterEffectFactory(&g_table_factory);
        RegisterEffectFactory(&g_other_factory);
        RegisterEffectFactory(&g_failing_factory);
        g_work_outside_runner = 0;
        editor_.SetEffectRunner(RunEffectWork);
        editor_.Bind(&rows_, &player_);
    }
    void TearDown() override {
        EXPECT_EQ(g_work_outside_runner, 0) << "effect work ran without the engine's context";
        ResetEffectRegistry();
    }

    // What the studio's runner does around effect work: the context current.
    static int RunEffectWork(const std::function<int()>& work) {
        g_in_runner = true;
        const int result = work();
        g_in_runner = false;
        return result;
    }

    // Rows FX0, FX1 ... of loaded TABLEFX instances in the player, with items written as
    // "S100 P300 C200" (S start, P stop, C command "GO", or "C200:TEXT").
    void MakeRows(const std::vector<std::string>& rows) {
        for (size_t r = 0; r < rows.size(); ++r) AddRow("FX" + std::to_string(r), rows[r]);
    }
    // The same after every row and instance before has gone, with no undo steps.
    void RemakeRows(const std::vector<std::string>& rows) {
        editor_.Bind(nullptr, nullptr);
        rows_.clear();
        RunEffectWork([this] {
            while (!player_.Instances().empty())
                player_.RemoveInstance(player_.Instances().front());
            return 0;
        });
        MakeRows(rows);
        editor_.Bind(&rows_, &player_);
    }
    EffectRow& AddRow(const std::string& name, const std::string& items) {
        auto instance = std::make_unique<TableEffect>();
        RunEffectWork([&] { return instance->Load(name.c_str(), ""); });
        auto row = std::make_unique<EffectRow>();
        row->instance = instance.get();
        row->loaded = true;
        EXPECT_EQ(player_.AddInstance(instance.release()), 0);
        row->items = testing::ItemsFromNotation(name, items);
        rows_.push_back(std::move(row));
        return *rows_.back();
    }
    // The row's items in the notation above, commands always with their text.
    std::string Describe(int row) const {
        const std::vector<RowItem>& items = rows_[static_cast<size_t>(row)]->items;
        // The command's own time is what the player runs by.
        for (const RowItem& item : items)
            EXPECT_EQ(item.command->GetTime(), static_cast<float>(item.tick) * 0.01f);
        return testing::NotationOf(items);
    }
    std::string Names() const {
        std::string names;
        for (const auto& row : rows_)
            names += std::string(names.empty() ? "" : " ") + row->instance->GetInstanceName();
        return names;
    }

    ScriptPlayer player_;
    EffectRows rows_;
    WorksheetEditor editor_;
};

// Every edit that changed the row is one undo step back to where it started, and redo repeats it.
TEST_F(WorksheetEditsTest, ItemEditsRefusalsAndTheirUndoSteps) {
    struct Case {
        const char* name;
        const char* items;
        std::function<EditResult(WorksheetEditor&)> edit;
        const char* expected;  // the row afterwards
        const char* message;   // "" when none; a refused edit changes nothing
    };
    using E = WorksheetEditor&;
    const Case cases[] = {
        {"new range", "C50", [](E e) { return e.NewRange(0, 100); }, "C50:GO S100 P100", ""},
        {"new range inside a range", "S100 P300", [](E e) { return e.NewRange(0, 200); },
         "S100 P300", "Can't insert range inside another range"},
        {"new range where a range stops", "S100 P300", [](E e) { return e.NewRange(0, 300); },
         "S100 P300 S300 P300", ""},
        {"new command goes first at its tick", "C200:OLD",
         [](E e) { return e.AddCommand(0, 200, "NEW"); }, "C200:NEW C200:OLD", ""},
        {"edited command", "C200:A C300:B", [](E e) { return e.AddCommand(0, 300, "C", 1); },
         "C200:A C300:C", ""},
        {"edited item that has gone", "C200", [](E e) { return e.AddCommand(0, 300, "C", 1); },
         "C200:GO", ""},
        {"command with a line break", "", [](E e) { return e.AddCommand(0, 100, "A\nB"); }, "",
         "A command can't have line breaks"},
        {"command opening a section", "", [](E e) { return e.AddCommand(0, 100, "[A]"); }, "",
         "A command can't begin with \"[\" or \"//\""},
        {"command as a comment", "", [](E e) { return e.AddCommand(0, 100, "// A"); }, "",
         "A command can't begin with \"[\" or \"//\""},
        {"command on no row", "", [](E e) { return e.AddCommand(1, 100, "A"); }, "", ""},
        {"deleted start takes its stop", "S100 C200:X P300", [](E e) { return e.DeleteItem(0, 0); },
         "C200:X", ""},
        {"deleted stop takes its start", "S100 C200:X P300", [](E e) { return e.DeleteItem(0, 2); },
         "C200:X", ""},
        {"deleted range leaves the others", "S100 P300 S400 P600",
         [](E e) { return e.DeleteItem(0, 2); }, "S100 P300", ""},
        {"deleted lone start", "S100 C200", [](E e) { return e.DeleteItem(0, 0); }, "C200:GO", ""},
        {"deleted lone stop", "P200 C300", [](E e) { return e.DeleteItem(0, 0); }, "C300:GO", ""},
        {"deleted command leaves its range", "S100 C200 P300",
         [](E e) { return e.DeleteItem(0, 1); }, "S100 P300", ""},
        {"deleted item past the end", "C200", [](E e) { return e.DeleteItem(0, 1); }, "C200:GO",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemakeRows({c.items});
        const std::string before = Describe(0);
        const EditResult result = c.edit(editor_);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(Describe(0), c.expected);
        const bool changed = Describe(0) != before;
        EXPECT_EQ(result.edited, changed);
        EXPECT_EQ(editor_.CanUndo(), changed);
        if (!changed) continue;
        ASSERT_TRUE(editor_.Undo().edited);
        EXPECT_EQ(Describe(0), before);
        EXPECT_FALSE(editor_.CanUndo());
        ASSERT_TRUE(editor_.Redo().edited);
        EXPECT_EQ(Describe(0), c.expected);
    }
}

TEST_F(WorksheetEditsTest, CommandArraysKeepTheirCountBoundsAndTicks) {
    struct Case {
        const char* text;
        const char* count;
        const char* period;
        int tick;
        const char* expected;
        const char* message;
    };
    const char* const kCountMessage = "The number of commands must be between 1 and 10000";
    const Case cases[] = {
        {"X", "3", "0.5", 200, "C200:X C250:X C300:X", ""},
        {"X", "1", "1.0", 200, "C200:X", ""},
        {"X", "2x", "1.0", 200, "C200:X C300:X", ""},  // the count as atoi reads it
        {"X", "2", "-5", 200, "C0:X C200:X", ""},      // ticks below 0 become 0
        {"X", "0", "1.0", 200, "", kCountMessage},
        {"X", "-1", "1.0", 200, "", kCountMessage},
        {"X", "10001", "1.0", 200, "", kCountMessage},
        {"X", "", "1.0", 200, "", kCountMessage},
        // The text is refused before the count is looked at.
        {"[X", "0", "1.0", 200, "", "A command can't begin with \"[\" or \"//\""},
        // Periods beyond float's range start at the pointer; the rest go to the last tick.
        {"X", "2", "1e39", 200, "C200:X C2147483000:X", ""},
        {"X", "2", "-1e39", 200, "C0:X C200:X", ""},
        {"X", "2", "1e400", 200, "C0:X C2147483000:X", ""},  // infinite: 0 x inf is no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " / " + c.period);
        RemakeRows({""});
        const EditResult result = editor_.AddCommandArray(0, c.tick, c.text, c.count, c.period);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.edited, *c.message == '\0');
        EXPECT_EQ(Describe(0), c.expected);
    }

    // The most commands an array takes, one undo step for them all.
    RemakeRows({"C5"});
    ASSERT_TRUE(editor_.AddCommandArray(0, 0, "X", "10000", "0.01").edited);
    ASSERT_EQ(rows_[0]->items.size(), 10001u);
    EXPECT_EQ(rows_[0]->items.back().tick, 9999);
    ASSERT_TRUE(editor_.Undo().edited);
    EXPECT_EQ(Describe(0), "C5:GO");
}

TEST(CommandArrayTickTest, TimesThatAreNoTickStayWithinTheTicks) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr int kLastTick = 2147483000;
    struct Case {
        int first_tick;
        int index;
        double period;
        int tick;
    };
    const Case cases[] = {
        {200, 0, 0.5, 200},
        {200, 2, 0.5, 300},
        {200, 1, -5.0, 0},
        {0, 9999, 0.01, 9999},
        // Ordinary periods keep the float32 ticks saved projects were made with.
        {200, 1, 0.1, 209},
        {0, 3, 0.3, 90},
        {0, 1, 0.57, 57},
        {200, 0, 1e39, 200},  // beyond float: still the pointer's tick
        {200, 1, 1e39, kLastTick},
        {200, 1, -1e39, 0},
        {0, 10000, 1e300, kLastTick},
        {200, 0, kInf, 0},  // 0 x inf
        {200, 1, kInf, kLastTick},
        {200, 1, -kInf, 0},
        {200, 0, kNaN, 0},
        {200, 3, kNaN, 0},
        {kLastTick, 1, 1.0, kLastTick},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandArrayTick(c.first_tick, c.index, c.period), c.tick)
            << c.first_tick << " + " << c.index << " x " << c.period;
}

TEST_F(WorksheetEditsTest, PasteGoesOnlyOntoTheRowOfTheCopiedEffect) {
    MakeRows({"C200:FLASH S300 P400", ""});
    EXPECT_FALSE(editor_.Copy(0, 1)) << "range markers are not copied";
    EXPECT_FALSE(editor_.Copy(0, 3));
    EXPECT_FALSE(editor_.CanPaste(0));
    EXPECT_FALSE(editor_.Paste(0, 500).edited);

    ASSERT_TRUE(editor_.Copy(0, 0));
    EXPECT_TRUE(editor_.CanPaste(0));
    EXPECT_FALSE(editor_.CanPaste(1));
    EXPECT_FALSE(editor_.Paste(1, 100).edited);
    EXPECT_EQ(Describe(1), "");
    ASSERT_TRUE(editor_.Paste(0, 500).edited);
    EXPECT_EQ(Describe(0), "C200:FLASH S300 P400 C500:FLASH");
    ASSERT_TRUE(editor_.Paste(0, 350).edited);
    EXPECT_EQ(Describe(0), "C200:FLASH S300 C350:FLASH P400 C500:FLASH");

    // Undo may make instances anew (another effect could live at the copied one's address):
    // the clipboard goes. So it does when an effect is removed.
    ASSERT_TRUE(editor_.Undo().edited);
    EXPECT_EQ(Describe(0), "C200:FLASH S300 P400 C500:FLASH");
    EXPECT_FALSE(editor_.CanPaste(0));
    ASSERT_TRUE(editor_.Copy(0, 0));
    ASSERT_TRUE(editor_.RemoveEffect(1).edited);
    EXPECT_FALSE(editor_.CanPaste(0));
}

TEST_F(WorksheetEditsTest, InsertEffectChecksTheNameAndRollsBackWhatFails) {
    MakeRows({""});
    struct Case {
        EffectFactory* factory;
        std::string name;
        const char* parameters;  // null: refused before the parameters are asked for
        const char* message;
        bool edited;
    };
    const Case cases[] = {
        {&g_table_factory, "fx0", nullptr, "Effect with name FX0 already exists", false},
        {&g_other_factory, "Fx0", nullptr, "Effect with name FX0 already exists", false},
        {&g_table_factory, "LOGO 2", nullptr, "Effect name can't have space characters", false},
        {&g_table_factory, "TWO\nLINES", nullptr, "Effect name can't have space characters", false},
        {&g_table_factory, "", nullptr, "Effect name can't be empty", false},
        {&g_table_factory, "[LOGO", nullptr, "Effect name can't begin with \"[\" or \"//\"", false},
        {&g_table_factory, "//LOGO", nullptr, "Effect name can't begin with \"[\" or \"//\"",
         false},
        {&g_failing_factory, "made", nullptr, "Cannot make the effect MADE: out of memory", false},
        {&g_table_factory, "lines", "A\nB", "Parameters can't have line breaks", false},
        {&g_table_factory, "section", "[A]", "Parameters can't begin with \"[\" or \"//\"", false},
        // Created and loaded, then taken back: no row, nothing in the player, no undo step.
        {&g_table_factory, "bad", "FAIL", "BAD did not load with the parameters \"FAIL\"", true},
        // The effect's own message, once.
        {&g_table_factory, "said", "SAY", "SAID: no such file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEffect effect = editor_.CreateEffect(*c.factory, c.name);
        EXPECT_EQ(effect.instance != nullptr, c.parameters != nullptr);
        EditResult result;
        if (effect.instance)
            result = editor_.InsertEffect(std::move(effect), c.parameters);
        else
            result.message = effect.refusal;
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.edited, c.edited);
        EXPECT_EQ(Names(), "FX0");
        EXPECT_EQ(player_.Instances().size(), 1u);
        EXPECT_FALSE(editor_.CanUndo());
    }

    // A name is cut to an instance name's length and upper-cased.
    NewEffect effect = editor_.CreateEffect(g_other_factory, std::string(200, 'l'));
    ASSERT_TRUE(effect.instance);
    EXPECT_EQ(effect.name, std::string(Effect::kMaxInstanceName, 'L'));
    const EditResult result = editor_.InsertEffect(std::move(effect), "some file");
    EXPECT_TRUE(result.edited);
    EXPECT_EQ(result.message, "");
    ASSERT_EQ(rows_.size(), 2u);
    const EffectRow& row = *rows_[1];
    EXPECT_STREQ(row.instance->GetName(), "OTHERFX");
    EXPECT_EQ(row.parameters, "some file");
    EXPECT_TRUE(row.loaded);
    EXPECT_EQ(row.instance->GetOwner(), &player_);
    EXPECT_EQ(player_.FindInstance(std::string(Effect::kMaxInstanceName, 'L').c_str()),
              row.instance);

    // Undone, the instance goes; redone, it is made and loaded again.
    ASSERT_TRUE(editor_.Undo().edited);
    EXPECT_EQ(Names(), "FX0");
    EXPECT_EQ(player_.Instances().size(), 1u);
    ASSERT_TRUE(editor_.Redo().edited);
    ASSERT_EQ(rows_.size(), 2u);
    EXPECT_STREQ(rows_[1]->instance->GetName(), "OTHERFX");
    EXPECT_TRUE(rows_[1]->loaded);
    EXPECT_EQ(rows_[1]->parameters, "some file");
}

TEST_F(WorksheetEditsTest, UndoBringsBackRemovedReloadedAndRelayeredEffects) {
    MakeRows({"S100 P300", "C200"});
    rows_[0]->parameters = "first";
    rows_[0]->instance->SetLayer(5);
    struct Case {
        const char* name;
        std::function<EditResult(WorksheetEditor&)> edit;
        std::function<void()> check;  // the state after the edit
    };
    using E = WorksheetEditor&;
    const Case cases[] = {
        {"remove", [](E e) { return e.RemoveEffect(0); },
         [this] {
             EXPECT_EQ(Names(), "FX1");
             EXPECT_EQ(player_.FindInstance("FX0"), nullptr);
         }},
        {"failed reload", [](E e) { return e.Reload(1, "FAIL"); },
         [this] {
             EXPECT_FALSE(rows_[1]->loaded);
             EXPECT_EQ(rows_[1]->parameters, "FAIL");
         }},
        {"layer", [](E e) { return e.SetLayer(1, 11); },
         [this] { EXPECT_EQ(rows_[1]->instance->GetLayer(), 11); }},
        {"row moved down",
         [](E e) {
             return EditResult{e.MoveRow(0, 1), {}};
         },
         [this] { EXPECT_EQ(Names(), "FX1 FX0"); }},
        {"row moved up",
         [](E e) {
             return EditResult{e.MoveRow(1, 0), {}};
         },
         [this] { EXPECT_EQ(Names(), "FX1 FX0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowsSnapshot before = TakeSnapshot(rows_);
        const EditResult result = c.edit(editor_);
        editor_.EndEdit();  // a row move is a drag: it ends with the pointer's release
        ASSERT_TRUE(result.edited);
        c.check();
        ASSERT_TRUE(editor_.Undo().edited);
        EXPECT_EQ(TakeSnapshot(rows_), before);
        EXPECT_EQ(player_.Instances().size(), rows_.size());
        for (const auto& row : rows_)
            EXPECT_EQ(player_.FindInstance(row->instance->GetInstanceName()), row->instance);
        EXPECT_TRUE(rows_[0]->loaded && rows_[1]->loaded);
    }

    // Edits that cannot apply leave no step.
    EXPECT_FALSE(editor_.SetLayer(0, -1).edited);
    EXPECT_FALSE(editor_.SetLayer(0, kLayerCount).edited);
    EXPECT_FALSE(editor_.SetLayer(2, 1).edited);
    EXPECT_FALSE(editor_.RemoveEffect(2).edited);
    EXPECT_FALSE(editor_.MoveRow(0, 0));
    EXPECT_FALSE(editor_.MoveRow(0, 2));
    EXPECT_FALSE(editor_.Reload(0, "[A]").edited);
    EXPECT_EQ(rows_[0]->parameters, "first");
}

// An undo whose effect's name has since been taken by an effect of another type: that one goes
// and the original type comes back, rather than the other type living on under the old row.
TEST_F(WorksheetEditsTest, UndoPastANameTakenByAnotherType) {
    MakeRows({"S100 P300"});
    rows_[0]->parameters = "first";
    const RowsSnapshot before = TakeSnapshot(rows_);
    ASSERT_TRUE(editor_.RemoveEffect(0).edited);
    NewEffect other = editor_.CreateEffect(g_other_factory, "FX0");
    ASSERT_TRUE(other.instance);
    ASSERT_TRUE(editor_.InsertEffect(std::move(other), "second").edited);
    ASSERT_STREQ(rows_[0]->instance->GetName(), "OTHERFX");

    EXPECT_EQ(RunEffectWork([&] { return RestoreSnapshot(before, rows_, player_); }), 0);
    ASSERT_EQ(rows_.size(), 1u);
    EXPECT_STREQ(rows_[0]->instance->GetName(), "TABLEFX");
    EXPECT_EQ(player_.FindInstance("FX0"), rows_[0]->instance);
    EXPECT_EQ(player_.Instances().size(), 1u);
    EXPECT_EQ(TakeSnapshot(rows_), before);
}

TEST_F(WorksheetEditsTest, AWholeDragIsOneStep) {
    MakeRows({"S100 P300 S400 P600 C700"});
    // The stop at 300 dragged towards 500 stops at the next range's start.
    std::optional<size_t> moved = editor_.DragItem(0, 1, 350);
    ASSERT_TRUE(moved);
    moved = editor_.DragItem(0, static_cast<int>(*moved), 500);
    ASSERT_TRUE(moved);
    EXPECT_EQ(Describe(0), "S100 P400 S400 P600 C700:GO");
    // A range that would pass another range's marker does not move.
    EXPECT_FALSE(editor_.DragRange(0, 2, -100));
    EXPECT_EQ(editor_.DragRange(0, 2, 50), 2u);
    EXPECT_EQ(Describe(0), "S100 P400 S450 P650 C700:GO");
    // A command moves past range markers.
    EXPECT_EQ(editor_.DragItem(0, 4, 50), 0u);
    EXPECT_EQ(Describe(0), "C50:GO S100 P400 S450 P650");
    EXPECT_TRUE(editor_.InEdit());
    editor_.EndEdit();
    EXPECT_FALSE(editor_.InEdit());
    ASSERT_TRUE(editor_.Undo().edited);
    EXPECT_EQ(Describe(0), "S100 P300 S400 P600 C700:GO");
    EXPECT_FALSE(editor_.CanUndo());

    // A drag that moved nothing leaves no step.
    EXPECT_EQ(editor_.DragItem(0, 0, 100), 0u);
    editor_.EndEdit();
    EXPECT_FALSE(editor_.CanUndo());
    EXPECT_FALSE(editor_.DragItem(0, 5, 100));
    EXPECT_FALSE(editor_.DragItem(1, 0, 100));
}

}  // namespace
}  // namespace qvn::studio
