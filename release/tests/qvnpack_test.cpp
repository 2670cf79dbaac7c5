// Runs the real qvnpack on copies of the sample demo, then plays the release it makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/file_layer.h"
#include "app/random.h"
#include "app/text.h"
#include "gfx/image.h"
#include "release/bundle.h"
#include "release/elf_file.h"
#include "release/tests/fake_elf.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using qvn::testing::CommandResult;
using qvn::testing::ReadBytes;
using qvn::testing::RunCommand;
using qvn::testing::TempDir;

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

CommandResult RunQvnpack(const std::string& arguments) {
    return RunCommand(std::string(QVNPACK_PATH) + " " + arguments);
}

// A copy, since loading writes scene caches into the demo's data folder.
fs::path CopySample(const TempDir& dir) {
    const fs::path demo = dir.Path() / "demo";
    fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo", demo, fs::copy_options::recursive);
    return demo;
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// One test, since packing and rendering the sample take most of its time: the release holds
// the contract's files, renders what the unpacked demo renders, lists what it left out, and
// stores a file whose name on disk has capitals under its lower-case name.
TEST(Qvnpack, ReleasePlaysLikeTheUnpackedDemo) {
    TempDir dir;
    const fs::path demo = CopySample(dir);
    // Made on a case-insensitive system: the script says textures/rock.tga.
    fs::rename(demo / "data/textures", demo / "data/Textures");
    fs::rename(demo / "data/Textures/rock.tga", demo / "data/Textures/Rock.TGA");
    fs::copy_file(demo / "data/images/wheel.tga", demo / "data/images/unused.tga");
    // Rocket's player-mode files go with the sync document, though no load opens them.
    TempDir::WriteFile(demo / "data/tracks/sync_extra-3Aone.track", std::string(4, '\0'));
    const fs::path out = dir.Path() / "release";

    const CommandResult packed = RunQvnpack(Quoted(demo) + " " + Quoted(out));
    ASSERT_EQ(packed.exit_code, 0) << packed.out;
    EXPECT_EQ(Entries(out),
              (std::set<std::string>{"qvnplay", "lib", "qt.conf", "data.zip", "release.txt",
                                     "start.sh", "README.txt", "left-out.txt"}));
    EXPECT_EQ(ReadBytes((out / "release.txt").string()),
              "script=data/demo.txt\narchive=data.zip\ntitle=demo\n");
    EXPECT_EQ(ReadBytes((out / "start.sh").string()),
              "#!/bin/sh\ncd \"$(dirname \"$0\")\" && exec ./qvnplay \"$@\"\n");
    EXPECT_NE(fs::status(out / "start.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    // A folder like any other made here, not one for its owner alone as temporary ones are.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(out).permissions(), static_cast<fs::perms>(0777 & ~mask));
    EXPECT_EQ(ReadBytes((out / "qvnplay").string()), ReadBytes(QVNPLAY_PATH));
    EXPECT_NE(ReadBytes((out / "README.txt").string()).find("--archive data.zip data/demo.txt"),
              std::string::npos);
    const std::string left_out = ReadBytes((out / "left-out.txt").string());
    EXPECT_NE(left_out.find("data/images/unused.tga\n"), std::string::npos) << left_out;
    EXPECT_EQ(left_out.find("demo.txt"), std::string::npos) << left_out;
    EXPECT_EQ(left_out.find("wheel.tga"), std::string::npos) << left_out;
    EXPECT_EQ(left_out.find("license"), std::string::npos) << left_out;
    // The release plays from the scene caches the packer built; their texts stay behind.
    EXPECT_NE(left_out.find("data/scenes/stage.txt\n"), std::string::npos) << left_out;

    {
        // The archive alone, through the file layer: nothing of it on disk at these paths.
        const qvn::testing::ScopedWorkingDirectory in_release(out);
        ASSERT_EQ(qvn::MountArchive(1, "data.zip"), 0);
        std::string rock;
        EXPECT_EQ(qvn::ReadWholeFile("data/textures/rock.tga", rock), qvn::FileReadStatus::kOk);
        EXPECT_EQ(rock, ReadBytes((demo / "data/Textures/Rock.TGA").string()));
        EXPECT_TRUE(qvn::FileExists("data/scenesbin/stage.qvn"));  // built by the load
        // Never opened, but the fonts may only go out with it.
        EXPECT_TRUE(qvn::FileExists("data/fonts/dejavu-license.txt"));
        EXPECT_FALSE(qvn::FileExists("data/images/unused.tga"));
        EXPECT_TRUE(qvn::FileExists("data/tracks/sync.rocket"));
        EXPECT_TRUE(qvn::FileExists("data/tracks/sync_extra-3aone.track"));
        qvn::ShutdownFileSystem();
    }

    for (const char* time : {"2", "17", "47"}) {
        const fs::path from_release = dir.Path() / (std::string("release_") + time + ".tga");
        const fs::path from_demo = dir.Path() / (std::string("demo_") + time + ".tga");
        const CommandResult released = RunCommand(
            "cd " + Quoted(out) + " && env -u LD_LIBRARY_PATH EGL_PLATFORM=surfaceless " +
            "./qvnplay --frame " + time + " --out " + Quoted(from_release) +
            " --archive data.zip data/demo.txt");
        ASSERT_EQ(released.exit_code, 0) << released.out;
        const CommandResult unpacked =
            RunCommand(std::string(QVNPLAY_PATH) + " --frame " + time + " --out " +
                       Quoted(from_demo) + " " + Quoted(demo / "data/demo.txt"));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out;
        EXPECT_EQ(ReadBytes(from_release.string()), ReadBytes(from_demo.string()))
            << "at " << time << " s";
    }
    // Started elsewhere, the archive's members are still named from the demo's root.
    const fs::path from_elsewhere = dir.Path() / "elsewhere_2.tga";
    const CommandResult elsewhere = RunCommand(
        "cd / && " + Quoted(out / "qvnplay") + " --frame 2 --out " + Quoted(from_elsewhere) +
        " --archive " + Quoted(out / "data.zip") + " " + Quoted(out / "data/demo.txt"));
    ASSERT_EQ(elsewhere.exit_code, 0) << elsewhere.out;
    EXPECT_EQ(ReadBytes(from_elsewhere.string()),
              ReadBytes((dir.Path() / "release_2.tga").string()));
    EXPECT_EQ(Entries(out).size(), 8u);  // playing wrote nothing into the release
}

// What a party machine gets: the player's libraries in lib/, none of those the machine provides,
// every file within the oldest runtime, and a player that loads its libraries from lib/
// wherever the folder is, without LD_LIBRARY_PATH.
TEST(Qvnpack, ReleaseCarriesTheLibrariesThePlayerLoads) {
    TempDir dir;
    const fs::path demo = CopySample(dir);
    const fs::path out = dir.Path() / "release";
    const CommandResult packed = RunQvnpack(Quoted(demo) + " " + Quoted(out));
    ASSERT_EQ(packed.exit_code, 0) << packed.out;

    const std::set<std::string> lib = Entries(out / "lib");
    auto has_prefix = [&lib](const std::string& prefix) {
        for (const std::string& name : lib)
            if (name.starts_with(prefix)) return true;
        return false;
    };
    for (const char* carried :
         {"libSDL2-2.0.so.", "libQt6Widgets.so.", "libQt6XcbQpa.so.", "libavcodec.so.",
          "libopenmpt.so.", "libxkbcommon-x11.so.", "libfontconfig.so."})
        EXPECT_TRUE(has_prefix(carried)) << carried;
    for (const char* machines :
         {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libGL.so.1", "libEGL.so.1",
          "libOpenGL.so.0", "libz.so.1", "libX11.so.6", "libasound.so.2", "libpulse.so.0"})
        EXPECT_FALSE(lib.count(machines)) << machines;
    EXPECT_TRUE(fs::is_regular_file(out / "lib/qt6/plugins/platforms/libqxcb.so"));
    EXPECT_EQ(ReadBytes((out / "qt.conf").string()),
              "[Paths]\nPrefix = .\nPlugins = lib/qt6/plugins\n");

    std::vector<fs::path> binaries = {out / "qvnplay"};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out / "lib"))
        if (entry.is_regular_file()) binaries.push_back(entry.path());
    for (const fs::path& file : binaries) {
        qvn::release::ElfDynamicInfo info;
        std::string error;
        ASSERT_TRUE(qvn::release::ReadElfFile(file.string(), info, error)) << error;
        EXPECT_EQ(qvn::release::VersionsAboveFloor(info), std::vector<std::string>{}) << file;
        EXPECT_FALSE(qvn::release::IsSystemLibrary(file.filename().string())) << file;
        // The loader would look up a library's needs in its own DT_RUNPATH, past lib/.
        if (file.filename() != "qvnplay") {
            EXPECT_EQ(info.runpath, "") << file;
        }
        if (file.filename() == "qvnplay") {
            EXPECT_EQ(info.rpath, "$ORIGIN/lib");
            EXPECT_EQ(info.runpath, "");
        }
    }

    // The loader's own account of where each library comes from, as ldd prints it: every one
    // the release carries from lib/ (the plug-in's own come when Qt opens it, later).
    const CommandResult loaded = RunCommand(
        "cd / && env -u LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 " + Quoted(out / "qvnplay"));
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out;
    EXPECT_EQ(loaded.out.find("not found"), std::string::npos) << loaded.out;
    size_t from_release = 0;
    std::istringstream lines(loaded.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" => ");
        if (arrow == std::string::npos) continue;
        const std::string soname = line.substr(0, arrow).substr(line.find_first_not_of(" \t"));
        if (!lib.count(soname)) continue;
        EXPECT_NE(line.find(" => " + (out / "lib" / soname).string() + " "), std::string::npos)
            << line;
        ++from_release;
    }
    EXPECT_GT(from_release, 100u) << loaded.out;
}

