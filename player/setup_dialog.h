// The set-up a viewer goes through before a release plays: a Qt dialog with the demo's title,
// the screen size, full screen or window, vsync, stretch, sound and loop, and Play and Quit
// buttons.
//
// What it does: reads the choice remembered for the demo (full screen at the desktop's size
// when there is none), lets the command line's size, --fullscreen, --loop, --stretch and
// --no-sound override it, shows the dialog (unless --no-dialog), remembers what was played
// with, and hands the choice to the window's options.
// What it does not do: play anything, or keep Qt alive. The application object is made for the
// dialog and destroyed before it returns, so SDL owns the display alone once the demo starts;
// a program that already has one (the tests) keeps it. The sizes and the desktop's size come
// from SDL's list of display modes, asked for before the dialog is made.
#pragma once

#include <string>
#include <vector>

#include "player/options.h"
#include "player/setup_settings.h"

namespace qvn::player {

enum class SetupAnswer { kPlay, kQuit };

// Shows the dialog modally, `choice` preselected; on Play, `choice` holds what was picked.
// Escape and closing the dialog are Quit.
SetupAnswer ShowSetupDialog(const std::string& title, const std::vector<ScreenSize>& sizes,
                            SetupChoice& choice);

// The whole set-up of the release called `title`; on kPlay, `options` carries the choice.
// Without a display for the dialog the remembered choice is used, as with --no-dialog.
SetupAnswer SetUpRelease(const std::string& title, Options& options);

// A start failure a viewer must see: a message box when there is a display, and stderr.
void ShowStartFailure(const std::string& text);

}  // namespace qvn::player
