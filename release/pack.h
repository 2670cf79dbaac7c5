// qvnpack: makes a release folder of a demo, the files a demo group ships to a party.
//
// What it does: loads the demo headless as `qvnplay --check` does, with the file layer's read
// recording on, so it knows exactly which data files the demo opens (a first load builds the
// scene caches, the second is recorded, so the release plays from the caches); packs those into
// data.zip under their lower-case paths from the demo's root; copies the player beside it, with
// every shared library it and its set-up dialog's Qt plug-ins need in lib/ except those the
// machine provides (release/bundle.h), the plug-ins in lib/qt6/plugins/ and a qt.conf that
// points Qt there; and writes release.txt, start.sh, README.txt and left-out.txt (the data files
// the demo never opened). The player finds lib/ through its DT_RPATH ($ORIGIN/lib, set where it
// is linked), so the folder runs wherever it is copied. A library that cannot be found, or a
// file of the release that needs a newer glibc or libstdc++ than the oldest machine it is for,
// fails the pack before the demo is loaded.
// The folder is written under a temporary name beside OUT_DIR and renamed into place only when
// complete, so a failure leaves no OUT_DIR behind.
//
// A program that drives the pack (the studio's File > Release...) hears of each step through
// PackRequest::progress and stops it through stop_requested; a stopped pack, like a failed one,
// leaves neither OUT_DIR nor its temporary folder. The script may come from outside the demo
// (the studio's unsaved edits): it is stored as data/<its name>, in the place of the demo's
// script of that name, and packed with the demo's own files.
//
// What it does not do: play the demo, so a file only opened while playing (none of the engine's
// effects do) would be missed; pack files outside the demo's root; overwrite a release: an
// existing OUT_DIR must be empty.
//
// Ownership: errors go through the error sink (app/diagnostics.h). Packing loads a demo and so
// changes the working directory for a while; it is restored before PackRelease returns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qvn::release {

struct PackRequest {
    std::string demo_root;            // the folder holding data/
    std::string out_dir;              // the release folder to make
    std::string title;                // empty: the script's base name
    std::string script = "demo.txt";  // the script's name inside data/
    std::string script_file;          // a script outside data/ packed in the script's place
    std::string player;               // the qvnplay binary copied into the release
    // The Qt plug-ins the set-up dialog loads (platforms/libqxcb.so), copied with their
    // libraries; qvnpack names those of the Qt the player was built with.
    std::vector<std::string> qt_plugins;
    // Hears of each step: (steps done, steps in all). The total is a guess until the demo has
    // loaded, when the files to pack are known; it may then shrink or grow.
    std::function<void(size_t done, size_t total)> progress;
    // Asked between steps; true stops the pack, which then reports it and leaves nothing.
    std::function<bool()> stop_requested;
};

// 0 when OUT_DIR holds the complete release; 1 after reporting why not (or that it stopped).
int PackRelease(const PackRequest& request);

struct PackCommandLine {
    bool ok = false;
    bool help = false;
    bool version = false;   // --version
    bool progress = false;  // --progress: print "progress N M" lines for a driving program
    PackRequest request;
    std::string error;  // why the command line was refused, when !ok
};

PackCommandLine ParsePackCommandLine(const std::vector<std::string>& arguments);
std::string PackUsageText();

}  // namespace qvn::release
