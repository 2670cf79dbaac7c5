// What a release carries in lib/ and the runtime floor it keeps (release/bundle.h).
//
// Sections:
//   1. The libraries the machine provides
//   2. The runtime floor
//   3. Where the loader looks
//   4. The walk

#include "release/bundle.h"

#include <glob.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace qvn::release {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// 1. The libraries the machine provides
//
// A library named here is never copied into a release; the player takes the machine's. Matched
// on the name before ".so" (libpulsecommon-16.1.so's is "libpulsecommon-16.1"); a trailing '*'
// matches any rest.
//
// The loader shares one copy of each soname in a process: whichever is loaded first serves
// every library that asks for that name. So a library that the machine's own GL driver stack
// or sound clients load must be the machine's, or the machine's newer Mesa would be handed our
// older copy and could fail to load. Everything else the release carries, so the machine needs
// nothing the README does not name. Two that Debian 12's Mesa loads are carried all the same,
// since a machine may lack them: ICU, whose soname carries its version (another ICU never meets
// ours), and libXfixes, which Debian 13's GL stack no longer brings (Debian 12's Mesa is handed
// our copy, the same version as its own).
namespace {

struct SystemLibraries {
    const char* why;
    std::vector<const char*> stems;
};

const std::vector<SystemLibraries>& SystemLibraryTable() {
    static const std::vector<SystemLibraries> table = {
        {"glibc: one set with the machine's loader; the floor below keeps us within 2.35",
         {"ld-linux*", "libc", "libm", "libmvec", "libpthread", "libdl", "librt", "libresolv",
          "libutil", "libanl", "libnsl", "libBrokenLocale", "libthread_db", "libc_malloc_debug",
          "libnss_*"}},
        {"the C++ runtime: newer on every machine than GCC 12's, which the floor keeps us within",
         {"libstdc++", "libgcc_s"}},
        {"the GL driver stack: the loaders, Mesa or the vendor's driver, and their kernel "
         "interfaces",
         {"libGL", "libEGL", "libEGL_*", "libGLX", "libGLX_*", "libGLdispatch", "libOpenGL",
          "libGLESv1_CM", "libGLESv2", "libglapi", "libgbm", "libdrm", "libdrm_*", "libvulkan",
          "libnvidia-*", "libcuda"}},
        {"what Mesa and its LLVM load (Debian 12 and 13): ours could be older",
         {"libLLVM*", "libz", "libzstd", "libexpat", "libelf", "libffi", "libxml2", "liblzma",
          "libtinfo", "libedit", "libbsd", "libmd", "libwayland-client", "libwayland-server",
          "libxshmfence", "libsensors", "libpciaccess", "libz3"}},
        {"the X client libraries the GL stack links",
         {"libX11", "libX11-xcb", "libxcb", "libXau", "libXdmcp", "libXext", "libXxf86vm",
          "libxcb-dri2", "libxcb-dri3", "libxcb-glx", "libxcb-present", "libxcb-randr",
          "libxcb-shm", "libxcb-sync", "libxcb-xfixes"}},
        {"the sound servers' clients: they speak the machine's server's protocol and read its "
         "configuration",
         {"libasound", "libpulse", "libpulse-simple", "libpulse-mainloop-glib", "libpulsecommon*",
          "libjack", "libpipewire*"}},
        // libpulse has a DT_RUNPATH, and the loader then looks up what libpulse needs there and
        // in the system's folders, never in the player's lib/: its libdbus is the machine's
        // whatever we carry, and Qt's D-Bus module is then handed that one.
        {"what the sound clients load past the player's lib/", {"libdbus-1"}},
    };
    return table;
}

std::string_view Stem(std::string_view name) {
    const size_t so = name.find(".so");
    return so == std::string_view::npos ? name : name.substr(0, so);
}

bool StemMatches(std::string_view stem, std::string_view pattern) {
    if (!pattern.empty() && pattern.back() == '*')
        return stem.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
    return stem == pattern;
}

}  // namespace

