// "Export TGAs": renders the loaded demo at 25 frames a second and writes every frame as a
// numbered 32-bit TGA ("TGA00000.TGA", ...) into the demo's root, the working directory while
// a demo is loaded. The frames are the ones `qvnplay --frames` writes for the same demo.
//
// The export runs to the end without handing control back to the event loop. Playback stops
// and the music is muted for its duration; the sound flags are as they were afterwards. The
// preview is left at the last frame written; after a failure, at the tick it showed before.
#pragma once

namespace qvn::studio {

class MainWindow;

// 0 when every frame was written (or nothing is loaded: nothing to export); -1 after the first
// frame that could not be rendered or written, reported with ErrorBox naming the file.
int ExportFrames(MainWindow& window);

}  // namespace qvn::studio
