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

#include <memory>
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

// A new item holding a command of `kind` for `target`, or an empty item when memory ran out.
RowItem MakeItem(CommandKind kind, const char* target, const char* text, int tick);

}  // namespace qvn::studio
