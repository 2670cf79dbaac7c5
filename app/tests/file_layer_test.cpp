/*
 * Exercises the file layer on real temporary folders and on zip archives made for each test. Path
 * functions and pattern matching are checked as plain tables, while disk and archive behaviour run
 * in two fixtures. The running enumeration and the mounted archives are state the layer keeps
 * between calls, so both fixtures end them in TearDown. Archive tests first build a zip, then
 * mount it, and then read its members by paths below the archive's own folder. Most archives are
 * built with minizip directly, so reading is tested apart from the project's own ZipWriter.
 */
#include "app/file_layer.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/text.h"
#include "app/zip_archive.h"
#include "app/zip_writer.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using qvn::testing::ReadBytes;
using qvn::testing::ScopedWorkingDirectory;
using qvn::testing::TempDir;

// ---- helpers

struct ZipMember {
    // Stored exactly as spelled. A name ending in a slash makes a directory entry.
    std::string name;
    std::string data;
    // False stores the bytes without compression, so both ways of reading a member are covered.
    bool deflate = true;
};

// An ASSERT that fails here returns from this helper only; the calling test goes on and fails at
// its next use of the archive.
void WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
    zipFile zip = zipOpen64(path.c_str(), 0);
    ASSERT_NE(zip, nullptr) << path;
    for (const ZipMember& member : members) {
        // A zeroed info block gives each entry the same date fields, whenever the test runs.
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, member.deflate ? Z_DEFLATED : 0,
                                        member.deflate ? Z_BEST_COMPRESSION : 0, 0),
                  ZIP_OK);
        // Directory entries and empty files have nothing to write, but their entry is still opened
        // and closed.
        if (!member.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, member.data.data(),
                                          static_cast<unsigned>(member.data.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Not a repeating short cycle, so a seek that lands a few bytes off reads different data.
std::string PatternBytes(size_t size) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes, so i / 1000 shifts the pattern by one each thousand.
    // Bytes 0 and 256 are both 0, but byte 1024 is (7168 + 1) & 0xFF = 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
    return bytes;
}

// Each entry holds at most length - 1 characters, since the buffer also takes the terminator. The
// length must be at least 2: with 1, a read gives an empty string and consumes nothing, so the
// loop would not end.
std::vector<std::string> ReadLines(DataFile* file, int length) {
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<size_t>(length));
    while (ReadFileLine(buffer.data(), length, file)) lines.emplace_back(buffer.data());
    return lines;
}

// FindFirst only starts the listing; the first path, too, comes from FindNext. No match and a
// missing folder both give an empty list.
std::vector<std::string> Enumerate(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> paths;
    if (!FindFirst(directory, pattern)) return paths;
    std::string path;
    while (FindNext(path)) paths.push_back(path);
    FindClose();
    return paths;
}

// ---- path strings