// A player that would not start on the oldest machine, or needs a library this machine lacks,
// is refused before the demo loads, naming the file and what is wrong, and nothing is left.
TEST(Qvnpack, RefusesAPlayerBeyondTheRuntimeFloorOrMissingALibrary) {
    struct Case {
        const char* what;
        qvn::release::testing::FakeElf player;
        std::string said;
    };
    Case cases[] = {
        {"too new a glibc", {}, "qvnplay needs GLIBC_2.36 (from libc.so.6)"},
        {"too new a libstdc++", {}, "qvnplay needs GLIBCXX_3.4.32 (from libstdc++.so.6)"},
        {"a missing library", {}, "libqvn-nowhere.so.1, needed by "},
    };
    cases[0].player.needed = {"libc.so.6"};
    cases[0].player.versions = {{"libc.so.6", {"GLIBC_2.34", "GLIBC_2.36"}}};
    cases[1].player.needed = {"libstdc++.so.6"};
    cases[1].player.versions = {{"libstdc++.so.6", {"GLIBCXX_3.4.32"}}};
    cases[2].player.needed = {"libqvn-nowhere.so.1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // qvnpack copies the player found beside it.
        const fs::path packer = dir.Path() / "tools/qvnpack";
        fs::create_directories(packer.parent_path());
        fs::copy_file(QVNPACK_PATH, packer);
        fs::permissions(packer, fs::perms::owner_all);
        TempDir::WriteFile(dir.Path() / "tools/qvnplay", qvn::release::testing::MakeElf(c.player));
        const fs::path out = dir.Path() / "release";
        const CommandResult packed =
            RunCommand(Quoted(packer) + " " +
                       Quoted(std::string(QVN_SOURCE_DIR) + "/examples/demo") + " " + Quoted(out));
        EXPECT_EQ(packed.exit_code, 1) << packed.out;
        EXPECT_NE(packed.out.find(c.said), std::string::npos) << packed.out;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"tools"});
    }
}

