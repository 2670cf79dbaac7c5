// Fuzz target: the TEXT effect's load parameters and commands, as a script hands them over.
// The first line follows the font's name as the load parameters (size and text); every further
// line is a command, sent at the load's precache and then at a quarter second after the one
// before, with the effect laid out between them. Without a device nothing is drawn, but the
// text is decoded, its glyphs rasterised into the atlas and every line laid out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics.h"
#include "effects2d/text_effect.h"

namespace {

// A folder of this process's own holding data/fonts/ with the sample demo's font, made the
// working directory once.
bool EnterFontFolder() {
    static const bool entered = [] {
        namespace fs = std::filesystem;
        const fs::path folder =
            fs::temp_directory_path() / ("qvn_fuzz_text_" + std::to_string(getpid()));
        std::error_code error;
        fs::create_directories(folder / "data/fonts", error);
        fs::copy_file(QVN_SOURCE_DIR "/examples/demo/data/fonts/dejavusans-bold.ttf",
                      folder / "data/fonts/dejavusans-bold.ttf",
                      fs::copy_options::overwrite_existing, error);
        if (error) return false;
        fs::current_path(folder, error);
        static std::string removed = folder.string();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        qvn::SetErrorSink([](const std::string&) {});
        return !error;
    }();
    return entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!EnterFontFolder()) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t begin = 0; begin <= input.size() && lines.size() < 64;) {
        size_t end = input.find('\n', begin);
        if (end == std::string_view::npos) end = input.size();
        lines.emplace_back(input.substr(begin, end - begin));
        begin = end + 1;
    }
    qvn::TextEffect text;
    const std::string parameters = "dejavusans-bold.ttf " + lines.front();
    if (text.Load("FUZZ", parameters.c_str()) != 0) return 0;
    for (size_t i = 1; i < lines.size(); ++i) text.PrecacheCommand(lines[i].c_str());
    text.Start(0.0f);
    float time = 0.0f;
    for (size_t i = 1; i < lines.size(); ++i) {
        text.Command(time, lines[i].c_str());
        text.Update(time + 0.1f);
        time += 0.25f;
    }
    text.Reset();
    text.Update(time);
    text.Unload();
    return 0;
}