TEST(PathNormalize, LowerCaseAndOneSlashPerSeparatorRun) {
    struct Case {
        const char* path;
        const char* normalized;
    };
    // Runs that mix both kinds of slash become one slash, and a leading or trailing separator is
    // kept as one. Dot segments are not resolved: `./A/../B` only loses its capitals.
    const Case cases[] = {
        {"Data\\Shaders//A.TXT", "data/shaders/a.txt"},
        {"Music\\\\/Track.OGG", "music/track.ogg"},
        {"Scenes/", "scenes/"},
        {"Scenes\\\\", "scenes/"},
        {"//Root/X", "/root/x"},
        {"\\Root", "/root"},
        {"./A/../B", "./a/../b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.path), c.normalized) << c.path;
}

TEST(PathNormalize, LongPathIsNotCut) {
    // Fifty times the six characters of `Level\` make 300, and the file name brings the path to
    // 308, beyond a 255-character buffer. There are no separator runs, so normalizing must keep
    // the length.
    std::string path;
    while (path.size() < 300) path += "Level\\";
    path += "File.TXT";
    const std::string normalized = NormalizePath(path);
    EXPECT_EQ(normalized.size(), path.size());
    EXPECT_TRUE(normalized.ends_with("level/level/file.txt"));
}

TEST(PathHelpers, SplitPathStrings) {
    struct Case {
        const char* path;
        const char* directory;
        const char* file_name;
        const char* base_name;
        const char* stripped;
        const char* extension;
    };
    // Both slashes separate, and the parts keep the slash they had. Only a dot after the last
    // separator counts, so `dir.v2/file` has no extension, and only the last dot splits, so
    // `track.01.ogg` has the base name `track.01`.
    const Case cases[] = {
        {"data/intro.script", "data/", "intro.script", "intro", "data/intro", "script"},
        {"music\\track.01.ogg", "music\\", "track.01.ogg", "track.01", "music\\track.01", "ogg"},
        {"dir.v2/file", "dir.v2/", "file", "file", "dir.v2/file", ""},
        {"a/b\\c.png", "a/b\\", "c.png", "c", "a/b\\c", "png"},
        {"plain", "", "plain", "plain", "plain", ""},
        {"scenes/", "scenes/", "", "", "scenes/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
        EXPECT_EQ(FileNamePart(c.path), c.file_name) << c.path;
        EXPECT_EQ(BaseName(c.path), c.base_name) << c.path;
        EXPECT_EQ(StripExtension(c.path), c.stripped) << c.path;
        EXPECT_EQ(ExtensionPart(c.path), c.extension) << c.path;
    }
    // The parts are simply put together: the slash and the dot come from the arguments.
    EXPECT_EQ(JoinPath("data/", "intro", ".script"), "data/intro.script");
}

// ---- disk files

class FileLayerDisk : public ::testing::Test {
  protected:
    // Ends an enumeration that a failed test may have left running, then shuts the layer down so
    // the next test starts afresh.
    void TearDown() override {
        FindClose();
        ShutdownFileSystem();
    }

    std::string At(const std::string& relative) const {
        return temp_.Path().string() + "/" + relative;
    }

    TempDir temp_;
};

TEST_F(FileLayerDisk, WriteThenReadSeekTellAndLines) {
    const std::string path = At("io.txt");
    {
        // The scope closes the file, so its buffered text is on disk before it is opened again for
        // reading.
        ScopedDataFile out(OpenFile(path, "wb"));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(WriteFile("0123456789", 1, 10, out.get()), 10u);
        EXPECT_EQ(out->PutText("\nline two\n"), 0);
        // Ten digits plus the ten characters of `\nline two\n`.
        EXPECT_EQ(TellFile(out.get()), 20);
        EXPECT_EQ(FlushFile(out.get()), 0);
    }
    ScopedDataFile in(OpenFile(path, "rb"));
    ASSERT_NE(in, nullptr);
    char buffer[16] = {};
    // The last argument is the origin: 0 for the start, 1 for the current position, 2 for the end.
    // Nine back from 20 is 11, the `l` of `line two`.
    EXPECT_EQ(SeekFile(in.get(), -9, 2), 0);
    EXPECT_EQ(TellFile(in.get()), 11);
    EXPECT_EQ(ReadFile(buffer, 1, 4, in.get()), 4u);
    EXPECT_EQ(std::string(buffer, 4), "line");
    EXPECT_EQ(SeekFile(in.get(), 2, 0), 0);
    // Relative to the current position: 2 + 3 = 5, so the line read next starts at the digit 5.
    EXPECT_EQ(SeekFile(in.get(), 3, 1), 0);
    EXPECT_EQ(TellFile(in.get()), 5);
    EXPECT_EQ(ReadFileLine(buffer, sizeof buffer, in.get()), buffer);
    EXPECT_STREQ(buffer, "56789\n");
    // Nine bytes are left: two whole four-byte elements.
    EXPECT_EQ(ReadFile(buffer, 4, 3, in.get()), 2u);
    // There is no origin 3, so the seek must be refused.
    EXPECT_EQ(SeekFile(in.get(), 0, 3), -1);
}

// A full disk shows only when the stream's buffer goes out: the close must say so.
TEST_F(FileLayerDisk, CloseReportsAWriteThatCouldNotBeMade) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    DataFile* full = OpenFile("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(WriteFile("buffered", 1, 8, full), 8u);
    EXPECT_EQ(CloseFile(full), -1);
    ScopedDataFile fine(OpenFile(At("fine.bin"), "wb"));
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(WriteFile("buffered", 1, 8, fine.get()), 8u);
    // release() gives up ownership, so the file is closed once, here, and its result can be
    // checked.
    EXPECT_EQ(CloseFile(fine.release()), 0);
}

TEST_F(FileLayerDisk, NullFileIsRefusedEverywhere) {
    char buffer[8];
    EXPECT_EQ(ReadFile(buffer, 1, 8, nullptr), 0u);
    EXPECT_EQ(WriteFile(buffer, 1, 8, nullptr), 0u);
    EXPECT_EQ(SeekFile(nullptr, 0, 0), -1);
    EXPECT_EQ(TellFile(nullptr), -1);
    EXPECT_EQ(ReadFileLine(buffer, 8, nullptr), nullptr);
    EXPECT_EQ(WriteFormatted(nullptr, "%d", 1), -1);
    // Closing null is the exception: it counts as success, so a caller can close what it failed to
    // open.
    EXPECT_EQ(CloseFile(nullptr), 0);
}

TEST_F(FileLayerDisk, ExistingFilesAreFoundWithoutRegardToCase) {
    struct Case {
        const char* on_disk;
        const char* requested;
    };
    // In `pick/` the two names differ in case only. FILE.txt is first in byte order because `I`
    // sorts before `i`, so it is expected wherever neither spelling matches exactly.
    const Case cases[] = {
        {"data/shaders/a.txt", "Data/Shaders/A.TXT"},
        {"Users/Ann/Demo/Intro.Script", "Users/Ann/Demo/intro.script"},
        {"Users/Ann/Demo/Intro.Script", "users\\ANN//demo/INTRO.SCRIPT"},
        // Several names differ only in case: an exact spelling wins, otherwise the first.
        {"pick/File.txt", "pick/File.txt"},
        {"pick/FILE.txt", "pick/file.TXT"},
        {"pick/FILE.txt", "Pick/fILE.txt"},
    };
    // Each file holds its own relative path, so the content read back shows which of two similar
    // names was opened.
    for (const Case& c : cases) temp_.Write(c.on_disk, c.on_disk);

    // Relative paths make the lower-cased try meaningful; absolute ones put capitals (the
    // temporary directory's own) in front of the part that differs.
    const ScopedWorkingDirectory in_temp(temp_.Path());
    for (const Case& c : cases) {
        for (const std::string& prefix : {std::string(), temp_.Path().string() + "/"}) {
            const std::string requested = prefix + c.requested;
            // The result must carry the spelling on disk, whatever case and slashes the request
            // used.
            EXPECT_EQ(ResolveDiskPath(requested), prefix + c.on_disk) << requested;
            std::string contents;
            EXPECT_EQ(ReadWholeFile(requested, contents), FileReadStatus::kOk) << requested;
            EXPECT_EQ(contents, c.on_disk) << requested;
        }
    }
    EXPECT_EQ(ResolveDiskPath("data/shaders/missing.txt"), "");
    EXPECT_EQ(OpenFile("data/shaders/missing.txt", "rb"), nullptr);
}

TEST_F(FileLayerDisk, NewFilesKeepTheirCase) {
    fs::create_directories(At("cache"));
    fs::create_directories(At("Logs"));
    // The parent is found without regard to case, the file is created as spelled.
    CloseFile(OpenFile(At("Cache/Frame01.PNG"), "wb"));
    EXPECT_TRUE(fs::is_regular_file(At("cache/Frame01.PNG")));
    CloseFile(OpenFile(At("Logs\\Run.Log"), "a"));
    EXPECT_TRUE(fs::is_regular_file(At("Logs/Run.Log")));
    // Guards against creating the file under its normalized, lower-case name.
    EXPECT_FALSE(fs::exists(At("Logs/run.log")));
    // Opening for writing does not create missing folders.
    EXPECT_EQ(OpenFile(At("NoSuchDir/Out.txt"), "wb"), nullptr);
}

TEST_F(FileLayerDisk, DirectoriesAreNotFiles) {
    fs::create_directories(At("sub"));
    temp_.Write("sub/file.txt", "x");
    EXPECT_EQ(OpenFile(At("sub"), "rb"), nullptr);
    EXPECT_EQ(OpenFile(At("SUB/"), "r"), nullptr);
    EXPECT_FALSE(FileExists(At("sub")));
    EXPECT_TRUE(FileExists(At("Sub/File.txt")));
    // Deleting is for files: a folder must be refused and stay.
    EXPECT_EQ(DeleteFile(At("sub")), -1);
}

TEST_F(FileLayerDisk, DeleteFindsTheFileWithoutRegardToCase) {
    temp_.Write("del/Victim.TXT", "x");
    EXPECT_EQ(DeleteFile(At("DEL/victim.txt")), 0);
    EXPECT_FALSE(fs::exists(At("del/Victim.TXT")));
    // Even the exact spelling fails now, because the file is already gone.
    EXPECT_EQ(DeleteFile(At("del/Victim.TXT")), -1);
}

TEST_F(FileLayerDisk, ReadWholeFile) {
    // The length is given because the text contains a NUL, at which the constructor would
    // otherwise stop. The bytes are a, NUL, b, CR, LF and 0xFF.
    const std::string binary("a\0b\r\n\xff", 6);
    temp_.Write("binary.bin", binary);
    temp_.Write("empty.txt", "");
    struct Case {
        std::string path;
        FileReadStatus status;
        std::string contents;
    };
    const Case cases[] = {
        {At("binary.bin"), FileReadStatus::kOk, binary},
        {At("empty.txt"), FileReadStatus::kOk, ""},
        {At("missing.txt"), FileReadStatus::kNotFound, ""},
    };
    for (const Case& c : cases) {
        // The old text shows that the output is replaced, not appended to, and that it is emptied
        // when the file is missing.
        std::string contents = "stale";
        EXPECT_EQ(ReadWholeFile(c.path, contents), c.status) << c.path;
        EXPECT_EQ(contents, c.contents) << c.path;
    }
}

TEST_F(FileLayerDisk, PathsLongerThan255CharactersOpenTheRightFile) {
    std::string relative;
    // Six levels of 52 characters and the 10 of `Target.txt` make 322 below the temporary folder,
    // while each single name stays short enough for the file system.
    for (int level = 0; level < 6; ++level) {
        relative += std::string(50, 'd') + std::to_string(level) + "/";
    }
    relative += "Target.txt";
    temp_.Write(relative, "deep");
    std::string contents;
    EXPECT_EQ(ReadWholeFile(At(relative), contents), FileReadStatus::kOk);
    EXPECT_EQ(contents, "deep");
}

TEST_F(FileLayerDisk, WriteFormattedWritesLongTextWhole) {
    const std::string long_text(20000, 'x');
    {
        ScopedDataFile out(OpenFile(At("long.txt"), "w"));
        ASSERT_NE(out, nullptr);
        // The result is the number of characters written: 20000 from the string plus the 4 of
        // `|42` and the line feed.
        EXPECT_EQ(WriteFormatted(out.get(), "%s|%d\n", long_text.c_str(), 42), 20004);
        EXPECT_EQ(WriteFormatted(out.get(), "%.2f", 1.5), 4);
    }
    EXPECT_EQ(ReadBytes(At("long.txt")), long_text + "|42\n1.50");
}

TEST_F(FileLayerDisk, EnumerationListsMatchingRegularFilesSorted) {
    for (const char* name : {"list/b.txt", "list/a.txt", "list/C.TXT", "list/notes.md"}) {
        temp_.Write(name, "x");
    }
    // This folder's name matches the pattern, yet it must be missing from the list, since only
    // regular files count.
    fs::create_directories(At("list/folder.txt"));
    // The order is by byte value, so the capital `C` comes before `a`.
    const std::vector<std::string> expected = {At("list/C.TXT"), At("list/a.txt"),
                                               At("list/b.txt")};
    EXPECT_EQ(Enumerate(At("list"), "*.txt"), expected);
    // The directory comes back as passed, with one separator before each name.
    EXPECT_EQ(Enumerate(At("list\\\\"), "*.TXT"), expected);
    // The folder keeps the caller's spelling, LIST, while the file name is the one on disk.
    EXPECT_EQ(Enumerate(At("LIST"), "*.md"), std::vector<std::string>{At("LIST/notes.md")});

    // FindFirst says at once whether anything matches; a folder without a match and a missing
    // folder give the same answer.
    EXPECT_FALSE(FindFirst(At("list"), "*.png"));
    EXPECT_FALSE(FindFirst(At("missing"), "*"));

    std::string path;
    // There is one enumeration for the whole layer, with no handle. One path is taken first so
    // that a restart can be told from a continuation.
    ASSERT_TRUE(FindFirst(At("list"), "*.txt"));
    ASSERT_TRUE(FindNext(path));
    // A new enumeration replaces the running one from its start.
    ASSERT_TRUE(FindFirst(At("list"), "*.txt"));
    ASSERT_TRUE(FindNext(path));
    EXPECT_EQ(path, expected[0]);
    FindClose();
    EXPECT_FALSE(FindNext(path));
}

// ---- archives

std::vector<ZipMember> DemoMembers() {
    // The set mixes stored and deflated members, names in capitals, a directory entry, a deeper
    // folder and a text without a final line feed. Several tests below rely on these exact names
    // and contents.
    return {
        {"shaders/", "", false},
        {"shaders/a.txt", "alpha\n", true},
        {"Shaders/B.TXT", "bravo\n", false},
        {"shaders/readme.md", "# notes\n", true},
        {"shaders/deep/c.txt", "charlie\n", true},
        // No directory entry for "text/", as some zip tools write them.
        {"text/crlf.txt", "first\r\nsecond line\r\n\r\nlast without end", true},
        {"text/lf.txt", "one\ntwo\n\nfour", false},
        {"big.bin", PatternBytes(300000), true},
    };
}

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitFileSystem(temp_.Path().string()), 0);
        // At("") is the Pack folder itself, which must exist before a zip can be written into it.
        fs::create_directories(At(""));
        WriteZip(At("Demo.zip"), DemoMembers());
    }

    void TearDown() override {
        FindClose();
        ShutdownFileSystem();
    }

    // Inside the directory holding the archives; capitals on purpose, as a user's path has.
    std::string At(const std::string& name) const {
        return temp_.Path().string() + "/Pack/" + name;
    }

    int MountDemo() {
        // The position MountArchive reports is what UnmountArchive takes later. Starting at -1
        // makes a missing report visible.
        int position = -1;
        // ASSERT cannot be used in a function that returns a value, so a failed mount is recorded
        // and the test goes on with position -1.
        EXPECT_EQ(MountArchive(1, At("Demo.zip"), &position), 0);
        return position;
    }

    std::string Read(const std::string& path) {
        std::string contents;
        EXPECT_EQ(ReadWholeFile(path, contents), FileReadStatus::kOk) << path;
        return contents;
    }

    TempDir temp_;
};