TEST(Qvnpack, MissingFileFailsWithItsNameAndLeavesNothing) {
    TempDir dir;
    const fs::path demo = CopySample(dir);
    TempDir::WriteFile(demo / "data/demo.txt", ReadBytes((demo / "data/demo.txt").string()) +
                                                   "FXINSTANCE GHOST 3DSCENE ghost.txt\n");
    const fs::path out = dir.Path() / "release";
    const CommandResult packed = RunQvnpack(Quoted(demo) + " " + Quoted(out));
    EXPECT_EQ(packed.exit_code, 1) << packed.out;
    // Scripts upper-case their tokens, so the name comes back in capitals.
    EXPECT_NE(qvn::ToLowerAscii(packed.out).find("data/scenes/ghost.txt"), std::string::npos)
        << packed.out;
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"demo"});
}

// A sync document that does not read would leave every bound value at 0 at the party.
TEST(Qvnpack, SyncDocumentThatDoesNotReadFailsWithItsNameAndLeavesNothing) {
    TempDir dir;
    const fs::path demo = CopySample(dir);
    TempDir::WriteFile(demo / "data/tracks/sync.rocket", "<sync rows=\"10\">\n<tracks>\n");
    const CommandResult packed = RunQvnpack(Quoted(demo) + " " + Quoted(dir.Path() / "release"));
    EXPECT_EQ(packed.exit_code, 1) << packed.out;
    EXPECT_NE(packed.out.find("data/tracks/sync.rocket: line 3: unterminated element"),
              std::string::npos)
        << packed.out;
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"demo"});
}

