// Fuzz target: the studio's settings file as a user's editor or an older studio may have left
// it. Every value the studio reads is read as each of the three types; then the studio saves
// two values, as it does when it quits, and everything read before must read the same
// afterwards (nothing already saved is lost) while the saved values read back as written.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "studio/settings_store.h"

namespace {

namespace store = qvn::studio;

// One configuration folder per process; plain arrays, so the exit handler never sees a
// destroyed string.
const char* ConfigHome() {
    static char home[64] = "";
    static char file[96] = "";
    if (home[0] == '\0') {
        std::snprintf(home, sizeof home, "/tmp/qvn_fuzz_settings_%d", static_cast<int>(getpid()));
        std::snprintf(file, sizeof file, "%s/qvnstudio/settings.conf", home);
        mkdir(home, 0700);
        setenv("XDG_CONFIG_HOME", home, 1);
        std::atexit([] {
            std::remove(file);
            rmdir((std::string(home) + "/qvnstudio").c_str());
            rmdir(home);
        });
    }
    return home;
}

struct Read {
    std::optional<std::string> text;
    std::optional<int32_t> number;
    std::optional<std::string> binary;
    bool operator==(const Read&) const = default;
};

Read ReadAll(std::string_view sub_path, std::string_view name) {
    Read read;
    std::string text;
    if (store::ReadSettingString(sub_path, name, text)) read.text = text;
    int32_t number = 0;
    if (store::ReadSettingInt(sub_path, name, number)) read.number = number;
    uint32_t size = 0;
    if (store::ReadSettingBinary(sub_path, name, nullptr, size)) {
        std::string bytes(size, '\0');
        uint32_t capacity = size;
        if (!store::ReadSettingBinary(sub_path, name, bytes.data(), capacity) || capacity != size)
            std::abort();
        read.binary = bytes;
    }
    return read;
}

// The names the studio reads, a sub-key, and names that only differ in case.
struct Place {
    const char* sub_path;
    const char* name;
};
constexpr Place kPlaces[] = {
    {"", "Nosplash"}, {"", "Snap"},       {"", "X"},          {"", "Y"},       {"", "Width"},
    {"", "Height"},   {"", "LastOpened"}, {"", "lastopened"}, {"Recent", "1"}, {"recent/", "2"},
    {"", ""}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qvn::fuzz::SilenceMessages(), true);
    (void)quiet;
    const std::string home = ConfigHome();
    mkdir((home + "/qvnstudio").c_str(), 0700);
    if (!qvn::fuzz::WriteBytes(store::SettingsFilePath(), data, size)) return 0;

    store::ResetSettingsRoot();
    store::OpenSettingsRoot(store::kStudioSettingsRoot);
    std::vector<Read> before;
    for (const Place& place : kPlaces) before.push_back(ReadAll(place.sub_path, place.name));

    // What the studio writes: a flag and a path with the bytes a path may hold.
    const std::string path = "/home/user/\"demo\"\\ \x01\x7f\xff/data/demo.txt";
    if (!store::WriteSettingInt("", "Snap", 1) ||
        !store::WriteSettingString("", "LastOpened", path))
        return 0;  // an unreadable file is left alone: nothing to compare
    store::ResetSettingsRoot();
    if (!store::OpenSettingsRoot(store::kStudioSettingsRoot)) std::abort();
    for (size_t i = 0; i < std::size(kPlaces); ++i) {
        const std::string name = kPlaces[i].name;
        const Read after = ReadAll(kPlaces[i].sub_path, name);
        if (name == "Snap") {
            if (after.number != 1) std::abort();
        } else if (name == "LastOpened" || name == "lastopened") {
            if (after.text != path) std::abort();
        } else if (after != before[i]) {
            std::fprintf(stderr, "the setting \"%s\" changed when others were saved\n",
                         name.c_str());
            std::abort();
        }
    }
    return 0;
}
