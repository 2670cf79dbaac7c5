// Fixtures shared by the test programs: captured error and trace sinks, temporary directories.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/diagnostics.h"

namespace qvn::testing {

// Captures every ErrorBox and Trace text while alive; restores the previous sinks after.
class CapturedMessages {
  public:
    CapturedMessages();
    ~CapturedMessages();
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    const std::vector<std::string>& Errors() const { return errors_; }
    const std::vector<std::string>& Traces() const { return traces_; }
    std::string LastError() const { return errors_.empty() ? std::string() : errors_.back(); }
    void Clear() {
        errors_.clear();
        traces_.clear();
    }

  private:
    std::vector<std::string> errors_;
    std::vector<std::string> traces_;
    MessageSink previous_error_;
    MessageSink previous_trace_;
};

// A fresh directory under the system's temporary directory, removed with its contents after.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }
    // Writes `contents` to a file below the directory, creating parent directories.
    std::string Write(const std::string& relative, const std::string& contents) const;
    // Writes `contents` to any path, creating parent directories.
    static void WriteFile(const std::filesystem::path& path, const std::string& contents);

  private:
    std::filesystem::path path_;
};

// Changes the working directory for the life of the object.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
    ~ScopedWorkingDirectory();

  private:
    std::filesystem::path previous_;
};

std::string ReadBytes(const std::string& path);

// Sets the process's umask for the life of the object, for tests of the permissions new files
// get.
class ScopedUmask {
  public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    unsigned previous_;
};

// The permission bits of a file (07777), or -1 when it does not exist.
int PermissionsOf(const std::string& path);

// A folder nobody may write while the object lives, as a package's are: immutable for root
// (whom no permission stops; the file system must support the flag, as ext4 and tmpfs do),
// without write permission for anyone else. Restored on destruction.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    // False when the folder could not be made read-only here (the test should skip).
    bool Made() const { return made_; }

  private:
    std::filesystem::path folder_;
    int fd_ = -1;
    bool made_ = false;
};

// Runs a shell command line; its exit status (-1 when it did not exit normally) and what it
// printed on stdout and stderr together.
struct CommandResult {
    int exit_code = -1;
    std::string out;
};
CommandResult RunCommand(const std::string& command_line);

// The start of a command line that runs a program with a window on a virtual X display of its
// own. SDL's windows open a D-Bus connection whose allocations libdbus keeps until exit; their
// stacks run through libdbus without frame pointers, so LeakSanitizer cannot tell them from the
// program's own and no suppression holds them reliably. Leak checking is therefore off for
// windowed runs (where no sanitizer runs, the setting is inert); the headless runs of the same
// programs keep it.
std::string WindowedCommandPrefix();

}  // namespace qvn::testing
