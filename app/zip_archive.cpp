// Zip archives mounted into the file layer: the archive list, each archive's member index,
// read-only member files and directory listings.
//
// Sections:
//   1. ZipMemberFile: a DataFile decompressing one member
//   2. ZipArchive: the lower-case member index
//   3. The mounted list: init, mount, unmount, shutdown
//   4. Lookups for the file layer: open, list, pattern matching

#include "app/zip_archive.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>

#include "app/diagnostics.h"
#include "app/pool_list.h"

namespace qvn {
namespace {

constexpr int kZipArchive = 1;

bool IsWriteMode(const char* mode) {
    return std::strpbrk(mode, "wWaA") != nullptr;
}

// Encrypted members would decompress to garbage without a password; they are refused.
constexpr unsigned long kEncryptedFlag = 1;
// unzReadCurrentFile takes an unsigned length and answers with an int.
constexpr size_t kMaxReadChunk = size_t{1} << 30;

// ---------------------------------------------------------------------------------------------
// 1. ZipMemberFile
//
// Each member file has its own handle on the archive, so any number of members can be open at
// once and an archive can be unmounted while its members are still being read. Seeking
// restarts decompression, since deflate streams cannot be entered in the middle.

class ZipMemberFile final : public DataFile {
  public:
    explicit ZipMemberFile(const unz64_file_pos& place) : place_(place) {}
    ZipMemberFile(const ZipMemberFile&) = delete;
    ZipMemberFile& operator=(const ZipMemberFile&) = delete;
    ~ZipMemberFile() override { Close(); }

    // `path` is the archive's path on disk.
    int Open(const std::string& path, const char* mode) override {
        if (archive_ || !mode || IsWriteMode(mode)) return -1;
        archive_ = unzOpen64(path.c_str());
        if (!archive_) return -1;
        unz_file_info64 info{};
        if (unzGoToFilePos64(archive_, &place_) != UNZ_OK ||
            unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            (info.flag & kEncryptedFlag) != 0 || !StartMember()) {
            Close();
            return -1;
        }
        size_ = static_cast<int64_t>(info.uncompressed_size);
        return 0;
    }

    int Close() override {
        if (member_open_) unzCloseCurrentFile(archive_);
        if (archive_) unzClose(archive_);
        archive_ = nullptr;
        member_open_ = false;
        broken_ = false;
        position_ = 0;
        size_ = 0;
        ahead_begin_ = ahead_end_ = 0;
        return 0;
    }

    size_t Read(void* buffer, size_t element_size, size_t count) override {
        if (!archive_ || !buffer || element_size == 0 || count == 0) return 0;
        if (count > SIZE_MAX / element_size) return 0;
        bool failed = false;
        const size_t delivered = Pull(static_cast<char*>(buffer), element_size * count, &failed);
        return failed ? 0 : delivered / element_size;
    }

    size_t Write(const void*, size_t, size_t) override { return 0; }

    int64_t Tell() override { return archive_ ? position_ : -1; }

    int Seek(int64_t offset, int origin) override {
        if (!archive_ || origin < 0 || origin > 2) return -1;
        const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : size_;
        int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
        // Beyond the end there is nothing to deliver; the end is where reading would stop.
        target = std::min(target, size_);
        // Forward on a healthy stream, decompressing on from here gives the same bytes as
        // starting over, for less work.
        if (target < position_ || broken_ || !member_open_) {
            if (!Restart()) return -1;
        }
        return SkipTo(target) ? 0 : -1;
    }

    int PutText(const char*) override { return -1; }

    int Flush() override { return 0; }

