// The worksheet's modal dialogs: the option pickers behind an effect's ChooseCommand and
// ChooseLoadParameters, Insert Effect, and New Command Array.
//
// Each dialog is a QDialog with OK (object name "1") and Cancel ("2") in a QDialogButtonBox,
// so Enter accepts and Escape cancels; controls carry their identifiers as object names, so
// tests find them. Dialogs are centred over their owner's window (over the screen without
// one). The functions below run a dialog modally and return what the user chose.
//
// What it does not do: decide anything about the worksheet (names are checked there).
#pragma once

#include <optional>
#include <string>

#include "runtime/effect.h"

class QWidget;

namespace qvn {
class EffectFactory;
}

namespace qvn::studio {

// The picker as the engine's hook wants it (SetOptionPicker): a list of the options, the text
// being edited and the chosen option's description. On OK the edited text is copied into
// `buffer` (at most size - 1 bytes, UTF-8 never cut inside a character, always terminated) and
// the result is 0; Cancel gives -1 with the buffer unchanged. The owner is the window given
// to SetPickerOwner (none: centred on the screen).
int QtOptionPicker(PickerKind kind, const OptionPair* options, int count, char* buffer, int size);
void SetPickerOwner(QWidget* owner);

struct EffectChoice {
    EffectFactory* factory = nullptr;
    std::string name;  // as typed, upper-cased, at most Effect::kMaxInstanceName bytes
};

// Insert Effect: the registered effect types (registry order, the first selected, its
// description shown) and a name. Nothing on Cancel. With no types registered the dialog says
// "No available effects to add" and OK stays disabled.
std::optional<EffectChoice> AskInsertEffect(QWidget* owner);

// New Command Array: the count field and the period field start with the texts of their
// previous confirmed use ("10" and "1.0" at program start). On OK the two texts, which the
// caller converts with ParseDecimalInt and ParseDecimalDouble (app/text.h); nothing on Cancel
// (the remembered texts stay).
struct CommandArrayTexts {
    std::string count;
    std::string period;
};
std::optional<CommandArrayTexts> AskCommandArray(QWidget* owner);
// The remembered texts (tests reset them).
CommandArrayTexts& RememberedCommandArray();

}  // namespace qvn::studio
