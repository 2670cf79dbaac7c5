// The ELF reader, the rule of what a release leaves to the machine, the runtime floor and the
// dependency walk, on small ELF files written here and on this machine's libstdc++.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "release/bundle.h"
#include "release/elf_file.h"
#include "release/tests/fake_elf.h"
#include "tests/support/test_support.h"

namespace qvn::release {
namespace {

namespace fs = std::filesystem;
using testing::FakeElf;
using testing::FakeElfLayout;
using testing::MakeElf;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ElfFile, ReadsWhatTheLoaderReads) {
    FakeElf fake;
    fake.soname = "libfoo.so.1";
    fake.needed = {"libbar.so.2", "libc.so.6"};
    fake.runpath = "$ORIGIN/private";
    fake.versions = {{"libc.so.6", {"GLIBC_2.2.5", "GLIBC_2.34"}}, {"libbar.so.2", {"BAR_1"}}};
    ElfDynamicInfo info;
    std::string error;
    ASSERT_TRUE(ParseElf(MakeElf(fake), info, error)) << error;
    EXPECT_EQ(info.machine, 62);
    EXPECT_TRUE(info.dynamic);
    EXPECT_EQ(info.soname, "libfoo.so.1");
    EXPECT_EQ(info.needed, fake.needed);
    EXPECT_EQ(info.runpath, "$ORIGIN/private");
    EXPECT_EQ(info.rpath, "");
    ASSERT_EQ(info.versions_needed.size(), 3u);
    EXPECT_EQ(info.versions_needed[1].library, "libc.so.6");
    EXPECT_EQ(info.versions_needed[1].version, "GLIBC_2.34");
    EXPECT_EQ(info.versions_needed[2].library, "libbar.so.2");
    EXPECT_EQ(info.versions_needed[2].version, "BAR_1");
}

// A real file that shows the fault the floor is there for: Debian 12's libstdc++ needs
// GLIBC_2.36, which Ubuntu 22.04 lacks.
TEST(ElfFile, ThisMachinesLibstdcxxNeedsAGlibcBeyondTheFloor) {
    std::string path;
    for (const std::string& dir : LibrarySearchDirs())
        if (fs::exists(dir + "/libstdc++.so.6")) {
            path = dir + "/libstdc++.so.6";
            break;
        }
    ASSERT_FALSE(path.empty()) << "no libstdc++.so.6 on this machine";
    ElfDynamicInfo info;
    std::string error;
    ASSERT_TRUE(ReadElfFile(path, info, error)) << error;
    EXPECT_EQ(info.soname, "libstdc++.so.6");
    EXPECT_TRUE(Contains(info.needed, "libc.so.6"));
    EXPECT_TRUE(Contains(VersionsAboveFloor(info), "GLIBC_2.36 (from libc.so.6)"));
}

// Every damage gives an error saying what is wrong; none reads outside the bytes (the
// sanitizer build would see it).
TEST(ElfFile, DamagedFilesAreRefusedWithTheReason) {
    FakeElf fake;
    fake.needed = {"libbar.so.2"};
    fake.versions = {{"libc.so.6", {"GLIBC_2.34"}}};
    FakeElfLayout at;
    const std::string good = MakeElf(fake, &at);
    auto with = [&good](size_t offset, std::string bytes) {
        std::string damaged = good;
        damaged.replace(offset, bytes.size(), bytes);
        return damaged;
    };
    const std::string far(4, '\x7f');  // an offset of 2 GB
    struct Case {
        const char* what;
        std::string bytes;
        const char* error_part;
    };
    const Case cases[] = {
        {"not ELF", "#!/bin/sh\n", "not an ELF file"},
        {"32-bit", with(4, "\x01"), "not a 64-bit ELF file"},
        {"big-endian", with(5, "\x02"), "not a little-endian"},
        {"header cut", good.substr(0, 40), "ELF header is cut short"},
        {"program headers cut", good.substr(0, 100), "program headers run past"},
        {"dynamic segment cut", good.substr(0, at.dynamic + 8), "dynamic segment runs past"},
        {"needed name outside the strings", with(at.dynamic + 8, far), "outside the string table"},
        {"version table revision", with(at.verneed, std::string("\x07\x00", 2)),
         "unknown revision"},
        {"version table outside the file", with(at.verneed + 8, far), "runs past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElfDynamicInfo info;
        std::string error;
        EXPECT_FALSE(ParseElf(c.bytes, info, error));
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
    // Cut anywhere, a file is refused or read in part, never read past its end.
    for (size_t size = 0; size < good.size(); ++size) {
        ElfDynamicInfo info;
        std::string error;
        EXPECT_FALSE(ParseElf(good.substr(0, size), info, error)) << "cut at " << size;
    }
}

TEST(Bundle, WhatTheMachineProvides) {
    struct Case {
        const char* name;
        bool system;
    };
    const Case cases[] = {
        {"libc.so.6", true},
        {"ld-linux-x86-64.so.2", true},
        {"/lib64/ld-linux-x86-64.so.2", true},
        {"libm.so.6", true},
        {"libstdc++.so.6", true},
        {"libgcc_s.so.1", true},
        {"libGL.so.1", true},
        {"libEGL.so.1", true},
        {"libGLX_mesa.so.0", true},
        {"libOpenGL.so.0", true},
        {"libgbm.so.1", true},
        {"libdrm_amdgpu.so.1", true},
        {"libLLVM-15.so.1", true},
        {"libz.so.1", true},
        {"libzstd.so.1", true},
        {"libexpat.so.1", true},
        {"libwayland-client.so.0", true},
        {"libX11.so.6", true},
        {"libxcb.so.1", true},
        {"libxcb-randr.so.0", true},
        {"libasound.so.2", true},
        {"libpulse.so.0", true},
        {"libpulsecommon-16.1.so", true},
        {"libpipewire-0.3.so.0", true},
        {"libdbus-1.so.3", true},
        // Carried: the player's own libraries, and those only it loads.
        {"libSDL2-2.0.so.0", false},
        {"libQt6Core.so.6", false},
        {"libavcodec.so.59", false},
        {"libicuuc.so.72", false},  // the soname carries the version, so no system one clashes
        {"libxcb-xkb.so.1", false},
        {"libxkbcommon-x11.so.0", false},
        {"libfontconfig.so.1", false},
        {"libwayland-cursor.so.0", false},
        {"libcairo.so.2", false},  // not libc
        {"libmpg123.so.0", false},
        {"libGLU.so.1", false},  // not libGL
    };
    for (const Case& c : cases) EXPECT_EQ(IsSystemLibrary(c.name), c.system) << c.name;
}

TEST(Bundle, RuntimeFloor) {
    EXPECT_LT(CompareVersionNumbers("2.4", "2.35"), 0);  // numbers, not text
    EXPECT_EQ(CompareVersionNumbers("1.3", "1.3.0"), 0);
    EXPECT_GT(CompareVersionNumbers("3.4.30.1", "3.4.30"), 0);
    struct Case {
        const char* library;
        const char* version;
        bool above;
    };
    const Case cases[] = {
        {"libc.so.6", "GLIBC_2.2.5", false},
        {"libc.so.6", "GLIBC_2.35", false},
        {"libc.so.6", "GLIBC_2.36", true},
        {"libm.so.6", "GLIBC_2.38", true},
        {"libc.so.6", "GLIBC_PRIVATE", true},
        {"libc.so.6", "GLIBC_ABI_DT_RELR", true},  // glibc 2.36's packed relocations
        {"libstdc++.so.6", "GLIBCXX_3.4.30", false},
        {"libstdc++.so.6", "GLIBCXX_3.4.31", true},
        {"libstdc++.so.6", "CXXABI_1.3.13", false},
        {"libstdc++.so.6", "CXXABI_1.3.14", true},
        {"libstdc++.so.6", "CXXABI_TM_1", false},
        {"libgcc_s.so.1", "GCC_12.0.0", false},
        {"libgcc_s.so.1", "GCC_13.0.0", true},
        {"libz.so.1", "ZLIB_1.2.13", false},  // only the C and C++ runtimes have a floor
    };
    for (const Case& c : cases) {
        ElfDynamicInfo info;
        info.versions_needed = {{c.library, c.version}};
        const std::vector<std::string> above = VersionsAboveFloor(info);
        EXPECT_EQ(above.size(), c.above ? 1u : 0u) << c.version;
        if (c.above && !above.empty()) {
            EXPECT_EQ(above[0], std::string(c.version) + " (from " + c.library + ")");
        }
    }
}

TEST(Bundle, LdSoConfIncludesAndComments) {
    qvn::testing::TempDir dir;
    dir.Write("etc/ld.so.conf", "# comment\ninclude conf.d/*.conf\n/opt/first\n");
    dir.Write("etc/conf.d/b.conf", "  /opt/b   # trailing\nhwcap 0 nosegneg\n");
    dir.Write("etc/conf.d/a.conf", "/opt/a\n\n");
    dir.Write("etc/conf.d/skipped.txt", "/opt/never\n");
    EXPECT_EQ(ReadLdSoConf(dir / "etc/ld.so.conf"),
              (std::vector<std::string>{"/opt/a", "/opt/b", "/opt/first"}));
    EXPECT_TRUE(ReadLdSoConf(dir / "missing.conf").empty());
}

// The walk on a little tree of libraries: own paths with $ORIGIN, the search folders in
// order, another processor's file passed over, the machine's libraries named but not
// followed, versions beyond the floor reported with the file that needs them.
TEST(Bundle, WalksTheDependencies) {
    qvn::testing::TempDir dir;
    auto write = [&dir](const std::string& path, const FakeElf& fake) {
        return dir.Write(path, MakeElf(fake));
    };
    FakeElf player;
    player.needed = {"libfoo.so.1", "libGL.so.1", "libc.so.6"};
    player.rpath = "$ORIGIN/lib";  // as a release's player has; nothing there in a build tree
    player.versions = {{"libc.so.6", {"GLIBC_2.34"}}};
    const std::string root = write("build/qvnplay", player);
    FakeElf foo;
    foo.needed = {"libbar.so.2", "libc.so.6"};
    foo.runpath = "${ORIGIN}/private";
    write("sys/libfoo.so.1", foo);
    FakeElf bar_elsewhere;  // the copy the walk must not take
    bar_elsewhere.soname = "libbar.so.2";
    write("sys/libbar.so.2", bar_elsewhere);
    FakeElf bar;
    bar.needed = {"libfoo.so.1"};  // a cycle ends at the library already taken
    bar.versions = {{"libc.so.6", {"GLIBC_2.36"}}};
    write("sys/private/libbar.so.2", bar);
    FakeElf arm;
    arm.machine = 183;  // aarch64
    write("first/libfoo.so.1", arm);
    dir.Write("first/libGL.so.1", "never looked at: the machine's\n");

    BundlePlan plan;
    std::string error;
    ASSERT_TRUE(PlanBundle({root}, {dir / "first", dir / "sys"}, plan, error)) << error;
    ASSERT_EQ(plan.libraries.size(), 2u);
    EXPECT_EQ(plan.libraries[0].name, "libfoo.so.1");
    EXPECT_EQ(plan.libraries[0].source, dir / "sys/libfoo.so.1");
    EXPECT_EQ(plan.libraries[0].needed_by, root);
    EXPECT_EQ(plan.libraries[1].name, "libbar.so.2");
    EXPECT_EQ(plan.libraries[1].source, dir / "sys/private/libbar.so.2");
    EXPECT_EQ(plan.system_libraries, (std::vector<std::string>{"libGL.so.1", "libc.so.6"}));
    EXPECT_EQ(plan.above_floor, std::vector<std::string>{dir / "sys/private/libbar.so.2" +
                                                         " needs GLIBC_2.36 (from libc.so.6)"});

    // A library found nowhere: named with the file that needs it and where it was looked for.
    FakeElf lonely;
    lonely.needed = {"libnowhere.so.3"};
    const std::string needs_missing = write("build/lonely", lonely);
    EXPECT_FALSE(PlanBundle({needs_missing}, {dir / "first", dir / "sys"}, plan, error));
    EXPECT_NE(error.find("libnowhere.so.3, needed by " + needs_missing), std::string::npos)
        << error;
    EXPECT_NE(error.find(dir / "sys"), std::string::npos) << error;
    // The only candidate is another processor's: said so.
    EXPECT_FALSE(PlanBundle({root}, {dir / "first"}, plan, error));
    EXPECT_NE(error.find("libfoo.so.1, needed by"), std::string::npos) << error;
    EXPECT_NE(error.find("built for another processor"), std::string::npos) << error;
    // A root that is not an ELF file.
    const std::string script = dir.Write("build/start.sh", "#!/bin/sh\n");
    EXPECT_FALSE(PlanBundle({script}, {}, plan, error));
    EXPECT_NE(error.find(script + ": not an ELF file"), std::string::npos) << error;
}

}  // namespace
}  // namespace qvn::release
