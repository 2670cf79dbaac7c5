// "Release...": the loaded demo as a release folder, the files a demo group ships to a party,
// made by `qvnpack` (the player, data.zip with exactly the files the demo opens, release.txt,
// start.sh, README.txt, left-out.txt).
//
// What it does: a dialog asks for the release folder (by default `<demo>-release` beside the
// demo's root, so the demo's own folder stays as it was) and the demo's title (by default the
// script's base name). The demo as it stands in the studio, unsaved edits included (the script
// Save would write, in a temporary folder under the script's own name), is then packed by
// qvnpack in a process of its own with a progress dialog (studio/export_progress.h); the script
// on disk is left alone. A folder that exists and is not empty is refused before anything
// starts. qvnpack writes under a temporary name and renames the folder into place only when
// complete, so Cancel and failures leave no folder. A short message says where the release is.
//
// What it does not do: pack in the studio's process (packing loads the demo headless, and the
// engine's display is process-wide and belongs to the preview); replace an existing release.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace qvn::studio {

class MainWindow;

struct ReleaseChoice {
    std::string folder;  // the release folder to make
    std::string title;   // empty: the script's base name
};

// The dialog, filled in from `initial`; nothing when the user cancels. The object names of its
// fields: releaseFolder, releaseBrowse, releaseTitle.
std::optional<ReleaseChoice> AskRelease(QWidget* owner, const ReleaseChoice& initial);

// The object name of the message that says where the release is.
inline constexpr const char* kReleaseMadeName = "releaseMade";

// Packs the demo. 0 when the release is made (or nothing is loaded), 1 when cancelled (no
// folder), -1 after reporting a failure with ErrorBox (no folder; qvnpack's messages name the
// file at fault).
int MakeRelease(MainWindow& window, const ReleaseChoice& choice);

// File > Release...: the dialog with the defaults above, then the pack.
int MakeReleaseFromDialog(MainWindow& window);

}  // namespace qvn::studio
