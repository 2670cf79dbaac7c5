// Frame export: the demo times at which numbered frames are rendered, shared by the studio's
// "Export TGAs" and `qvnplay --frames` so both write the same files.
#pragma once

#include <string>
#include <vector>

namespace qvn {

// The demo times of `fps` frames a second from `from` while below `to`: float32 stepping,
// truncated to ticks of 1/100 s (at 25 fps: ticks 0, 4, 8, 12, 16, 19, 23 ...; an end of 15 s
// gives 376 frames, the last at tick 1499).
std::vector<float> ExportFrameTimes(float from, float to, float fps = 25.0f);

// The same frames from tick 0 of a demo that ends at `end_tick`, as ticks: frame k is rendered
// at tick result[k], whose time (tick x 0.01 in float32) is the very time ExportFrameTimes
// gives. Empty when the demo has no length. The studio's "Export TGAs" steps through these.
std::vector<int> ExportFrameTicks(int end_tick);

// "TGA00000.TGA", "TGA00001.TGA", ...
std::string ExportFrameName(int frame);

}  // namespace qvn
