// `qvnplay --check`: reads a demo script through the file layer, parses it and prints every
// command back as a script line (FXLAYER lines as "FXLAYER NAME N").
#pragma once

#include <string>

namespace qvn::player {

// 0 when the script reads and parses; 1 after reporting the problem through ErrorBox.
int CheckScript(const std::string& script_path, std::string& printed);

}  // namespace qvn::player