TEST_F(ArchiveTest, MembersAreFoundBelowTheArchiveDirectoryInAnyCase) {
    MountDemo();
    struct Case {
        const char* name;
        const char* contents;
    };
    const Case cases[] = {
        {"shaders/a.txt", "alpha\n"},
        {"SHADERS\\b.txt", "bravo\n"},
        {"Shaders//Deep/C.TXT", "charlie\n"},
        {"text/lf.txt", "one\ntwo\n\nfour"},
    };
    // The members are requested in other cases, with backslashes and with doubled slashes; all
    // must reach the same entries.
    for (const Case& c : cases) EXPECT_EQ(Read(At(c.name)), c.contents) << c.name;

    EXPECT_TRUE(FileExists(At("shaders/a.txt")));
    EXPECT_FALSE(FileExists(At("shaders/")));  // the directory entry
    EXPECT_FALSE(FileExists(At("shaders")));
    EXPECT_FALSE(FileExists(At("shaders/missing.txt")));
    // A member is only reachable through the archive's own directory.
    const ScopedWorkingDirectory in_temp(temp_.Path());
    // With the parent folder as working directory, this path names a place outside Pack, where the
    // member must not appear.
    EXPECT_FALSE(FileExists("shaders/a.txt"));
    EXPECT_FALSE(FileExists(temp_.Path().string() + "/shaders/a.txt"));
}

