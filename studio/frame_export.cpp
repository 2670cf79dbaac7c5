#include "studio/frame_export.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "app/text.h"
#include "runtime/frame_export.h"
#include "studio/export_progress.h"
#include "studio/main_window.h"
#include "studio/user_dialogs.h"

namespace qvn::studio {

namespace {

// A new folder beside the demo's root ("DEMO-frames", then "DEMO-frames-2" ...), so that a
// thousand frames never land among the demo's own files.
std::string DefaultFolder(const std::filesystem::path& root) {
    const std::filesystem::path base = root.parent_path() / (root.filename().string() + "-frames");
    std::error_code error;
    std::filesystem::path folder = base;
    for (int n = 2; std::filesystem::exists(folder, error) && n < 1000; ++n)
        folder = base.string() + "-" + std::to_string(n);
    return folder.string();
}

}  // namespace

int ExportFrames(MainWindow& window) {
    if (!window.IsLoaded()) return 0;
    const std::vector<int> ticks = ExportFrameTicks(window.EndTick());
    const bool no_sound_on_stop = window.NoSoundOnStop();
    const int tick_before = window.CurrentTick();

    // The demo's root is the working directory while it is loaded.
    std::error_code error;
    const std::filesystem::path root = std::filesystem::current_path(error);
    const std::optional<std::string> chosen =
        window.Dialogs().ChooseFolder("Export TGAs to", DefaultFolder(root));
    if (!chosen || chosen->empty()) return 0;
    const std::string folder =
        std::filesystem::absolute(*chosen, error).lexically_normal().string();
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        ErrorBox("Cannot create the folder %s: %s", folder.c_str(),
                 error ? error.message().c_str() : "a file is in its place");
        return -1;
    }

    // Playback ends first, so that the refresh below mutes the music rather than restarting it.
    window.StopPlaying();
    window.SetNoSoundOnStop(true);
    window.Refresh();

    TgaFrameWriter writer(folder + "/", [](const std::string& name) {
        ErrorBox("Failed to write %s", name.c_str());
    });
    int result;
    bool cancelled = false;
    {
        ExportProgress progress(window.GetHandle(), "Export TGAs", ticks.size());
        const int rendered = window.RenderFrames(
            ticks, writer, [&progress](size_t done) { return progress.Step(done); });
        result = rendered < 0 ? -1 : 0;
        cancelled = rendered == 1;
    }
    // A frame that could not be rendered is a frame not written, as for the writer's failures.
    if (result != 0 && !writer.Reported()) {
        const std::string name = folder + "/" + ExportFrameName(static_cast<int>(writer.Taken()));
        ErrorBox("Failed to write %s", name.c_str());
    }

    window.SetNoSoundOnStop(no_sound_on_stop);
    // The picture goes back to the cursor, which the frames never moved.
    window.SetCurrentTick(tick_before);
    window.Refresh();
    if (result == 0)
        window.Dialogs().Tell(
            "Export TGAs",
            cancelled ? FormatText("Cancelled: %zu of %zu frames were written to %s",
                                   writer.Taken(), ticks.size(), folder.c_str())
                      : FormatText("%zu frames were written to %s", ticks.size(), folder.c_str()));
    return result;
}

}  // namespace qvn::studio
