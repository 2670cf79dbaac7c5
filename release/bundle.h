// The shared libraries a release carries in its lib/ folder, and the glibc floor it keeps.
//
// What it does: walks the ELF dependencies (DT_NEEDED, release/elf_file.h) of the player and
// the Qt plug-ins its set-up dialog loads, transitively, looking each library up as the dynamic
// loader would on this machine (the needing file's DT_RPATH or DT_RUNPATH with $ORIGIN, then
// the directories of /etc/ld.so.conf, then the loader's defaults); decides for each library
// whether the release carries it or leaves it to the machine (IsSystemLibrary: the C library,
// the C++ runtime, the GL driver stack and everything Mesa loads, the sound servers' clients);
// and checks every file the release will hold against the oldest C and C++ runtimes it must
// start on (VersionsAboveFloor: glibc 2.35, GCC 12's libstdc++, Ubuntu 22.04's).
//
// What it does not do: copy anything (release/pack.cpp writes the folder), follow libraries a
// program opens with dlopen (the plug-ins are named by the caller instead), or consult
// LD_LIBRARY_PATH: a release holds this machine's installed libraries, not a developer's
// private builds.
//
// Ownership: plain values. Errors come back as text naming the file; the caller reports them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "release/elf_file.h"

namespace qvn::release {

// True for a library the machine provides and the release must not carry (see the table in
// bundle.cpp for why each is there). `name` is a DT_NEEDED name: "libGL.so.1".
bool IsSystemLibrary(std::string_view name);

// Orders dotted version numbers numerically: -1, 0, 1 ("2.9" < "2.35", "1.3" == "1.3.0").
int CompareVersionNumbers(std::string_view a, std::string_view b);

// The symbol versions `info` needs that the oldest supported runtime lacks, as
// "GLIBC_2.36 (from libc.so.6)"; empty when it starts there.
std::vector<std::string> VersionsAboveFloor(const ElfDynamicInfo& info);

// The library directories of an ld.so.conf file (its include lines followed, globs expanded,
// relative ones from the including file's folder), in order; a missing file gives none.
std::vector<std::string> ReadLdSoConf(const std::string& path);

// Where this machine's loader looks after a file's own paths: /etc/ld.so.conf's directories,
// then the default ones.
std::vector<std::string> LibrarySearchDirs();

struct BundledLibrary {
    std::string name;       // the DT_NEEDED name, the file's name in lib/
    std::string source;     // where it was found on this machine
    std::string needed_by;  // the first file that needed it, for messages
};

struct BundlePlan {
    std::vector<BundledLibrary> libraries;      // in the order they were found
    std::vector<std::string> system_libraries;  // names left to the machine, sorted
    // One line per version too new: "FILE needs GLIBC_2.36 (from libc.so.6)".
    std::vector<std::string> above_floor;
};

// Walks the dependencies of `roots` (the player and the plug-ins), looking libraries up in
// `search_dirs` after each file's own paths. False when a file cannot be read or a library is
// found nowhere, with `error` naming it, the file that needs it and where it was looked for.
bool PlanBundle(const std::vector<std::string>& roots, const std::vector<std::string>& search_dirs,
                BundlePlan& plan, std::string& error);

}  // namespace qvn::release
