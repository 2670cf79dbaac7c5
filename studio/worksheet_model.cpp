/*
 * Keeps the items of one effect row in tick order and pairs, checks and moves its range markers. A
 * range is not stored as such: a start belongs to the next stop after it, so the order among items
 * of equal tick carries meaning. InsertItem therefore asks InsertionIndex for the place, and a
 * move takes the item out, changes its tick and inserts it again. That shifts indices, so the
 * moving functions return the new one, and commands are followed by pointer where several items
 * move.
 */
#include "studio/worksheet_model.h"

#include <algorithm>
#include <new>

namespace qvn::studio {

// Items at the same tick are ordered by kind: a new item goes in front of the commands there, and
// a marker goes where it completes a pair. `inside` tells whether a range is open just before item
// i.
size_t InsertionIndex(const std::vector<RowItem>& items, CommandKind kind, int tick) {
    bool inside = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const int item_tick = items[i].tick;
        if (item_tick > tick) return i;
        if (item_tick == tick) {
            bool run_inside = inside;
            for (size_t j = i; j < items.size(); ++j) {
                const CommandKind k = items[j].command->GetKind();
                // The end of the markers at this tick. A new command lands here, ahead of the
                // older commands of that tick.
                if (items[j].tick != tick || k == CommandKind::kCommand) return j;
                if (k == CommandKind::kStart) {
                    // A stop closes the open range before the next one starts: with starts at 0
                    // and 10 and a stop at 20, a stop for 10 goes between the two starts.
                    if (run_inside && kind == CommandKind::kStop) return j;
                    run_inside = true;
                } else if (k == CommandKind::kStop) {
                    // A stop with no range open lacks its start, so a new start goes right before
                    // it.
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
    // Markers still need the pairing rules. Commands go behind those of equal tick instead, so A
    // and B read in that order at tick 50 stay A, B, where InsertItem would give B, A.
    if (item.command->GetKind() != CommandKind::kCommand) return InsertItem(items, std::move(item));
    size_t at = 0;
    while (at < items.size() && items[at].tick <= item.tick) ++at;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return at;
}

// Both ends count as outside: for a range from 100 to 200, tick 150 is inside, 100 and 200 are
// not. A start without a stop encloses everything after it.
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

namespace {

bool IsMarker(const RowItem& item) {
    const CommandKind k = item.command->GetKind();
    return k == CommandKind::kStart || k == CommandKind::kStop;
}

// Every index behind `index` drops by one.
RowItem TakeItem(std::vector<RowItem>& items, size_t index) {
    RowItem item = std::move(items[index]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    return item;
}

}  // namespace

// Takes the nearest counterpart and does not look at markers of the same kind in between, so two
// starts before one stop both get that stop.
int PartnerOf(const std::vector<RowItem>& items, size_t index) {
    if (index >= items.size()) return -1;
    const CommandKind kind = items[index].command->GetKind();
    if (kind == CommandKind::kStart) {
        for (size_t i = index + 1; i < items.size(); ++i)
            if (items[i].command->GetKind() == CommandKind::kStop) return static_cast<int>(i);
    } else if (kind == CommandKind::kStop) {
        for (size_t i = index; i-- > 0;)
            if (items[i].command->GetKind() == CommandKind::kStart) return static_cast<int>(i);
    }
    return -1;
}

// A missing end is passed as -1. Start, start, stop at indices 0, 1, 2 gives (0, -1) and (1, 2); a
// stop with no open start gives (-1, stop).
void ForEachRange(const std::vector<RowItem>& items,
                  const std::function<void(int start, int stop)>& visit) {
    int open_start = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const CommandKind kind = items[i].command->GetKind();
        if (kind == CommandKind::kStart) {
            if (open_start >= 0) visit(open_start, -1);
            open_start = static_cast<int>(i);
        } else if (kind == CommandKind::kStop) {
            visit(open_start, static_cast<int>(i));
            open_start = -1;
        }
    }
    if (open_start >= 0) visit(open_start, -1);
}

// Only markers strictly between the old and the new tick block the way, so ranges may touch: with
// the next marker at 200, a move to 200 passes and one to 201 does not.
bool CanMoveMarker(const std::vector<RowItem>& items, size_t index, int tick) {
    if (index >= items.size()) return false;
    if (tick < items[index].tick) {
        for (size_t i = index; i-- > 0 && items[i].tick > tick;)
            if (IsMarker(items[i])) return false;
    } else {
        for (size_t i = index + 1; i < items.size() && items[i].tick < tick; ++i)
            if (IsMarker(items[i])) return false;
    }
    return true;
}

// A start between a stop at 50 and its own stop at 100 stays within 50 to 100: 30 gives 50, 130
// gives 100.
int ClampMarkerTick(const std::vector<RowItem>& items, size_t index, int tick) {
    for (size_t i = index + 1; i < items.size(); ++i)
        if (IsMarker(items[i])) tick = std::min(tick, items[i].tick);
    for (size_t i = 0; i < index && i < items.size(); ++i)
        if (IsMarker(items[i])) tick = std::max(tick, items[i].tick);
    return tick;
}

// The tick and the command's time in seconds say the same thing and have to change together; tick
// 250 is about 2.5 seconds.
void SetItemTick(RowItem& item, int tick) {
    item.tick = tick;
    if (item.command) item.command->SetTime(static_cast<float>(tick) * 0.01f);
}

size_t MoveItem(std::vector<RowItem>& items, size_t index, int tick) {
    tick = std::max(tick, 0);
    // The clamp reads the neighbours by index, so it comes before the item is taken out.
    if (IsMarker(items[index])) tick = ClampMarkerTick(items, index, tick);
    RowItem item = TakeItem(items, index);
    SetItemTick(item, tick);
    return InsertItem(items, std::move(item));
}

std::vector<const ScriptCommand*> CommandsInRange(const std::vector<RowItem>& items,
                                                  size_t start_index) {
    std::vector<const ScriptCommand*> inside;
    if (start_index >= items.size() || items[start_index].command->GetKind() != CommandKind::kStart)
        return inside;
    const int stop = PartnerOf(items, start_index);
    if (stop < 0) return inside;
    const int from = items[start_index].tick;
    const int to = items[static_cast<size_t>(stop)].tick;
    // The stop's tick is excluded: for a range from 100 to 200, a command at 100 is carried and
    // one at 200 is not.
    for (const RowItem& item : items)
        if (item.command->GetKind() == CommandKind::kCommand && item.tick >= from && item.tick < to)
            inside.push_back(item.command.get());
    return inside;
}

std::optional<size_t> MoveRange(std::vector<RowItem>& items, size_t start_index, int delta,
                                const std::vector<const ScriptCommand*>& carried) {
    if (start_index >= items.size() || items[start_index].command->GetKind() != CommandKind::kStart)
        return std::nullopt;
    const int stop_index = PartnerOf(items, start_index);
    const int start_tick = items[start_index].tick;
    // Only the marker in front is checked, since the other one follows into space the range
    // already had. A range from 100 to 200 moved by 50 is refused if another starts at 240.
    const size_t leading =
        delta < 0 || stop_index < 0 ? start_index : static_cast<size_t>(stop_index);
    if (!CanMoveMarker(items, leading, items[leading].tick + delta)) return std::nullopt;

    // Stopping at 0 keeps the length: 30 to 80 moved by -50 becomes 0 to 50.
    const int new_start = std::max(0, start_tick + delta);
    std::optional<RowItem> stop;
    if (stop_index >= 0) {
        // The stop has the higher index, so taking it first leaves start_index valid.
        stop = TakeItem(items, static_cast<size_t>(stop_index));
        SetItemTick(*stop, new_start + (stop->tick - start_tick));
    }
    RowItem start = TakeItem(items, start_index);
    const ScriptCommand* start_command = start.command.get();
    SetItemTick(start, new_start);
    size_t at = InsertItem(items, std::move(start));
    // A stop inserted at or before the start's index pushes the start one place on.
    if (stop && InsertItem(items, std::move(*stop)) <= at) ++at;
    if (carried.empty() || new_start == start_tick) return at;

    // Taken out in their order and put back the last first: a command goes in before those
    // already at its tick, so the carried ones keep their order among themselves.
    const int moved = new_start - start_tick;
    std::vector<RowItem> taken;
    for (size_t i = 0; i < items.size();) {
        // Matched by pointer, because the marker moves above have shifted the indices.
        if (std::find(carried.begin(), carried.end(), items[i].command.get()) == carried.end()) {
            ++i;
            continue;
        }
        taken.push_back(TakeItem(items, i));
    }
    for (auto command = taken.rbegin(); command != taken.rend(); ++command) {
        // Uses the distance the start really moved, not `delta`: in the case of 30 to 80 that is
        // -30, not -50.
        SetItemTick(*command, std::max(0, command->tick + moved));
        InsertItem(items, std::move(*command));
    }
    // Taking out and inserting commands may have shifted the start, so it is looked up again.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].command.get() == start_command) at = i;
    return at;
}

// When memory runs out, the item comes back without a command, which callers must test before
// inserting it. A null `text` leaves the command's text unset, as for range markers.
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
