#include "app/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvn {

namespace {

bool Fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    return false;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return Fail(error, "cannot create a temporary file beside " + path, errno);

    // A replaced file keeps its permissions; a new one gets the usual ones for user files.
    struct stat existing {};
    const mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    fchmod(fd, mode);

    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            close(fd);
            unlink(temporary.c_str());
            return Fail(error, "cannot write " + path, code);
        }
        written += static_cast<size_t>(n);
    }
    // Without the flush, a crash right after the rename can leave an empty file in place of
    // the old one on some file systems.
    if (fsync(fd) != 0) {
        const int code = errno;
        close(fd);
        unlink(temporary.c_str());
        return Fail(error, "cannot write " + path, code);
    }
    if (close(fd) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        return Fail(error, "cannot write " + path, code);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        return Fail(error, "cannot replace " + path, code);
    }
    // The rename itself lives in the directory.
    const int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

}  // namespace qvn
