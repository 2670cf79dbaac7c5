/*
 * Turns release.txt and the remembered set-up into structs, and the set-up back into text. Both
 * parsers run on ForEachKeyValue, which splits the text and leaves it to a callback to pick the
 * keys it knows. SetupChoicePath gives the file name that LoadSetupChoice and SaveSetupChoice work
 * on, and FormatSetupChoice must write the keys that ParseSetupChoice reads. OfferedSizes stands
 * apart and builds the list of resolutions from the display's modes.
 */
#include "player/setup_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/atomic_file.h"
#include "app/file_layer.h"
#include "app/text.h"

namespace qvn::player {

namespace {

// The result is a view into the caller's text, not a copy. Dropping "\r" at the end makes files
// with CRLF line ends read the same.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Calls `use(key, value)` for every "key=value" line; blank lines, "#" comments and lines
// without "=" are skipped.
template <typename Use>
void ForEachKeyValue(std::string_view text, Use use) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end));
        // The last line may lack a newline. `end` is then npos, and npos + 1 wraps to 0, which
        // would remove nothing and loop forever; so the whole rest is dropped instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
        // The split is at the first "=", so "title=a=b" gives the value "a=b", and "Width = 800"
        // gives "width" and "800". The value points into `text`; a callback that keeps it must
        // copy it.
        use(ToLowerAscii(Trimmed(line.substr(0, equals))), Trimmed(line.substr(equals + 1)));
    }
}

// Only a whole number counts: "1280px" is not a width.
bool WholeNumber(std::string_view text, int& value) {
    // Rules out signs, inner spaces and units before the number is converted.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    bool digits = false;
    value = ParseDecimalInt(text, &digits);
    return digits;
}

// Any other text, such as "yes", leaves the flag at the value it came with.
void ReadFlag(std::string_view text, bool& flag) {
    if (text == "1") flag = true;
    if (text == "0") flag = false;
}

}  // namespace

bool ParseReleaseInfo(std::string_view text, ReleaseInfo& release, std::string* error) {
    // Emptied first, so nothing from an earlier parse survives, even on failure. When a key is
    // repeated, the last line wins.
    release = {};
    ForEachKeyValue(text, [&](const std::string& key, std::string_view value) {
        if (key == "script") release.script = std::string(value);
        if (key == "archive") release.archive = std::string(value);
        if (key == "title") release.title = std::string(value);
    });
    if (release.script.empty()) {
        if (error) *error = "no script= line";
        return false;
    }
    // Comes after the script check because the fallback is made from the script's name.
    if (release.title.empty()) release.title = BaseName(release.script);
    return true;
}

SetupChoice ParseSetupChoice(std::string_view text, const SetupChoice& defaults) {
    SetupChoice choice = defaults;
    // Kept apart from `choice` until both are known to be good. With width=1920 and height=8, the
    // size in `defaults` stays, not 1920 beside the old height.
    int width = 0, height = 0;
    bool have_width = false, have_height = false;
    ForEachKeyValue(text, [&](const std::string& key, std::string_view value) {
        if (key == "width") have_width = WholeNumber(value, width);
        if (key == "height") have_height = WholeNumber(value, height);
        if (key == "fullscreen") ReadFlag(value, choice.full_screen);
        if (key == "vsync") ReadFlag(value, choice.vsync);
        if (key == "sound") ReadFlag(value, choice.sound);
        if (key == "loop") ReadFlag(value, choice.loop);
    });
    // A size is taken whole or not at all, within what the command line accepts.
    if (have_width && have_height && width >= 16 && height >= 16 && width <= 8192 &&
        height <= 8192) {
        choice.width = width;
        choice.height = height;
    }
    return choice;
}

// Read back by ParseSetupChoice, this gives the same choice as long as the size lies within 16 to
// 8192; a new field needs a line in both functions.
std::string FormatSetupChoice(const SetupChoice& choice) {
    return FormatText("width=%d\nheight=%d\nfullscreen=%d\nvsync=%d\nsound=%d\nloop=%d\n",
                      choice.width, choice.height, choice.full_screen ? 1 : 0, choice.vsync ? 1 : 0,
                      choice.sound ? 1 : 0, choice.loop ? 1 : 0);
}

std::string SetupChoicePath(const std::string& title) {
    const std::string base = UserConfigDirectory();
    std::string name = title;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative, count as
    // below 0x20 and turn into "_". "A/B" becomes "A_B".
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // An empty title gives "_.conf" and ".." gives "_...conf".
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return base + "/qvnplay/" + name + ".conf";
}

SetupChoice LoadSetupChoice(const std::string& path, const SetupChoice& defaults) {
    std::ifstream file(path, std::ios::binary);
    // The usual case at a demo's first start, when nothing has been remembered yet.
    if (!file) return defaults;
    std::ostringstream text;
    text << file.rdbuf();
    return ParseSetupChoice(text.str(), defaults);
}

bool SaveSetupChoice(const std::string& path, const SetupChoice& choice, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::error_code code;
    const std::filesystem::path target(path);
    // The error code is tested and not the return value, which is also false when the folder
    // already exists.
    std::filesystem::create_directories(target.parent_path(), code);
    if (code) return fail("cannot create " + target.parent_path().string() + ": " + code.message());
    return WriteFileAtomically(path, FormatSetupChoice(choice), error);
}

std::vector<ScreenSize> OfferedSizes(const std::vector<ScreenSize>& machine_modes,
                                     ScreenSize desktop) {
    std::vector<ScreenSize> sizes;
    for (const ScreenSize& mode : machine_modes)
        if (mode.first >= 16 && mode.second >= 16 && mode.first <= 8192 && mode.second <= 8192)
            sizes.push_back(mode);
    // A virtual display lists one mode or none: a window may still take any common size.
    if (sizes.size() < 2) {
        static constexpr ScreenSize kCommon[] = {
            {640, 480},  {800, 600},  {1024, 768},  {1280, 960},  {1600, 1200}, {1280, 720},
            {1366, 768}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
        // A desktop of 1366x768 keeps 640x480, 800x600, 1024x768, 1280x720 and 1366x768, while
        // 1280x960 is too high. A desktop of {0, 0} is unknown, and then the whole table is
        // offered.
        const bool known_desktop = desktop.first >= 16 && desktop.second >= 16;
        if (known_desktop) sizes.push_back(desktop);
        for (const ScreenSize& size : kCommon)
            if (!known_desktop || (size.first <= desktop.first && size.second <= desktop.second))
                sizes.push_back(size);
    }
    // Width decides first, then height, so 1280x960 comes before 1280x720. Equal sizes end up side
    // by side, which std::unique needs, as it removes only neighbours; the desktop's own size may
    // be in the table too.
    std::sort(sizes.begin(), sizes.end(), [](const ScreenSize& a, const ScreenSize& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace qvn::player
