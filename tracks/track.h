// Sync tracks: named lists of keys whose values, interpolated between rows, drive effects over
// time. The model and its arithmetic are those of GNU Rocket, the demoscene's sync tracker, so
// documents, exported track files and live editors of that family read the same values here.
//
// What it does: keeps a track's keys sorted by row (one key per row), evaluates a track at a
// fractional row in double precision, and turns demo seconds into rows.
//
// What it does not do: read or write files (sync_document.h, track_file.h), talk to editors
// (rocket_protocol.h) or know which tracks a demo has (demo_tracks.h).
//
// Ownership: plain values, copied freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvn::tracks {

// The byte values are those of the file and wire formats.
enum class Interpolation : uint8_t { kStep = 0, kLinear = 1, kSmooth = 2, kRamp = 3 };
inline constexpr int kInterpolationCount = 4;

struct Key {
    int32_t row = 0;
    float value = 0.0f;
    Interpolation type = Interpolation::kStep;
    bool operator==(const Key&) const = default;
};

struct Track {
    std::string name;
    std::vector<Key> keys;  // sorted by row, rows unique

    // Before the first key the first value, from the last key on the last value, between two
    // keys the first key's interpolation over the fraction t between them (step holds, linear,
    // smooth t*t*(3-2t), ramp t*t), 0 without keys. The key a row falls after is found by the
    // whole row (floor), as Rocket's library does.
    double Value(double row) const;
    // The position of the key at `row`, or -1.
    int Find(int32_t row) const;
    // Adds the key, or replaces the one at its row.
    void Set(const Key& key);
    // False when no key lies at `row`.
    bool Remove(int32_t row);
    bool operator==(const Track&) const = default;
};

// How fast rows pass: bpm beats a minute, rows_per_beat rows each.
struct RowRate {
    double bpm = 120.0;
    double rows_per_beat = 8.0;
    double RowAt(double seconds) const { return seconds * bpm / 60.0 * rows_per_beat; }
    double SecondsAt(double row) const { return row * 60.0 / (bpm * rows_per_beat); }
};

}  // namespace qvn::tracks
