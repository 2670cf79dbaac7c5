// Undo and redo for the worksheet: every edit is a step between two snapshots of the rows.
//
// A snapshot keeps what the rows mean, not the objects behind them: each row's effect type,
// instance name, load parameters, layer and items, in row order. Restoring one makes the live
// rows say the same again: instances still in the player are kept (and reloaded when their
// parameters differ), instances the snapshot no longer has are removed, and instances it has
// but the player lost (a removed effect) are created and loaded anew. Instance names are
// unique in a player, so the name identifies an instance across steps.
//
// Ownership: snapshots are plain values. Restoring needs the player, and a current GL context
// for the effects it loads or destroys (the caller provides both).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "studio/worksheet_model.h"

namespace qvn {
class ScriptPlayer;
}

namespace qvn::studio {

struct ItemSnapshot {
    CommandKind kind = CommandKind::kCommand;
    std::string text;
    int tick = 0;
    std::optional<LineNotes> notes;  // the comments of the line it was read from
    bool operator==(const ItemSnapshot&) const = default;
};

struct RowSnapshot {
    std::string type;
    std::string name;
    std::string parameters;
    bool loaded = false;
    int layer = 0;
    std::vector<ItemSnapshot> items;
    std::optional<LineNotes> declaration_notes;
    std::optional<LineNotes> layer_notes;
    bool operator==(const RowSnapshot&) const = default;
};

using RowsSnapshot = std::vector<RowSnapshot>;

RowsSnapshot TakeSnapshot(const EffectRows& rows);

// Makes `rows` say what `snapshot` says; `player` owns the instances. 0, or -1 when an
// instance could not be made again (its row stays, not loaded, when the instance exists).
int RestoreSnapshot(const RowsSnapshot& snapshot, EffectRows& rows, ScriptPlayer& player);

// The undo and redo stacks. An edit is recorded as the snapshot before it; one that changed
// nothing leaves no step.
class EditHistory {
  public:
    // The oldest steps go once there are more than `max_steps`, or once the kept snapshots
    // hold more than `max_items` items and rows together (about 50 bytes each), so a huge
    // project cannot fill the memory with its history.
    explicit EditHistory(size_t max_steps = 200, size_t max_items = 4000000)
        : max_steps_(max_steps), max_items_(max_items) {}

    // Starts an edit (the state before it); an edit already open stays the one recorded, so a
    // drag of many moves is one step.
    void Begin(const EffectRows& rows);
    bool InEdit() const { return open_.has_value(); }
    // Ends the open edit: a step when the rows differ from its start.
    void End(const EffectRows& rows);

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // The state to restore, with `current` kept for the opposite direction; nothing when there
    // is no step.
    std::optional<RowsSnapshot> Undo(const EffectRows& current);
    std::optional<RowsSnapshot> Redo(const EffectRows& current);
    void Clear();

  private:
    size_t max_steps_;
    size_t max_items_;
    std::optional<RowsSnapshot> open_;
    std::deque<RowsSnapshot> undo_;
    std::deque<RowsSnapshot> redo_;
};

}  // namespace qvn::studio
