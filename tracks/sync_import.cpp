/*
 * Both texts are read and parsed before anything is touched. The imported tracks are then merged
 * by name into a copy of the demo's document, which is written through the demo's own parsed text.
 * The live tracks are set last, so an import that fails at any step leaves them alone.
 */
#include "tracks/sync_import.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/atomic_file.h"
#include "tracks/demo_tracks.h"
#include "tracks/sync_document.h"

namespace qvn::tracks {

namespace {

// False when the file cannot be read; a missing file reads as empty when `missing_ok`.
bool ReadText(const std::string& path, bool missing_ok, std::string* text, std::string* error) {
    std::error_code ignored;
    if (missing_ok && !std::filesystem::exists(path, ignored)) {
        text->clear();
        return true;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    // Inserting an empty file's buffer sets the fail bit on `contents`, not on `file`, so an empty
    // file still reads as empty text; a failed open shows on `file`.
    contents << file.rdbuf();
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    *text = contents.str();
    return true;
}

}  // namespace

bool ImportSyncDocument(const std::string& from, const std::string& to, double project_bpm,
                        std::string* error) {
    std::string imported_text, own_text;
    if (!ReadText(from, false, &imported_text, error) || !ReadText(to, true, &own_text, error))
        return false;
    SyncText imported;
    std::string why;
    if (!imported.Parse(imported_text, &why)) {
        *error = from + ": " + why;
        return false;
    }
    SyncText own;
    // Parse refuses an empty text, so a missing or empty document skips it: `own` stays unparsed
    // and its Write makes a fresh text.
    if (!own_text.empty() && !own.Parse(own_text, &why)) {
        *error = to + ": " + why;
        return false;
    }
    SyncDocument merged = own.Document();
    // The row count comes from the import only when the demo had no text; bpm and rows per beat
    // are not taken over.
    if (own_text.empty()) merged.rows = imported.Document().rows;
    for (const Track& track : imported.Document().tracks) {
        if (Track* existing = merged.FindTrack(track.name))
            existing->keys = track.keys;
        else
            merged.tracks.push_back(track);
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ignored);
    if (!WriteFileAtomically(to, own.Write(merged), &why)) {
        *error = to + ": " + why;
        return false;
    }
    SetDemoTracks(merged, project_bpm);
    return true;
}

}  // namespace qvn::tracks
