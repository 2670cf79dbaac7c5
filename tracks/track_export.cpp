#include "tracks/track_export.h"

#include <filesystem>

#include "app/atomic_file.h"
#include "tracks/track_file.h"

namespace qvn::tracks {

bool WriteTrackFiles(const std::vector<Track>& tracks, const std::string& base,
                     std::string* error) {
    for (const Track& track : tracks) {
        const std::string path = TrackFileName(base, track.name);
        // A name with '/' puts its file in a folder of its own, as Rocket's library does.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        std::string why;
        if (!WriteFileAtomically(path, EncodeTrackFile(track), &why)) {
            *error = path + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace qvn::tracks
