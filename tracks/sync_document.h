// The sync document: a demo's tracks as the Rocket editor's XML, data/tracks/sync.rocket.
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <sync rows="10000" bpm="120" rpb="8">
//     <tracks>
//       <track name="camera:x">
//         <key row="0" value="0" interpolation="1"/>
//       </track>
//     </tracks>
//   </sync>
//
// `bpm` and `rpb` (rows per beat) are ours; Rocket's editor keeps attributes it does not know.
// Interpolation 0 step, 1 linear, 2 smooth, 3 ramp.
//
// What it does: reads such a text into a SyncDocument, refusing what is malformed with the line
// and the reason; writes a document back as a change of the text it was read from, so that what
// the user did not change (comments, unknown elements and attributes, indentation, the spelling
// of numbers) stays as it was; writes a new text for a document read from nothing.
//
// What it does not do: open files (the caller reads and writes the text) or evaluate tracks.
//
// Ownership: plain values. SyncText keeps its own copy of the text it parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracks/track.h"

namespace qvn::tracks {

struct SyncDocument {
    int32_t rows = 10000;  // the editor's length of the demo in rows
    std::optional<double> bpm;
    std::optional<double> rows_per_beat;
    std::vector<Track> tracks;  // names unique

    // The track named exactly `name`, or null.
    const Track* FindTrack(std::string_view name) const;
    Track* FindTrack(std::string_view name);
    bool operator==(const SyncDocument&) const = default;
};

class SyncText {
  public:
    // Reads `text`; on failure false with "line N: reason" in `error`, and this object as
    // before. An empty text is refused too: a document holds at least its sync element.
    bool Parse(std::string_view text, std::string* error);
    // What the last successful Parse read (an empty document before any).
    const SyncDocument& Document() const { return document_; }
    // `now` as a change of the parsed text: parts whose values did not change keep their text
    // byte for byte; removed tracks take their lines with them; new tracks go at the end of the
    // track list, indented as their neighbours. Without a parsed text, a fresh document.
    std::string Write(const SyncDocument& now) const;

    // Where the parts of the parsed text lie, as offsets into it.
    struct Span {
        size_t begin = 0, end = 0;
    };
    struct KeyPlace {
        Key key;
        Span element;
    };
    struct TrackPlace {
        std::string name;
        Span element;              // from '<' to after '>', the line's indentation not included
        size_t start_tag_end = 0;  // after the start tag's '>'
        bool self_closing = false;
        std::string indent;  // the whitespace before it on its line
        std::string key_indent;
        std::vector<KeyPlace> keys;
    };
    struct AttributePlace {
        bool present = false;
        Span whole;  // from the space before the name to after the closing quote
        Span value;  // between the quotes
    };
    struct Layout {
        size_t sync_start_tag_end = 0;  // at the start tag's '>' (or "/>")
        AttributePlace rows, bpm, rpb;
        bool has_tracks = false;
        bool tracks_self_closing = false;
        Span tracks_element;
        size_t tracks_close = 0;  // at "</tracks>", or where the tracks' children end
        size_t sync_close = 0;    // at "</sync>"
        std::string tracks_indent;
        std::vector<TrackPlace> tracks;
    };

  private:
    std::string text_;
    SyncDocument document_;
    Layout layout_;
};

// A fresh text for `document`.
std::string WriteSyncDocument(const SyncDocument& document);

// The number as the document writes it: the shortest text that reads back as the same float.
std::string FormatKeyValue(float value);

}  // namespace qvn::tracks
