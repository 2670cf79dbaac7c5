/*
 * Parses parameter bindings and answers which exist. A word's position in the name list is also
 * its position in the binding list, and a binding with an empty track name counts as unbound.
 */
#include "tracks/track_parameters.h"

#include "app/text.h"

namespace qvn::tracks {

bool TrackParameters::Bind(std::string_view arguments, std::string* error) {
    WordReader words(arguments);
    std::string_view parameter, track;
    if (!words.Next(&parameter) || !words.Next(&track)) {
        *error = "TRACK takes a parameter (" + Names() + ") and a track's name";
        return false;
    }
    for (size_t i = 0; i < names_.size(); ++i)
        if (EqualsIgnoreCaseAscii(parameter, names_[i])) {
            // Binding the same parameter again replaces its earlier track. Words after the second
            // are not looked at.
            bound_[i] = TrackBinding(std::string(track));
            return true;
        }
    *error = "TRACK binds " + Names() + ", not " + std::string(parameter);
    return false;
}

bool TrackParameters::AnyBound() const {
    for (size_t i = 0; i < bound_.size(); ++i)
        if (Bound(i)) return true;
    return false;
}

std::string TrackParameters::Names() const {
    std::string out;
    for (const char* name : names_) out += (out.empty() ? "" : ", ") + std::string(name);
    return out;
}

}  // namespace qvn::tracks
