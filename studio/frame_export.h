// "Export TGAs": renders the loaded demo at 25 frames a second and writes every frame as a
// numbered 32-bit TGA ("TGA00000.TGA", ...) into the demo's root, the working directory while
// a demo is loaded. The frames are the ones `qvnplay --frames` writes for the same demo.
//
// A progress dialog shows the frames done and the time left; the studio keeps painting while
// the export runs. Cancel stops after the frame being written and keeps the frames written so
// far: they are whole, numbered from the demo's start, and a user who cancels to look at them
// would not want them gone. Playback stops and the music is muted for the export's duration;
// the sound flags are as they were afterwards. The preview is left at the last frame written;
// after a failure, at the tick it showed before.
#pragma once

namespace qvn::studio {

class MainWindow;

// 0 when every frame was written, the export was cancelled, or nothing is loaded (nothing to
// export); -1 after the first frame that could not be rendered or written, reported with
// ErrorBox naming the file.
int ExportFrames(MainWindow& window);

}  // namespace qvn::studio
