// The dynamic-linking facts of one ELF file, read without running anything: which libraries it
// needs, where it asks for them to be looked up, and which symbol versions it needs of each.
//
// What it does: parses 64-bit little-endian ELF files (x86_64 and the other LP64 targets) as
// the dynamic loader sees them, through the program headers: PT_DYNAMIC for DT_NEEDED,
// DT_SONAME, DT_RPATH and DT_RUNPATH, and DT_VERNEED for the version-needed entries
// (.gnu.version_r: "GLIBC_2.34 from libc.so.6"). Every offset and length is checked against
// the file, so a truncated or damaged file gives an error saying what is wrong, never a crash.
//
// What it does not do: 32-bit or big-endian files (refused with that reason), the versions a
// library defines (.gnu.version_d), symbols, relocations.
//
// Ownership: plain values; the caller owns the bytes it passes and the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::release {

struct ElfVersionNeed {
    std::string library;  // the DT_NEEDED name it is needed from: "libc.so.6"
    std::string version;  // "GLIBC_2.34"
};

struct ElfDynamicInfo {
    uint16_t machine = 0;  // e_machine: 62 for x86_64
    bool dynamic = false;  // has a PT_DYNAMIC segment (static executables and objects do not)
    std::string soname;
    std::vector<std::string> needed;  // in DT_NEEDED order
    std::string rpath;                // DT_RPATH, colon-separated, $ORIGIN unexpanded
    std::string runpath;              // DT_RUNPATH
    std::vector<ElfVersionNeed> versions_needed;
};

// True when `bytes` begin with the ELF magic; says nothing of whether the rest is sound.
bool LooksLikeElf(std::string_view bytes);

// False with `error` saying what is wrong ("not an ELF file", "the dynamic segment runs past
// the end of the file", ...); the name of the file is the caller's to add.
bool ParseElf(std::string_view bytes, ElfDynamicInfo& info, std::string& error);

// Reads and parses the file at `path`; `error` names the file.
bool ReadElfFile(const std::string& path, ElfDynamicInfo& info, std::string& error);

}  // namespace qvn::release
