// qvnpack: makes a release folder of a demo, the files a demo group ships to a party.
//
// What it does: loads the demo headless as `qvnplay --check` does, with the file layer's read
// recording on, so it knows exactly which data files the demo opens (a first load builds the
// scene caches, the second is recorded, so the release plays from the caches); packs those into
// data.zip under their lower-case paths from the demo's root; copies the player beside it and
// writes release.txt, start.sh, README.txt and left-out.txt (the data files the demo never opened).
// The folder is written under a temporary name beside OUT_DIR and renamed into place only when
// complete, so a failure leaves no OUT_DIR behind.
//
// What it does not do: play the demo, so a file only opened while playing (none of the engine's
// effects do) would be missed; pack files outside the demo's root; overwrite a release: an
// existing OUT_DIR must be empty.
//
// Ownership: errors go through the error sink (app/diagnostics.h). Packing loads a demo and so
// changes the working directory for a while; it is restored before PackRelease returns.
#pragma once

#include <string>
#include <vector>

namespace qvn::release {

struct PackRequest {
    std::string demo_root;            // the folder holding data/
    std::string out_dir;              // the release folder to make
    std::string title;                // empty: the script's base name
    std::string script = "demo.txt";  // the script's name inside data/
    std::string player;               // the qvnplay binary copied into the release
};

// 0 when OUT_DIR holds the complete release; 1 after reporting why not.
int PackRelease(const PackRequest& request);

struct PackCommandLine {
    bool ok = false;
    bool help = false;
    PackRequest request;
    std::string error;  // why the command line was refused, when !ok
};

PackCommandLine ParsePackCommandLine(const std::vector<std::string>& arguments);
std::string PackUsageText();

}  // namespace qvn::release