TEST_F(ArchiveTest, RelativeMountSurvivesAChangeOfWorkingDirectory) {
    {
        const ScopedWorkingDirectory in_temp(temp_.Path());
        // The archive itself is found without regard to case as well: on disk it is Pack/Demo.zip.
        ASSERT_EQ(MountArchive(1, "pack/demo.zip"), 0);
        EXPECT_EQ(Read("Pack/shaders/a.txt"), "alpha\n");
    }
    // Seen from inside Pack, the next path would mean Pack/pack/shaders/a.txt on disk. It must
    // still reach the member, by the place the archive had when it was mounted.
    const ScopedWorkingDirectory elsewhere(At(""));
    EXPECT_EQ(Read("pack/shaders/a.txt"), "alpha\n");
}

TEST_F(ArchiveTest, SeekRestartsDecompressionAtTheRightByte) {
    MountDemo();
    const std::string expected = PatternBytes(300000);
    const int64_t size = static_cast<int64_t>(expected.size());
    ScopedDataFile file(OpenFile(At("big.bin"), "rb"));
    ASSERT_NE(file, nullptr);
    char buffer[100];

    // Going to the end and back makes the reader pass over all 300000 bytes before anything is
    // read.
    EXPECT_EQ(file->Seek(0, 2), 0);
    EXPECT_EQ(file->Tell(), size);
    EXPECT_EQ(file->Seek(-100, 2), 0);
    ASSERT_EQ(file->Read(buffer, 100, 1), 1u);
    EXPECT_EQ(std::string(buffer, 100), expected.substr(size - 100));

    // A deflate stream can only be read forwards, so going back from the end to 1000 means
    // inflating again from the start. The pattern shows whether the data resumes at the right
    // byte.
    EXPECT_EQ(file->Seek(1000, 0), 0);
    ASSERT_EQ(file->Read(buffer, 1, 16), 16u);
    EXPECT_EQ(std::string(buffer, 16), expected.substr(1000, 16));
    // The read above ended at 1000 + 16 = 1016, and 500 back from there is 516.
    EXPECT_EQ(file->Seek(-500, 1), 0);
    EXPECT_EQ(file->Tell(), 516);
    ASSERT_EQ(file->Read(buffer, 1, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), expected.substr(516, 4));

    // Six bytes before the end hold one whole four-byte element; all six are consumed.
    EXPECT_EQ(file->Seek(size - 6, 0), 0);
    EXPECT_EQ(file->Read(buffer, 4, 2), 1u);
    EXPECT_EQ(file->Tell(), size);

    EXPECT_EQ(file->Seek(-1, 0), -1);
    // A seek beyond the end succeeds but stops at the end, so the next read gives nothing. A seek
    // before the start fails instead.
    EXPECT_EQ(file->Seek(size + 50, 0), 0);
    EXPECT_EQ(file->Tell(), size);
    EXPECT_EQ(file->Read(buffer, 1, 1), 0u);
    EXPECT_EQ(file->Seek(0, 7), -1);

    EXPECT_EQ(Read(At("big.bin")), expected);
}

