// The undo history's limits: the oldest steps go first, the newest always stays.
#include "studio/worksheet_history.h"

#include <gtest/gtest.h>

namespace qvn::studio {
namespace {

// One row without an instance whose items are `count` commands.
void SetItems(EffectRows& rows, int count) {
    rows.clear();
    auto row = std::make_unique<EffectRow>();
    for (int i = 0; i < count; ++i)
        row->items.push_back(MakeItem(CommandKind::kCommand, "FX", "GO", i));
    rows.push_back(std::move(row));
}

int UndoSteps(EditHistory& history, const EffectRows& rows) {
    int steps = 0;
    while (history.Undo(rows)) ++steps;
    return steps;
}

TEST(EditHistoryTest, OldestStepsGoBeyondTheLimits) {
    struct Case {
        size_t max_steps;
        size_t max_items;
        int edits;
        int items_per_snapshot;  // items of the state before each edit
        int steps_kept;
    };
    const Case cases[] = {
        {200, 4000000, 5, 3, 5},
        {3, 4000000, 5, 3, 3},
        {200, 10, 5, 3, 2},    // snapshots of 4 (3 items and the row): two fit in 10
        {200, 10, 3, 100, 1},  // larger than the budget: the newest step still stays
    };
    for (const Case& c : cases) {
        EditHistory history(c.max_steps, c.max_items);
        EffectRows rows;
        for (int e = 0; e < c.edits; ++e) {
            SetItems(rows, c.items_per_snapshot);
            history.Begin(rows);
            SetItems(rows, c.items_per_snapshot + 1);
            history.End(rows);
        }
        EXPECT_EQ(UndoSteps(history, rows), c.steps_kept)
            << c.max_steps << " steps, " << c.max_items << " items";
    }
}

TEST(EditHistoryTest, AnEditThatChangesNothingLeavesNoStepAndClearsNoRedo) {
    EditHistory history;
    EffectRows rows;
    SetItems(rows, 1);
    history.Begin(rows);
    SetItems(rows, 2);
    history.End(rows);
    ASSERT_TRUE(history.Undo(rows));
    EXPECT_TRUE(history.CanRedo());
    history.Begin(rows);
    history.End(rows);  // a click that moved nothing
    EXPECT_TRUE(history.CanRedo());
    EXPECT_FALSE(history.CanUndo());
}

}  // namespace
}  // namespace qvn::studio
