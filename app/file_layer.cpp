// File layer: path strings, disk files, and the entry points that choose between the disk and
// the mounted archives (zip_archive.cpp).
//
// Sections:
//   1. Path strings: normalisation and helpers
//   2. Disk path resolution: case-insensitive lookup, paths for new files
//   3. DiskFile: a DataFile over a stdio stream
//   4. Opening, closing and forwarding
//   5. Whole-file reads, existence, deletion
//   6. Directory enumeration

#include "app/file_layer.h"

#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "app/text.h"
#include "app/zip_archive.h"

namespace qvn {

// ---------------------------------------------------------------------------------------------
// 1. Path strings

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

size_t LastSeparator(std::string_view path) {
    return path.find_last_of("/\\");
}

// The "." that starts the extension: the last one after the last separator, so a dotted
// directory name ("scene.v2/intro") is not taken for an extension.
size_t ExtensionDot(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return dot;
    const size_t separator = LastSeparator(path);
    if (separator != std::string_view::npos && separator > dot) return std::string_view::npos;
    return dot;
}

// Separators unified and collapsed but the case kept: the form a path is first tried in on
// disk, and the form a new file is created under.
std::string NormalizeSeparators(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (!IsSeparator(c)) {
            result.push_back(c);
        } else if (result.empty() || result.back() != '/') {
            result.push_back('/');
        }
    }
    return result;
}

}  // namespace

std::string NormalizePath(std::string_view path) {
    std::string result = NormalizeSeparators(path);
    ToLowerAsciiInPlace(result);
    return result;
}

std::string DirectoryPart(std::string_view path) {
    const size_t separator = LastSeparator(path);
    if (separator == std::string_view::npos) return {};
    return std::string(path.substr(0, separator + 1));
}

std::string FileNamePart(std::string_view path) {
    const size_t separator = LastSeparator(path);
    if (separator == std::string_view::npos) return std::string(path);
    return std::string(path.substr(separator + 1));
}

std::string BaseName(std::string_view path) {
    std::string name = FileNamePart(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string StripExtension(std::string_view path) {
    return std::string(path.substr(0, ExtensionDot(path)));
}

std::string ExtensionPart(std::string_view path) {
    const size_t dot = ExtensionDot(path);
    if (dot == std::string_view::npos) return {};
    return std::string(path.substr(dot + 1));
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
    std::string result;
    result.reserve(a.size() + b.size() + c.size());
    result.append(a).append(b).append(c);
    return result;
}

// ---------------------------------------------------------------------------------------------
// 2. Disk path resolution

namespace {

bool PathExists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string JoinDiskPath(const std::string& directory, std::string_view name) {
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + "/" + std::string(name);
}

// The entry of `directory` equal to `name` without regard to ASCII case. When several differ
// only in case the lexicographically first wins, so the choice never depends on readdir order.
std::string FindEntryIgnoringCase(const std::string& directory, std::string_view name) {
    DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
    if (!listing) return {};
    std::string best;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view candidate(entry->d_name);
        if (EqualsIgnoreCaseAscii(candidate, name) && (best.empty() || candidate < best)) {
            best = candidate;
        }
    }
    closedir(listing);
    return best;
}

// Walks `path` one component at a time, taking each as spelled when it exists and otherwise
// the entry that differs from it only in case.
std::string ResolveIgnoringCase(const std::string& path) {
    std::string resolved = path.starts_with('/') ? "/" : "";
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        std::string exact = JoinDiskPath(resolved, part);
        if (part == "." || part == ".." || PathExists(exact)) {
            resolved = std::move(exact);
            continue;
        }
        const std::string found = FindEntryIgnoringCase(resolved, part);
        if (found.empty()) return {};
        resolved = JoinDiskPath(resolved, found);
    }
    return PathExists(resolved) ? resolved : std::string();
}

// A file being created keeps the case it was given; only a parent directory that does not
// exist as spelled is looked up without regard to case, so "Cache/Frame.png" lands in "cache/".
std::string PathForNewFile(std::string_view path) {
    const std::string as_given = NormalizeSeparators(path);
    const std::string parent = DirectoryPart(as_given);
    if (parent.empty() || IsDirectory(parent)) return as_given;
    const std::string resolved_parent = ResolveDiskPath(parent);
    if (resolved_parent.empty()) return as_given;
    return JoinDiskPath(resolved_parent, FileNamePart(as_given));
}

bool IsCreatingMode(const char* mode) {
    return std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr;
}

}  // namespace

