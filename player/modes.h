// qvnplay's modes. Each returns the process's exit status: 0 success, 1 an error in the demo
// (already reported through the error sink), 2 a bad command line.
#pragma once

#include <string>
#include <utility>

#include "player/options.h"
#include "runtime/picture_shape.h"

namespace qvn::player {

// Prints every command back as a script line (FXLAYER as "FXLAYER NAME N") into `printed`,
// without loading anything else.
int PrintScript(const std::string& script_path, std::string& printed);

// Mounts --archive, when given, before anything of the demo is read; 1 after reporting a
// missing or unreadable archive, else 0. Every mode calls it first.
int MountDemoArchive(const Options& options);

// Where the demo's picture goes in the frame `options` ask for (--size, or the window's): the
// whole frame with --stretch, else the largest picture of the demo's shape (its project
// settings, runtime/picture_shape.h) centred between black bars. After MountDemoArchive.
PictureRect PictureInFrame(const Options& options, int frame_width, int frame_height);
// The demo's shape alone, read as the load will read it.
PictureShape DemoShape(const Options& options);

int RunCheck(const Options& options);
int RunStill(const Options& options);
int RunFrames(const Options& options);
int RunVideo(const Options& options);
int RunBench(const Options& options);
int RunWindow(const Options& options);  // player/window.cpp

// The headless modes stop on TERM or INT (app/stop_signals.h): between frames, passes or the
// load and the rendering, or at once from the watchdog when a GL call keeps them past the grace.
// A stopped run says so, leaves no partial file (a video stopped by Ctrl+C keeps the frames so
// far, and numbered frames written stay) and returns 1. True after a run stopped so.
bool StoppedBySignal();

}  // namespace qvn::player
