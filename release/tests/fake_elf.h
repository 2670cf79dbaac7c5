// Small ELF files written by the tests: just the ELF header, a PT_LOAD covering the file, a
// PT_DYNAMIC and the tables it points to, which is all the dynamic loader and
// release/elf_file.h read. Not runnable; enough to be looked up, walked and checked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvn::release::testing {

struct FakeElf {
    uint16_t machine = 62;  // x86_64
    std::string soname;
    std::vector<std::string> needed;
    std::string rpath;
    std::string runpath;
    // Library -> versions needed from it, in .gnu.version_r order.
    std::vector<std::pair<std::string, std::vector<std::string>>> versions;
};

// Offsets of the parts in the bytes MakeElf writes, for tests that damage one of them.
struct FakeElfLayout {
    size_t strings = 0;  // the dynamic string table
    size_t verneed = 0;  // the first Elf64_Verneed
    size_t dynamic = 0;  // the Elf64_Dyn array
};

inline std::string MakeElf(const FakeElf& fake, FakeElfLayout* layout = nullptr) {
    constexpr uint64_t kBase = 0x400000;
    auto put = [](std::string& out, size_t at, uint64_t value, int size) {
        if (out.size() < at + size) out.resize(at + size, '\0');
        for (int i = 0; i < size; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string strings(1, '\0');
    auto add = [&strings](const std::string& s) {
        const size_t at = strings.size();
        strings += s;
        strings += '\0';
        return at;
    };
    std::vector<std::pair<int64_t, uint64_t>> dyn;
    for (const std::string& n : fake.needed) dyn.push_back({1, add(n)});
    if (!fake.soname.empty()) dyn.push_back({14, add(fake.soname)});
    if (!fake.rpath.empty()) dyn.push_back({15, add(fake.rpath)});
    if (!fake.runpath.empty()) dyn.push_back({29, add(fake.runpath)});
    std::vector<std::pair<size_t, std::vector<size_t>>> verneed;
    for (const auto& [library, names] : fake.versions) {
        std::vector<size_t> at;
        for (const std::string& name : names) at.push_back(add(name));
        verneed.push_back({add(library), at});
    }

    const size_t strings_at = 64 + 2 * 56;
    size_t verneed_at = (strings_at + strings.size() + 7) & ~size_t{7};
    size_t end = verneed_at;
    for (const auto& entry : verneed) end += 16 + 16 * entry.second.size();
    const size_t dynamic_at = (end + 7) & ~size_t{7};
    dyn.push_back({5, kBase + strings_at});
    dyn.push_back({10, strings.size()});
    if (!verneed.empty()) {
        dyn.push_back({0x6ffffffe, kBase + verneed_at});
        dyn.push_back({0x6fffffff, verneed.size()});
    }
    dyn.push_back({0, 0});
    const size_t total = dynamic_at + 16 * dyn.size();

    std::string out(total, '\0');
    out.replace(0, 4,
                "\x7f"
                "ELF");
    out[4] = 2;          // ELFCLASS64
    out[5] = 1;          // ELFDATA2LSB
    out[6] = 1;          // EV_CURRENT
    put(out, 16, 3, 2);  // ET_DYN
    put(out, 18, fake.machine, 2);
    put(out, 20, 1, 4);
    put(out, 32, 64, 8);  // e_phoff
    put(out, 52, 64, 2);  // e_ehsize
    put(out, 54, 56, 2);  // e_phentsize
    put(out, 56, 2, 2);   // e_phnum
    // PT_LOAD: the whole file at kBase.
    put(out, 64, 1, 4);
    put(out, 64 + 8, 0, 8);
    put(out, 64 + 16, kBase, 8);
    put(out, 64 + 32, total, 8);
    put(out, 64 + 40, total, 8);
    // PT_DYNAMIC.
    put(out, 120, 2, 4);
    put(out, 120 + 8, dynamic_at, 8);
    put(out, 120 + 16, kBase + dynamic_at, 8);
    put(out, 120 + 32, 16 * dyn.size(), 8);
    put(out, 120 + 40, 16 * dyn.size(), 8);
    out.replace(strings_at, strings.size(), strings);
    size_t at = verneed_at;
    for (size_t i = 0; i < verneed.size(); ++i) {
        const auto& [file, names] = verneed[i];
        const size_t size = 16 + 16 * names.size();
        put(out, at, 1, 2);  // vn_version
        put(out, at + 2, names.size(), 2);
        put(out, at + 4, file, 4);
        put(out, at + 8, 16, 4);                                  // vn_aux
        put(out, at + 12, i + 1 < verneed.size() ? size : 0, 4);  // vn_next
        for (size_t n = 0; n < names.size(); ++n) {
            const size_t aux = at + 16 + 16 * n;
            put(out, aux + 8, names[n], 4);                        // vna_name
            put(out, aux + 12, n + 1 < names.size() ? 16 : 0, 4);  // vna_next
        }
        at += size;
    }
    for (size_t i = 0; i < dyn.size(); ++i) {
        put(out, dynamic_at + 16 * i, static_cast<uint64_t>(dyn[i].first), 8);
        put(out, dynamic_at + 16 * i + 8, dyn[i].second, 8);
    }
    if (layout) *layout = {strings_at, verneed_at, dynamic_at};
    return out;
}

}  // namespace qvn::release::testing