// A song that is there but does not decode would play silently at the party.
TEST(Qvnpack, SongThatDoesNotDecodeFailsWithItsNameAndLeavesNothing) {
    TempDir dir;
    const fs::path demo = CopySample(dir);
    qvn::SeedRandom(7);
    std::string noise(100000, '\0');
    for (char& byte : noise) byte = static_cast<char>(qvn::Random());
    TempDir::WriteFile(demo / "data/music/noise.mp3", noise);
    TempDir::WriteFile(demo / "data/demo.txt", ReadBytes((demo / "data/demo.txt").string()) +
                                                   "FXINSTANCE NOISE MUSIC MP3 noise.mp3\n");
    const CommandResult packed = RunQvnpack(Quoted(demo) + " " + Quoted(dir.Path() / "release"));
    EXPECT_EQ(packed.exit_code, 1) << packed.out;
    EXPECT_NE(packed.out.find("Error loading data/Music/NOISE.MP3: not an MP3"), std::string::npos)
        << packed.out;
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"demo"});
}

TEST(Qvnpack, RefusesAFolderThatIsNotEmptyAndAMissingDemo) {
    TempDir dir;
    const std::string kept = dir.Write("out/keep.txt", "mine\n");
    const CommandResult refused = RunQvnpack(
        Quoted(std::string(QVN_SOURCE_DIR) + "/examples/demo") + " " + Quoted(dir.Path() / "out"));
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    EXPECT_NE(refused.out.find("not empty"), std::string::npos) << refused.out;
    EXPECT_EQ(Entries(dir.Path() / "out"), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(ReadBytes(kept), "mine\n");
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"out"});

    const CommandResult missing =
        RunQvnpack(Quoted(dir.Path() / "nodemo") + " " + Quoted(dir.Path() / "new"));
    EXPECT_EQ(missing.exit_code, 1) << missing.out;
    EXPECT_NE(missing.out.find("nodemo"), std::string::npos) << missing.out;
    EXPECT_FALSE(fs::exists(dir.Path() / "new"));

    const CommandResult usage = RunQvnpack("only_one_argument");
    EXPECT_EQ(usage.exit_code, 2) << usage.out;
}

// TERM, as a program that drives qvnpack cancels, or INT, as Ctrl+C, while the demo loads and
// while the release is being written: the pack stops, says so, and leaves neither the release
// nor its temporary folder.
TEST(Qvnpack, TermOrIntStopsThePackAndLeavesNothing) {
    struct Case {
        const char* when;
        std::function<bool(const fs::path& dir, const std::string& said)> now;
    };
    const Case cases[] = {
        {"while loading",
         [](const fs::path&, const std::string& said) {
             return said.find("progress 1 ") != std::string::npos;
         }},
        {"while writing",
         [](const fs::path& dir, const std::string&) {
             for (const fs::directory_entry& entry : fs::directory_iterator(dir))
                 if (entry.path().filename().string().starts_with(".release.partial-")) return true;
             return false;
         }},
    };
    for (const Case& c : cases)
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.when) + (signal == SIGTERM ? ", TERM" : ", INT"));
            TempDir dir;
            const fs::path demo = CopySample(dir);
            const fs::path out = dir.Path() / "release";
            const fs::path said_path = dir.Path() / "said.txt";
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (!freopen(said_path.c_str(), "w", stdout)) _exit(127);
                dup2(STDOUT_FILENO, STDERR_FILENO);
                execl(QVNPACK_PATH, QVNPACK_PATH, "--progress", demo.c_str(), out.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            bool now = false;
            for (int i = 0; i < 60000 && !now; ++i) {
                now = c.now(dir.Path(), ReadBytes(said_path.string()));
                if (!now) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            EXPECT_TRUE(now);
            kill(child, signal);
            // A pack that does not stop fails here rather than holding the test.
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 18000 && !ended; ++i) {
                ended = waitpid(child, &status, WNOHANG) == child;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
            ASSERT_TRUE(ended);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::string said = ReadBytes(said_path.string());
            EXPECT_NE(said.find("Stopped: " + out.string() + " was not made"), std::string::npos)
                << said;
            EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"demo", "said.txt"}));
        }
}

