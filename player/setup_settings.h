// The party start of qvnplay, without any window: what a release folder's release.txt says,
// the set-up choice a viewer makes before the demo plays (size, full screen, vsync, sound,
// loop), the file that remembers it per demo, and the list of sizes the set-up offers.
//
// What it does not do: show anything, mount archives or touch SDL; player/setup_dialog.h
// shows the choice and player/main.cpp acts on it. Reading never fails: a missing or damaged
// file gives the defaults, and lines it does not understand are skipped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvn::player {

// release.txt: "script=", "archive=" and "title=" lines, paths relative to its folder.
struct ReleaseInfo {
    std::string script;
    std::string archive;  // empty: the data lies on disk
    std::string title;    // empty: the script's base name
};
// False (with the reason in `error`) when the text names no script.
bool ParseReleaseInfo(std::string_view text, ReleaseInfo& release, std::string* error = nullptr);

struct SetupChoice {
    int width = 640, height = 480;
    bool full_screen = false;
    bool vsync = true;
    bool sound = true;
    bool loop = false;

    bool operator==(const SetupChoice&) const = default;
};

// key=value lines: width, height, fullscreen, vsync, sound, loop (booleans as 0 or 1). Keys
// missing or unreadable keep their value in `defaults`.
SetupChoice ParseSetupChoice(std::string_view text, const SetupChoice& defaults = {});
std::string FormatSetupChoice(const SetupChoice& choice);

// $XDG_CONFIG_HOME/qvnplay/<title>.conf, ~/.config when XDG_CONFIG_HOME is unset or relative.
// Characters a file name cannot hold become "_".
std::string SetupChoicePath(const std::string& title);
SetupChoice LoadSetupChoice(const std::string& path, const SetupChoice& defaults = {});
// Through a temporary file renamed into place, creating the folder; false with the reason.
bool SaveSetupChoice(const std::string& path, const SetupChoice& choice, std::string* error);

using ScreenSize = std::pair<int, int>;
// The sizes to offer, largest first, without repeats: the machine's modes when it lists a
// choice of them; otherwise those, the desktop's size and the common 4:3 and 16:9 sizes that
// fit on it.
std::vector<ScreenSize> OfferedSizes(const std::vector<ScreenSize>& machine_modes,
                                     ScreenSize desktop);

}  // namespace qvn::player
