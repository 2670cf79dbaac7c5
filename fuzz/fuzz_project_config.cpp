// Fuzz target: a project's ".cfg" beside its script, as another tool or a hand edit may have
// left it. Whatever settings it gives must come back unchanged from the file the studio writes
// for them, whatever the settings were before; a text that is not a settings file changes
// nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "studio/project_files.h"

namespace {

bool Same(const qvn::studio::ProjectSettings& a, const qvn::studio::ProjectSettings& b) {
    return a.bpm_guide == b.bpm_guide && a.guide_start == b.guide_start && a.bpm == b.bpm &&
           a.no_sound == b.no_sound && a.no_sound_on_stop == b.no_sound_on_stop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qvn::fuzz::SilenceMessages(), true);
    (void)quiet;
    using qvn::studio::ProjectSettings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ProjectSettings start{true, 77, 93, true, false};
    ProjectSettings read = start;
    if (qvn::studio::ApplyConfigText(text, read) != 0) {
        if (!Same(read, start)) std::abort();
        return 0;
    }
    const std::string written = qvn::studio::FormatConfig(read);
    ProjectSettings again{false, -5, 1, false, true};
    if (qvn::studio::ApplyConfigText(written, again) != 0 || !Same(again, read)) std::abort();
    return 0;
}
