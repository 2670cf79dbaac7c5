// make_tracks OUTPUT: writes the sample demo's sync document (data/tracks/sync.rocket).
//
// The tunnel of the shader section (45 to 50 s, rows 720 to 800 at 120 bpm and 8 rows a beat)
// swings its far end from side to side on the beats and turns its tiles ever faster; each key
// eases into the next (smooth), the turn gathers speed (ramp) before it settles.
#include <cstdio>
#include <string>

#include "app/atomic_file.h"
#include "tracks/sync_document.h"

namespace {

using qvn::tracks::Interpolation;
using qvn::tracks::Key;
using qvn::tracks::SyncDocument;
using qvn::tracks::Track;

constexpr Interpolation kSmooth = Interpolation::kSmooth;
constexpr Interpolation kRamp = Interpolation::kRamp;

SyncDocument DemoTracks() {
    SyncDocument document;
    document.rows = 880;  // 55 s
    document.bpm = 120.0;
    document.rows_per_beat = 8.0;
    document.tracks = {
        Track{"warp:swayx",
              {Key{720, 0.0f, kSmooth}, Key{736, 0.45f, kSmooth}, Key{752, -0.4f, kSmooth},
               Key{768, 0.35f, kSmooth}, Key{784, -0.25f, kSmooth}, Key{800, 0.0f, kSmooth}}},
        Track{"warp:swayy",
              {Key{720, 0.0f, kSmooth}, Key{744, -0.25f, kSmooth}, Key{760, 0.3f, kSmooth},
               Key{776, -0.2f, kSmooth}, Key{800, 0.0f, kSmooth}}},
        Track{"warp:twist", {Key{720, 0.0f, kRamp}, Key{760, 0.3f, kSmooth}, Key{800, 0.6f}}},
    };
    return document;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tracks OUTPUT\n");
        return 2;
    }
    std::string error;
    if (!qvn::WriteFileAtomically(argv[1], qvn::tracks::WriteSyncDocument(DemoTracks()), &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
