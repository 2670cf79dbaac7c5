// Fuzz target: zip archives mounted into the file layer, the way a release's data archive is:
// mounted, its directories enumerated, and every member opened through OpenFile and read
// whole, by lines and with seeks back and forth (each seek back restarts decompression).
// Member names come from minizip itself, so members the layer fails to index are asked for
// too.
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/file_layer.h"
#include "fuzz/fuzz_support.h"

namespace {

// One folder per process, so parallel jobs do not share the archive; a plain array, so the
// exit handler never sees a destroyed string.
const char* Folder() {
    static char folder[64] = "";
    if (folder[0] == '\0') {
        std::snprintf(folder, sizeof folder, "/tmp/qvn_fuzz_zip_%d", static_cast<int>(getpid()));
        mkdir(folder, 0700);
        std::atexit([] {
            std::remove((std::string(folder) + "/fuzz.zip").c_str());
            rmdir(folder);
        });
    }
    return folder;
}

// The names as stored, at most `limit` of them.
std::vector<std::string> StoredNames(const std::string& path, size_t limit) {
    std::vector<std::string> names;
    unzFile archive = unzOpen64(path.c_str());
    if (!archive) return names;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK && names.size() < limit;
         status = unzGoToNextFile(archive)) {
        char name[512];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            break;
        names.emplace_back(name, std::min<size_t>(info.size_filename, sizeof name - 1));
    }
    unzClose(archive);
    return names;
}

// Reads a member the ways loaders do; a zip bomb's member is read only so far. A member read
// whole must give the same bytes again after any seek, and the same first line.
void Exercise(qvn::DataFile* file) {
    constexpr size_t kMostRead = 1 << 16;
    std::vector<char> whole;
    char buffer[4096];
    while (whole.size() < kMostRead) {
        const size_t got = qvn::ReadFile(buffer, 1, sizeof buffer, file);
        if (got == 0) break;
        whole.insert(whole.end(), buffer, buffer + got);
    }
    // Whole: every byte the directory promises, without a decompression error on the way (a
    // damaged stream may fail a large read where a small one still succeeds).
    const int64_t end = qvn::TellFile(file);
    const bool complete = whole.size() < kMostRead && end == static_cast<int64_t>(whole.size()) &&
                          qvn::SeekFile(file, 0, 2) == 0 && qvn::TellFile(file) == end;
    for (const int64_t offset : {end / 2, int64_t{1}, end - 1, int64_t{0}}) {
        if (offset < 0 || offset > end || qvn::SeekFile(file, offset, 0) != 0) continue;
        const size_t got = qvn::ReadFile(buffer, 1, 7, file);
        if (complete && (qvn::TellFile(file) != offset + static_cast<int64_t>(got) ||
                         got != std::min<size_t>(7, whole.size() - static_cast<size_t>(offset)) ||
                         !std::equal(buffer, buffer + got, whole.begin() + offset))) {
            std::fprintf(stderr, "a member reads other bytes after a seek to %lld\n",
                         static_cast<long long>(offset));
            std::abort();
        }
    }
    if (qvn::SeekFile(file, 0, 0) == 0) {
        char line[64];
        if (qvn::ReadFileLine(line, sizeof line, file) && complete) {
            const std::string read(line);
            const std::string expected(whole.begin(),
                                       whole.begin() + static_cast<std::ptrdiff_t>(read.size()));
            if (read != expected) std::abort();
        }
        for (int i = 0; i < 8 && qvn::ReadFileLine(line, sizeof line, file); ++i) {
        }
    }
    qvn::SeekFile(file, -1, 1);
    qvn::SeekFile(file, 0, 2);
    qvn::ReadFile(buffer, 3, 5, file);
    qvn::ReadFileLine(buffer, 1, file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qvn::fuzz::SilenceMessages(), true);
    (void)quiet;
    const std::string folder = Folder();
    const std::string archive = folder + "/fuzz.zip";
    if (!qvn::fuzz::WriteBytes(archive, data, size)) return 0;
    qvn::InitFileSystem(folder);
    int position = -1;
    if (qvn::MountArchive(1, archive, &position) != 0) return 0;

    std::set<std::string> directories;
    for (const std::string& name : StoredNames(archive, 64)) {
        // A name climbing out of the folder would reach the disk, not the archive.
        if (name.find("..") != std::string::npos) continue;
        const std::string path = folder + "/" + name;
        directories.insert(qvn::DirectoryPart(path));
        const qvn::ScopedDataFile file(qvn::OpenFile(path, "rb"));
        if (file) Exercise(file.get());
    }
    for (const std::string& directory : directories) {
        for (const char* pattern : {"*", "*.txt", "?*a", "*?"}) {
            std::string found;
            if (qvn::FindFirst(directory, pattern))
                while (qvn::FindNext(found)) qvn::FileExists(found);
            qvn::FindClose();
        }
    }
    qvn::UnmountArchive(position);
    qvn::ShutdownFileSystem();
    return 0;
}