bool IsSystemLibrary(std::string_view name) {
    const size_t slash = name.rfind('/');
    const std::string_view stem =
        Stem(slash == std::string_view::npos ? name : name.substr(slash + 1));
    for (const SystemLibraries& group : SystemLibraryTable())
        for (const char* pattern : group.stems)
            if (StemMatches(stem, pattern)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// 2. The runtime floor
//
// The oldest machine a release starts on is Ubuntu 22.04 (Linux Mint 21): glibc 2.35 and
// libstdc++ and libgcc_s from GCC 12. A version beyond these in any file of the release would
// stop the loader there before the player runs.

namespace {

struct Floor {
    const char* prefix;
    const char* highest;
    // Whether a name under the prefix that is not a number (GLIBC_PRIVATE, GLIBC_ABI_DT_RELR)
    // is refused: glibc's are tied to one build or newer than 2.35; CXXABI_TM_1 is in GCC 12.
    bool refuse_names;
};

constexpr Floor kFloors[] = {
    {"GLIBC_", "2.35", true},
    {"GLIBCXX_", "3.4.30", false},
    {"CXXABI_", "1.3.13", false},
    {"GCC_", "12.0.0", false},
};

}  // namespace

int CompareVersionNumbers(std::string_view a, std::string_view b) {
    auto next = [](std::string_view& s) {
        unsigned long value = 0;
        while (!s.empty() && s.front() != '.') {
            if (s.front() >= '0' && s.front() <= '9')
                value = value * 10 + static_cast<unsigned long>(s.front() - '0');
            s.remove_prefix(1);
        }
        if (!s.empty()) s.remove_prefix(1);
        return value;
    };
    while (!a.empty() || !b.empty()) {
        const unsigned long x = next(a), y = next(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::vector<std::string> VersionsAboveFloor(const ElfDynamicInfo& info) {
    std::vector<std::string> above;
    for (const ElfVersionNeed& need : info.versions_needed) {
        for (const Floor& floor : kFloors) {
            const std::string_view version = need.version;
            if (!version.starts_with(floor.prefix)) continue;
            const std::string_view number = version.substr(std::string_view(floor.prefix).size());
            const bool numeric = !number.empty() && number.front() >= '0' && number.front() <= '9';
            if (numeric ? CompareVersionNumbers(number, floor.highest) > 0 : floor.refuse_names)
                above.push_back(need.version + " (from " + need.library + ")");
            break;
        }
    }
    return above;
}

// ---------------------------------------------------------------------------------------------
// 3. Where the loader looks

namespace {

void ReadLdSoConfInto(const fs::path& path, std::vector<std::string>& dirs, int depth) {
    // An include cycle is a broken configuration; the loader's own ldconfig stops too.
    if (depth > 8) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.starts_with("include") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
            if (!pattern.starts_with('/')) pattern = (path.parent_path() / pattern).string();
            glob_t found{};
            if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
                for (size_t i = 0; i < found.gl_pathc; ++i)
                    ReadLdSoConfInto(found.gl_pathv[i], dirs, depth + 1);
            globfree(&found);
        } else if (line.starts_with("hwcap")) {
            continue;
        } else {
            dirs.push_back(line);
        }
    }
}

}  // namespace

std::vector<std::string> ReadLdSoConf(const std::string& path) {
    std::vector<std::string> dirs;
    ReadLdSoConfInto(path, dirs, 0);
    return dirs;
}

std::vector<std::string> LibrarySearchDirs() {
    std::vector<std::string> dirs = ReadLdSoConf("/etc/ld.so.conf");
    for (const char* fallback : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                                 "/usr/lib64", "/lib", "/usr/lib"})
        dirs.push_back(fallback);
    return dirs;
}

// ---------------------------------------------------------------------------------------------
// 4. The walk

namespace {

// A DT_RPATH or DT_RUNPATH list with $ORIGIN (or ${ORIGIN}) made the needing file's folder.
std::vector<std::string> ExpandPaths(const std::string& list, const fs::path& origin) {
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        std::string dir = list.substr(start, end - start);
        for (const char* token : {"${ORIGIN}", "$ORIGIN"})
            for (size_t at = dir.find(token); at != std::string::npos; at = dir.find(token))
                dir.replace(at, std::string_view(token).size(), origin.string());
        if (!dir.empty()) dirs.push_back(dir);
        start = end + 1;
    }
    return dirs;
}

struct Pending {
    std::string name;
    std::string needed_by;
    std::vector<std::string> own_dirs;  // the needing file's expanded RPATH or RUNPATH
};

}  // namespace

bool PlanBundle(const std::vector<std::string>& roots, const std::vector<std::string>& search_dirs,
                BundlePlan& plan, std::string& error) {
    plan = BundlePlan();
    std::deque<Pending> pending;
    std::set<std::string> seen;
    std::set<std::string> system;
    uint16_t machine = 0;

    // Queues what `file` needs and notes its versions beyond the floor.
    auto take = [&](const std::string& file, const ElfDynamicInfo& info) {
        for (const std::string& above : VersionsAboveFloor(info))
            plan.above_floor.push_back(file + " needs " + above);
        const fs::path origin = fs::path(file).parent_path();
        // The loader ignores DT_RPATH when DT_RUNPATH is there.
        const std::vector<std::string> own =
            ExpandPaths(info.runpath.empty() ? info.rpath : info.runpath, origin);
        for (const std::string& name : info.needed) pending.push_back({name, file, own});
    };

    for (const std::string& root : roots) {
        ElfDynamicInfo info;
        if (!ReadElfFile(root, info, error)) return false;
        if (machine == 0) machine = info.machine;
        if (info.machine != machine) {
            error = root + ": built for another processor than " + roots.front();
            return false;
        }
        take(root, info);
    }

    while (!pending.empty()) {
        const Pending need = pending.front();
        pending.pop_front();
        if (!seen.insert(need.name).second) continue;
        if (IsSystemLibrary(need.name)) {
            system.insert(need.name);
            continue;
        }
        std::vector<std::string> dirs = need.own_dirs;
        dirs.insert(dirs.end(), search_dirs.begin(), search_dirs.end());
        std::string found;
        std::string passed_over;
        ElfDynamicInfo info;
        if (need.name.find('/') != std::string::npos) dirs = {""};
        for (const std::string& dir : dirs) {
            const std::string candidate = dir.empty() ? need.name : dir + "/" + need.name;
            std::error_code ignored;
            if (!fs::is_regular_file(candidate, ignored)) continue;
            // A file the loader could not use (another architecture's, from an i386 folder in
            // ld.so.conf, or a damaged one) is passed over, as the loader does.
            std::string why;
            if (!ReadElfFile(candidate, info, why)) {
                passed_over += "; passed over " + why;
                continue;
            }
            if (info.machine != machine) {
                passed_over += "; passed over " + candidate + ": built for another processor";
                continue;
            }
            found = candidate;
            break;
        }
        if (found.empty()) {
            std::string where;
            for (const std::string& dir : dirs) where += (where.empty() ? "" : ", ") + dir;
            error = need.name + ", needed by " + need.needed_by +
                    ", is not installed on this machine (looked in " + where + ")" + passed_over;
            return false;
        }
        plan.libraries.push_back({need.name, found, need.needed_by});
        take(found, info);
    }
    plan.system_libraries.assign(system.begin(), system.end());
    return true;
}

}  // namespace qvn::release
