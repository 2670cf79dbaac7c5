// Importing a Rocket editor's document into a demo's: its tracks replace the demo's tracks of
// the same names and the others are added; the demo's document keeps everything else, written
// as a change of its text (sync_document.h). The demo's tracks (demo_tracks.h) become the
// result.
#pragma once

#include <string>

namespace qvn::tracks {

// `from`: the document to import; `to`: the demo's sync document, made when missing. False with
// the reason, naming the file, in `error`; then nothing was written or changed.
bool ImportSyncDocument(const std::string& from, const std::string& to, double project_bpm,
                        std::string* error);

}  // namespace qvn::tracks
