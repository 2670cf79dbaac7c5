// Fuzz target: a release folder's release.txt and the set-up choice file qvnplay remembers per
// demo, both as a party machine may hold them. A release must name a script and a title; the
// title must give a choice file inside the configuration folder; a choice read must come back
// unchanged, and without complaint, from the file qvnplay writes for it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_layer.h"
#include "player/setup_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvn::player;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ReleaseInfo release;
    std::string error;
    if (ParseReleaseInfo(text, release, &error)) {
        if (release.script.empty() || release.title.empty()) std::abort();
        const std::string folder = qvn::UserConfigDirectory() + "/qvnplay/";
        const std::string path = SetupChoicePath(release.title);
        const std::string name = path.substr(folder.size());
        if (!path.starts_with(folder) || name.find('/') != std::string::npos || name == ".conf" ||
            name == "..conf")
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }

    std::vector<std::string> problems;
    const SetupChoice defaults = DefaultSetupChoice({1280, 1024});
    const SetupChoice choice = ParseSetupChoice(text, defaults, &problems);
    std::vector<std::string> again_problems;
    const SetupChoice again =
        ParseSetupChoice(FormatSetupChoice(choice), SetupChoice{}, &again_problems);
    if (!(again == choice) || !again_problems.empty()) std::abort();
    return 0;
}