std::string ResolveDiskPath(std::string_view path) {
    const std::string as_given = NormalizeSeparators(path);
    if (as_given.empty()) return {};
    if (PathExists(as_given)) return as_given;
    const std::string lower = ToLowerAscii(as_given);
    if (lower != as_given && PathExists(lower)) return lower;
    return ResolveIgnoringCase(as_given);
}

// ---------------------------------------------------------------------------------------------
// 3. DiskFile

namespace {

class DiskFile final : public DataFile {
  public:
    DiskFile() = default;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;
    ~DiskFile() override { Close(); }

    int Open(const std::string& path, const char* mode) override {
        if (stream_ || !mode) return -1;
        // fopen for reading succeeds on a directory on Linux and the stream only fails later;
        // a directory must look missing so the archives get their turn.
        if (!IsCreatingMode(mode) && !IsRegularFile(path)) return -1;
        stream_ = std::fopen(path.c_str(), mode);
        return stream_ ? 0 : -1;
    }

    // A write the stream still buffered fails only here (a full disk), so the result counts.
    int Close() override {
        if (!stream_) return 0;
        const int result = std::fclose(stream_);
        stream_ = nullptr;
        return result == 0 ? 0 : -1;
    }

    size_t Read(void* buffer, size_t element_size, size_t count) override {
        return stream_ ? std::fread(buffer, element_size, count, stream_) : 0;
    }

    size_t Write(const void* buffer, size_t element_size, size_t count) override {
        return stream_ ? std::fwrite(buffer, element_size, count, stream_) : 0;
    }

    int64_t Tell() override { return stream_ ? static_cast<int64_t>(ftello(stream_)) : -1; }

    int Seek(int64_t offset, int origin) override {
        static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (!stream_ || origin < 0 || origin > 2) return -1;
        return fseeko(stream_, static_cast<off_t>(offset), kWhence[origin]) == 0 ? 0 : -1;
    }

    int PutText(const char* text) override {
        if (!stream_ || !text) return -1;
        return std::fputs(text, stream_) >= 0 ? 0 : -1;
    }

    int Flush() override { return stream_ && std::fflush(stream_) == 0 ? 0 : -1; }

    char* ReadLine(char* buffer, int length) override {
        if (!stream_ || !buffer || length <= 0) return nullptr;
        return std::fgets(buffer, length, stream_);
    }

  private:
    std::FILE* stream_ = nullptr;
};

struct ReadRecording {
    ReadObserver observer = nullptr;
    void* context = nullptr;
};

ReadRecording& CurrentReadRecording() {
    static ReadRecording recording;
    return recording;
}

DataFile* OpenDiskFile(std::string_view path, const char* mode) {
    const bool creating = IsCreatingMode(mode);
    const std::string disk_path = creating ? PathForNewFile(path) : ResolveDiskPath(path);
    if (disk_path.empty()) return nullptr;
    auto* file = new (std::nothrow) DiskFile();
    if (!file) return nullptr;
    if (file->Open(disk_path, mode) != 0) {
        delete file;
        return nullptr;
    }
    // "r+" updates a file in place, which reads it too.
    if (!creating) NoteDiskRead(disk_path);
    return file;
}

}  // namespace

void SetReadObserver(ReadObserver observer, void* context) {
    CurrentReadRecording() = {observer, context};
}

void NoteDiskRead(const std::string& disk_path) {
    const ReadRecording& recording = CurrentReadRecording();
    if (recording.observer) recording.observer(disk_path, recording.context);
}

// ---------------------------------------------------------------------------------------------
// 4. Opening, closing and forwarding

DataFile* OpenFile(std::string_view path, const char* mode) {
    if (!mode) return nullptr;
    if (DataFile* file = OpenDiskFile(path, mode)) return file;
    return OpenArchiveMember(NormalizePath(path), mode);
}

int CloseFile(DataFile* file) {
    if (!file) return 0;
    const int result = file->Close();
    delete file;
    return result;
}

size_t ReadFile(void* buffer, size_t element_size, size_t count, DataFile* file) {
    return file ? file->Read(buffer, element_size, count) : 0;
}

size_t WriteFile(const void* buffer, size_t element_size, size_t count, DataFile* file) {
    return file ? file->Write(buffer, element_size, count) : 0;
}

int SeekFile(DataFile* file, int64_t offset, int origin) {
    return file ? file->Seek(offset, origin) : -1;
}

int64_t TellFile(DataFile* file) {
    return file ? file->Tell() : -1;
}

int FlushFile(DataFile* file) {
    return file ? file->Flush() : -1;
}

