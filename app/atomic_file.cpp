// Whole-file writes (app/atomic_file.h).
//
// Sections: names and errors; AtomicFile; whole files; folders and trees.
#include "app/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qvn {

namespace {

// ---- Names and errors ---------------------------------------------------------------------------

bool Fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    return false;
}

// Six characters that differ between the processes and threads writing beside one target.
// Uniqueness itself comes from O_EXCL; these only make a retry rare.
std::string TemporarySuffix(unsigned attempt) {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    x ^= static_cast<uint64_t>(getpid()) << 32;
    x ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x += attempt;
    // splitmix64's finaliser, so neighbouring counters give unrelated names.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, 'a');
    for (char& c : suffix) {
        c = kAlphabet[x % 62];
        x /= 62;
    }
    return suffix;
}

// fsync of a folder; some file systems cannot flush a folder at all (EINVAL), and there the
// rename is as durable as it will get.
int FlushFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int code = 0;
    if (fsync(fd) != 0 && errno != EINVAL) code = errno;
    close(fd);
    return code;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- AtomicFile ---------------------------------------------------------------------------------

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Open(const std::string& path, std::string* error) {
    Discard();
    path_ = path;
    write_error_ = 0;
    // Created with 0666 so the umask, not mkstemp's 0600, decides who may read the new file.
    // Hidden, so a folder of exported frames or videos lists only finished files.
    const size_t slash = path.find_last_of('/');
    const std::string hidden_prefix =
        slash == std::string::npos
            ? "." + path + ".tmp-"
            : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp-";
    constexpr unsigned kAttempts = 100;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        temporary_ = hidden_prefix + TemporarySuffix(attempt);
        fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int code = errno;
        temporary_.clear();
        return Fail(error, "cannot create a temporary file beside " + path, code);
    }
    // A replaced file keeps the permissions its owner gave it.
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        fchmod(fd_, existing.st_mode & 07777);
    return true;
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (fd_ < 0 || write_error_ != 0) return false;
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd_, bytes + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            write_error_ = errno;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::Commit(std::string* error, FolderSync folder) {
    if (fd_ < 0) return Fail(error, "cannot write " + path_, EBADF);
    int code = write_error_;
    // Without the flush, a crash right after the rename can leave an empty file in place of
    // the old one on some file systems.
    if (code == 0 && fsync(fd_) != 0) code = errno;
    if (close(fd_) != 0 && code == 0) code = errno;
    fd_ = -1;
    if (code != 0) {
        Discard();
        return Fail(error, "cannot write " + path_, code);
    }
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        code = errno;
        Discard();
        return Fail(error, "cannot replace " + path_, code);
    }
    temporary_.clear();
    if (folder == FolderSync::kLater) return true;
    // The rename itself lives in the folder.
    code = FlushFolder(FolderOf(path_));
    if (code != 0)
        return Fail(error, path_ + " was written but its folder could not be flushed", code);
    return true;
}

void AtomicFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

// ---- Whole files --------------------------------------------------------------------------------

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error) {
    AtomicFile file;
    if (!file.Open(path, error)) return false;
    file.Write(contents.data(), contents.size());  // a failed write is Commit's to report
    return file.Commit(error);
}

// ---- Folders and trees --------------------------------------------------------------------------

bool SyncFolder(const std::string& folder, std::string* error) {
    const int code = FlushFolder(folder);
    return code == 0 || Fail(error, "cannot flush the folder " + folder, code);
}

bool SyncTree(const std::string& root, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code walk_error;
    fs::recursive_directory_iterator it(root, walk_error);
    for (; !walk_error && it != fs::recursive_directory_iterator(); it.increment(walk_error)) {
        const fs::directory_entry& entry = *it;
        std::error_code type_error;
        const std::string path = entry.path().string();
        // Links are entries of their folder, flushed with it.
        if (entry.is_symlink(type_error)) continue;
        if (entry.is_directory(type_error)) {
            if (!SyncFolder(path, error)) return false;
            continue;
        }
        if (!entry.is_regular_file(type_error)) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail(error, "cannot flush " + path, errno);
        const int code = fsync(fd) != 0 ? errno : 0;
        close(fd);
        if (code != 0) return Fail(error, "cannot flush " + path, code);
    }
    if (walk_error) {
        if (error) *error = "cannot flush the folder " + root + ": " + walk_error.message();
        return false;
    }
    return SyncFolder(root, error);
}

bool RenameDurably(const std::string& from, const std::string& to, std::string* error) {
    if (rename(from.c_str(), to.c_str()) != 0)
        return Fail(error, "cannot rename " + from + " to " + to, errno);
    const int code = FlushFolder(FolderOf(to));
    if (code != 0)
        return Fail(error, to + " is in place but its folder could not be flushed", code);
    return true;
}

}  // namespace qvn
