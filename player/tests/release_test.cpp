// A release folder made by hand (a copy of qvnplay, release.txt and the demo's data on disk or
// in a zip) started without a script, as a viewer at a party does.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kShortScript = "FXINSTANCE BARS BORDER\nFXSTART BARS\nSYNCTIME 0.5\n";

// The release folder, with the data on disk (`zipped` false) or only in data.zip.
fs::path MakeRelease(const qvn::testing::TempDir& dir, const std::string& release_text,
                     bool zipped) {
    const fs::path release = dir.Path() / "release";
    fs::create_directories(release);
    // The program finds its release beside its own file, so it must be a copy, not a link.
    fs::copy_file(QVNPLAY_PATH, release / "qvnplay");
    fs::permissions(release / "qvnplay", fs::perms::owner_all);
    fs::copy(fs::path(QVN_SOURCE_DIR) / "examples/demo/data", release / "data",
             fs::copy_options::recursive);
    qvn::testing::TempDir::WriteFile(release / "data/demo.txt", kShortScript);
    qvn::testing::TempDir::WriteFile(release / "release.txt", release_text);
    if (zipped) {
        zipFile zip = zipOpen64((release / "data.zip").c_str(), 0);
        EXPECT_NE(zip, nullptr);
        for (const fs::directory_entry& entry :
             fs::recursive_directory_iterator(release / "data")) {
            if (!entry.is_regular_file()) continue;
            const std::string name = fs::relative(entry.path(), release).generic_string();
            const std::string bytes = qvn::testing::ReadBytes(entry.path().string());
            zip_fileinfo info{};
            EXPECT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0,
                                            nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                      ZIP_OK);
            if (!bytes.empty())
                zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
        fs::remove_all(release / "data");
    }
    return release;
}

// Started from another folder, with the set-up remembered under `dir`'s config folder.
qvn::testing::CommandResult StartRelease(const qvn::testing::TempDir& dir, const fs::path& release,
                                         const std::string& arguments, bool display) {
    const std::string environment =
        "cd / && XDG_CONFIG_HOME='" + (dir.Path() / "config").string() + "' SDL_AUDIODRIVER=dummy ";
    const std::string program = "'" + (release / "qvnplay").string() + "' " + arguments;
    return qvn::testing::RunCommand(
        environment +
        (display ? qvn::testing::WindowedCommandPrefix() + program : "env -u DISPLAY " + program));
}

TEST(QvnplayRelease, PlaysStraightAwayAsLastSetUp) {
    for (const bool zipped : {false, true}) {
        qvn::testing::TempDir dir;
        const fs::path release =
            MakeRelease(dir,
                        std::string("script=data/demo.txt\ntitle=Hand Made\n") +
                            (zipped ? "archive=data.zip\n" : ""),
                        zipped);
        qvn::testing::TempDir::WriteFile(dir.Path() / "config/qvnplay/Hand Made.conf",
                                         "width=320\nheight=240\nsound=0\n");
        const qvn::testing::CommandResult r =
            StartRelease(dir, release, "--no-dialog --verbose", true);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("Set-up of Hand Made: 320x240, window, vsync on, sound off"),
                  std::string::npos)
            << r.out;
        // Played to its end.
        EXPECT_NE(r.out.find("FXSYNC: 0.50"), std::string::npos) << r.out;
    }
}

TEST(QvnplayRelease, ABrokenReleaseIsNamed) {
    struct Case {
        const char* release_text;
        const char* message;
    };
    const Case cases[] = {
        {"title=Nothing\n", "release.txt: no script= line"},
        {"script=data/demo.txt\narchive=missing.zip\n",
         "release.txt: the archive missing.zip is not in the release folder"},
        {"script=data/demo.txt\narchive=data/demo.txt\n",
         "release.txt: the archive data/demo.txt cannot be opened as a zip file"},
    };
    for (const Case& c : cases) {
        qvn::testing::TempDir dir;
        const fs::path release = MakeRelease(dir, c.release_text, false);
        const qvn::testing::CommandResult r = StartRelease(dir, release, "--no-dialog", false);
        EXPECT_EQ(r.exit_code, 1) << c.release_text << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // Without release.txt a missing script is a bad command line, as ever.
    qvn::testing::TempDir dir;
    const fs::path release = MakeRelease(dir, "", false);
    fs::remove(release / "release.txt");
    const qvn::testing::CommandResult r = StartRelease(dir, release, "--no-dialog", false);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("no script given"), std::string::npos) << r.out;
}

}  // namespace
