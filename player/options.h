// qvnplay's command line: what the user asked for, parsed without side effects so that it can
// be tested on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvn::player {

enum class Mode { kNone, kHelp, kVersion, kPlay, kCheck, kStill, kFrames, kVideo, kBench };

struct Options {
    Mode mode = Mode::kNone;
    std::string script;   // the demo script, e.g. examples/demo/data/demo.txt
    std::string output;   // --out FILE.tga (kStill), --frames DIR (kFrames), --video FILE (kVideo)
    std::string root;     // --root DIR: the demo's root; empty: the folder above the script's
    std::string archive;  // --archive FILE.zip: data missing on disk is read from this zip
    float frame_time = 0.0f;  // --frame SECONDS
    float fps = 25.0f;
    float from = 0.0f;
    float to = -1.0f;  // -1: the demo's last SYNCTIME
    // --preroll SECONDS: how long --frames and --video play on before --from; -1 from the start.
    float preroll = -1.0f;
    float start = 0.0f;       // --start SECONDS (window)
    int passes = 0;           // --passes N (--bench): 0 one pass without the memory lines
    std::string frame_times;  // --frame-times FILE (--bench): every frame's time, one a line
    int width = 640, height = 480;
    int crf = 23;         // --crf: video quality, 0 (lossless) to 51
    int supersample = 1;  // --supersample N: render N x N larger and average down
    // --msaa N: samples a pixel (0 or 1 off, 2, 4, 8); -1 unless given: 4 in a window, off for
    // the frames, videos and benchmarks a command line renders (whose pictures stay those of
    // earlier versions unless asked).
    int msaa = -1;
    bool keep_aspect =
        false;              // --keep-aspect (kVideo): bars, as without --stretch; kept for callers
    bool progress = false;  // --progress (kVideo): a "progress N M" line after every frame
    bool full_screen = false;
    bool loop = false;
    bool watch = false;  // --watch: reload changed data files while playing
    // --stretch: the demo's picture fills a screen, frame or video of another shape; else it is
    // centred between black bars.
    bool stretch = false;
    // --stats (window): timing figures printed at exit.
    bool stats = false;
    bool sound = true;
    bool overlay = false;
    bool verbose = false;
    bool vsync = true;
    bool size_given = false;  // --size was on the command line
    bool no_dialog = false;   // --no-dialog: a release plays with its remembered set-up
    bool release = false;     // playing a release: start failures are shown in a message box
    std::string title;        // the window's title; empty: "qvnplay"
    // --sync-connect HOST:PORT (window): play with the tracks of a live Rocket editor.
    std::string sync_host;
    uint16_t sync_port = 0;
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // why the command line was refused, when !ok
    // Refused only for want of a script to play: a release beside the program can give one.
    bool script_missing = false;
};

ParseResult ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();

}  // namespace qvn::player
