// qvnplay's command line: what the user asked for, parsed without side effects so that it can
// be tested on its own.
#pragma once

#include <string>
#include <vector>

namespace qvn::player {

enum class Mode { kNone, kHelp, kVersion, kCheck };

struct Options {
    Mode mode = Mode::kNone;
    std::string script;  // the demo script, e.g. examples/demo/data/demo.txt
    bool verbose = false;
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // why the command line was refused, when !ok
};

ParseResult ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();

}  // namespace qvn::player
