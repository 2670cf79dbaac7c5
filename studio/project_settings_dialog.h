// Project > Settings: the project's own settings that have no place elsewhere in the window,
// for now the picture shape (4:3, or 16:9 for a wide demo), kept in the project's ".cfg".
//
// What it does: asks, filled in from the current settings; the caller stores the answer in the
// document, where Save writes it. What it does not do: change the device: the preview takes
// the new shape when the project is next loaded, as qvnplay does when it starts.
#pragma once

#include <optional>

class QWidget;

namespace qvn::studio {

struct ProjectSettingsChoice {
    bool widescreen = false;
};

// The dialog; nothing when the user cancels. Its field's object name: projectShape (index 0
// for 4:3, 1 for 16:9).
std::optional<ProjectSettingsChoice> AskProjectSettings(QWidget* owner,
                                                        const ProjectSettingsChoice& initial);

}  // namespace qvn::studio