// The progress lines a driving program reads: steps done never go back, and the last line
// reports every step done.
TEST(Qvnpack, ProgressCountsUpToTheTotal) {
    TempDir dir;
    const fs::path demo = CopySample(dir);
    const CommandResult packed =
        RunQvnpack("--progress " + Quoted(demo) + " " + Quoted(dir.Path() / "release"));
    ASSERT_EQ(packed.exit_code, 0) << packed.out;
    size_t lines = 0, last_done = 0, last_total = 0;
    for (size_t at = packed.out.find("progress "); at != std::string::npos;
         at = packed.out.find("progress ", at + 1)) {
        size_t done = 0, total = 0;
        ASSERT_EQ(std::sscanf(packed.out.c_str() + at, "progress %zu %zu", &done, &total), 2);
        EXPECT_GE(done, last_done);
        EXPECT_LE(done, total);
        last_done = done;
        last_total = total;
        ++lines;
    }
    EXPECT_GT(lines, 10u);
    EXPECT_EQ(last_done, last_total);
}

// A wide demo's project settings go into the release, which then plays in its shape: at
// 1920 x 1080 the picture fills the frame (a 4:3 one would stand between bars), from the
// release's folder and from elsewhere, and with a script packed from outside the demo.
TEST(Qvnpack, AWideDemoPlaysWideFromItsRelease) {
    TempDir dir;
    const fs::path demo = dir.Path() / "wide";
    fs::create_directories(demo / "data/textures");
    fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/shaders", demo / "data/shaders",
             fs::copy_options::recursive);
    fs::copy_file(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/textures/debug_00.tga",
                  demo / "data/textures/debug_00.tga");
    TempDir::WriteFile(demo / "data/shaders/glsl/grey.frag",
                       "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
                       "    fragColor = vec4(0.5, 0.5, 0.5, 1.0);\n}\n");
    const std::string script =
        "FXINSTANCE GREY GLSL grey.frag\nFXLAYER GREY 1\nSYNCTIME 0.0\nFXSTART GREY\n"
        "SYNCTIME 1.0\n";
    const std::string wide = "<CONFIG>\n\t<WIDESCREEN>\n\t</WIDESCREEN>\n</CONFIG>\n";
    TempDir::WriteFile(demo / "data/demo.txt", script);
    TempDir::WriteFile(demo / "data/demo.txt.cfg", wide);
    // An edited copy elsewhere, with its own settings, as the studio packs unsaved work.
    TempDir::WriteFile(dir.Path() / "edited/copy.txt", script);
    TempDir::WriteFile(dir.Path() / "edited/copy.txt.cfg", wide);
    struct Case {
        const char* what;
        std::string arguments;
        const char* script_member;
    };
    const Case cases[] = {
        {"the demo's script", "", "data/demo.txt"},
        {"a script from outside", "--script-file " + Quoted(dir.Path() / "edited/copy.txt"),
         "data/copy.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir.Path() / ("release_" + std::string(c.script_member).substr(5));
        const CommandResult packed =
            RunQvnpack(c.arguments + " " + Quoted(demo) + " " + Quoted(out));
        ASSERT_EQ(packed.exit_code, 0) << packed.out;
        const std::string member = std::string(c.script_member);
        for (const std::string& from :
             {"cd " + Quoted(out) + " && ./qvnplay", "cd / && " + Quoted(out / "qvnplay")}) {
            const fs::path still = dir.Path() / "still.tga";
            const CommandResult played = RunCommand(
                from + " --size 1920x1080 --frame 0.5 --out " + Quoted(still) + " --archive " +
                Quoted(out / "data.zip") + " " + (from[3] == '/' ? Quoted(out / member) : member));
            ASSERT_EQ(played.exit_code, 0) << played.out;
            qvn::Image image;
            ASSERT_EQ(image.Load(still.string()), 0);
            ASSERT_EQ(image.width, 1920u);
            ASSERT_EQ(image.height, 1080u);
            // No black anywhere: the first and last columns are the picture, not bars.
            size_t black = 0;
            for (uint32_t y = 0; y < image.height; ++y)
                for (uint32_t x = 0; x < image.width; ++x)
                    black += (qvn::UnpackPixel(image.format,
                                               qvn::ReadPixelValue(image.PixelAddress(x, y),
                                                                   image.format.bitsPerPixel)) &
                              0xFFFFFF) == 0;
            EXPECT_EQ(black, 0u) << from;
        }
    }
}

}  // namespace
