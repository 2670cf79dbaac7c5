// "Export TGAs": asks for a folder (by default a new one beside the demo's root, "DEMO-frames"),
// renders the loaded demo at 25 frames a second and writes every frame there as a numbered
// 32-bit TGA ("TGA00000.TGA", ...), then says where and how many. The frames are the ones
// `qvnplay --frames` writes for the same demo.
//
// A progress dialog shows the frames done and the time left; the studio keeps painting while
// the export runs. Cancel stops after the frame being written and keeps the frames written so
// far: they are whole, numbered from the demo's start, and a user who cancels to look at them
// would not want them gone. Playback stops and the music is muted for the export's duration;
// the sound flags are as they were afterwards. The preview goes back to the tick it showed
// before, which is the cursor's.
#pragma once

namespace qvn::studio {

class MainWindow;

// 0 when every frame was written, the export or its folder question was cancelled, or nothing
// is loaded (nothing to export); -1 when the folder cannot be made, or after the first frame that
// could not be rendered or written, reported with ErrorBox naming the file.
int ExportFrames(MainWindow& window);

}  // namespace qvn::studio
