// Reading an ELF file's dynamic section and version needs (release/elf_file.h).
//
// The layouts are the System V ABI's for ELFCLASS64, ELFDATA2LSB; the offsets below are the
// fields' places in Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Verneed and Elf64_Vernaux.

#include "release/elf_file.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace qvn::release {

namespace {

// The constants have the width and sign of the fields they are compared with: a segment type is an
// unsigned 32-bit field, a dynamic tag a signed 64-bit one.
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr int64_t kDtNull = 0;
constexpr int64_t kDtNeeded = 1;
constexpr int64_t kDtStrtab = 5;
constexpr int64_t kDtStrsz = 10;
constexpr int64_t kDtSoname = 14;
constexpr int64_t kDtRpath = 15;
constexpr int64_t kDtRunpath = 29;
constexpr int64_t kDtVerneed = 0x6ffffffe;
constexpr int64_t kDtVerneednum = 0x6fffffff;

// Little-endian fields at checked offsets: every read says whether it fitted in the file.
class Bytes {
  public:
    explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
    bool Fits(uint64_t offset, uint64_t size) const {
        // Subtracting after the first test keeps a huge offset or size from wrapping past the end:
        // in a 64-byte file, offset 60 with size 8 passes 60 <= 64 and fails 8 <= 4.
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    // The type of `value` sets how many bytes are read, so each caller's variable must be as wide
    // as the file's field. On failure `value` keeps what it held.
    template <typename T>
    bool Read(uint64_t offset, T& value) const {
        if (!Fits(offset, sizeof(T))) return false;
        uint64_t v = 0;
        // Built byte by byte, so neither the offset's alignment nor the host's byte order matters:
        // 34 12 gives 0x1234. The cast to unsigned char stops a byte of 0x80 or more from
        // sign-extending over the higher bits.
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[offset + i])) << (8 * i);
        value = static_cast<T>(v);
        return true;
    }
    // A NUL-terminated string starting at `offset` that ends before `limit`.
    bool String(uint64_t offset, uint64_t limit, std::string& out) const {
        if (limit > bytes_.size() || offset >= limit) return false;
        // The search may run on past `limit`, so a NUL found at or beyond it counts as no
        // terminator.
        const size_t end = bytes_.find('\0', offset);
        if (end == std::string_view::npos || end >= limit) return false;
        out.assign(bytes_.data() + offset, end - offset);
        return true;
    }

  private:
    // A view only: the caller's bytes must outlive this object.
    std::string_view bytes_;
};

// `filesz` is the size in the file, not in memory, so an address in a segment's zero-filled tail
// maps to no offset.
struct Segment {
    uint64_t offset, vaddr, filesz;
};

// The file offset of virtual address `address`, through the PT_LOAD segment holding it.
bool FileOffset(const std::vector<Segment>& loads, uint64_t address, uint64_t& offset) {
    for (const Segment& s : loads) {
        // With vaddr 0x3000, offset 0x2000 and filesz 0x500, address 0x3010 gives 0x2010, while
        // 0x3500 is just outside. The result is not compared with the file's size; callers check
        // it when they read.
        if (address >= s.vaddr && address - s.vaddr < s.filesz) {
            offset = s.offset + (address - s.vaddr);
            return true;
        }
    }
    return false;
}

// Returns false whatever the reason, so a check can report and leave in one statement.
bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

}  // namespace

bool LooksLikeElf(std::string_view bytes) {
    // The literal is split because a hex escape takes every hex digit after it, and the E of ELF
    // is one.
    return bytes.size() >= 4 && std::memcmp(bytes.data(),
                                            "\x7f"
                                            "ELF",
                                            4) == 0;
}

