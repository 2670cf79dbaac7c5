// Sections: texts the user typed · items · drags · effects · undo.
#include "studio/worksheet_edits.h"

#include <algorithm>
#include <cmath>

#include "app/text.h"
#include "runtime/data_reload.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"

namespace qvn::studio {

namespace {

// The largest tick a computed time may take: the conversion to int must not overflow.
constexpr double kMaxTick = 2147483000.0;

// The value must be a number: std::clamp hands NaN back unchanged, and converting that to int is
// undefined. Otherwise -3.0 gives 0 and 1e12 gives 2147483000.
int ClampToTick(double value) {
    return static_cast<int>(std::clamp(value, 0.0, kMaxTick));
}

// `what` names the text in the message.
std::string TextProblem(std::string_view text, const char* what) {
    // A line break is refused anywhere in the text, while the markers below matter only at its
    // start.
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return FormatText("%s can't have line breaks", what);
    // The empty test guards text[0], and lets an empty text through as fine. "//a" is refused,
    // "a//b" and a lone "/" are not.
    if (!text.empty() && (text[0] == '[' || text.substr(0, 2) == "//"))
        return FormatText("%s can't begin with \"[\" or \"//\"", what);
    return {};
}

// On a failed allocation the row stays as it was and the result is false, which AddCommandArray
// takes as the sign to stop.
bool InsertCommand(EffectRow& row, int tick, const char* text) {
    const char* target = row.instance ? row.instance->GetInstanceName() : "";
    RowItem item = MakeItem(CommandKind::kCommand, target, text, tick);
    // InsertItem reads the command's kind without a null check, so an item without a command must
    // not get that far.
    if (!item.command) return false;
    InsertItem(row.items, std::move(item));
    return true;
}

// Takes a null row too, so callers can pass the result of Row() straight in and use the pointer
// once this returned true.
bool HasItem(const EffectRow* row, int item) {
    return row && item >= 0 && static_cast<size_t>(item) < row->items.size();
}

}  // namespace

// ---- Texts the user typed --------------------------------------------------------------------

std::string EffectNameProblem(std::string_view name) {
    if (name.empty()) return "Effect name can't be empty";
    // Spaces are refused at every position, not just at the ends. The characters are spelled out,
    // so the answer does not depend on the locale as isspace would.
    for (const char c : name)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            return "Effect name can't have space characters";
    if (name[0] == '[' || name.substr(0, 2) == "//")
        return "Effect name can't begin with \"[\" or \"//\"";
    return {};
}

std::string CommandTextProblem(std::string_view text) {
    return TextProblem(text, "A command");
}

std::string ParametersProblem(std::string_view text) {
    return TextProblem(text, "Parameters");
}

// Each time is computed from the index, not from the command before it, so rounding does not pile
// up along the array. From tick 150 with a period of 0.25, index 2 gives 0.5 + 1.5 = 2.0 seconds,
// tick 200.
int CommandArrayTick(int first_tick, int index, double period) {
    // The times are float32 sums, as saved projects were made with: the same period puts its
    // commands on the same ticks as before.
    const float seconds = static_cast<float>(index) * static_cast<float>(period) +
                          static_cast<float>(first_tick) * 0.01f;
    const float scaled = seconds * 100.0f;
    // A finite float can still be far beyond int: index 1 with a period of 1e10 gives about 1e12,
    // which the clamp brings down to kMaxTick.
    if (std::isfinite(scaled)) return ClampToTick(std::trunc(static_cast<double>(scaled)));
    // A period beyond float's range ("1e39") is infinite there, and the first command's time
    // 0 x inf no number at all: such times are taken in double, and what is still no number
    // goes to tick 0.
    const double tick = std::trunc((index * period + first_tick * 0.01) * 100.0);
    // With "1e39", index 0 comes back to about the first tick and index 1 ends at kMaxTick. With a
    // period infinite even in double, index 0 is NaN and goes to 0.
    return ClampToTick(std::isnan(tick) ? 0.0 : tick);
}

// ---- Items -----------------------------------------------------------------------------------

void WorksheetEditor::Bind(EffectRows* rows, ScriptPlayer* player) {
    // The steps are snapshots of the rows bound until now; kept, an undo would write one
    // document's rows into another.
    history_.Clear();
    ForgetClipboard();
    rows_ = rows;
    player_ = player;
}

// The result is borrowed. A row is held by pointer, so it stays at its address when rows are added
// or reordered, but erasing it leaves the result dangling.
EffectRow* WorksheetEditor::Row(int index) const {
    if (!rows_ || index < 0 || static_cast<size_t>(index) >= rows_->size()) return nullptr;
    return (*rows_)[static_cast<size_t>(index)].get();
}

// The work captures its callers' locals by reference, so a runner has to run it before returning
// and pass its int back. The callers read 0 as success.
int WorksheetEditor::RunEffectWork(const std::function<int()>& work) {
    return runner_ ? runner_(work) : work();
}

EditResult WorksheetEditor::NewRange(int row, int tick) {
    EffectRow* edited = Row(row);
    if (!edited) return {};
    // Tested before Begin, so a refusal leaves no edit open.
    if (IsInsideRange(edited->items, tick))
        return {false, "Can't insert range inside another range"};
    const char* target = edited->instance ? edited->instance->GetInstanceName() : "";
    RowItem start = MakeItem(CommandKind::kStart, target, nullptr, tick);
    RowItem stop = MakeItem(CommandKind::kStop, target, nullptr, tick);
    // Both markers exist before the row is touched: running out of memory here cannot leave a
    // start without its stop.
    if (!start.command || !stop.command) return {};
    history_.Begin(*rows_);
    // On a row whose range ends at tick 10, a new range at 10 puts its start behind that old stop
    // and its own stop behind the start, so both ranges keep their pairs.
    InsertItem(edited->items, std::move(start));
    InsertItem(edited->items, std::move(stop));
    history_.End(*rows_);
    return {true, {}};
}

EditResult WorksheetEditor::AddCommand(int row, int tick, const std::string& text, int replacing) {
    EffectRow* edited = Row(row);
    // A negative `replacing` means a plain addition; any other value has to name an existing item,
    // because it is erased below without another check.
    if (!edited || !edited->instance || (replacing >= 0 && !HasItem(edited, replacing))) return {};
    if (std::string problem = CommandTextProblem(text); !problem.empty())
        return {false, std::move(problem)};
    history_.Begin(*rows_);
    // Erased before the insertion: a new command landing in front of the old one would shift it,
    // and `replacing` would name the wrong item.
    if (replacing >= 0) edited->items.erase(edited->items.begin() + replacing);
    InsertCommand(*edited, tick, text.c_str());
    history_.End(*rows_);
    return {true, {}};
}

EditResult WorksheetEditor::AddCommandArray(int row, int tick, const std::string& text,
                                            std::string_view count_text,
                                            std::string_view period_text) {
    EffectRow* edited = Row(row);
    if (!edited || !edited->instance) return {};
    if (std::string problem = CommandTextProblem(text); !problem.empty())
        return {false, std::move(problem)};
    const int count = ParseDecimalInt(count_text);
    if (count < 1 || count > kMaxCommandArray)
        return {false,
                FormatText("The number of commands must be between 1 and %i", kMaxCommandArray)};
    // The period has no range check here, since CommandArrayTick turns any double into a valid
    // tick. From tick 100, a period of -1 gives 100, 0, 0 and so on.
    const double period = ParseDecimalDouble(period_text);
    history_.Begin(*rows_);
    // When memory runs out, the commands already inserted stay and make up the step.
    for (int i = 0; i < count; ++i)
        if (!InsertCommand(*edited, CommandArrayTick(tick, i, period), text.c_str())) break;
    history_.End(*rows_);
    return {true, {}};
}

EditResult WorksheetEditor::DeleteItem(int row, int item) {
    EffectRow* edited = Row(row);
    if (!HasItem(edited, item)) return {};
    history_.Begin(*rows_);
    // Looked up while both items are still in place. It is -1 for a command and for a marker
    // without a counterpart, and then just the one item goes.
    const int partner = PartnerOf(edited->items, static_cast<size_t>(item));
    // The later index goes first, so the earlier stays valid.
    const int first = partner >= 0 ? std::min(item, partner) : item;
    const int second = partner >= 0 ? std::max(item, partner) : -1;
    // With item 2 paired to item 5, erasing 2 first would turn 5 into the index of the item after
    // the stop.
    if (second >= 0) edited->items.erase(edited->items.begin() + second);
    edited->items.erase(edited->items.begin() + first);
    history_.End(*rows_);
    return {true, {}};
}

bool WorksheetEditor::Copy(int row, int item) {
    const EffectRow* copied = Row(row);
    if (!HasItem(copied, item)) return false;
    const ScriptCommand& command = *copied->items[static_cast<size_t>(item)].command;
    // A refused copy returns before anything is written, so the former clipboard content stays
    // usable.
    if (command.GetKind() != CommandKind::kCommand) return false;
    clipboard_valid_ = true;
    clipboard_instance_ = copied->instance;
    // The text is copied, so it can still be pasted after the item is changed or deleted. A null
    // text becomes an empty one.
    clipboard_text_ = command.GetText() ? command.GetText() : "";
    return true;
}

bool WorksheetEditor::CanPaste(int row) const {
    const EffectRow* target = Row(row);
    // The flag is needed beside the pointer: an empty clipboard holds a null instance, which would
    // equal that of a row without one.
    return clipboard_valid_ && target && target->instance == clipboard_instance_;
}

EditResult WorksheetEditor::Paste(int row, int tick) {
    if (!CanPaste(row)) return {};
    history_.Begin(*rows_);
    // CanPaste has shown that the row exists. The clipboard is left filled, so the same command
    // can be pasted again.
    InsertCommand(*Row(row), tick, clipboard_text_.c_str());
    history_.End(*rows_);
    return {true, {}};
}

void WorksheetEditor::ForgetClipboard() {
    clipboard_valid_ = false;
    clipboard_instance_ = nullptr;
    clipboard_text_.clear();
}

// ---- Drags -----------------------------------------------------------------------------------

std::optional<size_t> WorksheetEditor::DragItem(int row, int item, int tick) {
    EffectRow* edited = Row(row);
    if (!HasItem(edited, item)) return std::nullopt;
    // There is no End here, as the drag may go on; EndEdit closes it. The next call needs the
    // index returned by this one, because a move can re-sort the row.
    history_.Begin(*rows_);
    size_t moved = static_cast<size_t>(item);
    tick = std::max(0, tick);
    // Clamped before the comparison below, so a marker already pressed against its neighbour
    // counts as unmoved. With a start at 100 and its stop at 200, dragging the start to 250 gives
    // 200.
    if (edited->items[moved].command->GetKind() != CommandKind::kCommand)
        tick = ClampMarkerTick(edited->items, moved, tick);
    // A move that lands on the same tick changes nothing: no need to re-sort the row.
    if (tick != edited->items[moved].tick) moved = MoveItem(edited->items, moved, tick);
    return moved;
}

std::optional<size_t> WorksheetEditor::DragRange(int row, int item, int delta,
                                                 const std::vector<const ScriptCommand*>& carried) {
    EffectRow* edited = Row(row);
    if (!HasItem(edited, item)) return std::nullopt;
    // Opened even if MoveRange then finds the way blocked: a later call of the same drag may
    // succeed, and one that never moves anything leaves no step.
    history_.Begin(*rows_);
    // `delta` counts from where the range is now, not from where the drag began, so a caller
    // passes the difference since the last successful move.
    return MoveRange(edited->items, static_cast<size_t>(item), delta, carried);
}

bool WorksheetEditor::MoveRow(int from, int to) {
    if (from == to || !Row(from) || !Row(to)) return false;
    history_.Begin(*rows_);
    auto moving = std::move((*rows_)[static_cast<size_t>(from)]);
    // With rows A B C D, moving 0 to 2 leaves B C D and then gives B C A D; moving 3 to 1 gives A
    // D B C. Either way the row ends up at index `to`.
    rows_->erase(rows_->begin() + from);
    // Before the target when it came before the row, else after it: the erase shifted the
    // rows after `from` down by one, which lands the row just after them.
    rows_->insert(rows_->begin() + to, std::move(moving));
    return true;
}

void WorksheetEditor::EndEdit() {
    // May be called at any time: without bound rows or an open edit it does nothing.
    if (rows_ && history_.InEdit()) history_.End(*rows_);
}

// ---- Effects ---------------------------------------------------------------------------------

NewEffect WorksheetEditor::CreateEffect(EffectFactory& factory, std::string_view typed_name) const {
    NewEffect effect;
    if (!rows_ || !player_) return effect;
    // Names are upper case whoever asked for them.
    effect.name = std::string(typed_name.substr(0, Effect::kMaxInstanceName));
    // Cut and upper cased before the lookup, so the name compared is the one the effect would get.
    // "glow" clashes with an existing GLOW, and so do two long names that differ only after the
    // cut.
    ToUpperAsciiInPlace(effect.name.data());
    if (player_->FindInstance(effect.name.c_str())) {
        effect.refusal = FormatText("Effect with name %s already exists", effect.name.c_str());
        return effect;
    }
    if (std::string problem = EffectNameProblem(effect.name); !problem.empty()) {
        effect.refusal = std::move(problem);
        return effect;
    }
    // The new instance belongs to the NewEffect alone; rows and player do not know it yet, so
    // dropping the result undoes everything.
    effect.instance.reset(factory.Create());
    if (!effect.instance)
        effect.refusal =
            FormatText("Cannot make the effect %s: out of memory", effect.name.c_str());
    return effect;
}

EditResult WorksheetEditor::InsertEffect(NewEffect effect, const std::string& parameters) {
    if (!effect.instance || !rows_ || !player_) return {};
    if (std::string problem = ParametersProblem(parameters); !problem.empty())
        return {false, std::move(problem)};
    // From here on the result says edited, even when the load fails.
    EditResult result{true, {}};
    history_.Begin(*rows_);
    Effect* instance = effect.instance.get();
    instance->SetOwner(player_);
    // What the effect says about its load is the one message: a second one saying that it
    // failed would only repeat it.
    std::string said;
    const bool loaded = RunEffectWork([&] {
                            return CollectErrors(said, [&] {
                                return instance->Load(effect.name.c_str(), parameters.c_str());
                            });
                        }) == 0;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    // Kept after a successful load as well, so what the effect reported while loading still
    // reaches the user.
    result.message = said;
    bool added = false;
    if (loaded) {
        auto row = std::make_unique<EffectRow>();
        row->instance = instance;
        row->parameters = parameters;
        row->loaded = true;
        // Appended before the player is asked, so on a refusal pop_back removes exactly this row.
        rows_->push_back(std::move(row));
        added = player_->AddInstance(instance) == 0;
        if (added)
            effect.instance.release();  // the player's now
        else
            rows_->pop_back();
    }
    if (!added) {
        if (result.message.empty())
            result.message =
                loaded ? FormatText("The studio cannot take the effect %s", effect.name.c_str())
                       : FormatText("%s did not load with the parameters \"%s\"",
                                    effect.name.c_str(), parameters.c_str());
        // What Load acquired is freed with the context current.
        RunEffectWork([&] {
            effect.instance.reset();
            return 0;
        });
    }
    // After a failure the rows equal those at Begin, so no undo step is left.
    history_.End(*rows_);
    return result;
}

EditResult WorksheetEditor::Reload(int row, const std::string& parameters) {
    EffectRow* edited = Row(row);
    if (!edited || !edited->instance) return {};
    if (std::string problem = ParametersProblem(parameters); !problem.empty())
        return {false, std::move(problem)};
    history_.Begin(*rows_);
    // Stored before the load and kept if it fails, so the row shows the parameters that were tried
    // and undo returns to the former ones.
    edited->parameters = parameters;
    Effect* instance = edited->instance;
    edited->loaded = RunEffectWork([&] { return instance->Reload(parameters.c_str()); }) == 0;
    history_.End(*rows_);
    return {true, {}};
}

EditResult WorksheetEditor::RemoveEffect(int row) {
    EffectRow* removed = Row(row);
    if (!removed) return {};
    // The snapshot has to come before the removal, since undo builds the effect anew from it.
    history_.Begin(*rows_);
    Effect* instance = removed->instance;
    // The instance goes while its row still exists. A row without an instance is simply erased.
    if (instance && player_) RunEffectWork([&] { return player_->RemoveInstance(instance); });
    rows_->erase(rows_->begin() + row);
    // The clipboard names its instance: another effect could come to live at its address.
    ForgetClipboard();
    history_.End(*rows_);
    return {true, {}};
}

EditResult WorksheetEditor::SetLayer(int row, int layer) {
    EffectRow* edited = Row(row);
    // Layers run from 0 to kLayerCount - 1. Setting the layer the effect already has still counts
    // as edited but leaves no step.
    if (!edited || !edited->instance || layer < 0 || layer >= kLayerCount) return {};
    history_.Begin(*rows_);
    edited->instance->SetLayer(layer);
    history_.End(*rows_);
    return {true, {}};
}

// ---- Undo ------------------------------------------------------------------------------------

EditResult WorksheetEditor::Undo() {
    // Restore dereferences both pointers without a check of its own.
    if (!rows_ || !player_) return {};
    return Restore(history_.Undo(*rows_));
}

EditResult WorksheetEditor::Redo() {
    if (!rows_ || !player_) return {};
    return Restore(history_.Redo(*rows_));
}

EditResult WorksheetEditor::Restore(std::optional<RowsSnapshot> target) {
    if (!target) return {};
    // The restore can destroy instances and make others, so the copied instance pointer may no
    // longer name the same effect.
    ForgetClipboard();
    EditResult result{true, {}};
    // A failure here is partial: the rows have changed all the same, so the result stays edited
    // and only gains a message.
    if (RunEffectWork([&] { return RestoreSnapshot(*target, *rows_, *player_); }) != 0)
        result.message = "Some effects could not be made again";
    return result;
}

}  // namespace qvn::studio