TEST_F(ArchiveTest, ReadLineGivesTheSameLinesAsTheDisk) {
    MountDemo();
    for (const ZipMember& member : DemoMembers()) {
        if (!member.name.starts_with("text/")) continue;
        // The same bytes are written to a plain file, and reading that through the layer gives the
        // lines the archive reader has to match.
        const std::string disk_copy = temp_.Write("copy/" + FileNamePart(member.name), member.data);
        // Short buffers split lines mid-way; a long one reads them whole.
        for (int length : {1, 2, 5, 64}) {
            ScopedDataFile on_disk(OpenFile(disk_copy, "rb"));
            ScopedDataFile in_zip(OpenFile(At(member.name), "rb"));
            ASSERT_NE(on_disk, nullptr);
            ASSERT_NE(in_zip, nullptr);
            if (length == 1) {
                // fgets with room for the terminator only: an empty string, nothing consumed.
                char one = 'x';
                EXPECT_EQ(in_zip->ReadLine(&one, 1), &one);
                EXPECT_EQ(one, '\0');
                EXPECT_EQ(in_zip->Tell(), 0);
                continue;
            }
            const std::vector<std::string> lines = ReadLines(in_zip.get(), length);
            EXPECT_EQ(lines, ReadLines(on_disk.get(), length)) << member.name << " " << length;
            // Reading to the last line must leave the position at the member's full size, however
            // short the buffer was.
            EXPECT_EQ(in_zip->Tell(), static_cast<int64_t>(member.data.size()));
        }
    }
    ScopedDataFile crlf(OpenFile(At("text/crlf.txt"), "rb"));
    // Line ends are kept as stored, CR included. The empty line is an entry of its own, and the
    // last line comes without a terminator.
    const std::vector<std::string> expected = {"first\r\n", "second line\r\n", "\r\n",
                                               "last without end"};
    EXPECT_EQ(ReadLines(crlf.get(), 64), expected);
}

