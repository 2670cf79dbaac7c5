#include "studio/worksheet_model.h"

#include <new>

namespace qvn::studio {

size_t InsertionIndex(const std::vector<RowItem>& items, CommandKind kind, int tick) {
    bool inside = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const int item_tick = items[i].tick;
        if (item_tick > tick) return i;
        if (item_tick == tick) {
            bool run_inside = inside;
            for (size_t j = i; j < items.size(); ++j) {
                const CommandKind k = items[j].command->GetKind();
                if (items[j].tick != tick || k == CommandKind::kCommand) return j;
                if (k == CommandKind::kStart) {
                    if (run_inside && kind == CommandKind::kStop) return j;
                    run_inside = true;
                } else if (k == CommandKind::kStop) {
                    if (!run_inside && kind == CommandKind::kStart) return j;
                    run_inside = false;
                }
            }
            return items.size();
        }
        const CommandKind k = items[i].command->GetKind();
        if (k == CommandKind::kStart) inside = true;
        if (k == CommandKind::kStop) inside = false;
    }
    return items.size();
}

size_t InsertItem(std::vector<RowItem>& items, RowItem item) {
    const size_t at = InsertionIndex(items, item.command->GetKind(), item.tick);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return at;
}

size_t InsertLoadedItem(std::vector<RowItem>& items, RowItem item) {
    if (item.command->GetKind() != CommandKind::kCommand) return InsertItem(items, std::move(item));
    size_t at = 0;
    while (at < items.size() && items[at].tick <= item.tick) ++at;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return at;
}

bool IsInsideRange(const std::vector<RowItem>& items, int tick) {
    bool inside = false;
    for (const RowItem& item : items) {
        if (item.tick > tick) break;
        const CommandKind k = item.command->GetKind();
        // A range that stops exactly at `tick` leaves room for one that starts there; a start
        // at `tick` itself does not enclose it.
        if (k == CommandKind::kStop) inside = false;
        if (k == CommandKind::kStart && item.tick < tick) inside = true;
    }
    return inside;
}

RowItem MakeItem(CommandKind kind, const char* target, const char* text, int tick) {
    RowItem item;
    item.command.reset(new (std::nothrow) ScriptCommand());
    if (!item.command) return item;
    item.command->SetKind(kind);
    item.command->SetTarget(target);
    if (text) item.command->SetText(text);
    item.command->SetTime(static_cast<float>(tick) * 0.01f);
    item.tick = tick;
    return item;
}

}  // namespace qvn::studio
