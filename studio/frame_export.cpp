#include "studio/frame_export.h"

#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "runtime/frame_export.h"
#include "studio/export_progress.h"
#include "studio/main_window.h"

namespace qvn::studio {

int ExportFrames(MainWindow& window) {
    if (!window.IsLoaded()) return 0;
    const std::vector<int> ticks = ExportFrameTicks(window.EndTick());
    const bool no_sound_on_stop = window.NoSoundOnStop();
    const int tick_before = window.CurrentTick();

    // Playback ends first, so that the refresh below mutes the music rather than restarting it.
    window.StopPlaying();
    window.SetNoSoundOnStop(true);
    window.Refresh();

    // The demo's root is the working directory: the names alone put the files there.
    TgaFrameWriter writer(
        "", [](const std::string& name) { ErrorBox("Failed to write %s", name.c_str()); });
    int result;
    {
        ExportProgress progress(window.GetHandle(), "Export TGAs", ticks.size());
        const int rendered = window.RenderFrames(
            ticks, writer, [&progress](size_t done) { return progress.Step(done); });
        result = rendered < 0 ? -1 : 0;
    }
    // A frame that could not be rendered is a frame not written, as for the writer's failures.
    if (result != 0 && !writer.Reported()) {
        const std::string name = ExportFrameName(static_cast<int>(writer.Taken()));
        ErrorBox("Failed to write %s", name.c_str());
    }

    window.SetNoSoundOnStop(no_sound_on_stop);
    // The picture goes back to the cursor, which the frames never moved.
    window.SetCurrentTick(tick_before);
    window.Refresh();
    return result;
}

}  // namespace qvn::studio
