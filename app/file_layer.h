// File layer: every data file of the engine (scripts, music, images, shaders, scenes, caches,
// exported frames) is opened here, from disk or from a mounted zip archive.
//
// What it does: normalises paths, opens a file on disk first and then in each mounted archive
// (newest first), hands back a DataFile with read, write, seek, tell and line operations,
// enumerates the files of a directory, and offers small path-string helpers.
//
// Case: demos were made on case-insensitive systems and our data tree is stored in lower case.
// Opening an existing disk file therefore tries the path as given, then lower-cased, then a
// case-insensitive match one directory level at a time. A file created for writing keeps the
// case it was given. Archive member names are matched in lower case.
//
// What it does not do: archives are read-only and not seekable cheaply (every Seek restarts
// decompression), so loaders read whole files (ReadWholeFile). Numbers written with
// WriteFormatted follow the process's LC_NUMERIC, which every program of ours keeps at "C".
//
// Recording: a program that needs to know which files a demo reads (the release packer) sets a
// read observer; it is off by default and costs one test of a pointer per open when off.
//
// Ownership: the caller owns a DataFile from a successful open until CloseFile (or use
// ScopedDataFile). The layer owns the mounted archives. Single-threaded: the enumeration state
// is global, one enumeration at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qvn {

class DataFile {
  public:
    virtual ~DataFile() = default;
    virtual int Open(const std::string& path, const char* mode) = 0;  // 0, or -1
    virtual int Close() = 0;  // 0, or -1 when buffered data could not be written
    // Number of whole elements read or written.
    virtual size_t Read(void* buffer, size_t element_size, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t element_size, size_t count) = 0;
    virtual int64_t Tell() = 0;                        // position in bytes, -1 on failure
    virtual int Seek(int64_t offset, int origin) = 0;  // origin 0 start, 1 current, 2 end; 0 or -1
    virtual int PutText(const char* text) = 0;         // 0, or -1 when the write fails
    virtual int Flush() = 0;                           // 0 on success
    // Reads up to length - 1 characters, stopping after a line feed, which is kept; the buffer
    // is always terminated. Returns the buffer, or null when nothing could be read.
    virtual char* ReadLine(char* buffer, int length) = 0;
};

DataFile* OpenFile(std::string_view path, const char* mode);  // null when not found
int CloseFile(DataFile* file);                                // closes and frees; 0, or -1 as Close

struct DataFileCloser {
    void operator()(DataFile* file) const { CloseFile(file); }
};
using ScopedDataFile = std::unique_ptr<DataFile, DataFileCloser>;

size_t ReadFile(void* buffer, size_t element_size, size_t count, DataFile* file);
size_t WriteFile(const void* buffer, size_t element_size, size_t count, DataFile* file);
int SeekFile(DataFile* file, int64_t offset, int origin);
int64_t TellFile(DataFile* file);
int FlushFile(DataFile* file);
char* ReadFileLine(char* buffer, int length, DataFile* file);
// printf-style write of any length; the number of characters written, or -1 on failure.
int WriteFormatted(DataFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whole-file read, the pattern every loader uses. Text reads get a terminating NUL after the
// data (not counted in the size). An archive member is inflated once, straight into
// `contents`; one larger than kMaxWholeMemberBytes, or one that does not inflate to what its
// header says, is a kReadError reported through the error sink with the archive's and the
// member's names.
enum class FileReadStatus { kOk, kNotFound, kReadError };
FileReadStatus ReadWholeFile(std::string_view path, std::string& contents);

// The most a member may inflate to when read whole: an archive of a megabyte can hold a member
// of gigabytes. As much as the largest picture the image readers decode, and far more than any
// song or video clip of a demo.
inline constexpr int64_t kMaxWholeMemberBytes = int64_t{256} << 20;

bool FileExists(std::string_view path);  // a regular file on disk or a member; never a directory

// While set, called with the disk path (as found, see "Case" above; relative to the working
// directory of the moment or absolute) of every file on disk opened for reading, FileExists
// included, and of every disk file read by a path from ResolveDiskPath through
// NoteDiskRead. Opens of archive members and opens for writing are not reported. Null turns
// the recording off.
using ReadObserver = void (*)(const std::string& disk_path, void* context);
void SetReadObserver(ReadObserver observer, void* context);
// For readers that hand a disk path to another library instead of opening it here.
void NoteDiskRead(const std::string& disk_path);
int DeleteFile(std::string_view path);  // 0, or -1

// Directory enumeration, one at a time. FindNext yields "directory/name" paths.
bool FindFirst(std::string_view directory, std::string_view pattern);
bool FindNext(std::string& path);
void FindClose();

int InitFileSystem(std::string_view base_path);
// kind 1 = zip archive. 0, or -1 when it cannot be opened or indexed (the list is unchanged).
// `position` receives the archive's place in the list, for UnmountArchive.
int MountArchive(int kind, std::string_view archive_path, int* position = nullptr);
int UnmountArchive(int position);
int ShutdownFileSystem();

// Lower case, "/" and "\" alike, every run of separators becomes one "/".
std::string NormalizePath(std::string_view path);
// The disk path an existing file is found under (see "Case" above), or empty when none.
std::string ResolveDiskPath(std::string_view path);

// Path-string helpers.
std::string DirectoryPart(std::string_view path);  // up to and including the last separator
std::string FileNamePart(std::string_view path);   // after the last separator
// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config, without
// a trailing separator. Always absolute, since loading a demo changes the working directory.
std::string UserConfigDirectory();
std::string BaseName(std::string_view path);  // file name without its extension
std::string StripExtension(
    std::string_view path);  // without the last "." that follows the last separator
std::string ExtensionPart(std::string_view path);  // after that "."; empty if none
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);

}  // namespace qvn