    // The same contract as fgets on the disk version, so a loader reads the same lines from
    // either: a last line without a line end is delivered, CR LF is passed through.
    char* ReadLine(char* buffer, int length) override {
        if (!archive_ || !buffer || length <= 0) return nullptr;
        const size_t room = static_cast<size_t>(length) - 1;
        size_t stored = 0;
        bool line_end = false;
        while (stored < room && !line_end) {
            if (ahead_begin_ == ahead_end_) {
                const int got = FillAhead();
                if (got < 0) return nullptr;  // as fgets: a read error leaves nothing usable
                if (got == 0) break;
            }
            const char* start = ahead_.data() + ahead_begin_;
            size_t take = std::min(room - stored, ahead_end_ - ahead_begin_);
            if (const void* feed = std::memchr(start, '\n', take)) {
                take = static_cast<size_t>(static_cast<const char*>(feed) - start) + 1;
                line_end = true;
            }
            std::memcpy(buffer + stored, start, take);
            stored += take;
            ahead_begin_ += take;
            position_ += static_cast<int64_t>(take);
        }
        // With room for the terminator only, fgets reads nothing and succeeds.
        if (stored == 0 && room > 0) return nullptr;
        buffer[stored] = '\0';
        return buffer;
    }

  private:
    bool StartMember() {
        member_open_ = unzOpenCurrentFile(archive_) == UNZ_OK;
        broken_ = false;
        position_ = 0;
        ahead_begin_ = ahead_end_ = 0;
        return member_open_;
    }

    bool Restart() {
        if (member_open_) unzCloseCurrentFile(archive_);  // a CRC complaint is expected here
        member_open_ = false;
        return unzGoToFilePos64(archive_, &place_) == UNZ_OK && StartMember();
    }

    // Delivers up to `bytes` bytes, read-ahead first; stops early at the end of the member or
    // on a decompression error (`failed`). The position counts every byte delivered.
    size_t Pull(char* out, size_t bytes, bool* failed) {
        *failed = false;
        size_t done = std::min(bytes, ahead_end_ - ahead_begin_);
        std::memcpy(out, ahead_.data() + ahead_begin_, done);
        ahead_begin_ += done;
        while (done < bytes) {
            if (!member_open_ || broken_) {
                *failed = true;
                break;
            }
            const size_t chunk = std::min(bytes - done, kMaxReadChunk);
            const int got = unzReadCurrentFile(archive_, out + done, static_cast<unsigned>(chunk));
            if (got < 0) {
                broken_ = true;
                *failed = true;
                break;
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        position_ += static_cast<int64_t>(done);
        return done;
    }

    // Refills the read-ahead for ReadLine: the bytes now available, 0 at the end, -1 on error.
    int FillAhead() {
        ahead_begin_ = ahead_end_ = 0;
        if (!member_open_ || broken_) return -1;
        const int got =
            unzReadCurrentFile(archive_, ahead_.data(), static_cast<unsigned>(ahead_.size()));
        if (got < 0) {
            broken_ = true;
            return -1;
        }
        ahead_end_ = static_cast<size_t>(got);
        return got;
    }

    bool SkipTo(int64_t target) {
        char scratch[16384];
        while (position_ < target) {
            const size_t want = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(sizeof scratch), target - position_));
            bool failed = false;
            if (Pull(scratch, want, &failed) == 0 || failed) return false;
        }
        return true;
    }

    const unz64_file_pos place_;
    unzFile archive_ = nullptr;
    bool member_open_ = false;
    bool broken_ = false;  // the stream gave a decompression error; only a restart helps
    int64_t size_ = 0;
    int64_t position_ = 0;
    std::array<char, 4096> ahead_{};
    size_t ahead_begin_ = 0;
    size_t ahead_end_ = 0;
};

// ---------------------------------------------------------------------------------------------
// 2. ZipArchive

class ZipArchive {
  public:
    // Null when the file is missing or not a readable zip archive.
    static std::unique_ptr<ZipArchive> Load(std::string_view path) {
        std::string disk_path = ResolveDiskPath(path);
        if (disk_path.empty()) {
            Trace("file layer: archive %.*s not found", static_cast<int>(path.size()), path.data());
            return nullptr;
        }
        // Members reopen the archive by path, possibly after the working directory changed.
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(disk_path, error);
        if (!error) disk_path = absolute.string();

        unzFile handle = unzOpen64(disk_path.c_str());
        if (!handle) {
            Trace("file layer: %s is not a readable zip archive", disk_path.c_str());
            return nullptr;
        }
        std::unique_ptr<ZipArchive> archive(new (std::nothrow) ZipArchive);
        const bool indexed = archive && archive->Index(handle);
        unzClose(handle);
        if (!indexed) {
            Trace("file layer: cannot index the members of %s", disk_path.c_str());
            return nullptr;
        }
        archive->disk_path_ = std::move(disk_path);
        archive->prefix_ = DirectoryPart(NormalizePath(path));
        return archive;
    }

