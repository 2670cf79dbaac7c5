// Sections: a small XML reader (elements, attributes, entities, comments; spans kept), reading
// the document from its elements, writing a fresh document, writing a change of a parsed text.
#include "tracks/sync_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

namespace qvn::tracks {

// Compares names byte for byte and returns a pointer to the document's own track, not a copy, or
// null when no name matches.
const Track* SyncDocument::FindTrack(std::string_view name) const {
    for (const Track& track : tracks)
        if (track.name == name) return &track;
    return nullptr;
}

// Casting the const away is allowed because this overload runs on a non-const document, so the
// track found is not const either.
Track* SyncDocument::FindTrack(std::string_view name) {
    return const_cast<Track*>(static_cast<const SyncDocument*>(this)->FindTrack(name));
}

// to_chars without a precision writes the shortest text that reads back as the same float,
// whatever the locale: 0.1f gives 0.1, not 0.100000001. It adds no terminator, hence the string is
// cut at result.ptr. The 32 bytes are more than the longest such float needs.
std::string FormatKeyValue(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {

// ---- XML reader ------------------------------------------------------------------------------

// Far deeper than a sync document goes; keeps a hostile text from exhausting the stack.
constexpr int kMaxDepth = 64;

// `value` is decoded, while the offsets refer to the raw text, so their distance can differ from
// value.size(). whole_begin is at the white space before the name. For rows="64" one space after a
// sync tag's name at offset 0, whole_begin is 5, value_begin 12 and value_end 14, the closing
// quote.
struct XmlAttribute {
    std::string name, value;
    size_t whole_begin = 0, value_begin = 0, value_end = 0;
};

// Offsets into the text, which Write later cuts at. `begin` is at the '<', start_tag_close at the
// '/' or '>' that ends the start tag, start_tag_end just past that tag, close_begin at the close
// tag and `end` just past the element. A self-closing element has no close tag, so its last three
// offsets are equal. Text and comments inside are skipped, not stored.
struct XmlElement {
    std::string name;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlElement> children;
    size_t begin = 0, start_tag_close = 0, start_tag_end = 0, close_begin = 0, end = 0;
    bool self_closing = false;

    const XmlAttribute* Attribute(std::string_view wanted) const {
        for (const XmlAttribute& attribute : attributes)
            if (attribute.name == wanted) return &attribute;
        return nullptr;
    }
};

// A recursive descent reader with one cursor, pos_. Its parsing methods return false on failure,
// after Fail has noted why, and callers pass that false straight up to Read. It keeps a view, so
// the text must outlive it, and one reader reads one text.
class XmlReader {
  public:
    explicit XmlReader(std::string_view text) : text_(text) {}

    bool Read(XmlElement* root, std::string* error) {
        // Skips a UTF-8 byte order mark by moving the cursor, not by trimming the view, so offsets
        // still count from the start of the caller's text.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        if (!SkipMisc() || !Expect('<') || !Element(root, 0) || !SkipMisc()) {
            *error = FormatError();
            return false;
        }
        // SkipMisc has passed trailing space and comments, so whatever is left is stray text or a
        // second root element.
        if (pos_ != text_.size()) {
            Fail("text after the document's element");
            *error = FormatError();
            return false;
        }
        return true;
    }

    // Counts lines from 1 by scanning from the start of the text, which is cheap enough because it
    // runs when an error is reported. The position must not lie past the end of the text.
    size_t LineAt(size_t position) const {
        return 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + position, '\n'));
    }

  private:
    bool Fail(const char* reason) {
        // The first reason wins, so a later Fail on the way out cannot hide where the trouble
        // began. The pointer is kept, not the characters, so a reason must outlive the reader, as
        // string literals do.
        if (!reason_) {
            reason_ = reason;
            fail_pos_ = std::min(pos_, text_.size());
        }
        return false;
    }

