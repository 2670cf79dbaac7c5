// Whole-file writes on real files: what a new or replaced file ends up as, and that every way a
// write can fail leaves the old file as it was, no temporary file behind, and a reason.
#include "app/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted to make lists comparable. Hidden
// names are included, which is how a leftover temporary file, whose name starts with a dot, would
// show up.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder no file can be created in, for root too: read-only for others, immutable for root
// (which ignores permissions). False when this machine allows neither.
bool MakeUnwritable(const fs::path& folder, bool unwritable) {
    if (geteuid() != 0) {
        // Only the owner's write bit is removed or added; the folder's other permissions stay as
        // they are.
        fs::permissions(folder, fs::perms::owner_write,
                        unwritable ? fs::perm_options::remove : fs::perm_options::add);
        return true;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes. A file system
    // without these flags, or a process without the privilege to set them, ends in false.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = unwritable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// A new file should get 0666 without the umask's bits, for example 0666 & ~027 = 0640. A replaced
// file should keep its old mode even where the umask would take bits away: 0664 stays 0664 under
// 077.
TEST(AtomicFile, NewFilesTakeTheUmaskAndReplacedFilesKeepTheirPermissions) {
    testing::TempDir dir;
    const struct {
        unsigned umask;
        int existing;  // -1: no file before
        int expected;
    } cases[] = {
        {022, -1, 0644},   {027, -1, 0640},
        {002, -1, 0664},   {022, 0600, 0600},  // a user's private file stays private
        {077, 0664, 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << "umask " << c.umask << ", before " << c.existing);
        const std::string path = dir / "settings.txt";
        // Removes the file the previous row left, so that rows with -1 really start without one.
        fs::remove(path);
        if (c.existing >= 0) {
            dir.Write("settings.txt", "old");
            // Set explicitly, because the mode the file was created with depends on the umask of
            // the process.
            fs::permissions(path, static_cast<fs::perms>(c.existing));
        }
        // The umask changes only after the old file is in place, so it bears on the write under
        // test and not on the preparation.
        const testing::ScopedUmask mask(c.umask);
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(path, "new", &error)) << error;
        EXPECT_EQ(testing::ReadBytes(path), "new");
        EXPECT_EQ(testing::PermissionsOf(path), c.expected);
    }
    // One listing after all rows is enough: a temporary file left by any of them would still be
    // here.
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"settings.txt"});
}

// Each row prepares a situation in which the write must fail, tries it, undoes the preparation and
// then checks the result, the message and the folder.
TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporaryAndSayWhy) {
    testing::TempDir dir;
    const struct {
        const char* what;
        std::string path;
        std::function<bool()> prepare;  // false: this machine cannot set the case up
        std::function<void()> undo;
        // How the error must begin; the full target path follows it directly.
        const char* reason;
    } cases[] = {
        {"a folder that cannot be written", dir / "locked/frame.tga",
         [&] {
             // The old file has to be written before the folder is locked, since nothing can be
             // created there afterwards.
             dir.Write("locked/frame.tga", "old");
             return MakeUnwritable(dir.Path() / "locked", true);
         },
         [&] { MakeUnwritable(dir.Path() / "locked", false); },
         "cannot create a temporary file beside "},
        {"a rename onto a folder", dir / "taken/frame.tga",
         [&] {
             // This makes frame.tga itself a folder with a file in it, so the temporary file can
             // be created but not renamed over the target.
             dir.Write("taken/frame.tga/old", "old");
             return true;
         },
         [] {}, "cannot replace "},
        {"a file where the folder should be", dir / "blocker/frame.tga",
         [&] {
             // Here the parent of the target is a regular file, so there is no folder to create a
             // temporary file in.
             dir.Write("blocker", "old");
             return true;
         },
         [] {}, "cannot create a temporary file beside "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.prepare()) {
            RecordProperty("not set up here", c.what);
            continue;
        }
        const fs::path folder = fs::path(c.path).parent_path();
        // In the blocker row the parent is not a folder, so there is nothing to list, and the
        // comparison after the write is skipped as well.
        const std::vector<std::string> before =
            fs::is_directory(folder) ? NamesIn(folder) : std::vector<std::string>{};
        std::string error;
        const bool written = WriteFileAtomically(c.path, "new", &error);
        // Undone before the checks, so the folder is writable again whatever they find. A folder
        // left immutable could not be cleaned up.
        c.undo();
        EXPECT_FALSE(written);
        EXPECT_EQ(error.find(std::string(c.reason) + c.path), 0u) << error;
        if (fs::is_directory(folder)) {
            EXPECT_EQ(NamesIn(folder), before) << "no temporary file";
        }
    }
    // This holds even when the locked row was skipped, because its prepare step writes the old
    // file before it tries to lock the folder.
    EXPECT_EQ(testing::ReadBytes(dir / "locked/frame.tga"), "old");
    EXPECT_EQ(testing::ReadBytes(dir / "taken/frame.tga/old"), "old");
    EXPECT_EQ(testing::ReadBytes(dir / "blocker"), "old");
}

