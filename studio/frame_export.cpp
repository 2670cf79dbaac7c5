#include "studio/frame_export.h"

#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "gfx/image.h"
#include "runtime/frame_export.h"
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

    Image frame;
    int result = 0;
    for (size_t k = 0; k < ticks.size(); ++k) {
        const std::string name = ExportFrameName(static_cast<int>(k));
        if (window.RenderStill(ticks[k], &frame) < 0 || !frame.valid || frame.SaveTga(name) != 0) {
            ErrorBox("Failed to write %s", name.c_str());
            result = -1;
            break;
        }
    }

    window.SetNoSoundOnStop(no_sound_on_stop);
    if (result != 0) window.SetCurrentTick(tick_before);
    window.Refresh();
    return result;
}

}  // namespace qvn::studio
