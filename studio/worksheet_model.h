// The worksheet's document: one row per effect instance, each with its timed items.
//
// A row names an instance (owned by the script player, never by the row), the instance's load
// parameters, whether it loaded, and its items: FXSTART, FXSTOP and FXCOMMAND commands at
// ticks (1/100 s), kept in the order the insertion rule gives. Starts and stops alternate in
// that order; a range runs from a start to the first stop after it. A start or stop without a
// partner is allowed (hand-written scripts often start the music and never stop it).
//
// No widget code lives here: the worksheet window and the project files both work on these
// rows. Ownership: a row owns its items, and each item owns its copy of the command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/script.h"

namespace qvn {
class Effect;
}

namespace qvn::studio {

struct RowItem {
    std::unique_ptr<ScriptCommand> command;
    int tick = 0;
};

struct EffectRow {
    Effect* instance = nullptr;  // owned by the script player
    std::string parameters;      // the load parameters without the type keyword
    bool loaded = false;
    std::vector<RowItem> items;  // in insertion-rule order
    // The row's FXINSTANCE and FXLAYER lines as read, comments and words as typed; empty for
    // rows made in the studio. A save writes them back.
    std::optional<LineNotes> declaration_notes;
    std::optional<LineNotes> layer_notes;
};

using EffectRows = std::vector<std::unique_ptr<EffectRow>>;

// Where an item of `kind` at `tick` goes among `items`: range markers at one tick come first
// in alternating order, commands after them, and a new command goes before the commands
// already at its tick.
size_t InsertionIndex(const std::vector<RowItem>& items, CommandKind kind, int tick);
// Inserts `item` by the rule above; returns its index.
size_t InsertItem(std::vector<RowItem>& items, RowItem item);
// Inserts an item read from a script, where the order of the lines is the order in which they
// run: a command goes after the commands already at its tick (the rule above would reverse
// the commands of one tick on every load); markers follow the rule. Returns its index.
size_t InsertLoadedItem(std::vector<RowItem>& items, RowItem item);
// Whether a new range at `tick` would lie inside another: a range started before `tick` and
// not stopped at or before it.
bool IsInsideRange(const std::vector<RowItem>& items, int tick);

// The other end of the range marker at `index`: for a start the first stop after it, for a
// stop the nearest start before it. -1 when there is none or the item is a command.
int PartnerOf(const std::vector<RowItem>& items, size_t index);
// Calls `visit` with the indices of each range in item order: a start and the stop that ends
// it, a start without a stop (stop -1) or a stop without a start (start -1).
void ForEachRange(const std::vector<RowItem>& items,
                  const std::function<void(int start, int stop)>& visit);
// Whether the range marker at `index` may move to `tick` without passing another range
// marker (commands do not block).
bool CanMoveMarker(const std::vector<RowItem>& items, size_t index, int tick);
// `tick` limited, for the range marker at `index`, to lie between the markers before it and
// the markers after it (a marker stops at its neighbours instead of jumping past them).
int ClampMarkerTick(const std::vector<RowItem>& items, size_t index, int tick);
// Gives the item a new tick: the command's time follows.
void SetItemTick(RowItem& item, int tick);
// Moves the item at `index` to `tick` (below 0 gives 0; a range marker is clamped as above)
// and puts it back by the insertion rule. Returns its new index.
size_t MoveItem(std::vector<RowItem>& items, size_t index, int tick);
// Moves the range whose start is at `start_index` by `delta` ticks, keeping its length; the
// start stops at 0. The commands of `carried` (the range's own, as CommandsInRange gave them
// when the drag began) move with it, in their order; other commands stay. Nothing changes when
// the leading end would pass another range marker. Returns the start's new index.
std::optional<size_t> MoveRange(std::vector<RowItem>& items, size_t start_index, int delta,
                                const std::vector<const ScriptCommand*>& carried = {});
// The commands inside the range whose start is at `start_index`: from its start's tick up to
// before its stop's (a command at the stop's tick runs after the stop). None for a start
// without a stop.
std::vector<const ScriptCommand*> CommandsInRange(const std::vector<RowItem>& items,
                                                  size_t start_index);

// A new item holding a command of `kind` for `target`, or an empty item when memory ran out.
RowItem MakeItem(CommandKind kind, const char* target, const char* text, int tick);

}  // namespace qvn::studio
