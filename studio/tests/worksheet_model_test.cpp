// The order of a row's items and the range test that New Range relies on.
#include "studio/worksheet_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn::studio {
namespace {

// Items written as "S100 P300 C200": S a start, P a stop, C a command, then the tick.
std::vector<RowItem> Items(const std::string& text) {
    std::vector<RowItem> items;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const std::string word = text.substr(at, end == std::string::npos ? end : end - at);
        const CommandKind kind = word[0] == 'S'   ? CommandKind::kStart
                                 : word[0] == 'P' ? CommandKind::kStop
                                                  : CommandKind::kCommand;
        RowItem item = MakeItem(kind, "FX", word[0] == 'C' ? word.c_str() : nullptr,
                                std::stoi(word.substr(1)));
        items.push_back(std::move(item));  // kept in the order given
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return items;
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

}  // namespace
}  // namespace qvn::studio
