// Writing Rocket's player-mode track files (track_file.h) to disk: one file per track, named
// from a base path, each written through a temporary file and renamed into place, the folders
// of the base made as needed.
#pragma once

#include <string>
#include <vector>

#include "tracks/track.h"

namespace qvn::tracks {

// False with the first failure (naming the file) in `error`; files written before it stay.
bool WriteTrackFiles(const std::vector<Track>& tracks, const std::string& base, std::string* error);

}  // namespace qvn::tracks
