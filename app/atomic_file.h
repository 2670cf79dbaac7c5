// Whole-file writes that either land completely or leave the old file as it was.
//
// The bytes go to a temporary file of a unique name beside the target, are flushed to the
// disk, and the temporary file is then renamed over the target and the folder flushed, so a
// crash or a full disk at any point leaves either the old file or the new one, never a mixture
// or an empty file. Everything a user would miss is written this way: the studio's settings,
// projects and scripts, the player's set-up choices, scene caches, exported TGA frames and
// videos, the exporter's scene texts and textures, and (folder by folder) release folders.
//
// Permissions: a new file gets 0666 less the umask, as any file the user makes; a file that is
// replaced keeps the permissions it had.
//
// What it does not do: create parent folders, lock against other writers (the last rename
// wins), or go through the file layer's case rule: paths are disk paths.
//
// Ownership: an AtomicFile owns its temporary file until Commit; one that is destroyed or
// discarded before a successful Commit removes it. One object per thread; different objects may
// write at once, even to the same target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvn {

// Whether Commit flushes the folder right away. A writer of many files into one folder (frame
// export) flushes each file as it goes and the folder once, with SyncFolder, at the end.
enum class FolderSync { kNow, kLater };

class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `path` in its folder, hidden: "." + the file's name +
    // ".tmp-" and six characters. False with the reason in `error` (if given) when the folder
    // cannot take it.
    bool Open(const std::string& path, std::string* error = nullptr);
    // Appends `size` bytes. After a failure every later Write and the Commit fail too.
    bool Write(const void* data, size_t size);
    // Flushes the file, renames it over the target and, with kNow, flushes the folder. False
    // with the reason in `error`: the target is then as it was (unless only the folder flush
    // failed, which the reason says) and the temporary file is gone.
    bool Commit(std::string* error = nullptr, FolderSync folder = FolderSync::kNow);
    // Removes the temporary file; the target stays as it was.
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // For writers that open the file by its name (FFmpeg, the exporter plug-in): what they
    // write there is flushed and renamed by Commit like bytes given to Write.
    const std::string& TemporaryPath() const { return temporary_; }

  private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int write_error_ = 0;
};

// True when `path` now holds exactly `contents`; otherwise false with the reason in `error`
// (if given), the old file untouched and no temporary file left behind.
bool WriteFileAtomically(const std::string& path, std::string_view contents,
                         std::string* error = nullptr);

// Flushes a folder's entries (the renames into it) to the disk. False with the reason.
bool SyncFolder(const std::string& folder, std::string* error = nullptr);

// Flushes every file and folder below `root`, and `root` itself, to the disk: a folder built
// in place is then whole before it is renamed into view. False with the first failure.
bool SyncTree(const std::string& root, std::string* error = nullptr);

// Renames `from` over `to` and flushes the folder of `to`, so the rename survives a crash.
// False with the reason; when the rename itself failed `from` is left where it was.
bool RenameDurably(const std::string& from, const std::string& to, std::string* error = nullptr);

// The folder part of `path` ("." for a bare name, "/" for a file in the root).
std::string FolderOf(const std::string& path);

}  // namespace qvn