char* ReadFileLine(char* buffer, int length, DataFile* file) {
    return file ? file->ReadLine(buffer, length) : nullptr;
}

int WriteFormatted(DataFile* file, const char* format, ...) {
    if (!file || !format) return -1;
    // Most texts fit on the stack; a longer one is formatted again into a buffer of its size
    // rather than cut, since a cut line in a saved scene loses data silently.
    char stack_text[4096];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(stack_text, sizeof stack_text, format, arguments);
    va_end(arguments);

    int result = -1;
    if (length >= 0 && static_cast<size_t>(length) < sizeof stack_text) {
        result = file->PutText(stack_text) == 0 ? length : -1;
    } else if (length >= 0) {
        try {
            std::vector<char> heap_text(static_cast<size_t>(length) + 1);
            std::vsnprintf(heap_text.data(), heap_text.size(), format, again);
            result = file->PutText(heap_text.data()) == 0 ? length : -1;
        } catch (const std::bad_alloc&) {
            result = -1;
        }
    }
    va_end(again);
    return result;
}

// ---------------------------------------------------------------------------------------------
// 5. Whole-file reads, existence, deletion

FileReadStatus ReadWholeFile(std::string_view path, std::string& contents) {
    contents.clear();
    ScopedDataFile file(OpenDiskFile(path, "rb"));
    if (!file) return ReadArchiveMember(NormalizePath(path), contents);
    if (file->Seek(0, 2) != 0) return FileReadStatus::kReadError;
    const int64_t size = file->Tell();
    if (size < 0 || file->Seek(0, 0) != 0) return FileReadStatus::kReadError;
    try {
        contents.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {  // bad_alloc, or length_error for an absurd size
        return FileReadStatus::kReadError;
    }
    if (size > 0 && file->Read(contents.data(), contents.size(), 1) != 1) {
        contents.clear();
        return FileReadStatus::kReadError;
    }
    return FileReadStatus::kOk;
}

bool FileExists(std::string_view path) {
    const ScopedDataFile file(OpenFile(path, "rb"));
    return file != nullptr;
}

int DeleteFile(std::string_view path) {
    const std::string disk_path = ResolveDiskPath(path);
    if (disk_path.empty()) return -1;
    return unlink(disk_path.c_str()) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// 6. Directory enumeration
//
// The whole listing is taken at FindFirst: the order is then fixed, and unmounting an archive
// or changing the directory during the walk cannot leave the walk pointing at freed state.

namespace {

struct Enumeration {
    bool active = false;
    std::vector<std::string> paths;
    size_t next = 0;
};

Enumeration& CurrentEnumeration() {
    static Enumeration enumeration;
    return enumeration;
}

// Regular files only, matched without regard to case because demo data names its files
// in whatever case the tools of a case-insensitive system produced.
std::vector<std::string> ListDiskDirectory(std::string_view directory, std::string_view pattern) {
    std::string shown = NormalizeSeparators(directory);
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    const std::string disk_directory = shown.empty() ? std::string(".") : ResolveDiskPath(shown);
    if (disk_directory.empty()) return {};
    DIR* listing = opendir(disk_directory.c_str());
    if (!listing) return {};

    const std::string pattern_text(pattern);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        if (fnmatch(pattern_text.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
        if (!IsRegularFile(JoinDiskPath(disk_directory, entry->d_name))) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(listing);

    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = JoinDiskPath(shown, name);
    return names;
}

}  // namespace

bool FindFirst(std::string_view directory, std::string_view pattern) {
    FindClose();
    Enumeration& enumeration = CurrentEnumeration();
    try {
        std::optional<std::vector<std::string>> listed =
            ListArchiveDirectory(NormalizePath(directory), ToLowerAscii(pattern));
        enumeration.paths = listed ? std::move(*listed) : ListDiskDirectory(directory, pattern);
    } catch (const std::bad_alloc&) {
        enumeration.paths.clear();
        return false;
    }
    enumeration.active = true;
    return !enumeration.paths.empty();
}

bool FindNext(std::string& path) {
    Enumeration& enumeration = CurrentEnumeration();
    if (!enumeration.active || enumeration.next >= enumeration.paths.size()) return false;
    path = enumeration.paths[enumeration.next++];
    return true;
}

void FindClose() {
    Enumeration& enumeration = CurrentEnumeration();
    enumeration.active = false;
    enumeration.paths.clear();
    enumeration.next = 0;
}

std::string UserConfigDirectory() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* user = getpwuid(getuid());
            home = user && user->pw_dir ? user->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace qvn
