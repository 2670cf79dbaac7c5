/*
 * Turns qvnplay's argument list into Options, or into a message saying why the line was refused.
 * ParseCommandLine walks the arguments once, left to right; ParseSeconds and ParseSize read times,
 * rates and sizes, and a value's range is checked as it is read. Rules that need the whole line
 * are checked after that walk, when the final mode is known. The want of a script is tested last.
 * A refusal still carries the options read so far, and script_missing tells the caller when a
 * release may supply the script.
 */
#include "player/options.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/text.h"
#include "tracks/rocket_client.h"

namespace qvn::player {

// The defaults quoted in this text (640x480, 25 frames a second, quality 23) are written by hand,
// not taken from Options, so a default changed in player/options.h has to be changed here too. The
// same goes for the ranges that ParseCommandLine enforces.
std::string UsageText() {
    return "Usage: qvnplay [OPTIONS] SCRIPT\n"
           "       qvnplay [--no-dialog] [OPTIONS]   (in a release folder)\n"
           "\n"
           "Plays demos made with qvnstudio, renders them to pictures and checks them.\n"
           "SCRIPT is the demo's script, for example DEMO/data/demo.txt; the demo's root is the\n"
           "directory above the script's. Without SCRIPT, qvnplay plays the release whose\n"
           "release.txt lies beside it, after a set-up dialog.\n"
           "\n"
           "Modes:\n"
           "  (none)                  Play the demo in a window with its music from the start.\n"
           "                          Escape or closing the window quits.\n"
           "  --check                 Print every command of the script back as a script line,\n"
           "                          then load the whole demo without playing it; report the\n"
           "                          first problem.\n"
           "  --frame SECONDS --out FILE.tga\n"
           "                          Render the picture at one time into a 32-bit TGA file.\n"
           "  --frames DIR            Render numbered frames TGA00000.TGA ... into DIR (created\n"
           "                          when missing).\n"
           "  --video FILE            Render a video file with the demo's music: H.264 and AAC\n"
           "                          in .mp4, .mov or .mkv, VP9 and Opus in .webm. The frames\n"
           "                          are those --frames writes; a demo without music gets a\n"
           "                          silent sound track. Ctrl+C stops and keeps a playable\n"
           "                          file of the frames written so far.\n"
           "  --bench                 Render the whole demo as fast as possible and print the\n"
           "                          frames per second (median) and the slowest frame.\n"
           "  --help                  Show this text.\n"
           "  --version               Show the version.\n"
           "\n"
           "Options:\n"
           "  --headless              Render without a window (implied by --frame, --frames,\n"
           "                          --video and --bench).\n"
           "  --size WxH              Picture size (default 640x480).\n"
           "  --fullscreen            Play on the whole screen.\n"
           "  --loop                  Start again at the end (the last SYNCTIME is the length).\n"
           "  --no-sound              Play without music.\n"
           "  --watch                 Reload what changes in the demo's data folder while it\n"
           "                          plays (instances, shaders, textures, the script), at the\n"
           "                          same demo time.\n"
           "  --stretch               Stretch the demo's picture (4:3, or 16:9 for a wide demo)\n"
           "                          to a window, screen, frame or video of another shape\n"
           "                          (default: centred between black bars).\n"
           "  --stats                 At exit, print frame-time median, 99th percentile and\n"
           "                          worst, frames late against the display's refresh, and\n"
           "                          the largest distance between the demo clock and the\n"
           "                          music heard.\n"
           "  --no-dialog             Play a release straight away, as last set up (or full\n"
           "                          screen at the desktop's size when nothing is), with the\n"
           "                          options given over it.\n"
           "  --sync-connect HOST:PORT  Play with the sync tracks of a Rocket editor there\n"
           "                          (port 1338 when none is given), which also moves and\n"
           "                          pauses the demo; SAVE_TRACKS writes data/tracks/*.track.\n"
           "  --start SECONDS         Start playing at this time.\n"
           "  --fps N                 Frames per second for --frames and --video (default 25).\n"
           "  --from SECONDS          First frame time for --frames and --video (default 0).\n"
           "                          The frames are those of one render of the whole demo:\n"
           "                          the demo is first played on from its start to that\n"
           "                          time, headless and without reading the frames back or\n"
           "                          encoding them (a few milliseconds a frame, 10 to 20 on a\n"
           "                          software renderer), so that what carries from frame to\n"
           "                          frame (feedback, particles, beats heard) is as it would\n"
           "                          be there.\n"
           "  --preroll SECONDS       Play on for at most this long before --from instead of\n"
           "                          from the start, when nothing in the demo carries longer\n"
           "                          (0: start with a seek to --from).\n"
           "  --to SECONDS            End time for --frames and --video (default: the last\n"
           "                          SYNCTIME).\n"
           "  --crf N                 Video quality, 0 (lossless) to 51 (default 23; lower is\n"
           "                          better and larger).\n"
           "  --supersample N         Render the video N x N larger (1 to 4) and average it\n"
           "                          down, for smooth edges.\n"
           "  --msaa N                Multisampled anti-aliasing with N samples a pixel (0 off,\n"
           "                          2, 4, 8; as many as the GL offers). Default: 4 in a\n"
           "                          window, off for --frame, --frames, --video and --bench.\n"
           "                          Combines with --supersample.\n"
           "  --keep-aspect           With --video: centre the demo's picture between black\n"
           "                          bars (the default; --stretch fills the size instead).\n"
           "  --progress              With --video: print \"progress N M\" on a line of its own\n"
           "                          after each of the M frames, for programs that drive\n"
           "                          qvnplay.\n"
           "  --root DIR              The demo's root, the folder holding its data (default:\n"
           "                          the folder above the script's). The script may then lie\n"
           "                          anywhere, for example an edited copy.\n"
           "  --archive FILE.zip      Read the demo's data from this zip archive where it is\n"
           "                          not on disk. Member names are paths from the demo's\n"
           "                          root, e.g. data/demo.txt; a released demo is started in\n"
           "                          its folder as qvnplay --archive data.zip data/demo.txt.\n"
           "  --passes N              Render the demo N times for --bench, seeking back to the\n"
           "                          start each time as a loop does, and print the resident\n"
           "                          memory after each pass.\n"
           "  --frame-times FILE      Write every frame --bench renders to FILE, one a line:\n"
           "                          pass, demo time in seconds, milliseconds, and the\n"
           "                          milliseconds of processor time the drawing thread took.\n"
           "  --overlay               Print time, frame rate, polygons and running effects.\n"
           "  --verbose               Print the engine's trace messages to stderr.\n"
           "\n"
           "Exit status: 0 success, 1 an error in the demo, 2 a bad command line.\n";
}

namespace {

// Reads a finite decimal number into `value`, which keeps its old content on failure. It serves
// --fps as well as the times, and sets no range: a negative number passes here, so each caller
// that cannot use one tests for it.
bool ParseSeconds(const std::string& text, float& value) {
    bool digits = false;
    const double parsed = ParseDecimalDouble(text, &digits);
    if (!digits || !std::isfinite(parsed)) return false;
    value = static_cast<float>(parsed);
    return true;
}

// Splits the text at its first x or X and reads a whole number from either side: "1280x720" is cut
// at index 4 into "1280" and "720". Both sides must be numbers from 16 to 8192, limits included.
bool ParseSize(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    bool w_ok = false, h_ok = false;
    // Both outputs are written before the range is tested, so after a false return they may hold
    // refused numbers and must not be used.
    width = ParseDecimalInt(text.substr(0, x), &w_ok);
    height = ParseDecimalInt(text.substr(x + 1), &h_ok);
    return w_ok && h_ok && width >= 16 && height >= 16 && width <= 8192 && height <= 8192;
}

}  // namespace

// Returns ok with a mode other than kNone, or not ok with `error` set. Where an option that takes
// a value is repeated, the later value replaces the earlier one; a second script is refused
// instead.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
    ParseResult result;
    // An alias into the result, not a copy: what the loop stores is already in place when any
    // return is reached, refusals included.
    Options& o = result.options;
    bool headless = false;
    // Returns a copy of the result with the reason filled in. `ok` is left at its initial false,
    // so a refusal needs nothing more than `return fail(...)`.
    auto fail = [&](const std::string& why) {
        result.error = why;
        return result;
    };
    // The first mode flag claims the run. Repeating the same flag is accepted ("--frame 1 --frame
    // 2" renders at 2), while a different one is refused, --help and --version included: "--check
    // --help" is an error.
    auto set_mode = [&](Mode mode, const std::string& flag) {
        if (o.mode != Mode::kNone && o.mode != mode) return false;
        o.mode = mode;
        (void)flag;
        return true;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Takes the next argument as the current option's value and moves the loop's own index
        // past it, so it is not read again as an option or script. It takes whatever stands there:
        // after "--start -1" the value is "-1", which the range test then refuses. False at the
        // end of the line, with `out` untouched.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) return false;
            out = arguments[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            if (!set_mode(Mode::kHelp, arg))
                return fail(arg + " cannot be combined with another mode");
        } else if (arg == "--version") {
            if (!set_mode(Mode::kVersion, arg))
                return fail(arg + " cannot be combined with another mode");
        } else if (arg == "--check") {
            if (!set_mode(Mode::kCheck, arg))
                return fail(arg + " cannot be combined with another mode");
        } else if (arg == "--bench") {
            if (!set_mode(Mode::kBench, arg))
                return fail(arg + " cannot be combined with another mode");
        } else if (arg == "--frame") {
            if (!set_mode(Mode::kStill, arg))
                return fail(arg + " cannot be combined with another mode");
            if (!value(v) || !ParseSeconds(v, o.frame_time))
                return fail("--frame needs a time in seconds");
        } else if (arg == "--frames") {
            if (!set_mode(Mode::kFrames, arg))
                return fail(arg + " cannot be combined with another mode");
            // The directory goes straight into the field that --out and --video also use; the mode
            // tells how to read it. An empty argument is refused because an empty output means
            // that none was given.
            if (!value(o.output) || o.output.empty()) return fail("--frames needs a directory");
        } else if (arg == "--video") {
            if (!set_mode(Mode::kVideo, arg))
                return fail(arg + " cannot be combined with another mode");
            if (!value(o.output) || o.output.empty()) return fail("--video needs a file name");
        } else if (arg == "--crf") {
            bool ok = false;
            if (value(v)) o.crf = ParseDecimalInt(v, &ok);
            // `ok` has to be tested as well as the range: when the value is missing, o.crf still
            // holds its default of 23, which would pass the range test alone. The same holds for
            // --supersample and its default of 1.
            if (!ok || o.crf < 0 || o.crf > 51) return fail("--crf needs a quality from 0 to 51");
        } else if (arg == "--supersample") {
            bool ok = false;
            if (value(v)) o.supersample = ParseDecimalInt(v, &ok);
            if (!ok || o.supersample < 1 || o.supersample > 4)
                return fail("--supersample needs a factor from 1 to 4");
        } else if (arg == "--out") {
            if (!value(v) || v.empty()) return fail("--out needs a file name");
            if (o.mode == Mode::kFrames || o.mode == Mode::kVideo)
                return fail("--out goes with --frame only");
            o.output = v;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--size") {
            if (!value(v) || !ParseSize(v, o.width, o.height))
                return fail("--size needs WIDTHxHEIGHT, each 16 to 8192");
            // Kept apart from the numbers because 640x480 is also the default. SetUpRelease needs
            // to know whether the user asked for the size before letting it replace the remembered
            // one.
            o.size_given = true;
        } else if (arg == "--fps") {
            if (!value(v) || !ParseSeconds(v, o.fps) || o.fps <= 0.0f || o.fps > 1000.0f)
                return fail("--fps needs a rate above 0");
        } else if (arg == "--from") {
            if (!value(v) || !ParseSeconds(v, o.from) || o.from < 0.0f)
                return fail("--from needs a time in seconds");
        } else if (arg == "--preroll") {
            // Zero is a real request here, to start with a seek, and differs from leaving the
            // option out, which keeps -1. Negative input is refused so that it cannot pass for
            // that mark; --to relies on the same rule.
            if (!value(v) || !ParseSeconds(v, o.preroll) || o.preroll < 0.0f)
                return fail("--preroll needs a time in seconds");
        } else if (arg == "--to") {
            if (!value(v) || !ParseSeconds(v, o.to) || o.to < 0.0f)
                return fail("--to needs a time in seconds");
        } else if (arg == "--start") {
            if (!value(v) || !ParseSeconds(v, o.start) || o.start < 0.0f)
                return fail("--start needs a time in seconds");
        } else if (arg == "--passes") {
            bool digits = false;
            const int passes = value(v) ? ParseDecimalInt(v, &digits) : 0;
            // Zero is refused because o.passes uses it for "not given", which the check against
            // --bench after the loop relies on.
            if (!digits || passes < 1 || passes > 100000)
                return fail("--passes needs a number of passes from 1");
            o.passes = passes;
        } else if (arg == "--frame-times") {
            if (!value(v) || v.empty()) return fail("--frame-times needs a file name");
            o.frame_times = v;
        } else if (arg == "--msaa") {
            bool digits = false;
            const int samples = value(v) ? ParseDecimalInt(v, &digits) : -1;
            // 1 is accepted too and means off, like 0. Either is stored as given, so it stays
            // distinct from the -1 of a line without --msaa, where the mode decides.
            if (!digits ||
                (samples != 0 && samples != 1 && samples != 2 && samples != 4 && samples != 8))
                return fail("--msaa needs 0 (off), 2, 4 or 8 samples");
            o.msaa = samples;
        } else if (arg == "--keep-aspect") {
            o.keep_aspect = true;
        } else if (arg == "--progress") {
            o.progress = true;
        } else if (arg == "--archive") {
            if (!value(o.archive) || o.archive.empty()) return fail("--archive needs a zip file");
        } else if (arg == "--root") {
            if (!value(o.root) || o.root.empty()) return fail("--root needs a directory");
        } else if (arg == "--fullscreen") {
            o.full_screen = true;
        } else if (arg == "--loop") {
            o.loop = true;
        } else if (arg == "--no-dialog") {
            o.no_dialog = true;
        } else if (arg == "--watch") {
            o.watch = true;
        } else if (arg == "--sync-connect") {
            std::string why;
            // `why` stays empty when the value itself is missing, and the message then ends after
            // HOST:PORT. Otherwise the parser's reason, if it gave one, follows a colon.
            if (!value(v) || !tracks::ParseHostPort(v, &o.sync_host, &o.sync_port, &why))
                return fail("--sync-connect needs HOST:PORT" + (why.empty() ? "" : ": " + why));
        } else if (arg == "--stretch") {
            o.stretch = true;
        } else if (arg == "--stats") {
            o.stats = true;
        } else if (arg == "--no-sound") {
            o.sound = false;
        } else if (arg == "--overlay") {
            o.overlay = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else if (o.script.empty()) {
            // The first argument that is no option becomes the script. A lone "-" also lands here,
            // since the option test above asks for more than one character.
            o.script = arg;
        } else {
            return fail("more than one script given (" + o.script + ", " + arg + ")");
        }
    }
    // These two return before the checks on combinations and on the script, so "--help" works
    // alone. An unknown option or a bad value anywhere on the line has already been refused by
    // then.
    if (o.mode == Mode::kHelp || o.mode == Mode::kVersion) {
        result.ok = true;
        return result;
    }
    if (o.mode == Mode::kNone) {
        // --headless selects no mode by itself; its one effect is to refuse a line that would
        // otherwise open a window.
        if (headless)
            return fail(
                "--headless needs something to render: --frame, --frames, --video or --bench");
        o.mode = Mode::kPlay;
    }
    // Tested only now because --out may follow --frame on the line.
    if (o.mode == Mode::kStill && o.output.empty()) return fail("--frame needs --out FILE.tga");
    // A negative `to` means the end was not given and is not compared. Equal times pass: "--from 5
    // --to 5" is accepted, "--from 5 --to 4" is not.
    if (o.to >= 0.0f && o.to < o.from) return fail("--to comes before --from");
    if (o.mode == Mode::kVideo && (o.width % 2 != 0 || o.height % 2 != 0))
        return fail("--video needs an even width and height");
    // The limit of 8192 is applied again to the enlarged picture: 3840x2160 at 2 gives 7680x4320
    // and passes, at 3 its width is 11520 and it is refused. With both factors already bounded,
    // the product is at most 32768 and cannot overflow an int.
    if (o.supersample > 1 && (o.width * o.supersample > 8192 || o.height * o.supersample > 8192))
        return fail("--supersample makes the picture larger than 8192 pixels");
    if (o.passes > 0 && o.mode != Mode::kBench) return fail("--passes goes with --bench");
    if (o.keep_aspect && o.stretch) return fail("--keep-aspect and --stretch ask for both");
    // The comparison includes 0, so "--preroll 0" counts as given and is refused outside these two
    // modes.
    if (o.preroll >= 0.0f && o.mode != Mode::kFrames && o.mode != Mode::kVideo)
        return fail("--preroll goes with --frames and --video");
    if (!o.frame_times.empty() && o.mode != Mode::kBench)
        return fail("--frame-times goes with --bench");
    if ((o.keep_aspect || o.progress) && o.mode != Mode::kVideo)
        return fail(std::string(o.keep_aspect ? "--keep-aspect" : "--progress") +
                    " goes with --video");
    if (o.stretch && o.mode == Mode::kCheck)
        return fail("--stretch goes with a picture: playing, --frame, --frames, --video, --bench");
    // Pairs whether an option was given with the name to show if it was. Another option that needs
    // the window can be added as one more pair; its condition must be false at the option's
    // default.
    for (const auto& [given, flag] : {std::pair{o.watch, "--watch"}, std::pair{o.stats, "--stats"},
                                      std::pair{!o.sync_host.empty(), "--sync-connect"}})
        if (given && o.mode != Mode::kPlay)
            return fail(std::string(flag) + " goes with playing in a window");
    // The watch looks at the data beside the script it reloads.
    if (o.watch && !o.root.empty()) return fail("--watch cannot be combined with --root");
    if (o.no_dialog && o.mode != Mode::kPlay) return fail("--no-dialog goes with playing");
    // Last, so that a release supplying the script meets every other check first.
    if (o.script.empty()) {
        // Only playing may borrow a release's script. "qvnplay --loop" ends here with ok false,
        // script_missing true, mode kPlay and loop set, so the caller can fill in a script and
        // keep the options; "qvnplay --check" is simply refused.
        result.script_missing = o.mode == Mode::kPlay;
        return fail(o.mode == Mode::kPlay ? "no script given" : "a script is needed");
    }
    result.ok = true;
    return result;
}

}  // namespace qvn::player
