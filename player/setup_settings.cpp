/*
 * Turns the key=value texts of a release and of a remembered set-up into structs, and a set-up
 * back into text. Both readers run on ForEachKeyValue, which splits and trims the lines and leaves
 * the meaning of each key to its callbacks. A remembered choice is read through LoadSetupChoice
 * and ParseSetupChoice and written through SaveSetupChoice and FormatSetupChoice, so the two
 * directions must agree on the keys. No state is kept between calls.
 */
#include "player/setup_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/atomic_file.h"
#include "app/file_layer.h"
#include "app/text.h"

namespace qvn::player {

namespace {

// The result is a view into the caller's text, so it must not outlive it. "\r" is taken only from
// the end, which lets files with CRLF line ends read like others.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Calls `use(line, key, value)` for every "key=value" line (numbered from 1) and
// `other(line, text)` for every other line that is neither blank nor a "#" comment.
template <typename Use, typename Other>
void ForEachKeyValue(std::string_view text, Use use, Other other) {
    int number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end));
        // The last line may lack its newline. Then `end` is npos, and `end + 1` would wrap to 0,
        // remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // The first "=" splits the line, so "title=a=b" gives the key "title" and the value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            other(number, line);
            continue;
        }
        // The key is a lower-case string of its own, while the value is a view into `text`; a
        // callback that keeps it has to copy it.
        use(number, ToLowerAscii(Trimmed(line.substr(0, equals))),
            Trimmed(line.substr(equals + 1)));
    }
}

// A line of a damaged file as a message can show it: quoted, control and other bytes that are
// not printable ASCII as "?", long lines cut.
std::string Quoted(std::string_view text) {
    constexpr size_t kLongest = 40;
    std::string shown = "\"";
    for (size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    if (text.size() > kLongest) shown += "...";
    return shown + "\"";
}

// Only a whole number counts: "1280px" is not a width.
bool WholeNumber(std::string_view text, int& value) {
    // Signs and inner spaces fail here already, so "-5" leaves `value` untouched.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    bool digits = false;
    value = ParseDecimalInt(text, &digits);
    return digits;
}

// Leaves `flag` as it was when the text is unreadable, so the setting keeps its default.
bool ReadFlag(std::string_view text, bool& flag) {
    if (text != "0" && text != "1") return false;
    flag = text == "1";
    return true;
}

// The range --size accepts.
bool UsableSize(ScreenSize size) {
    // Both ends are included. A desktop size of 0x0 fails too, which is how callers tell that the
    // desktop is unknown.
    return size.first >= 16 && size.second >= 16 && size.first <= 8192 && size.second <= 8192;
}

}  // namespace

bool ParseReleaseInfo(std::string_view text, ReleaseInfo& release, std::string* error) {
    // Cleared first, so nothing from an earlier release survives in a reused struct, even when
    // this returns false.
    release = {};
    ForEachKeyValue(
        text,
        [&](int, const std::string& key, std::string_view value) {
            // Unknown keys are ignored, and of a repeated key the last line wins.
            if (key == "script") release.script = std::string(value);
            if (key == "archive") release.archive = std::string(value);
            if (key == "title") release.title = std::string(value);
        },
        [](int, std::string_view) {});
    if (release.script.empty()) {
        if (error) *error = "no script= line";
        return false;
    }
    if (release.title.empty()) release.title = BaseName(release.script);
    // A script named ".txt" (or a path ending in "/") has no base name; what is left of the
    // path still tells its set-up choice from another release's.
    if (release.title.empty()) release.title = FileNamePart(release.script);
    // `script` is not empty at this point, so a successful return always carries a title.
    if (release.title.empty()) release.title = release.script;
    return true;
}

SetupChoice DefaultSetupChoice(ScreenSize desktop) {
    SetupChoice choice;
    if (UsableSize(desktop)) {
        choice.width = desktop.first;
        choice.height = desktop.second;
    }
    choice.full_screen = true;
    choice.vsync = true;
    return choice;
}

