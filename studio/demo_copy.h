// Saving a demo its user cannot write (an installed sample demo): the script goes into a copy
// of the whole demo folder, so that the pictures, scenes and music it names come along.
//
// What it does: tells whether a demo's folder can be written, and copies a demo folder into a
// new or empty one, leaving out the scene caches (data/scenesbin/, made again by the next
// load) and giving the owner write access to every copied file. What it does not: choose the
// place (the studio's dialogs do) or write the script (the project document does).
#pragma once

#include <string>

namespace qvn::studio {

// The demo's root for a script at ROOT/data/NAME.txt: the folder above the script's.
std::string DemoRootOfScript(const std::string& script);

// Whether a new file could be written in `folder` by this process (a read-only mount or an
// immutable folder counts as not writable, whoever runs).
bool FolderWritable(const std::string& folder);

// Copies the folder `root` into `target`, which must not exist or be empty. True when the
// whole copy is there; false with the reason in `error` otherwise, having removed what it
// copied (and `target` when it made it).
bool CopyDemoFolder(const std::string& root, const std::string& target, std::string& error);

}  // namespace qvn::studio
