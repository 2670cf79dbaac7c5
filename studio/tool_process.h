// The project's command-line programs (qvnplay, qvnpack) run from the studio: Export Video and
// Release hand their work to them, so that it runs in a process of its own.
//
// What it does: finds a program beside qvnstudio (an installation) or in its folder of the
// build tree; runs it with a progress dialog fed by the "progress N M" lines it prints with
// --progress, where Cancel sends TERM (the programs then stop and remove what they wrote) and
// waits for it to end; picks its "ERROR: " lines out of what it wrote to stderr.
//
// What it does not do: choose the arguments, or decide what a failure means to the user.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class QWidget;

namespace qvn::studio {

// `name` beside qvnstudio, else in `build_folder` of the build tree ("player", "release");
// empty when neither holds it.
std::string FindStudioTool(const std::string& name, const std::string& build_folder);

struct ToolRun {
    bool started = false;
    std::string start_error;  // why it could not be started
    bool cancelled = false;   // the user pressed Cancel
    bool succeeded = false;   // ended by itself with exit status 0
    int exit_code = 0;
    std::string error_output;  // everything it wrote to stderr
};

// Runs `program` to its end. The dialog counts `total` steps of `unit`; with a total of 0 it
// takes the total from the program's lines.
ToolRun RunToolWithProgress(QWidget* owner, const std::string& program,
                            const std::vector<std::string>& arguments, const std::string& title,
                            size_t total, const std::string& unit);

// The "ERROR: " lines of `error_output`, without the prefix, one per line, with every
// `replaced` turned into `replacement` (a working file's name into the user's).
std::string ToolErrorLines(const std::string& error_output, const std::string& replaced,
                           const std::string& replacement);

}  // namespace qvn::studio