bool ParseElf(std::string_view data, ElfDynamicInfo& info, std::string& error) {
    // Clears whatever an earlier parse left, since `needed` and `versions_needed` are appended to.
    // After a failure `info` may be partly filled.
    info = ElfDynamicInfo();
    const Bytes bytes(data);
    if (!LooksLikeElf(data)) return Fail(error, "not an ELF file");
    constexpr size_t kEhdrSize = 64;
    // This one check covers the fixed header offsets read below, which is why their results are
    // ignored.
    if (!bytes.Fits(0, kEhdrSize)) return Fail(error, "the ELF header is cut short");
    if (data[4] != 2) return Fail(error, "not a 64-bit ELF file");
    if (data[5] != 1) return Fail(error, "not a little-endian ELF file");
    uint64_t phoff = 0;
    uint16_t phentsize = 0, phnum = 0;
    bytes.Read(18, info.machine);
    bytes.Read(32, phoff);
    bytes.Read(54, phentsize);
    bytes.Read(56, phnum);
    constexpr uint16_t kPhdrSize = 56;
    if (phnum == 0) return true;  // a relocatable object: nothing to load
    if (phentsize < kPhdrSize) return Fail(error, "the program header entries are too small");
    // Widened before multiplying: two uint16_t values promote to int, which 65535 * 65535 would
    // overflow.
    if (!bytes.Fits(phoff, static_cast<uint64_t>(phentsize) * phnum))
        return Fail(error, "the program headers run past the end of the file");

    std::vector<Segment> loads;
    bool have_dynamic = false;
    Segment dynamic{};
    for (uint16_t i = 0; i < phnum; ++i) {
        // Steps by the file's own entry size, which may exceed the 56 bytes used here.
        const uint64_t at = phoff + static_cast<uint64_t>(i) * phentsize;
        uint32_t type = 0;
        Segment s{};
        bytes.Read(at, type);
        bytes.Read(at + 8, s.offset);
        bytes.Read(at + 16, s.vaddr);
        bytes.Read(at + 32, s.filesz);
        if (type == kPtLoad) loads.push_back(s);
        if (type == kPtDynamic) {
            dynamic = s;
            have_dynamic = true;
        }
    }
    // Still a success: `machine` is set and `dynamic` stays false.
    if (!have_dynamic) return true;
    info.dynamic = true;
    if (!bytes.Fits(dynamic.offset, dynamic.filesz))
        return Fail(error, "the dynamic segment runs past the end of the file");

    // The string table's address comes first; the strings themselves are read after.
    struct Entry {
        int64_t tag;
        uint64_t value;
    };
    std::vector<Entry> entries;
    uint64_t strtab = 0, strsz = 0, verneed = 0, verneednum = 0;
    bool have_strtab = false;
    constexpr uint64_t kDynSize = 16;
    // A tail shorter than one entry is ignored: 40 bytes hold two entries and 8 bytes left over.
    for (uint64_t at = dynamic.offset; at + kDynSize <= dynamic.offset + dynamic.filesz;
         at += kDynSize) {
        Entry e{};
        bytes.Read(at, e.tag);
        bytes.Read(at + 8, e.value);
        if (e.tag == kDtNull) break;
        if (e.tag == kDtStrtab) {
            strtab = e.value;
            have_strtab = true;
        }
        if (e.tag == kDtStrsz) strsz = e.value;
        if (e.tag == kDtVerneed) verneed = e.value;
        if (e.tag == kDtVerneednum) verneednum = e.value;
        entries.push_back(e);
    }
    uint64_t strings = 0;
    // A file that names nothing is accepted even without a usable string table.
    const bool needs_strings = [&] {
        for (const Entry& e : entries)
            if (e.tag == kDtNeeded || e.tag == kDtSoname || e.tag == kDtRpath ||
                e.tag == kDtRunpath)
                return true;
        return verneednum > 0;
    }();
    if (!needs_strings) return true;
    // DT_STRTAB holds a virtual address, so it has to be translated before the file can be read
    // there.
    if (!have_strtab || !FileOffset(loads, strtab, strings))
        return Fail(error, "the dynamic string table is not in a loaded segment");
    if (!bytes.Fits(strings, strsz))
        return Fail(error, "the dynamic string table runs past the end of the file");
    const uint64_t strings_end = strings + strsz;
    std::string text;
    for (const Entry& e : entries) {
        if (e.tag != kDtNeeded && e.tag != kDtSoname && e.tag != kDtRpath && e.tag != kDtRunpath)
            continue;
        // Testing the value first keeps the sum from wrapping; a value equal to `strsz` passes
        // here and is refused by String.
        if (e.value > strsz || !bytes.String(strings + e.value, strings_end, text))
            return Fail(error, "a dynamic entry's name lies outside the string table");
        // Needed names accumulate in order; for the other tags a repeated entry replaces the
        // earlier one.
        if (e.tag == kDtNeeded) info.needed.push_back(text);
        if (e.tag == kDtSoname) info.soname = text;
        if (e.tag == kDtRpath) info.rpath = text;
        if (e.tag == kDtRunpath) info.runpath = text;
    }

    if (verneednum == 0) return true;
    uint64_t at = 0;
    if (!FileOffset(loads, verneed, at))
        return Fail(error, "the version-needed table is not in a loaded segment");
    // Each Verneed names a library and chains its Vernaux entries, one per version; the
    // counts bound the walk, so a chain that loops back ends all the same.
    for (uint64_t n = 0; n < verneednum; ++n) {
        uint16_t version = 0, count = 0;
        uint32_t file = 0, aux = 0, next = 0;
        if (!bytes.Read(at, version) || !bytes.Read(at + 2, count) || !bytes.Read(at + 4, file) ||
            !bytes.Read(at + 8, aux) || !bytes.Read(at + 12, next))
            return Fail(error, "the version-needed table runs past the end of the file");
        if (version != 1) return Fail(error, "the version-needed table has an unknown revision");
        std::string library;
        if (file > strsz || !bytes.String(strings + file, strings_end, library))
            return Fail(error, "a version-needed entry's library lies outside the string table");
        // `aux` counts from the start of this Verneed, while `aux_next` counts from the current
        // Vernaux: at 1000 with aux 16 and aux_next 16, the versions lie at 1016 and 1032.
        uint64_t aux_at = at + aux;
        for (uint16_t a = 0; a < count; ++a) {
            uint32_t name = 0, aux_next = 0;
            if (!bytes.Read(aux_at + 8, name) || !bytes.Read(aux_at + 12, aux_next))
                return Fail(error, "the version-needed table runs past the end of the file");
            if (name > strsz || !bytes.String(strings + name, strings_end, text))
                return Fail(error, "a needed version's name lies outside the string table");
            info.versions_needed.push_back({library, text});
            // Zero marks the chain's last entry, even when `count` promises more; going on would
            // record the same version again.
            if (aux_next == 0) break;
            aux_at += aux_next;
        }
        if (next == 0) break;
        // Relative to this Verneed's start, not to where its Vernaux chain ended.
        at += next;
    }
    return true;
}

bool ReadElfFile(const std::string& path, ElfDynamicInfo& info, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Tests `in`, not `buffer`: inserting an empty file sets the buffer's fail bit, yet such a
    // file should reach ParseElf and be reported as not ELF.
    if (in.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    // Holds the bytes while ParseElf views them; `info` receives copies of the strings, so it
    // stays valid after this returns.
    const std::string bytes = std::move(buffer).str();
    if (!ParseElf(bytes, info, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace qvn::release