    std::string FormatError() const {
        return "line " + std::to_string(LineAt(fail_pos_)) + ": " + (reason_ ? reason_ : "?");
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // pos_ may equal the text's size, where substr gives an empty view, but must not exceed it,
    // where substr would throw.
    bool StartsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
    bool Expect(char c) {
        if (AtEnd() || text_[pos_] != c) return Fail("malformed markup");
        ++pos_;
        return true;
    }
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Bytes from 0x80 up are accepted so that UTF-8 names pass without being decoded. The first
    // character gets no stricter rule than the others.
    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '-' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80;
    }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    }
    bool SkipPast(std::string_view end, const char* reason) {
        const size_t found = text_.find(end, pos_);
        if (found == std::string_view::npos) {
            // With the end missing, the cursor goes to the end of the text, so the error names the
            // last line instead of the line where the construct opened.
            pos_ = text_.size();
            return Fail(reason);
        }
        pos_ = found + end.size();
        return true;
    }
    // Whitespace, comments, processing instructions and a DOCTYPE outside the element.
    bool SkipMisc() {
        for (;;) {
            SkipSpace();
            if (StartsWith("<!--")) {
                if (!SkipPast("-->", "unterminated comment")) return false;
            } else if (StartsWith("<?")) {
                if (!SkipPast("?>", "unterminated processing instruction")) return false;
            } else if (StartsWith("<!DOCTYPE")) {
                if (!SkipPast(">", "unterminated DOCTYPE")) return false;
            } else {
                return true;
            }
        }
    }
    bool Name(std::string* name) {
        const size_t start = pos_;
        while (!AtEnd() && IsNameChar(text_[pos_])) ++pos_;
        if (pos_ == start) return Fail("a name is missing");
        *name = std::string(text_.substr(start, pos_ - start));
        return true;
    }
    // Decodes the five named entities and numeric references into UTF-8.
    bool Decode(std::string_view raw, std::string* out) {
        out->clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                // Fail reports pos_, which Element leaves at the start of the value while this
                // runs, so errors in here name the line the value starts on.
                if (raw[i] == '<') return Fail("'<' inside an attribute value");
                out->push_back(raw[i]);
                continue;
            }
            const size_t semicolon = raw.find(';', i);
            if (semicolon == std::string_view::npos) return Fail("unterminated entity");
            const std::string_view entity = raw.substr(i + 1, semicolon - i - 1);
            if (entity == "amp") {
                out->push_back('&');
            } else if (entity == "lt") {
                out->push_back('<');
            } else if (entity == "gt") {
                out->push_back('>');
            } else if (entity == "quot") {
                out->push_back('"');
            } else if (entity == "apos") {
                out->push_back('\'');
            } else if (entity.size() > 1 && entity[0] == '#') {
                // For #xE9 the digits are E9 in base 16; for #233 they are 233 in base 10.
                const bool hex = entity[1] == 'x' || entity[1] == 'X';
                const std::string_view digits = entity.substr(hex ? 2 : 1);
                uint32_t code = 0;
                const auto result = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                    code, hex ? 16 : 10);
                // Partly read digits, overflow, zero, values past the last Unicode code point and
                // the surrogate range are refused, since none of them can be written as a valid
                // UTF-8 character here.
                if (digits.empty() || result.ec != std::errc() ||
                    result.ptr != digits.data() + digits.size() || code == 0 || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    return Fail("bad character reference");
                // Picks the UTF-8 length by size, with six bits in each trailing byte. 0xE9 takes
                // two bytes: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9. 0x20AC takes three: E2 82 AC.
                if (code < 0x80) {
                    out->push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
                    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else if (code < 0x10000) {
                    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
                    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
                    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
            } else {
                return Fail("unknown entity");
            }
            // The loop's own ++i then steps past the semicolon. In a&amp;b the entity starts at 1,
            // i becomes 5, and the next character read is b at 6.
            i = semicolon;
        }
        return true;
    }
    // After the '<' of a start tag.
    bool Element(XmlElement* element, int depth) {
        // The root has depth 0, so 64 nested levels are read and the 65th is refused.
        if (depth >= kMaxDepth) return Fail("elements nested too deeply");
        // The caller has already consumed the '<', and the span must include it.
        element->begin = pos_ - 1;
        if (!Name(&element->name)) return false;
        for (;;) {
            // Remembered before the space is skipped, for two uses: the attribute's span takes its
            // leading space along when removed, and an unmoved cursor shows that two attributes
            // touch, as in a="1"b="2".
            const size_t before_space = pos_;
            SkipSpace();
            if (AtEnd()) return Fail("unterminated start tag");
            if (text_[pos_] == '/' || text_[pos_] == '>') break;
            if (pos_ == before_space) return Fail("attributes must be separated by spaces");
            XmlAttribute attribute;
            attribute.whole_begin = before_space;
            if (!Name(&attribute.name)) return false;
            SkipSpace();
            if (!Expect('=')) return false;
            SkipSpace();
            if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\''))
                return Fail("an attribute value must be quoted");
            const char quote = text_[pos_++];
            // Looks for the same quote that opened the value, so the other kind may stand inside
            // it.
            const size_t close = text_.find(quote, pos_);
            if (close == std::string_view::npos) return Fail("unterminated attribute value");
            attribute.value_begin = pos_;
            attribute.value_end = close;
            if (!Decode(text_.substr(pos_, close - pos_), &attribute.value)) return false;
            pos_ = close + 1;
            // Attribute() returns the first match, so a duplicate would otherwise be silently
            // ignored.
            for (const XmlAttribute& other : element->attributes)
                if (other.name == attribute.name) return Fail("an attribute is given twice");
            element->attributes.push_back(std::move(attribute));
        }
        element->start_tag_close = pos_;
        if (text_[pos_] == '/') {
            ++pos_;
            if (!Expect('>')) return false;
            element->self_closing = true;
            // Nothing lies between the tags, so these three offsets fall together just past the
            // '>'.
            element->start_tag_end = element->close_begin = element->end = pos_;
            return true;
        }
        ++pos_;
        element->start_tag_end = pos_;
        for (;;) {
            // Jumps over character data to the next markup. Entities in that text are neither
            // decoded nor checked, because the document keeps its data in attributes.
            const size_t text_end = text_.find('<', pos_);
            if (text_end == std::string_view::npos) {
                pos_ = text_.size();
                return Fail("unterminated element");
            }
            pos_ = text_end;
            if (StartsWith("<!--")) {
                if (!SkipPast("-->", "unterminated comment")) return false;
            } else if (StartsWith("<![CDATA[")) {
                if (!SkipPast("]]>", "unterminated CDATA section")) return false;
            } else if (StartsWith("<?")) {
                if (!SkipPast("?>", "unterminated processing instruction")) return false;
            } else if (StartsWith("</")) {
                // Noted before the cursor moves on, because Write inserts new content in front of
                // the close tag.
                element->close_begin = pos_;
                pos_ += 2;
                std::string name;
                if (!Name(&name)) return false;
                if (name != element->name) return Fail("a close tag does not match its element");
                SkipSpace();
                if (!Expect('>')) return false;
                element->end = pos_;
                return true;
            } else {
                ++pos_;
                // The child is filled in place. The pointer stays good during the recursion
                // because that call adds to the child's own list, not to this one.
                element->children.emplace_back();
                if (!Element(&element->children.back(), depth + 1)) return false;
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    const char* reason_ = nullptr;
    size_t fail_pos_ = 0;
};

// ---- Reading the document ---------------------------------------------------------------------

bool ParseInt(std::string_view text, int32_t* out) {
    // The whole text must be one number in int32 range: "12x", " 12", "+12" and an empty text are
    // refused, and "-12" is read, so callers check the sign themselves.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

template <typename Number>
bool ParseReal(std::string_view text, Number* out) {
    // from_chars takes no leading '+', which hand-written files may carry.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    // from_chars also reads "inf" and "nan", which isfinite then refuses. A magnitude out of the
    // type's range, such as 1e999, fails through result.ec.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(*out);
}

// Gives the spaces and tabs before a position if nothing else precedes it on its line. Two tabs
// before a key give those two tabs. An empty result means either that the position is at the
// line's start or that something else comes before it.
std::string IndentBefore(std::string_view text, size_t position) {
    size_t start = position;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
    if (start > 0 && text[start - 1] != '\n') return "";
    return std::string(text.substr(start, position - start));
}

// The inverse of Decode for the characters that matter in a double-quoted value. An apostrophe
// needs no escape because the writers here use double quotes.
std::string EscapeAttribute(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Writes the interpolation even when it is 0, although Parse would take a missing one as 0.
std::string KeyText(const Key& key) {
    return "<key row=\"" + std::to_string(key.row) + "\" value=\"" + FormatKeyValue(key.value) +
           "\" interpolation=\"" + std::to_string(static_cast<int>(key.type)) + "\"/>";
}

// The shortest text that reads back as the same double: 120.0 gives 120 and 0.1 gives 0.1. A
// double needs up to 24 characters, so 40 are enough.
std::string FormatReal(double value) {
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Reads the elements into a document and, beside it, a layout of where they stand in the text, so
// that Write can later change just those places. Elements and attributes not known here are passed
// over, yet remain in the kept text. Results gather in locals and are stored at the very end, so a
// failed parse leaves the object as it was.
bool SyncText::Parse(std::string_view text, std::string* error) {
    XmlElement root;
    XmlReader reader(text);
    if (!reader.Read(&root, error)) return false;
    const auto fail = [&](size_t position, const std::string& reason) {
        *error = "line " + std::to_string(reader.LineAt(position)) + ": " + reason;
        return false;
    };
    if (root.name != "sync") return fail(root.begin, "the document's element is not <sync>");
    SyncDocument document;
    Layout layout;
    // Holds the position of the '/' or '>' of the start tag, which is where a new attribute goes.
    // sync_close equals it for a self-closing element and lies past it otherwise; Write tells the
    // two forms apart by that.
    layout.sync_start_tag_end = root.start_tag_close;
    layout.sync_close = root.self_closing ? root.start_tag_close : root.close_begin;
    const auto place = [](const XmlAttribute* attribute, AttributePlace* out) {
        if (!attribute) return;
        out->present = true;
        // value_end is at the closing quote, so + 1 takes the quote in. With the leading space
        // included as well, removing `whole` leaves well-formed markup.
        out->whole = {attribute->whole_begin, attribute->value_end + 1};
        out->value = {attribute->value_begin, attribute->value_end};
    };
    if (const XmlAttribute* rows = root.Attribute("rows")) {
        if (!ParseInt(rows->value, &document.rows) || document.rows < 0)
            return fail(rows->value_begin, "rows=\"" + rows->value + "\" is not a row count");
        place(rows, &layout.rows);
    }
    for (const char* name : {"bpm", "rpb"}) {
        const XmlAttribute* attribute = root.Attribute(name);
        if (!attribute) continue;
        double value = 0.0;
        // A missing attribute leaves the document's value as it was created, but one that is
        // present must be above zero; 0 and negative numbers are refused.
        if (!ParseReal(attribute->value, &value) || !(value > 0.0))
            return fail(attribute->value_begin, std::string(name) + "=\"" + attribute->value +
                                                    "\" is not a positive number");
        (name[0] == 'b' ? document.bpm : document.rows_per_beat) = value;
        place(attribute, name[0] == 'b' ? &layout.bpm : &layout.rpb);
    }
    for (const XmlElement& tracks : root.children) {
        if (tracks.name != "tracks") continue;
        if (layout.has_tracks) return fail(tracks.begin, "a second <tracks> element");
        layout.has_tracks = true;
        layout.tracks_self_closing = tracks.self_closing;
        layout.tracks_element = {tracks.begin, tracks.end};
        layout.tracks_close = tracks.self_closing ? tracks.start_tag_close : tracks.close_begin;
        layout.tracks_indent = IndentBefore(text, tracks.begin);
        for (const XmlElement& element : tracks.children) {
            if (element.name != "track") continue;
            const XmlAttribute* name = element.Attribute("name");
            if (!name || name->value.empty())
                return fail(element.begin, "a <track> without a name");
            // Names must be unique because Write pairs tracks with their places by name.
            if (document.FindTrack(name->value))
                return fail(element.begin, "a second track named \"" + name->value + "\"");
            Track track;
            track.name = name->value;
            TrackPlace track_place;
            track_place.name = track.name;
            track_place.element = {element.begin, element.end};
            track_place.start_tag_end = element.start_tag_end;
            track_place.self_closing = element.self_closing;
            track_place.indent = IndentBefore(text, element.begin);
            for (const XmlElement& key_element : element.children) {
                if (key_element.name != "key") continue;
                const XmlAttribute* row = key_element.Attribute("row");
                const XmlAttribute* value = key_element.Attribute("value");
                const XmlAttribute* type = key_element.Attribute("interpolation");
                Key key;
                int32_t type_number = 0;
                if (!row || !ParseInt(row->value, &key.row) || key.row < 0)
                    return fail(key_element.begin,
                                "a key of \"" + track.name + "\" without a row of 0 or more");
                if (!value || !ParseReal(value->value, &key.value))
                    return fail(key_element.begin, "the key at row " + row->value + " of \"" +
                                                       track.name + "\" has no finite value");
                // A key without this attribute keeps type_number at 0, the first interpolation.
                if (type && (!ParseInt(type->value, &type_number) || type_number < 0 ||
                             type_number >= kInterpolationCount))
                    return fail(type->value_begin,
                                "interpolation=\"" + type->value + "\" is not 0, 1, 2 or 3");
                key.type = static_cast<Interpolation>(type_number);
                // One key per row: Write looks old keys up by row, and two at one row could not be
                // told apart.
                if (track.Find(key.row) >= 0)
                    return fail(key_element.begin,
                                "two keys at row " + row->value + " of \"" + track.name + "\"");
                track.Set(key);
                // The first key's indentation stands for the whole track when Write sets out its
                // keys again.
                if (track_place.keys.empty())
                    track_place.key_indent = IndentBefore(text, key_element.begin);
                track_place.keys.push_back({key, {key_element.begin, key_element.end}});
            }
            // The two lists grow together, so index i means the same track in both; Write relies
            // on this.
            document.tracks.push_back(std::move(track));
            layout.tracks.push_back(std::move(track_place));
        }
    }
    text_ = std::string(text);
    document_ = std::move(document);
    layout_ = std::move(layout);
    return true;
}

// ---- Writing a fresh document -----------------------------------------------------------------

namespace {

// Ends every line with a newline, including the last. The loop in Write that indents these lines
// further depends on it.
void AppendTrack(std::string& out, const Track& track, const std::string& indent,
                 const std::string& key_indent) {
    out += indent + "<track name=\"" + EscapeAttribute(track.name) + "\">\n";
    for (const Key& key : track.keys) out += key_indent + KeyText(key) + "\n";
    out += indent + "</track>\n";
}

std::string SyncAttributes(const SyncDocument& document) {
    std::string out = " rows=\"" + std::to_string(document.rows) + "\"";
    if (document.bpm) out += " bpm=\"" + FormatReal(*document.bpm) + "\"";
    if (document.rows_per_beat) out += " rpb=\"" + FormatReal(*document.rows_per_beat) + "\"";
    return out;
}

}  // namespace

std::string WriteSyncDocument(const SyncDocument& document) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sync" +
                      SyncAttributes(document) + ">\n\t<tracks>\n";
    for (const Track& track : document.tracks) AppendTrack(out, track, "\t\t", "\t\t\t");
    out += "\t</tracks>\n</sync>\n";
    return out;
}

// ---- Writing a change of a parsed text ----------------------------------------------------------

std::string SyncText::Write(const SyncDocument& now) const {
    // A text without an element does not parse, so an empty text_ means that no parse has
    // succeeded and there is no layout to work from.
    if (text_.empty()) return WriteSyncDocument(now);
    // Replaces the bytes from begin up to end; equal offsets insert. Offsets refer to the text as
    // parsed, not to a partly edited one, so edits can be collected in whatever order is handy and
    // applied together at the end.
    struct Edit {
        size_t begin, end;
        std::string text;
    };
    std::vector<Edit> edits;
    const std::string_view text = text_;

    // The sync element's own attributes.
    const auto attribute = [&](const AttributePlace& place, const char* name, bool wanted,
                               const std::string& value, bool changed) {
        // Three ways to change an attribute: remove it with its leading space, replace the value
        // between its quotes, or insert it at the end of the start tag. Changing rows from 64 to
        // 128 replaces two characters and leaves the rest of the tag alone.
        if (!changed) return;
        if (!wanted) {
            if (place.present) edits.push_back({place.whole.begin, place.whole.end, ""});
        } else if (place.present) {
            edits.push_back({place.value.begin, place.value.end, value});
        } else {
            edits.push_back({layout_.sync_start_tag_end, layout_.sync_start_tag_end,
                             std::string(" ") + name + "=\"" + value + "\""});
        }
    };
    attribute(layout_.rows, "rows", true, std::to_string(now.rows), now.rows != document_.rows);
    attribute(layout_.bpm, "bpm", now.bpm.has_value(), now.bpm ? FormatReal(*now.bpm) : "",
              now.bpm != document_.bpm);
    attribute(layout_.rpb, "rpb", now.rows_per_beat.has_value(),
              now.rows_per_beat ? FormatReal(*now.rows_per_beat) : "",
              now.rows_per_beat != document_.rows_per_beat);

    // The indentation new lines take: that of their neighbours, else one step deeper.
    std::string step = "\t";
    // One step is what the first track has beyond its parent: with two spaces before the tracks
    // element and four before the track, it is two spaces. Without such an example it stays a tab.
    if (!layout_.tracks.empty() && layout_.tracks[0].indent.size() > layout_.tracks_indent.size())
        step = layout_.tracks[0].indent.substr(layout_.tracks_indent.size());
    const std::string track_indent =
        layout_.tracks.empty() ? layout_.tracks_indent + step : layout_.tracks[0].indent;

    for (size_t i = 0; i < layout_.tracks.size(); ++i) {
        const TrackPlace& place = layout_.tracks[i];
        const Track* track = now.FindTrack(place.name);
        // Unchanged tracks get no edit, so their text survives byte for byte. A renamed track is
        // not found by its old name: it is removed here and added below as a new one.
        if (track && *track == document_.tracks[i]) continue;
        if (!track) {
            // The whole line goes when the element stands alone on it.
            size_t begin = place.element.begin - place.indent.size();
            size_t end = place.element.end;
            const bool line_start = begin == 0 || text[begin - 1] == '\n';
            size_t after = end;
            while (after < text.size() &&
                   (text[after] == ' ' || text[after] == '\t' || text[after] == '\r'))
                ++after;
            // The '\r' skipped above lets a line ending in CRLF go whole. If something else shares
            // the line, just the element is cut and the line's indentation stays.
            if (line_start && after < text.size() && text[after] == '\n')
                end = after + 1;
            else
                begin = place.element.begin;
            edits.push_back({begin, end, ""});
            continue;
        }
        const std::string key_indent =
            !place.key_indent.empty() ? place.key_indent : place.indent + step;
        // Pairs old and new keys by row, so a moved key counts as a new one.
        std::map<int32_t, const KeyPlace*> old_keys;
        for (const KeyPlace& key : place.keys) old_keys[key.key.row] = &key;
        std::string body;
        for (const Key& key : track->keys) {
            body += "\n" + key_indent;
            const auto old = old_keys.find(key.row);
            // An unchanged key is copied as it was written, so a value spelled 0.50 or an omitted
            // interpolation stays that way. Just new and changed keys are formatted afresh.
            if (old != old_keys.end() && old->second->key == key)
                body += text.substr(old->second->element.begin,
                                    old->second->element.end - old->second->element.begin);
            else
                body += KeyText(key);
        }
        body += "\n" + place.indent + "</track>";
        if (place.self_closing) {
            // "<track name="x"/>" opens into "<track name="x">".
            size_t slash = place.element.end - 2;
            edits.push_back({slash, place.element.end, ">" + body});
        } else {
            // Starts after the start tag, which keeps its attributes as written. What follows, up
            // to the element's end, is replaced by the keys and a new close tag.
            edits.push_back({place.start_tag_end, place.element.end, body});
        }
    }

    // New tracks, in the order the document has them, at the end of the list.
    std::string added;
    for (const Track& track : now.tracks) {
        bool known = false;
        for (const TrackPlace& place : layout_.tracks) known = known || place.name == track.name;
        if (!known) AppendTrack(added, track, track_indent, track_indent + step);
    }
    if (!added.empty()) {
        if (!layout_.has_tracks) {
            size_t at = layout_.sync_close;
            const std::string indent = IndentBefore(text, at);
            at -= indent.size();
            std::string block = step + "<tracks>\n";
            std::string reindented;
            size_t line = 0;
            while (line < added.size()) {
                const size_t next = added.find('\n', line);
                // `added` was indented for a list directly at the margin, so it moves one step in.
                // Under an unindented sync element with tab steps, tracks end up at two tabs and
                // keys at three.
                reindented += step + added.substr(line, next - line) + "\n";
                line = next + 1;
            }
            block = indent + step + "<tracks>\n" + reindented + indent + step + "</tracks>\n";
            // Whatever shares the line with the insertion point stays there, and the block starts
            // on a line of its own.
            if (at > 0 && text[at - 1] != '\n') block = "\n" + block;
            if (layout_.sync_close == layout_.sync_start_tag_end) {
                // "<sync/>" opens into "<sync>...</sync>".
                edits.push_back({layout_.sync_start_tag_end, layout_.sync_start_tag_end + 2,
                                 ">\n" + block + "</sync>"});
            } else {
                edits.push_back({at, at, block});
            }
        } else if (layout_.tracks_self_closing) {
            // Covers the '/' and '>' of the self-closing tag, which becomes an open tag, the new
            // tracks and a close tag.
            edits.push_back({layout_.tracks_close, layout_.tracks_element.end,
                             ">\n" + added + layout_.tracks_indent + "</tracks>"});
        } else {
            size_t at = layout_.tracks_close;
            const std::string indent = IndentBefore(text, at);
            // When the close tag stands alone on its line, inserting before its indentation leaves
            // that line intact. Otherwise the close tag is pushed onto a new line and given the
            // indentation of its start tag.
            if (at - indent.size() > 0 && text[at - indent.size() - 1] == '\n')
                at -= indent.size();
            else
                added = "\n" + added + layout_.tracks_indent;
            edits.push_back({at, at, added});
        }
    }

    // Stability matters because several insertions can share one offset. In a self-closing sync
    // element, new bpm and rpb attributes go in at the '/' that the tracks block replaces; they
    // were pushed first and must stay ahead of its '>'.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    size_t at = 0;
    for (const Edit& edit : edits) {
        if (edit.begin < at) continue;  // overlapping edits cannot arise; kept safe regardless
        // Copies the untouched text up to the edit, then resumes after what the edit replaced.
        // With no edits the loop does not run and the result is the parsed text unchanged.
        out += text.substr(at, edit.begin - at);
        out += edit.text;
        at = edit.end;
    }
    out += text.substr(at);
    return out;
}

}  // namespace qvn::tracks
