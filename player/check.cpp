/*
 * Parses a whole script into a command list and then turns each command back into text, with read
 * and parse failures reported through ErrorBox and returned as 1.
 */
#include "player/check.h"

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "runtime/script.h"

namespace qvn::player {

namespace {
std::string FormatForCheck(const ScriptCommand& command) {
    // The layer is held as text and goes through ParseDecimalInt to be printed as a number; a null
    // target or layer is replaced by an empty string first.
    if (command.GetKind() == CommandKind::kLayer) {
        const char* layer = command.GetText() ? command.GetText() : "";
        return FormatText("FXLAYER %s %i\n", command.GetTarget() ? command.GetTarget() : "",
                          ParseDecimalInt(layer));
    }
    return command.FormatLine();
}
}  // namespace

int CheckScript(const std::string& script_path, std::string& printed) {
    std::string text;
    switch (ReadWholeFile(script_path, text)) {
        case FileReadStatus::kNotFound: ErrorBox("File not found %s", script_path.c_str()); return 1;
        case FileReadStatus::kReadError: ErrorBox("Error reading script from %s", script_path.c_str()); return 1;
        case FileReadStatus::kOk: break;
    }
    CommandList commands;
    if (ParseScript(text, commands) != 0) {
        ErrorBox("%s\n", "Error parsing script. Quitting");
        return 1;
    }
    // Appends without clearing what the caller passed in; a failure returns earlier and leaves it
    // untouched.
    for (const ScriptCommand* c = commands.Head(); c; c = c->next) printed += FormatForCheck(*c);
    return 0;
}

}  // namespace qvn::player
