#include "player/options.h"

namespace qvn::player {

std::string UsageText() {
    return "Usage: qvnplay [OPTIONS] --check SCRIPT\n"
           "\n"
           "Plays and checks demos made with qvnstudio.\n"
           "\n"
           "Modes:\n"
           "  --check SCRIPT   Read and parse the demo script, print every command back as a\n"
           "                   script line, and report the first error. Exits 1 on an error.\n"
           "  --help           Show this text and exit.\n"
           "  --version        Show the version and exit.\n"
           "\n"
           "Options:\n"
           "  --verbose        Print the engine's trace messages to stderr.\n"
           "\n"
           "Exit status: 0 success, 1 an error in the demo, 2 a bad command line.\n";
}

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
    ParseResult result;
    Options& options = result.options;
    auto set_mode = [&](Mode mode, const std::string& flag) {
        if (options.mode != Mode::kNone && options.mode != mode) {
            result.error = flag + " cannot be combined with another mode";
            return false;
        }
        options.mode = mode;
        return true;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            if (!set_mode(Mode::kHelp, arg)) return result;
        } else if (arg == "--version") {
            if (!set_mode(Mode::kVersion, arg)) return result;
        } else if (arg == "--check") {
            if (!set_mode(Mode::kCheck, arg)) return result;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option " + arg;
            return result;
        } else if (options.script.empty()) {
            options.script = arg;
        } else {
            result.error = "more than one script given (" + options.script + ", " + arg + ")";
            return result;
        }
    }
    if (options.mode == Mode::kHelp || options.mode == Mode::kVersion) {
        result.ok = true;
        return result;
    }
    if (options.mode == Mode::kNone) {
        result.error = options.script.empty() ? "no script given" : "playing in a window is not available yet; use --check";
        return result;
    }
    if (options.script.empty()) {
        result.error = "--check needs a script";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace qvn::player
