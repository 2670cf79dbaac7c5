/*
 * Turns the worksheet's rows into plain values and back, and keeps such values on two stacks for
 * undo and redo. An edit runs from Begin, which takes the state before it, to End, which pushes
 * that state on the undo stack if the rows differ by then. Undo and Redo only hand back a state
 * and store the current one on the opposite stack. Making the rows match it takes a separate call
 * to RestoreSnapshot, which reuses, reloads or recreates the player's effects.
 */
#include "studio/worksheet_history.h"

#include <algorithm>
#include <memory>
#include <new>

#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"

namespace qvn::studio {

RowsSnapshot TakeSnapshot(const EffectRows& rows) {
    RowsSnapshot snapshot;
    snapshot.reserve(rows.size());
    for (const auto& row : rows) {
        RowSnapshot saved;
        if (row->instance) {
            saved.type = row->instance->GetName();
            saved.name = row->instance->GetInstanceName();
            saved.layer = row->instance->GetLayer();
        }
        saved.parameters = row->parameters;
        saved.loaded = row->loaded;
        saved.declaration_notes = row->declaration_notes;
        saved.layer_notes = row->layer_notes;
        saved.items.reserve(row->items.size());
        for (const RowItem& item : row->items) {
            // The notes are copied by value, so the snapshot does not depend on the command living
            // on.
            const LineNotes* notes = item.command->GetNotes();
            saved.items.push_back(
                {item.command->GetKind(), item.command->GetText() ? item.command->GetText() : "",
                 item.tick, notes ? std::optional<LineNotes>(*notes) : std::nullopt});
        }
        snapshot.push_back(std::move(saved));
    }
    return snapshot;
}

namespace {

// An instance made again for a row the player no longer has; the player owns it.
Effect* Recreate(const RowSnapshot& saved, ScriptPlayer& player, bool& loaded) {
    EffectFactory* factory = FindFactory(saved.type.c_str());
    // The instance stays in the unique_ptr until the player has accepted it, so a failed
    // AddInstance destroys it here. A failed Load does not stop the work: the instance still joins
    // the player and only `loaded` turns false.
    std::unique_ptr<Effect> instance(factory ? factory->Create() : nullptr);
    if (!instance) return nullptr;
    instance->SetOwner(&player);
    loaded = instance->Load(saved.name.c_str(), saved.parameters.c_str()) == 0;
    if (player.AddInstance(instance.get()) != 0) return nullptr;
    return instance.release();
}

}  // namespace

int RestoreSnapshot(const RowsSnapshot& snapshot, EffectRows& rows, ScriptPlayer& player) {
    int result = 0;
    // The new rows grow in a list of their own, because the old ones are still searched for their
    // parameters and load state.
    EffectRows restored;
    for (const RowSnapshot& saved : snapshot) {
        auto row = std::make_unique<EffectRow>();
        row->parameters = saved.parameters;
        row->loaded = saved.loaded;
        row->declaration_notes = saved.declaration_notes;
        row->layer_notes = saved.layer_notes;
        row->instance = player.FindInstance(saved.name.c_str());
        // A name taken since by an effect of another type: that one goes, this one comes back.
        if (row->instance && saved.type != row->instance->GetName()) row->instance = nullptr;
        // The live row of that instance, whose parameters may have been reloaded since.
        auto live = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r && r->instance && r->instance == row->instance;
        });
        if (row->instance && live != rows.end() && (*live)->parameters != saved.parameters) {
            row->loaded = row->instance->Reload(saved.parameters.c_str()) == 0;
        } else if (row->instance && live != rows.end()) {
            // With equal parameters there is no reload, and the live flag is taken over the saved
            // one because it belongs to the instance as it is now.
            row->loaded = (*live)->loaded;
        } else if (!row->instance) {
            row->instance = Recreate(saved, player, row->loaded);
            if (!row->instance) {
                result = -1;
                continue;
            }
        }
        // Set on each path, since a row that differs only in its layer is neither reloaded nor
        // recreated.
        row->instance->SetLayer(saved.layer);
        for (const ItemSnapshot& item : saved.items) {
            // Range markers carry no text.
            const char* text = item.kind == CommandKind::kCommand ? item.text.c_str() : nullptr;
            RowItem made = MakeItem(item.kind, saved.name.c_str(), text, item.tick);
            if (!made.command) {
                result = -1;
                break;
            }
            if (item.notes) made.command->SetNotes(&*item.notes);
            row->items.push_back(std::move(made));  // already in order
        }
        // Emptying the old row's pointer marks its instance as taken over. The loop below would
        // otherwise remove from the player an instance that the new row points to.
        if (live != rows.end()) live->reset();
        restored.push_back(std::move(row));
    }
    // Rows the snapshot does not have: their instances go with them.
    for (auto& row : rows)
        if (row && row->instance) player.RemoveInstance(row->instance);
    rows = std::move(restored);
    return result;
}

void EditHistory::Begin(const EffectRows& rows) {
    if (!open_) open_ = TakeSnapshot(rows);
}

void EditHistory::End(const EffectRows& rows) {
    if (!open_) return;
    RowsSnapshot before = std::move(*open_);
    // Moving the value out leaves the optional engaged, so this reset is what closes the edit and
    // lets the next Begin take a new snapshot.
    open_.reset();
    if (before == TakeSnapshot(rows)) return;
    undo_.push_back(std::move(before));
    // The redo steps continue from a state that this edit has replaced.
    redo_.clear();
    // Rows weigh as much as items: 3 rows with 10 items in all count as 13.
    const auto size = [](const RowsSnapshot& snapshot) {
        size_t items = snapshot.size();
        for (const RowSnapshot& row : snapshot) items += row.items.size();
        return items;
    };
    size_t kept = 0;
    for (const RowsSnapshot& step : undo_) kept += size(step);
    // The newest step always stays: undoing the last edit must work whatever its size.
    while (undo_.size() > 1 && (undo_.size() > max_steps_ || kept > max_items_)) {
        kept -= size(undo_.front());
        undo_.pop_front();
    }
}

std::optional<RowsSnapshot> EditHistory::Undo(const EffectRows& current) {
    if (undo_.empty()) return std::nullopt;
    RowsSnapshot target = std::move(undo_.back());
    undo_.pop_back();
    // One step leaves this stack and one joins the other, so a run of undos keeps the total number
    // of steps the same.
    redo_.push_back(TakeSnapshot(current));
    return target;
}

std::optional<RowsSnapshot> EditHistory::Redo(const EffectRows& current) {
    if (redo_.empty()) return std::nullopt;
    RowsSnapshot target = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(TakeSnapshot(current));
    return target;
}

void EditHistory::Clear() {
    open_.reset();
    undo_.clear();
    redo_.clear();
}

}  // namespace qvn::studio
