// The TRACK command of the effects that take one: "TRACK parameter track" binds one of the
// effect's parameters (the words its option table lists) to a sync track, read at the demo time
// of every frame, until the next Reset. Words compare as the script spells them, upper case.
//
// What it does not do: decide what a bound value means; each effect reads Value where it would
// use its own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tracks/demo_tracks.h"

namespace qvn::tracks {

class TrackParameters {
  public:
    // The parameter words, in the order Value indexes them.
    TrackParameters(std::initializer_list<const char*> names)
        : names_(names), bound_(names.size()) {}

    // The rest of a TRACK command ("parameter track"). False with the reason in `error`.
    bool Bind(std::string_view arguments, std::string* error);
    void Clear() { bound_.assign(bound_.size(), {}); }
    bool Bound(size_t index) const { return !bound_[index].Name().empty(); }
    bool AnyBound() const;
    // The track's value now, or `otherwise` when the parameter is not bound.
    float Value(size_t index, float time, float otherwise) const {
        return Bound(index) ? static_cast<float>(bound_[index].Value(time)) : otherwise;
    }
    // "X, Y, ZOOM": for messages.
    std::string Names() const;

  private:
    std::vector<const char*> names_;
    std::vector<TrackBinding> bound_;
};

}  // namespace qvn::tracks