SetupChoice ParseSetupChoice(std::string_view text, const SetupChoice& defaults,
                             std::vector<std::string>* problems) {
    // A new boolean needs a row here, a place in FormatSetupChoice and a mention in the "not a
    // setting" message below.
    static constexpr std::pair<const char*, bool SetupChoice::*> kFlags[] = {
        {"fullscreen", &SetupChoice::full_screen},
        {"vsync", &SetupChoice::vsync},
        {"sound", &SetupChoice::sound},
        {"loop", &SetupChoice::loop},
        {"stretch", &SetupChoice::stretch}};
    auto problem = [&](int line, const std::string& what) {
        if (problems) problems->push_back(FormatText("line %d: ", line) + what);
    };
    SetupChoice choice = defaults;
    int width = 0, height = 0;
    int width_line = 0, height_line = 0;  // 0: no readable value
    ForEachKeyValue(
        text,
        [&](int line, const std::string& key, std::string_view value) {
            const std::string shown = Quoted(key + "=" + std::string(value));
            if (key == "width" || key == "height") {
                int& number = key == "width" ? width : height;
                int& number_line = key == "width" ? width_line : height_line;
                // The last line of a repeated key decides, even when it is unreadable: "width=800"
                // followed by "width=x" leaves no width, and a readable height is then reported as
                // lacking one.
                number_line = WholeNumber(value, number) ? line : 0;
                if (!number_line) problem(line, shown + ": the " + key + " is not a whole number");
                return;
            }
            if (key == "msaa") {
                int samples = 0;
                if (WholeNumber(value, samples) &&
                    (samples == 0 || samples == 2 || samples == 4 || samples == 8))
                    choice.msaa = samples;
                else
                    problem(line, shown + ": msaa is 0, 2, 4 or 8");
                return;
            }
            for (const auto& [name, field] : kFlags) {
                if (key != name) continue;
                if (!ReadFlag(value, choice.*field))
                    problem(line, shown + ": " + name + " is 0 or 1");
                return;
            }
            problem(line, shown +
                              ": not a setting (width, height, fullscreen, vsync, sound, "
                              "loop, stretch, msaa)");
        },
        [&](int line, std::string_view other) {
            problem(line, Quoted(other) + ": not a key=value line");
        });
    // A size is taken whole or not at all, within what the command line accepts.
    if (width_line && height_line) {
        if (UsableSize({width, height})) {
            choice.width = width;
            choice.height = height;
        } else {
            problem(std::max(width_line, height_line),
                    FormatText("the size %dx%d is not 16 to 8192 pixels each way", width, height));
        }
    } else if (width_line || height_line) {
        problem(width_line ? width_line : height_line,
                width_line ? "a width without a height" : "a height without a width");
    }
    return choice;
}

// Writes every key, including those at their default, so that a saved choice does not change if
// the defaults of SetupChoice do.
std::string FormatSetupChoice(const SetupChoice& choice) {
    return FormatText(
        "width=%d\nheight=%d\nfullscreen=%d\nvsync=%d\nsound=%d\nloop=%d\nstretch=%d\nmsaa=%d\n",
        choice.width, choice.height, choice.full_screen ? 1 : 0, choice.vsync ? 1 : 0,
        choice.sound ? 1 : 0, choice.loop ? 1 : 0, choice.stretch ? 1 : 0, choice.msaa);
}

std::string SetupChoicePath(const std::string& title) {
    const std::string base = UserConfigDirectory();
    std::string name = title;
    // Without the cast, bytes of UTF-8 letters would be negative where char is signed and would
    // all become "_".
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // "." and ".." name folders even with ".conf" left aside; they become "_." and "_..", and an
    // empty title becomes "_".
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return base + "/qvnplay/" + name + ".conf";
}

SetupChoice LoadSetupChoice(const std::string& path, const SetupChoice& nothing_remembered,
                            std::vector<std::string>* problems) {
    std::error_code code;
    // Only a file known to be absent counts as nothing remembered. When the look-up itself fails,
    // as in a folder that may not be searched, `code` is set and the problem is reported below.
    if (!std::filesystem::exists(path, code) && !code) return nothing_remembered;
    std::ifstream file;
    // On Linux a directory can be opened as a stream and a pipe could block, so only regular files
    // are opened.
    if (std::filesystem::is_regular_file(path, code)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        if (problems) problems->push_back("cannot be read");
        return nothing_remembered;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseSetupChoice(text.str(), SetupChoice{}, problems);
}

bool SaveSetupChoice(const std::string& path, const SetupChoice& choice, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::error_code code;
    const std::filesystem::path target(path);
    // A folder that already exists is no error; `code` is set only when it could not be made.
    std::filesystem::create_directories(target.parent_path(), code);
    if (code) return fail("cannot create " + target.parent_path().string() + ": " + code.message());
    return WriteFileAtomically(path, FormatSetupChoice(choice), error);
}

std::vector<ScreenSize> OfferedSizes(const std::vector<ScreenSize>& machine_modes,
                                     ScreenSize desktop) {
    static constexpr ScreenSize kCompo[] = {{1920, 1080}, {1280, 720}, {1024, 768}, {640, 480}};
    std::vector<ScreenSize> sizes(std::begin(kCompo), std::end(kCompo));
    sizes.insert(sizes.end(), machine_modes.begin(), machine_modes.end());
    const bool known_desktop = UsableSize(desktop);
    // The desktop's size is added even if the display's modes lack it, so it is always among the
    // offers when known.
    if (known_desktop) sizes.push_back(desktop);
    // A picture larger than the screen cannot be shown full screen, nor a window of that size
    // whole: on a 1280x1024 desktop, 1920x1080 is not offered. Modes the display lists above
    // its desktop go too; full screen keeps the desktop's mode.
    std::erase_if(sizes, [&](const ScreenSize& size) {
        return !UsableSize(size) ||
               (known_desktop && (size.first > desktop.first || size.second > desktop.second));
    });
    // By width, then height: 1280x1024 comes before 1280x720. std::unique drops only neighbouring
    // repeats, so the sort has to come first.
    std::sort(sizes.begin(), sizes.end(), [](const ScreenSize& a, const ScreenSize& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace qvn::player
