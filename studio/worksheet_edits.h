// The worksheet's edits, apart from any window: new ranges and commands, command arrays, copy
// and paste, deleting an item with its range partner, inserting, reloading and removing
// effects, layers, drags of items, ranges and rows, and undo and redo of all of them.
//
// Every edit is one undo step (a drag of many moves included: its moves join one open edit
// until EndEdit); one that changed nothing leaves none. An edit the rows cannot take is
// refused, with the message the user is shown when the user could have avoided it; a refused
// edit changes nothing. Effect work (Load, Reload, destroying an instance, and the
// effects an undo makes again) runs through the runner the window gives, which makes the
// engine's GL context current.
//
// What it does not do: ask the user anything (the worksheet asks, then calls here with the
// answers), keep a selection or a pointer, send events, or show messages.
//
// Ownership: the rows belong to the document and the instances to the script player; both are
// bound with Bind and outlive their use here (Bind(nullptr, nullptr) ends it). The editor owns
// its undo history and its clipboard. An effect made for Insert Effect is owned by its
// NewEffect until the player takes it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/effect.h"
#include "studio/worksheet_history.h"
#include "studio/worksheet_model.h"

namespace qvn {
class EffectFactory;
class ScriptPlayer;
}  // namespace qvn

namespace qvn::studio {

inline constexpr int kMaxCommandArray = 10000;

// Why a text the script could not read back is refused; empty when it is fine.
std::string EffectNameProblem(std::string_view name);
std::string CommandTextProblem(std::string_view text);
std::string ParametersProblem(std::string_view text);

// The tick of command `index` of an array that starts at `first_tick` and repeats every
// `period` seconds: truncated to whole ticks, at least 0 and at most a tick an int holds, and
// 0 when the time is no number (an infinite period times the first command's 0).
int CommandArrayTick(int first_tick, int index, double period);

// What an edit did: whether the rows went through an edit (the window then sends its change
// events; it may have left no undo step), and a message for the user, empty when none.
struct EditResult {
    bool edited = false;
    std::string message;
};

// An effect made for Insert Effect, neither loaded nor in the player yet; without an instance,
// `refusal` says why.
struct NewEffect {
    std::unique_ptr<Effect> instance;
    std::string name;  // upper case
    std::string refusal;
};

class WorksheetEditor {
  public:
    using EffectRunner = std::function<int(const std::function<int()>&)>;

    // The rows to edit and the player owning their instances; forgets the undo steps and the
    // clipboard of the rows before.
    void Bind(EffectRows* rows, ScriptPlayer* player);
    // Without a runner the effect work runs as it is.
    void SetEffectRunner(EffectRunner runner) { runner_ = std::move(runner); }
    bool Bound() const { return rows_ && player_; }
    EffectRows* Rows() const { return rows_; }
    // Row `index`, or null.
    EffectRow* Row(int index) const;

    // ---- Items of row `row`; ticks are at least 0.
    // A range from `tick` to `tick`; refused inside another range.
    EditResult NewRange(int row, int tick);
    // A command at `tick` on a row with an instance; with `replacing`, that item (a command)
    // goes in the same step.
    EditResult AddCommand(int row, int tick, const std::string& text, int replacing = -1);
    // `count` (1 to kMaxCommandArray) commands from `tick` on, `period` seconds apart; both
    // numbers as the user typed them.
    EditResult AddCommandArray(int row, int tick, const std::string& text, std::string_view count,
                               std::string_view period);
    // Deletes item `item`; a range marker takes its partner with it.
    EditResult DeleteItem(int row, int item);
    // Copies the command `item` (range markers are not copied); false when there is none.
    bool Copy(int row, int item);
    // Whether the clipboard holds a command copied from this row's instance: a command pastes
    // only back onto the effect it was written for.
    bool CanPaste(int row) const;
    EditResult Paste(int row, int tick);

    // ---- Drags: each call joins the open edit; EndEdit makes the whole drag one step.
    // Moves item `item` to `tick` (a range marker stops at its neighbours); its new index.
    std::optional<size_t> DragItem(int row, int item, int tick);
    // Moves the range starting at `item` by `delta` ticks, with the commands of `carried`
    // (CommandsInRange when the drag began); its start's new index, or nothing when another
    // range marker is in the way.
    std::optional<size_t> DragRange(int row, int item, int delta,
                                    const std::vector<const ScriptCommand*>& carried = {});
    // Takes row `from` out and puts it in at `to`; false when either is not a row.
    bool MoveRow(int from, int to);
    bool InEdit() const { return history_.InEdit(); }
    void EndEdit();

    // ---- Effects.
    // The first half of Insert Effect: the name (cut to an instance name's length and upper
    // cased) checked and a new instance of the factory's type made, before its parameters are
    // asked for.
    NewEffect CreateEffect(EffectFactory& factory, std::string_view typed_name) const;
    // The second half: loads the effect and appends its row. A failed load or a player that
    // does not take it leaves rows and player as they were (edited, with the message).
    EditResult InsertEffect(NewEffect effect, const std::string& parameters);
    // Reloads the row's instance with new parameters; a failed load keeps the row, not loaded.
    EditResult Reload(int row, const std::string& parameters);
    // Removes the row and destroys its instance.
    EditResult RemoveEffect(int row);
    EditResult SetLayer(int row, int layer);

    // ---- Undo and redo: the rows, and the instances they need, made as they were. A restore
    // forgets the clipboard.
    bool CanUndo() const { return history_.CanUndo(); }
    bool CanRedo() const { return history_.CanRedo(); }
    EditResult Undo();
    EditResult Redo();

  private:
    int RunEffectWork(const std::function<int()>& work);
    void ForgetClipboard();
    EditResult Restore(std::optional<RowsSnapshot> target);

    EffectRows* rows_ = nullptr;
    ScriptPlayer* player_ = nullptr;
    EffectRunner runner_;
    EditHistory history_;
    bool clipboard_valid_ = false;
    const Effect* clipboard_instance_ = nullptr;  // compared, never used
    std::string clipboard_text_;
};

}  // namespace qvn::studio