    DataFile* OpenMember(const std::string& normalized_path, const char* mode) const {
        const auto member = Find(normalized_path);
        if (member == members_.end()) return nullptr;
        auto* file = new (std::nothrow) ZipMemberFile(member->second);
        if (!file) return nullptr;
        if (file->Open(disk_path_, mode) != 0) {
            delete file;
            return nullptr;
        }
        return file;
    }

    // The member inflated once, straight into `contents`, its size checked before anything is
    // allocated: through a ZipMemberFile, finding the size alone would inflate it all. Nullopt
    // where OpenMember would give null, so that an older archive is asked next.
    std::optional<FileReadStatus> ReadMember(const std::string& normalized_path,
                                             std::string& contents) const {
        const auto member = Find(normalized_path);
        if (member == members_.end()) return std::nullopt;
        const std::unique_ptr<void, int (*)(unzFile)> archive(unzOpen64(disk_path_.c_str()),
                                                              unzClose);
        if (!archive) return std::nullopt;
        unzFile handle = archive.get();
        unz64_file_pos place = member->second;
        unz_file_info64 info{};
        if (unzGoToFilePos64(handle, &place) != UNZ_OK ||
            unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            (info.flag & kEncryptedFlag) != 0) {
            return std::nullopt;
        }
        const char* name = member->first.c_str();
        if (info.uncompressed_size > static_cast<uint64_t>(kMaxWholeMemberBytes)) {
            ErrorBox(
                "%s: the member %s inflates to %llu MB, more than the %lld MB a member may hold",
                disk_path_.c_str(), name,
                static_cast<unsigned long long>((info.uncompressed_size + (1 << 20) - 1) >> 20),
                static_cast<long long>(kMaxWholeMemberBytes >> 20));
            return FileReadStatus::kReadError;
        }
        if (unzOpenCurrentFile(handle) != UNZ_OK) return std::nullopt;
        const auto size = static_cast<size_t>(info.uncompressed_size);
        try {
            contents.resize(size);
        } catch (const std::exception&) {
            unzCloseCurrentFile(handle);
            return FileReadStatus::kReadError;
        }
        size_t done = 0;
        while (done < size) {
            const int got =
                unzReadCurrentFile(handle, contents.data() + done,
                                   static_cast<unsigned>(std::min(size - done, kMaxReadChunk)));
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // Only a member read to its end is checked against its CRC.
        const int closed = unzCloseCurrentFile(handle);
        if (done < size || closed != UNZ_OK) {
            ErrorBox("%s: the member %s is damaged (%s)", disk_path_.c_str(), name,
                     done < size ? "it does not inflate to the size its header gives"
                                 : "its CRC does not match");
            contents.clear();
            return FileReadStatus::kReadError;
        }
        return FileReadStatus::kOk;
    }

    // Zips made without directory entries still have the directory when some member lies in it.
    std::optional<std::vector<std::string>> List(const std::string& normalized_directory,
                                                 std::string_view pattern) const {
        if (!normalized_directory.starts_with(prefix_)) return std::nullopt;
        std::string directory_key = normalized_directory.substr(prefix_.size());
        if (directory_key.empty()) return std::nullopt;
        if (directory_key.back() != '/') directory_key.push_back('/');

        auto member = members_.lower_bound(directory_key);
        if (member == members_.end() || !member->first.starts_with(directory_key)) {
            return std::nullopt;
        }
        std::vector<std::string> paths;
        for (; member != members_.end() && member->first.starts_with(directory_key); ++member) {
            const std::string_view rest =
                std::string_view(member->first).substr(directory_key.size());
            if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
            if (!MatchArchivePattern(pattern, rest)) continue;
            paths.push_back(prefix_ + member->first);
        }
        return paths;
    }

  private:
    ZipArchive() = default;

    using MemberIndex = std::map<std::string, unz64_file_pos, std::less<>>;

    MemberIndex::const_iterator Find(const std::string& normalized_path) const {
        if (!normalized_path.starts_with(prefix_)) return members_.end();
        const std::string_view key = std::string_view(normalized_path).substr(prefix_.size());
        // A directory entry is no file, whatever its stored size.
        if (key.empty() || key.back() == '/') return members_.end();
        return members_.find(key);
    }

    bool Index(unzFile handle) {
        try {
            int status = unzGoToFirstFile(handle);
            std::vector<char> name;
            while (status == UNZ_OK) {
                unz_file_info64 info{};
                if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
                    UNZ_OK) {
                    return false;
                }
                name.assign(info.size_filename + 1, '\0');
                unz64_file_pos place{};
                if (unzGetCurrentFileInfo64(handle, &info, name.data(), name.size(), nullptr, 0,
                                            nullptr, 0) != UNZ_OK ||
                    unzGetFilePos64(handle, &place) != UNZ_OK) {
                    return false;
                }
                // Normalised like every looked-up path, so a member stored with "\" or in
                // capitals is found; of names equal after that, the first stored wins.
                members_.emplace(NormalizePath(std::string_view(name.data(), info.size_filename)),
                                 place);
                status = unzGoToNextFile(handle);
            }
            return status == UNZ_END_OF_LIST_OF_FILE;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    std::string disk_path_;
    std::string prefix_;   // directory part of the normalised archive path, with its final "/"
    MemberIndex members_;  // byte-wise ordered
};

// ---------------------------------------------------------------------------------------------
// 3. The mounted list, newest first

using ArchiveList = PoolList<std::unique_ptr<ZipArchive>>;

ArchiveList& MountedArchives() {
    static ArchiveList archives;
    return archives;
}

// Kept as the program gave it; lookups do not use it, since paths reach the layer either
// absolute or relative to the working directory.
std::string& BasePath() {
    static std::string base_path;
    return base_path;
}

}  // namespace

int InitFileSystem(std::string_view base_path) {
    BasePath() = std::string(base_path);
    MountedArchives().Clear();
    return 0;
}

int MountArchive(int kind, std::string_view archive_path, int* position) {
    if (position) *position = ArchiveList::kNone;
    if (kind != kZipArchive) return -1;
    std::unique_ptr<ZipArchive> archive = ZipArchive::Load(archive_path);
    if (!archive) return -1;
    const int index = MountedArchives().Prepend(std::move(archive));
    if (index == ArchiveList::kNone) return -1;
    if (position) *position = index;
    return 0;
}

int UnmountArchive(int position) {
    return MountedArchives().Remove(position);
}

int ShutdownFileSystem() {
    MountedArchives().Clear();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 4. Lookups for the file layer

DataFile* OpenArchiveMember(const std::string& normalized_path, const char* mode) {
    if (!mode || IsWriteMode(mode)) return nullptr;
    for (const std::unique_ptr<ZipArchive>& archive : MountedArchives()) {
        if (DataFile* file = archive->OpenMember(normalized_path, mode)) return file;
    }
    return nullptr;
}

FileReadStatus ReadArchiveMember(const std::string& normalized_path, std::string& contents) {
    for (const std::unique_ptr<ZipArchive>& archive : MountedArchives()) {
        if (const std::optional<FileReadStatus> status =
                archive->ReadMember(normalized_path, contents))
            return *status;
    }
    return FileReadStatus::kNotFound;
}

std::optional<std::vector<std::string>> ListArchiveDirectory(
    const std::string& normalized_directory, std::string_view pattern) {
    for (const std::unique_ptr<ZipArchive>& archive : MountedArchives()) {
        std::optional<std::vector<std::string>> paths =
            archive->List(normalized_directory, pattern);
        if (paths) return paths;
    }
    return std::nullopt;
}

bool MatchArchivePattern(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            if (p == pattern.size()) return true;
            // "*?" has no character to skip to; the star takes nothing and "?" one character.
            if (pattern[p] == '?') continue;
            const size_t found = name.find(pattern[p], n);
            if (found == std::string_view::npos) return false;
            n = found;
            continue;
        }
        if (n >= name.size()) return false;
        if (pattern[p] != '?' && pattern[p] != name[n]) return false;
        ++p;
        ++n;
    }
    return n == name.size();
}

}  // namespace qvn
