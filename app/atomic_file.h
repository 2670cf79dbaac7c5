// Whole-file writes that either land completely or leave the old file as it was.
//
// The bytes go to a temporary file beside the target, are flushed to the disk, and the
// temporary file is then renamed over the target; a crash or a full disk at any point leaves
// either the old file or the new one, never a mixture. Everything a user would miss is written
// this way: the studio's settings, projects and scripts, the player's set-up choices, the
// textures the exporter writes.
#pragma once

#include <string>
#include <string_view>

namespace qvn {

// True when `path` now holds exactly `contents`; otherwise false with the reason in `error`
// (if given), the old file untouched and no temporary file left behind. Parent directories
// are not created.
bool WriteFileAtomically(const std::string& path, std::string_view contents,
                         std::string* error = nullptr);

}  // namespace qvn