TEST(AtomicFile, UncommittedFilesAreDroppedAndWritersByNameAreCommitted) {
    testing::TempDir dir;
    const std::string path = dir.Write("clip.mp4", "old");
    {
        // Dropped: a cancelled export.
        AtomicFile file;
        // The file is opened and written but not committed, so leaving this scope must remove the
        // temporary file and keep the target's old content.
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.Write("half", 4));
        // rfind with position 0 tests for a prefix: a dot, the target's name, then `.tmp-`. What
        // follows is left open.
        EXPECT_EQ(fs::path(file.TemporaryPath()).filename().string().rfind(".clip.mp4.tmp-", 0),
                  0u);
    }
    EXPECT_EQ(testing::ReadBytes(path), "old");
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"clip.mp4"});

    // Two writers of one target at once get files of their own; the last rename wins.
    AtomicFile first, second;
    ASSERT_TRUE(first.Open(path));
    ASSERT_TRUE(second.Open(path));
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    // A library that opens the file by name (FFmpeg) writes what Commit renames.
    std::FILE* stream = std::fopen(first.TemporaryPath().c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("by name", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    ASSERT_TRUE(second.Write("second", 6));
    std::string error;
    ASSERT_TRUE(second.Commit(&error)) << error;
    // The first writer commits last, so its text must replace `second`. kLater leaves the folder
    // flush to the SyncFolder call below.
    ASSERT_TRUE(first.Commit(&error, FolderSync::kLater)) << error;
    EXPECT_TRUE(SyncFolder(dir.Path().string(), &error)) << error;
    EXPECT_EQ(testing::ReadBytes(path), "by name");
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_FALSE(first.Commit(&error)) << "a file is committed once";
}

TEST(AtomicFile, FolderFlushesReportWhatCannotBeFlushed) {
    testing::TempDir dir;
    dir.Write("release/lib/libx.so", "x");
    dir.Write("release/run.sh", "y");
    // The link's target is relative to the link's own folder, so it leads to release/lib/libx.so.
    // Flushing the tree must cope with a link among its entries.
    fs::create_symlink("lib/libx.so", dir.Path() / "release/link.so");
    std::string error;
    EXPECT_TRUE(SyncTree(dir / "release", &error)) << error;
    EXPECT_TRUE(SyncFolder(dir.Path().string(), &error)) << error;

    EXPECT_FALSE(SyncFolder(dir / "missing", &error));
    EXPECT_EQ(error.find("cannot flush the folder " + (dir / "missing")), 0u) << error;
    EXPECT_FALSE(SyncTree(dir / "missing", &error));
    // Only the path has to appear somewhere in this message, while the SyncFolder message above
    // must begin with fixed words.
    EXPECT_NE(error.find(dir / "missing"), std::string::npos) << error;

    // A rename that fails leaves the source where it was.
    const std::string from = dir.Write("built/file", "built");
    // The target is a folder with a file in it, and a rename cannot replace a folder that is not
    // empty.
    dir.Write("out/full/file", "someone else's");
    EXPECT_FALSE(RenameDurably(dir / "built", dir / "out/full", &error));
    EXPECT_EQ(error.find("cannot rename " + (dir / "built")), 0u) << error;
    EXPECT_EQ(testing::ReadBytes(from), "built");
    // out/empty does not exist yet; only its parent does, thanks to the file written above. The
    // whole folder moves there with its content.
    ASSERT_TRUE(RenameDurably(dir / "built", dir / "out/empty", &error)) << error;
    EXPECT_EQ(testing::ReadBytes(dir / "out/empty/file"), "built");
}

}  // namespace
}  // namespace qvn
