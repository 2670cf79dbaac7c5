// The settings store.
//
// Sections: paths · the file format · reading and writing the file · operations.
//
// The file is line-based text, one section per key:
//   [software/quorvane/studio]
//   "LastOpened" string "/home/user/demo/data/demo.txt"
//   "Width" int32 1024
//   "Layout" binary 00ff10
// Names and strings are quoted; backslash, quote and control bytes are escaped as \\, \" and
// \xHH. Numbers are plain decimal, read and written without the locale.
#include "studio/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"

namespace qvn::studio {

namespace {

constexpr size_t kMaxComponent = 254;
// Counted over the root and the sub path together: a root of 30 components leaves room for 2 more.
constexpr size_t kMaxLevels = 32;

// `set` tells "no root chosen" from a chosen root whose path is empty; the latter has no
// components and so is a prefix of every key.
struct RootState {
    bool set = false;
    std::string path;
};

RootState& Root() {
    static RootState root;
    return root;
}

// ---- Paths -----------------------------------------------------------------------------------

using Components = std::vector<std::string>;

// Splits at "/" and "\"; empty components (doubled or trailing separators) name the same key.
std::optional<Components> SplitPath(std::string_view path) {
    Components components;
    size_t start = 0;
    // `start` moves past the end after the last component, which ends the loop. For "a//b/" the
    // pieces are "a", "", "b" and "", and the result is {a, b}.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // An overlong component fails the whole path; cutting it could make two different names
        // address the same key.
        if (component.size() > kMaxComponent) return std::nullopt;
        if (!component.empty()) components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

// Full path of a key: root "software/quorvane" and sub path "studio" give three components. Every
// lookup and store starts here, so all of them fail until a root has been set. An empty sub path
// names the root itself.
std::optional<Components> KeyPath(std::string_view sub_path) {
    if (!Root().set) return std::nullopt;
    std::optional<Components> root = SplitPath(Root().path);
    std::optional<Components> sub = SplitPath(sub_path);
    if (!root || !sub) return std::nullopt;
    root->insert(root->end(), sub->begin(), sub->end());
    if (root->size() > kMaxLevels) return std::nullopt;
    return root;
}

// Key components and value names both compare through this, so the two kinds of lookup treat case
// alike.
bool SameName(std::string_view a, std::string_view b) {
    return EqualsIgnoreCaseAscii(a, b);
}

// True when `key` equals `prefix` or lies below it.
bool StartsWithKey(const Components& key, const Components& prefix) {
    // Checked first so that the loop can index `key` by the prefix's positions. Comparing whole
    // components keeps "studio2" from counting as below "studio".
    if (key.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!SameName(key[i], prefix[i])) return false;
    return true;
}

// ---- The file format -------------------------------------------------------------------------

enum class ValueType { kString, kInt32, kBinary };

// Has two forms: a raw entry uses `line` alone, a parsed one uses `name`, `type` and then `number`
// for int32 or `data` for the other types.
struct Entry {
    bool raw = false;  // a line kept as it was read
    std::string line;  // raw lines
    std::string name;
    ValueType type = ValueType::kString;
    std::string data;  // string bytes or binary bytes
    int32_t number = 0;
};

// Entries stay in file order with the raw lines among them, so comments keep their place when the
// file is saved.
struct Key {
    Components path;
    std::vector<Entry> entries;
};

// The whole file in memory. Keys form a flat list in file order; nesting exists just in their
// paths, so a key may be there without its parent.
struct Hive {
    std::vector<std::string> preamble;  // lines before the first section
    std::vector<Key> keys;
};

// With `in_key` a "]" is escaped too, because an unescaped one ends the section line: "a]b"
// becomes "a\x5db".
std::string Escape(std::string_view text, bool in_key) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed: without the cast, bytes from 0x80 up could be negative, pass
        // the control byte test and index outside kHex. As it is, UTF-8 text goes through
        // unchanged, while a newline becomes \x0a and cannot break the line.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (byte < 0x20 || byte == 0x7F || (in_key && c == ']')) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads escaped text up to `terminator` from `pos`; leaves `pos` after the terminator.
std::optional<std::string> Unescape(std::string_view line, size_t& pos, char terminator) {
    std::string out;
    while (pos < line.size()) {
        const char c = line[pos++];
        // An escaped quote does not get here, since the code below consumes it together with its
        // backslash: a\"b" reads as a"b.
        if (c == terminator) return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size()) return std::nullopt;
        const char e = line[pos++];
        if (e == '\\' || e == '"') {
            out += e;
        } else if (e == 'x' && pos + 1 < line.size() && HexDigit(line[pos]) >= 0 &&
                   HexDigit(line[pos + 1]) >= 0) {
            // For \x5d this is 5 * 16 + 13 = 93, the "]" character. The condition above has
            // checked that both digits lie within the line.
            out += static_cast<char>(HexDigit(line[pos]) * 16 + HexDigit(line[pos + 1]));
            pos += 2;
        } else {
            return std::nullopt;
        }
    }
    // The line ended before the terminator, so the text is incomplete and the whole line is
    // refused.
    return std::nullopt;
}

void SkipBlanks(std::string_view line, size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

// Gives an empty view at the end of the line. The view points into `line` and is valid no longer
// than that text is.
std::string_view Word(std::string_view line, size_t& pos) {
    const size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    return line.substr(start, pos - start);
}

// Accepts a line just when all of it is a well-formed setting. Being strict loses nothing, because
// ParseHive keeps a refused line as raw text.
std::optional<Entry> ParseValue(std::string_view line) {
    size_t pos = 0;
    if (line.empty() || line[0] != '"') return std::nullopt;
    ++pos;
    std::optional<std::string> name = Unescape(line, pos, '"');
    if (!name) return std::nullopt;
    SkipBlanks(line, pos);
    const std::string_view type = Word(line, pos);
    SkipBlanks(line, pos);
    Entry entry;
    entry.name = std::move(*name);
    if (type == "int32") {
        const std::string_view digits = Word(line, pos);
        int32_t number = 0;
        const char* first = digits.data();
        const char* last = digits.data() + digits.size();
        const auto [end, ec] = std::from_chars(first, last, number);
        // `end != last` refuses "12px", and `ec` refuses a number outside int32 such as
        // 3000000000.
        if (digits.empty() || ec != std::errc() || end != last) return std::nullopt;
        entry.type = ValueType::kInt32;
        entry.number = number;
    } else if (type == "string") {
        if (pos >= line.size() || line[pos] != '"') return std::nullopt;
        ++pos;
        std::optional<std::string> text = Unescape(line, pos, '"');
        if (!text) return std::nullopt;
        entry.type = ValueType::kString;
        entry.data = std::move(*text);
    } else if (type == "binary") {
        const std::string_view hex = Word(line, pos);
        // Two digits make a byte, so "00ff10" gives three. No digits at all is valid and gives an
        // empty value, which FormatHive writes as the bare type word.
        if (hex.size() % 2 != 0) return std::nullopt;
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int high = HexDigit(hex[i]);
            const int low = HexDigit(hex[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            entry.data += static_cast<char>(high * 16 + low);
        }
        entry.type = ValueType::kBinary;
    } else {
        return std::nullopt;
    }
    SkipBlanks(line, pos);
    // Text after the value makes the line raw; accepting the line would lose that text at the next
    // save.
    if (pos != line.size()) return std::nullopt;
    return entry;
}

// The "]" must be the last character. Escapes are resolved before the split, so even an escaped
// "/" separates components.
std::optional<Components> ParseSection(std::string_view line) {
    if (line.size() < 2 || line.front() != '[') return std::nullopt;
    size_t pos = 1;
    std::optional<std::string> path = Unescape(line, pos, ']');
    if (!path || pos != line.size()) return std::nullopt;
    return SplitPath(*path);
}

// Cannot fail: each line ends up as a section, a value, a raw entry or part of the preamble, so a
// load followed by a save keeps lines it does not understand.
Hive ParseHive(const std::string& text) {
    Hive hive;
    std::istringstream in(text);
    std::string line;
    // Points into `hive.keys`, whose storage may move when a key is added; it is therefore set
    // again right after each push_back.
    Key* current = nullptr;
    while (std::getline(in, line)) {
        // Lets files with CRLF line ends parse, as a section or value must reach exactly to the
        // end of its line. Saving writes plain newlines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::optional<Components> section = ParseSection(line)) {
            hive.keys.push_back({std::move(*section), {}});
            current = &hive.keys.back();
            continue;
        }
        std::optional<Entry> value =
            line.empty() || line[0] == '#' ? std::nullopt : ParseValue(line);
        Entry entry = value ? std::move(*value) : Entry{true, line, {}, ValueType::kString, {}, 0};
        if (entry.raw && !line.empty() && line[0] != '#')
            Trace("Settings: kept a line that is not a setting: %s\n", line.c_str());
        // A line before the first section belongs to no key. Its text goes to the preamble even
        // when it parses as a setting, so lookups do not find it but a save writes it back.
        if (current)
            current->entries.push_back(std::move(entry));
        else
            hive.preamble.push_back(line);
    }
    return hive;
}

// The reverse of ParseHive. Raw lines come out as they were read, while sections and values are
// built anew, so their spacing and escapes take the standard form.
std::string FormatHive(const Hive& hive) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Once written, this line is read back as preamble, so later saves do not add a second one.
    if (hive.preamble.empty()) out += "# qvnstudio settings\n";
    for (const std::string& line : hive.preamble) out += line + "\n";
    for (const Key& key : hive.keys) {
        std::string path;
        // Components are joined with "/", so a section typed with "\" changes to "/" at the next
        // save.
        for (const std::string& component : key.path) path += (path.empty() ? "" : "/") + component;
        out += "[" + Escape(path, true) + "]\n";
        for (const Entry& entry : key.entries) {
            if (entry.raw) {
                out += entry.line + "\n";
                continue;
            }
            out += "\"" + Escape(entry.name, false) + "\" ";
            switch (entry.type) {
                case ValueType::kInt32:
                    out += "int32 " + std::to_string(entry.number);
                    break;
                case ValueType::kString:
                    out += "string \"" + Escape(entry.data, false) + "\"";
                    break;
                case ValueType::kBinary:
                    out += "binary ";
                    for (const char c : entry.data) {
                        out += kHex[static_cast<unsigned char>(c) >> 4];
                        out += kHex[static_cast<unsigned char>(c) & 15];
                    }
                    break;
            }
            out += "\n";
        }
    }
    return out;
}

// ---- Reading and writing the file ------------------------------------------------------------

enum class LoadStatus { kOk, kMissing, kUnreadable };

// Keeps a missing file apart from an unreadable one: a writer may start from an empty hive in the
// first case but must leave the file alone in the second. `hive` is filled on kOk, and `error` is
// set on kUnreadable.
LoadStatus LoadHive(Hive& hive, std::string* error = nullptr) {
    const std::string path = SettingsFilePath();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a directory, so no settings file can
        // exist there. A save then fails in MakeDirectories, which names that parent.
        if (errno == ENOENT || errno == ENOTDIR) return LoadStatus::kMissing;
        if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
        return LoadStatus::kUnreadable;
    }
    // stat follows symbolic links, so a link to a regular file passes. Opening something like a
    // pipe could block.
    if (!S_ISREG(info.st_mode)) {
        if (error) *error = path + " is not a file";
        return LoadStatus::kUnreadable;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // An empty file is not an error: inserting no characters sets the fail bit on `text`, not on
    // `in`, and the result is an empty hive.
    if (!in || in.bad()) {
        if (error) *error = "cannot read " + path;
        return LoadStatus::kUnreadable;
    }
    hive = ParseHive(text.str());
    return LoadStatus::kOk;
}

bool MakeDirectories(const std::string& directory, std::string* error) {
    std::string partial;
    size_t start = 0;
    while (start < directory.size()) {
        // Searching from `start + 1` steps over the slash found last time. "/home/u" gives "/home"
        // and then "/home/u", so each parent is made before its child.
        size_t end = directory.find('/', start + 1);
        if (end == std::string::npos) end = directory.size();
        partial = directory.substr(0, end);
        start = end;
        if (partial.empty() || partial == "/") continue;
        struct stat info {};
        // A directory that already exists keeps its mode. Another process may create one between
        // this check and mkdir, which is why EEXIST is accepted below.
        if (stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                if (error) *error = partial + " is not a directory";
                return false;
            }
            continue;
        }
        // The XDG rules ask for directories only the user can read.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool SaveHive(const Hive& hive, std::string* error) {
    const std::string path = SettingsFilePath();
    // The directory comes first, since on a first run there may be none to write into. The path
    // has a slash in it, so find_last_of finds one.
    if (!MakeDirectories(path.substr(0, path.find_last_of('/')), error)) return false;
    return WriteFileAtomically(path, FormatHive(hive), error);
}

// Equal length plus a matching prefix means the same path. If a section occurs twice in the file,
// the first one serves both reads and writes. The pointer holds until a key is added to the hive.
Key* FindKey(Hive& hive, const Components& path) {
    for (Key& key : hive.keys)
        if (key.path.size() == path.size() && StartsWithKey(key.path, path)) return &key;
    return nullptr;
}

// A new key goes to the end of the file, spelled as given, and its parents get no sections of
// their own. The reference holds until the next key is added.
Key& FindOrAddKey(Hive& hive, const Components& path) {
    if (Key* key = FindKey(hive, path)) return *key;
    hive.keys.push_back({path, {}});
    return hive.keys.back();
}

// The caller supplies `hive` because the result points into it and must not outlive it. The file
// is loaded on each call, so changes made by another process are seen. Null covers every failure
// alike, from an unset root to an absent name.
const Entry* FindValue(const std::string_view sub_path, std::string_view name, Hive& hive) {
    const std::optional<Components> path = KeyPath(sub_path);
    if (!path) return nullptr;
    if (LoadHive(hive) != LoadStatus::kOk) return nullptr;
    const Key* key = FindKey(hive, *path);
    if (!key) return nullptr;
    for (const Entry& entry : key->entries)
        if (!entry.raw && SameName(entry.name, name)) return &entry;
    return nullptr;
}

// Loads the whole file, changes one entry and writes everything back, so other keys and comments
// survive. A missing file starts as an empty hive, and a missing key is added.
bool StoreValue(std::string_view sub_path, Entry value) {
    const std::optional<Components> path = KeyPath(sub_path);
    if (!path) return false;
    Hive hive;
    // A file we cannot read must not be replaced by one that only holds this value.
    if (LoadHive(hive) == LoadStatus::kUnreadable) return false;
    Key& key = FindOrAddKey(hive, *path);
    bool replaced = false;
    for (Entry& entry : key.entries) {
        // Raw entries have an empty name; without this test, storing a value with an empty name
        // would overwrite a comment.
        if (entry.raw || !SameName(entry.name, value.name)) continue;
        value.name = entry.name;  // keeps the case it was created with
        // The whole entry is replaced, type included, so an int32 may become a string. `value` is
        // moved from here, hence the `break` and the `replaced` flag.
        entry = std::move(value);
        replaced = true;
        break;
    }
    if (!replaced) key.entries.push_back(std::move(value));
    std::string error;
    if (SaveHive(hive, &error)) return true;
    // Callers learn just success or failure, so the reason goes to the trace.
    Trace("Settings: %s\n", error.c_str());
    return false;
}

}  // namespace

// ---- Operations ------------------------------------------------------------------------------

std::string SettingsFilePath() {
    return UserConfigDirectory() + "/qvnstudio/settings.conf";
}

// The root stays set even when this returns false, and CreateSettingsRoot, which takes no path,
// relies on that. False does not tell an absent root from an unreadable file or a path over the
// limits.
bool OpenSettingsRoot(std::string_view root) {
    Root().set = true;
    Root().path = std::string(root);
    const std::optional<Components> path = KeyPath("");
    if (!path) return false;
    Hive hive;
    if (LoadHive(hive) != LoadStatus::kOk) return false;
    for (const Key& key : hive.keys)
        if (StartsWithKey(key.path, *path)) return true;
    return false;
}

// Creates the root chosen by the last OpenSettingsRoot and fails if none was chosen. When the root
// or a key below it is already in the file, nothing is written.
bool CreateSettingsRoot(std::string* error) {
    const std::optional<Components> path = KeyPath("");
    if (!path) {
        if (error) *error = "the settings root path is not valid";
        return false;
    }
    Hive hive;
    switch (LoadHive(hive, error)) {
        case LoadStatus::kUnreadable:
            return false;
        case LoadStatus::kOk:
            for (const Key& key : hive.keys)
                if (StartsWithKey(key.path, *path)) return true;
            break;
        case LoadStatus::kMissing:
            break;
    }
    FindOrAddKey(hive, *path);
    return SaveHive(hive, error);
}

bool ReadSettingString(std::string_view sub_path, std::string_view name, char* buffer,
                       size_t size) {
    if (size == 0 || !buffer) return false;
    // Leaves an empty string in the buffer for every failure below.
    buffer[0] = '\0';
    std::string text;
    if (!ReadSettingString(sub_path, name, text)) return false;
    // The terminating zero needs room too: a text of 5 bytes wants a size of 6. A text that does
    // not fit is refused, not cut.
    if (text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool ReadSettingString(std::string_view sub_path, std::string_view name, std::string& text) {
    Hive hive;
    const Entry* entry = FindValue(sub_path, name, hive);
    // Types are not converted: a value stored as int32 is not found as a string. `text` keeps its
    // old content on failure.
    if (!entry || entry->type != ValueType::kString) return false;
    text = entry->data;
    return true;
}

bool WriteSettingString(std::string_view sub_path, std::string_view name, std::string_view text) {
    Entry entry;
    entry.name = std::string(name);
    entry.type = ValueType::kString;
    entry.data = std::string(text);
    return StoreValue(sub_path, std::move(entry));
}

bool ReadSettingInt(std::string_view sub_path, std::string_view name, int32_t& value) {
    Hive hive;
    const Entry* entry = FindValue(sub_path, name, hive);
    if (!entry || entry->type != ValueType::kInt32) return false;
    value = entry->number;
    return true;
}

bool WriteSettingInt(std::string_view sub_path, std::string_view name, int32_t value) {
    Entry entry;
    entry.name = std::string(name);
    entry.type = ValueType::kInt32;
    entry.number = value;
    return StoreValue(sub_path, std::move(entry));
}

// `size` is the buffer's capacity on entry and the stored length on return. It stays unchanged
// when there is no such binary value.
bool ReadSettingBinary(std::string_view sub_path, std::string_view name, void* buffer,
                       uint32_t& size) {
    Hive hive;
    const Entry* entry = FindValue(sub_path, name, hive);
    if (!entry || entry->type != ValueType::kBinary) return false;
    const auto stored = static_cast<uint32_t>(entry->data.size());
    const uint32_t capacity = size;
    // Set before the checks so that a caller can ask for the length with a null buffer, allocate
    // and call again. With 3 bytes stored and room for 2, the result is false, `size` is 3 and the
    // buffer is untouched.
    size = stored;
    if (!buffer) return true;
    if (stored > capacity) return false;
    std::memcpy(buffer, entry->data.data(), stored);
    return true;
}

bool WriteSettingBinary(std::string_view sub_path, std::string_view name, const void* data,
                        uint32_t size) {
    // Null data is accepted with size 0 and stores an empty value.
    if (!data && size > 0) return false;
    Entry entry;
    entry.name = std::string(name);
    entry.type = ValueType::kBinary;
    if (size > 0) entry.data.assign(static_cast<const char*>(data), size);
    return StoreValue(sub_path, std::move(entry));
}

// Reads and writes fail in KeyPath from here until the next OpenSettingsRoot. The file itself is
// not touched.
void ResetSettingsRoot() {
    Root() = RootState{};
}

}  // namespace qvn::studio
