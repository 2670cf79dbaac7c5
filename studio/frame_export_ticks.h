// The ticks at which "Export TGAs" renders its frames: 25 a second from tick 0 while below the
// demo's end, the same times `qvnplay --frames` renders, so both write the same files.
#pragma once

#include <vector>

namespace qvn::studio {

// Frame k of the export is rendered at tick result[k] (seconds: tick x 0.01 in float32).
std::vector<int> ExportFrameTicks(int end_tick);

}  // namespace qvn::studio
