// The order of a row's items and the range test that New Range relies on.
#include "studio/worksheet_model.h"
#include "studio/tests/row_notation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn::studio {
namespace {

// Items written as "S100 P300 C200"; a command's text is its own word, so that Describe below
// can tell the commands given from the ones a test inserted.
std::vector<RowItem> Items(const std::string& text) {
    return testing::ItemsFromNotation("FX", text, nullptr);
}

std::string Describe(const std::vector<RowItem>& items) {
    std::string text;
    for (const RowItem& item : items) {
        if (!text.empty()) text += ' ';
        const CommandKind k = item.command->GetKind();
        text += k == CommandKind::kStart ? 'S' : k == CommandKind::kStop ? 'P' : 'C';
        text += std::to_string(item.tick);
        if (k == CommandKind::kCommand && item.command->GetText()[0] != 'C') text += '*';
    }
    return text;
}

TEST(WorksheetModelTest, InsertionRuleKeepsMarkersAlternatingAndNewCommandsFirst) {
    struct Case {
        const char* items;
        CommandKind kind;
        int tick;
        const char* expected;  // the new item's command carries a '*'
    };
    const Case cases[] = {
        {"", CommandKind::kStart, 50, "S50"},
        {"S100 P300", CommandKind::kCommand, 200, "S100 C200* P300"},
        {"S100 P300", CommandKind::kStart, 400, "S100 P300 S400"},
        {"S100 P300", CommandKind::kStart, 50, "S50 S100 P300"},
        // A stop at the tick of a start that opens a range goes before it when a range is open.
        {"S100 P200 S200 P300", CommandKind::kStop, 200, "S100 P200 S200 P200 P300"},
        {"S100 S200", CommandKind::kStop, 200, "S100 P200 S200"},
        // A start at the tick of a stop that closes nothing goes before the stop.
        {"P200", CommandKind::kStart, 200, "S200 P200"},
        {"S100 P200", CommandKind::kStart, 200, "S100 P200 S200"},
        // New Range at the stop of a range: its start, then its stop, follow the old stop.
        {"S100 P300", CommandKind::kStart, 300, "S100 P300 S300"},
        {"S100 P300 S300", CommandKind::kStop, 300, "S100 P300 S300 P300"},
        // Two commands at one tick: the newer goes first; markers stay before commands.
        {"C200", CommandKind::kCommand, 200, "C200* C200"},
        {"S200 C200", CommandKind::kCommand, 200, "S200 C200* C200"},
        {"C200", CommandKind::kStart, 200, "S200 C200"},
    };
    for (const Case& c : cases) {
        std::vector<RowItem> items = Items(c.items);
        InsertItem(items, MakeItem(c.kind, "FX", "new", c.tick));
        std::string got = Describe(items);
        // Mark only commands; a new marker reads like any other.
        EXPECT_EQ(got, c.expected) << "items \"" << c.items << "\" + tick " << c.tick;
    }
}

TEST(WorksheetModelTest, LoadedCommandsKeepTheirScriptOrderAtOneTick) {
    struct Case {
        const char* items;
        CommandKind kind;
        int tick;
        const char* expected;
    };
    const Case cases[] = {
        {"C200", CommandKind::kCommand, 200, "C200 C200*"},
        {"S200 C200 C200", CommandKind::kCommand, 200, "S200 C200 C200 C200*"},
        {"C200 C300", CommandKind::kCommand, 200, "C200 C200* C300"},
        {"C200", CommandKind::kStart, 200, "S200 C200"},  // markers still follow the rule
    };
    for (const Case& c : cases) {
        std::vector<RowItem> items = Items(c.items);
        InsertLoadedItem(items, MakeItem(c.kind, "FX", "new", c.tick));
        EXPECT_EQ(Describe(items), c.expected) << "items \"" << c.items << "\" + tick " << c.tick;
    }
}

TEST(WorksheetModelTest, InsideTestCountsOnlyItemsBeforeTheTick) {
    struct Case {
        const char* items;
        int tick;
        bool inside;
    };
    const Case cases[] = {
        {"S100 P300", 200, true},   // New Range in the middle of a range is refused
        {"S100 P300", 300, false},  // at its stop it is accepted
        {"S100 P300", 100, false},
        {"S100 P300", 50, false},
        {"S100 P300 S300 P500", 300, false},
        {"S100 P200 S200 P300", 250, true},
        {"S100", 5000, true},  // a lone start runs to the end
        {"P100", 200, false},  // a lone stop closes nothing
        {"S100 C150 P300", 200, true},
        {"", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInsideRange(Items(c.items), c.tick), c.inside)
            << "items \"" << c.items << "\" at " << c.tick;
}

TEST(WorksheetModelTest, PartnersOfMarkers) {
    struct Case {
        const char* items;
        size_t index;
        int partner;
    };
    const Case cases[] = {
        {"S100 C200 P300", 0, 2},
        {"S100 C200 P300", 2, 0},
        {"S100 C200 P300", 1, -1},
        {"S100", 0, -1},  // a lone start
        {"P100", 0, -1},  // a lone stop
        {"S100 P200 S200 P300", 2, 3},
        {"S100 P200 S200 P300", 1, 0},
        {"S100", 7, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PartnerOf(Items(c.items), c.index), c.partner)
            << "items \"" << c.items << "\" index " << c.index;
}

TEST(WorksheetModelTest, ItemMovesStopAtTheNeighbouringMarkers) {
    struct Case {
        const char* items;
        size_t index;
        int tick;
        const char* expected;
    };
    const Case cases[] = {
        // The stop of 100-300 dragged to 500 while a range starts at 400 stops at 400.
        {"S100 P300 S400 P600", 1, 500, "S100 P400 S400 P600"},
        {"S100 P300 S400 P600", 2, 200, "S100 P300 S300 P600"},
        {"S100 P300", 0, -50, "S0 P300"},  // never below 0
        {"S100 P300", 0, 350, "S300 P300"},
        // Commands move freely, over markers too, and go before the commands at their tick.
        {"S100 C150 P300", 1, 400, "S100 P300 C400"},
        {"C100 C200", 0, 200, "C200 C200"},
        {"S100", 0, 9000, "S9000"},  // a lone start is not limited
    };
    for (const Case& c : cases) {
        std::vector<RowItem> items = Items(c.items);
        const size_t moved = MoveItem(items, c.index, c.tick);
        EXPECT_EQ(Describe(items), c.expected) << "items \"" << c.items << "\" to " << c.tick;
        EXPECT_LT(moved, items.size());
        EXPECT_EQ(items[moved].command->GetTime(), static_cast<float>(items[moved].tick) * 0.01f);
    }
}

TEST(WorksheetModelTest, RangeMovesKeepTheLengthAndRefuseToPassMarkers) {
    struct Case {
        const char* items;
        size_t start;
        int delta;
        bool moved;
        const char* expected;
    };
    const Case cases[] = {
        {"S100 P300", 0, -150, true, "S0 P200"},  // the start stops at 0, the length stays
        {"S100 P300 C350", 0, 100, true, "S200 C350 P400"},             // over a command: allowed
        {"S100 P300 S350 P400", 0, 100, false, "S100 P300 S350 P400"},  // over a range: refused
        {"S100 P300 S350 P400", 0, 50, true, "S150 P350 S350 P400"},    // up to it: allowed
        {"S100 P200 S300 P400", 2, -150, false, "S100 P200 S300 P400"},
        {"S100 C150 P300", 0, 100, true, "C150 S200 P400"},  // commands inside stay
        {"S100", 0, 500, true, "S600"},                      // a lone start moves alone
        {"C100", 0, 10, false, "C100"},                      // not a start
    };
    for (const Case& c : cases) {
        std::vector<RowItem> items = Items(c.items);
        const std::optional<size_t> start = MoveRange(items, c.start, c.delta);
        EXPECT_EQ(start.has_value(), c.moved) << c.items << " by " << c.delta;
        EXPECT_EQ(Describe(items), c.expected) << c.items << " by " << c.delta;
        if (start) {
            EXPECT_EQ(items[*start].command->GetKind(), CommandKind::kStart);
        }
    }
}

}  // namespace
}  // namespace qvn::studio
