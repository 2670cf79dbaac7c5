// The party start of qvnplay, without any window: what a release folder's release.txt says,
// the set-up choice a viewer makes before the demo plays (size, full screen, vsync, stretch,
// sound, loop), what a demo plays with when nothing is remembered for it, the file that
// remembers the choice per demo, and the list of sizes the set-up offers.
//
// What it does not do: show anything, mount archives or touch SDL; player/setup_dialog.h
// shows the choice and player/main.cpp acts on it. Reading never fails: a missing file gives
// the defaults, and a damaged one its readable lines, with what is wrong with the others told
// in `problems` so that the player can say so and still play.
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
    // The demo's 4:3 picture fills a wider or narrower screen instead of being centred
    // between black bars.
    bool stretch = false;
    // Samples a pixel for smooth edges: 0 off, 2, 4 or 8 (as many as the GL offers).
    int msaa = 4;

    bool operator==(const SetupChoice&) const = default;
};

using ScreenSize = std::pair<int, int>;

// What a demo plays with when nothing is remembered for it, as compo machines are set up: full
// screen at the desktop's size with vsync on. A desktop of unknown size keeps 640x480.
SetupChoice DefaultSetupChoice(ScreenSize desktop);

// key=value lines: width, height, fullscreen, vsync, sound, loop, stretch (booleans as 0 or
// 1), msaa (0, 2, 4 or 8). Keys missing or unreadable keep their value in `defaults`; each line
// that could not be used adds a sentence naming it ("line 3: ...") to `problems`.
SetupChoice ParseSetupChoice(std::string_view text, const SetupChoice& defaults = {},
                             std::vector<std::string>* problems = nullptr);
std::string FormatSetupChoice(const SetupChoice& choice);

// $XDG_CONFIG_HOME/qvnplay/<title>.conf, ~/.config when XDG_CONFIG_HOME is unset or relative.
// Characters a file name cannot hold become "_".
std::string SetupChoicePath(const std::string& title);
// Without a file, `nothing_remembered`. A file is the remembered choice: the keys it lacks
// read as SetupChoice{} gives them, the values they had before the key was written (an older
// file without "stretch" does not stretch). A file that cannot be read remembers nothing, and
// says why in `problems`.
SetupChoice LoadSetupChoice(const std::string& path, const SetupChoice& nothing_remembered = {},
                            std::vector<std::string>* problems = nullptr);
// Through a temporary file renamed into place, creating the folder; false with the reason.
bool SaveSetupChoice(const std::string& path, const SetupChoice& choice, std::string* error);

// The sizes to offer, largest first, without repeats: 1920x1080, 1280x720, 1024x768 and
// 640x480, which compo machines are asked to play at (60 Hz), the machine's own modes and the
// desktop's size; when the desktop's size is known, none larger than it in either direction.
std::vector<ScreenSize> OfferedSizes(const std::vector<ScreenSize>& machine_modes,
                                     ScreenSize desktop);

}  // namespace qvn::player
