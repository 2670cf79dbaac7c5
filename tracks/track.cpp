/*
 * Keeps a track's keys in row order and evaluates the curve they describe. Edits and lookups find
 * their place by binary search, so the order that Set maintains is what Value, Find and Remove
 * depend on; keys put into the list by other means must already be sorted, without repeated rows.
 */
#include "tracks/track.h"

#include <algorithm>
#include <cmath>

namespace qvn::tracks {

namespace {

// The first key whose row is not below `row`.
std::vector<Key>::const_iterator LowerBound(const std::vector<Key>& keys, int32_t row) {
    return std::lower_bound(keys.begin(), keys.end(), row,
                            [](const Key& key, int32_t r) { return key.row < r; });
}

}  // namespace

double Track::Value(double row) const {
    if (keys.empty()) return 0.0;
    // Rows beyond int32 (a clock hours past any demo) clamp rather than overflow the floor.
    const double floored = std::floor(std::clamp(row, -2147483648.0, 2147483647.0));
    const auto whole = static_cast<int32_t>(floored);
    // The last key at or before the whole row.
    auto after = std::upper_bound(keys.begin(), keys.end(), whole,
                                  [](int32_t r, const Key& key) { return r < key.row; });
    // With keys at rows 4 and 8, row 6.5 floors to 6: `after` is the key at 8 and `a` the key at
    // 4. Row 3 leaves nothing before it.
    if (after == keys.begin()) return keys.front().value;
    if (after == keys.end()) return keys.back().value;
    const Key& a = *(after - 1);
    const Key& b = *after;
    if (a.type == Interpolation::kStep) return a.value;
    // The fraction takes the unfloored row. Subtracting as doubles avoids int32 overflow between
    // distant rows, and unique rows keep the divisor above zero.
    double t = (row - a.row) / (static_cast<double>(b.row) - a.row);
    switch (a.type) {
        case Interpolation::kSmooth:
            t = t * t * (3.0 - 2.0 * t);
            break;
        case Interpolation::kRamp:
            t = t * t;
            break;
        default:
            break;
    }
    return a.value + (static_cast<double>(b.value) - a.value) * t;
}

int Track::Find(int32_t row) const {
    const auto it = LowerBound(keys, row);
    return it != keys.end() && it->row == row ? static_cast<int>(it - keys.begin()) : -1;
}

void Track::Set(const Key& key) {
    const auto it = LowerBound(keys, key.row);
    // LowerBound returns a const iterator; the offset turns it into one that can be assigned
    // through.
    const auto position = keys.begin() + (it - keys.cbegin());
    if (it != keys.end() && it->row == key.row)
        *position = key;
    else
        keys.insert(position, key);
}

bool Track::Remove(int32_t row) {
    const int index = Find(row);
    if (index < 0) return false;
    keys.erase(keys.begin() + index);
    return true;
}

}  // namespace qvn::tracks