TEST_F(ArchiveTest, MembersAreReadOnly) {
    MountDemo();
    ScopedDataFile file(OpenFile(At("shaders/a.txt"), "rb"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Write("x", 1, 1), 0u);
    EXPECT_EQ(file->PutText("x"), -1);
    EXPECT_EQ(WriteFormatted(file.get(), "%d", 5), -1);
    // Flushing has nothing to do on a member, so it succeeds where the writes above fail.
    EXPECT_EQ(file->Flush(), 0);
    // Capital letters and the mixed mode `a+` are listed too, since any mode that could write must
    // be refused for a path inside the archive.
    for (const char* mode : {"wb", "ab", "W", "A", "a+"}) {
        EXPECT_EQ(OpenFile(At("shaders/a.txt"), mode), nullptr) << mode;
    }
    // The refused opens must not have left a shaders folder on disk beside the archive.
    EXPECT_FALSE(fs::exists(At("shaders")));
}

TEST_F(ArchiveTest, DiskFileComesBeforeTheMember) {
    MountDemo();
    // Written after the mount, so the disk has to be looked at when the file is opened, not only
    // when the archive is mounted.
    temp_.Write("Pack/shaders/a.txt", "from disk");
    EXPECT_EQ(Read(At("shaders/a.txt")), "from disk");
    EXPECT_EQ(Read(At("shaders/b.txt")), "bravo\n");
}

TEST_F(ArchiveTest, NewestArchiveIsSearchedFirstUntilUnmounted) {
    const int demo = MountDemo();
    // The patch holds only a.txt, so b.txt must still be found in the older archive.
    WriteZip(At("Patch.zip"), {{"shaders/a.txt", "patched\n", true}});
    int patch = -1;
    ASSERT_EQ(MountArchive(1, At("Patch.zip"), &patch), 0);
    EXPECT_NE(patch, demo);

    EXPECT_EQ(Read(At("shaders/a.txt")), "patched\n");
    EXPECT_EQ(Read(At("shaders/b.txt")), "bravo\n");
    EXPECT_EQ(UnmountArchive(patch), 0);
    // The position is no longer in use after the first call, so unmounting it again is an error.
    EXPECT_EQ(UnmountArchive(patch), -1);
    // With the patch gone, the older archive's member shows through again.
    EXPECT_EQ(Read(At("shaders/a.txt")), "alpha\n");
    EXPECT_EQ(UnmountArchive(demo), 0);
    EXPECT_FALSE(FileExists(At("shaders/a.txt")));
}

TEST_F(ArchiveTest, MemberStaysReadableAfterUnmount) {
    const int demo = MountDemo();
    ScopedDataFile file(OpenFile(At("shaders/a.txt"), "rb"));
    ASSERT_NE(file, nullptr);
    // The file was opened before this, so it must keep what it needs for reading alive by itself.
    EXPECT_EQ(UnmountArchive(demo), 0);
    EXPECT_EQ(ReadLines(file.get(), 64), std::vector<std::string>{"alpha\n"});
}

TEST_F(ArchiveTest, UnreadableArchivesLeaveTheListUnchanged) {
    const int demo = MountDemo();
    // The first two letters are those of a zip signature, so a check of these alone would accept
    // the file.
    temp_.Write("Pack/text.zip", "PK but not really a zip archive");
    temp_.Write("Pack/empty.zip", "");
    for (const char* name : {"text.zip", "empty.zip", "missing.zip"}) {
        // Neither a valid result nor the failure value, so the test shows that a failed mount sets
        // the position to -1.
        int position = 7;
        EXPECT_EQ(MountArchive(1, At(name), &position), -1) << name;
        EXPECT_EQ(position, -1) << name;
    }
    EXPECT_EQ(MountArchive(2, At("Demo.zip")), -1);  // only zip archives are known

    // The failed mounts must have left the earlier archive mounted and its position valid.
    EXPECT_EQ(Read(At("shaders/a.txt")), "alpha\n");
    EXPECT_EQ(UnmountArchive(demo), 0);
    EXPECT_FALSE(FileExists(At("shaders/a.txt")));
}

TEST_F(ArchiveTest, EnumerationListsOneDirectoryLevelInNameOrder) {
    MountDemo();
    // Paths listed from an archive come back normalized, so the expected prefix is lower-cased
    // too. A listing from disk keeps the caller's spelling.
    const std::string prefix = NormalizePath(At(""));
    struct Case {
        const char* directory;
        const char* pattern;
        std::vector<std::string> names;
    };
    // `*` on shaders lists neither the directory entry itself nor deep/c.txt, which lies a level
    // further down. The text folder has no entry of its own and must be listed all the same.
    const Case cases[] = {
        {"shaders", "*.txt", {"shaders/a.txt", "shaders/b.txt"}},
        {"SHADERS\\", "*.TXT", {"shaders/a.txt", "shaders/b.txt"}},
        {"shaders", "*", {"shaders/a.txt", "shaders/b.txt", "shaders/readme.md"}},
        {"shaders", "?.txt", {"shaders/a.txt", "shaders/b.txt"}},
        {"shaders/deep", "*.txt", {"shaders/deep/c.txt"}},
        {"text", "*.txt", {"text/crlf.txt", "text/lf.txt"}},
        {"text", "l*", {"text/lf.txt"}},
        {"shaders", "*.png", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (const std::string& name : c.names) expected.push_back(prefix + name);
        EXPECT_EQ(Enumerate(At(c.directory), c.pattern), expected)
            << c.directory << " " << c.pattern;
    }
    // A directory the archive does not have is listed from the disk.
    temp_.Write("Pack/extra/Disk.txt", "x");
    // The listing comes from the disk here, so both the folder and the file name keep their
    // capitals.
    EXPECT_EQ(Enumerate(At("extra"), "*.txt"), std::vector<std::string>{At("extra/Disk.txt")});
}

TEST(ArchivePattern, StarSkipsToTheNextPatternCharacter) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A star at the end takes the rest of the name, so `a*` matches `abc`. Otherwise the pattern
    // must use up the whole name: `*b` reaches the b of `abc` and fails on the c left over.
    const Case cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*", "", true},
        {"a*", "abc", true},
        {"a?c", "abc", true},
        {"?.txt", "ab.txt", false},
        {"abc", "abcd", false},
        {"*b", "abc", false},
        {"*c", "abc", true},
        // No backtracking: the star stops at the first ".", so a second dot defeats it.
        {"*.txt", "a.b.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchArchivePattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST_F(ArchiveTest, CorruptMemberDataReadsShortWithoutCrashing) {
    const std::string data = PatternBytes(4000);
    WriteZip(At("Bad.zip"), {{"data.bin", data, true}});
    std::string zip = ReadBytes(At("Bad.zip"));
    // The only member's data follows its 30-byte local header, name and extra field.
    ASSERT_GT(zip.size(), 30u);
    // Reads a 16-bit number stored low byte first. The casts to unsigned char keep bytes of 0x80
    // and above from turning negative.
    const auto field = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    // The local header keeps the name's length at offset 26 and the extra field's at 28. The 8
    // letters of `data.bin` without an extra field would put the data at 38.
    const size_t data_offset = 30 + field(26) + field(28);
    ASSERT_LT(data_offset, zip.size());
    // The low three bits of the first byte are the last-block flag and the two-bit block type. All
    // ones give type 3, which deflate reserves, so inflating fails at once.
    zip[data_offset] = '\xff';  // a deflate block of the reserved type
    WriteBytes(At("Bad.zip"), zip);
    // Mounting still works, because the archive's directory is intact and only the member's data
    // is damaged.
    ASSERT_EQ(MountArchive(1, At("Bad.zip")), 0);

    ScopedDataFile file(OpenFile(At("data.bin"), "rb"));
    ASSERT_NE(file, nullptr);
    std::string buffer(data.size(), '\0');
    EXPECT_LT(file->Read(buffer.data(), 1, buffer.size()), data.size());
    EXPECT_EQ(ReadLines(file.get(), 64), std::vector<std::string>{});
    // Reaching byte 10 means inflating the data before it, which cannot be done here, so the seek
    // must report failure.
    EXPECT_EQ(file->Seek(10, 0), -1);

    std::string contents;
    EXPECT_EQ(ReadWholeFile(At("data.bin"), contents), FileReadStatus::kReadError);
    // A failed whole read must hand over nothing, not even a part of the data.
    EXPECT_TRUE(contents.empty());
}

// A zip of one member of `size` zeros, deflated a megabyte at a time: a quarter of a gigabyte
// takes a quarter of a megabyte.
void WriteZipOfZeros(const std::string& path, const std::string& name, int64_t size) {
    // The archive is written piece by piece, so the test does not need the member's full size in
    // memory.
    zipFile zip = zipOpen64(path.c_str(), 0);
    ASSERT_NE(zip, nullptr) << path;
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_BEST_SPEED, 1),
              ZIP_OK);
    const std::string zeros(size_t{1} << 20, '\0');
    // Each pass writes at most one megabyte and the last one only what is left: a size of 1048577
    // is written as 1048576 and then 1. Counting down by the full buffer takes `left` below zero
    // after a short piece, which ends the loop.
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(zeros.size())) {
        const auto part = static_cast<unsigned>(std::min<int64_t>(left, zeros.size()));
        ASSERT_EQ(zipWriteInFileInZip(zip, zeros.data(), part), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Sets the uncompressed size the only member's local and central headers give.
std::string WithMemberSize(std::string zip, uint32_t size) {
    // The uncompressed size lies 22 bytes into a local header and 24 into a central one. Both must
    // change so that the two agree.
    for (const auto& [signature, offset] : {std::pair{std::string("PK\x03\x04"), size_t{22}},
                                            std::pair{std::string("PK\x01\x02"), size_t{24}}}) {
        // Finds the first header of each kind, which is the right one only because the archive has
        // a single member.
        const size_t header = zip.find(signature);
        // An empty result stands for a header that was not found; mounting it then fails the test.
        if (header == std::string::npos || header + offset + 4 > zip.size()) return {};
        // The size is stored low byte first: 1000 is 0x3E8, so the bytes are E8 03 00 00.
        for (size_t i = 0; i < 4; ++i)
            zip[header + offset + i] = static_cast<char>(size >> (8 * i));
    }
    return zip;
}

// A member is read whole into memory, so one that would take more than the cap is refused
// before anything is allocated; one that inflates to other than its header says is damaged.
// Either is reported with the archive's name and the member's.
TEST_F(ArchiveTest, WholeReadsRefuseOversizedAndDamagedMembersByName) {
    // One byte over the cap is the smallest size that must be refused. The message says 257 MB, so
    // the size is rounded up and does not read as equal to the limit.
    WriteZipOfZeros(At("Huge.zip"), "music/huge.mp3", kMaxWholeMemberBytes + 1);
    WriteZip(At("Short.zip"), {{"music/short.mp3", PatternBytes(4000), true}});
    // The data still inflates to 4000 bytes while the headers claim 1000, so the checksum stored
    // for the whole cannot fit what the claimed size covers.
    WriteBytes(At("Short.zip"), WithMemberSize(ReadBytes(At("Short.zip")), 1000));
    struct Case {
        const char* archive;
        const char* member;
        const char* why;
    };
    const Case cases[] = {
        {"Huge.zip", "music/huge.mp3",
         "inflates to 257 MB, more than the 256 MB a member may hold"},
        {"Short.zip", "music/short.mp3", "is damaged (its CRC does not match)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        int position = -1;
        ASSERT_EQ(MountArchive(1, At(c.archive), &position), 0);
        qvn::testing::CapturedMessages messages;
        // Old text in the output shows that a refused read also empties it.
        std::string contents = "stale";
        EXPECT_EQ(ReadWholeFile(At(c.member), contents), FileReadStatus::kReadError);
        EXPECT_TRUE(contents.empty());
        // Comparing the whole list requires exactly one error for each failed read, with the
        // archive's path as it was mounted.
        EXPECT_EQ(messages.Errors(), std::vector<std::string>{At(c.archive) + ": the member " +
                                                              c.member + " " + c.why});
        // Unmounted after each row, so the next one is read with only its own archive in the list.
        UnmountArchive(position);
    }
}

// ---- recording what is read

void CollectPath(const std::string& disk_path, void* context) {
    // The context is the pointer given to SetReadObserver, so it must be the same vector type that
    // is named here.
    static_cast<std::vector<std::string>*>(context)->push_back(disk_path);
}

TEST_F(ArchiveTest, ReadObserverSeesDiskReadsOnly) {
    fs::create_directories(At("Data/Textures"));
    WriteBytes(At("Data/Textures/Rock.TGA"), "rock");
    WriteBytes(At("notes.txt"), "notes");
    MountDemo();
    std::vector<std::string> seen;
    // Set after the files are written and the archive is mounted, so only the reads below are
    // recorded.
    SetReadObserver(CollectPath, &seen);
    EXPECT_EQ(Read(At("data/textures/rock.tga")), "rock");  // found under its own case
    EXPECT_TRUE(FileExists(At("NOTES.txt")));               // an existence test reads too
    EXPECT_EQ(Read(At("shaders/a.txt")), "alpha\n");        // a member, not on disk
    EXPECT_FALSE(FileExists(At("missing.txt")));            // nothing opened
    CloseFile(OpenFile(At("written.txt"), "wb"));           // written, not read
    NoteDiskRead("video.avi");                              // a reader outside the layer
    // The observer holds a pointer to the local vector `seen`, so it has to be removed before the
    // test returns.
    SetReadObserver(nullptr, nullptr);
    EXPECT_EQ(Read(At("notes.txt")), "notes");  // recording is off again
    // The list is compared in order and in full: three disk reads, each path as spelled on disk.
    // The member, the missing file and the written file must not appear.
    EXPECT_EQ(seen, (std::vector<std::string>{At("Data/Textures/Rock.TGA"), At("notes.txt"),
                                              "video.avi"}));
}

// ---- writing archives

TEST_F(ArchiveTest, WrittenArchiveReadsBackThroughTheLayerInAnyCase) {
    const std::vector<ZipMember> members = {
        {"data/demo.txt", "SYNCTIME 0\n"},
        {"Data/Textures/Rock.TGA", PatternBytes(70000)},  // a stored name in capitals
        {"data/empty.bin", ""},
    };
    ZipWriter writer;
    ASSERT_EQ(writer.Open(At("Written.zip")), 0);
    for (const ZipMember& member : members) EXPECT_EQ(writer.Add(member.name, member.data), 0);
    // A refused member does not spoil the archive: Close must still succeed, and the name must be
    // missing when the archive is read back.
    EXPECT_EQ(writer.Add("/rooted.txt", "x"), -1);  // not a path the layer could look up
    ASSERT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.Close(), -1);  // closed once only

    ASSERT_EQ(MountArchive(1, At("Written.zip")), 0);
    EXPECT_EQ(Read(At("data/demo.txt")), "SYNCTIME 0\n");
    // The stored name has capitals, yet both a lower-case and an upper-case request must find it.
    EXPECT_EQ(Read(At("data/textures/rock.tga")), members[1].data);
    EXPECT_EQ(Read(At("DATA/TEXTURES/ROCK.tga")), members[1].data);
    EXPECT_EQ(Read(At("data/empty.bin")), "");
    EXPECT_FALSE(FileExists(At("rooted.txt")));

    // The same members give the same bytes: a release can be compared with an earlier one.
    ZipWriter again;
    ASSERT_EQ(again.Open(At("Again.zip")), 0);
    for (const ZipMember& member : members) EXPECT_EQ(again.Add(member.name, member.data), 0);
    ASSERT_EQ(again.Close(), 0);
    // Equal bytes are possible only if the output depends on nothing but the members and their
    // order, so neither the time of writing nor the archive's name may get in.
    EXPECT_EQ(ReadBytes(At("Again.zip")), ReadBytes(At("Written.zip")));
}

TEST_F(ArchiveTest, WriterRefusesAFolderItCannotCreateIn) {
    ZipWriter writer;
    // The parent folders are missing and the writer does not create them. After the failed Open it
    // has no archive, so Add and Close must fail too.
    EXPECT_EQ(writer.Open(At("no/such/folder/x.zip")), -1);
    EXPECT_EQ(writer.Add("a.txt", "a"), -1);
    EXPECT_EQ(writer.Close(), -1);
}

}  // namespace
}  // namespace qvn
