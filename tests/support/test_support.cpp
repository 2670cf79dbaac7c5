/*
 * Each fixture takes over something the whole process shares (message sinks, working directory,
 * umask) or creates a directory in its constructor, and its destructor puts the saved value back
 * or deletes the directory. Nested fixtures of one kind must therefore end in reverse order of
 * creation. The free functions read files, permission bits and the output of shell commands.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace qvn::testing {

CapturedMessages::CapturedMessages() {
    // Both sinks capture this object's address, so it must stay in place until the destructor has
    // put the previous ones back.
    previous_error_ = SetErrorSink([this](const std::string& text) { errors_.push_back(text); });
    previous_trace_ = SetTraceSink([this](const std::string& text) { traces_.push_back(text); });
}

CapturedMessages::~CapturedMessages() {
    SetErrorSink(previous_error_);
    SetTraceSink(previous_trace_);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvn-test-XXXXXX").string();
    // mkdtemp replaces the six X in the string itself, so path_ is taken from the pattern only
    // afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& contents) const {
    const std::filesystem::path file = path_ / relative;
    WriteFile(file, contents);
    return file.string();
}

void TempDir::WriteFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// umask returns the mask it replaces, so one call both sets and saves.
ScopedUmask::ScopedUmask(unsigned mask) : previous_(umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
    umask(static_cast<mode_t>(previous_));
}

int PermissionsOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & 07777);
}

std::string WindowedCommandPrefix() {
    return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
           "sh " QVN_WITH_XVFB " -s '-screen 0 1024x768x24 -nolisten tcp' ";
}

CommandResult RunCommand(const std::string& command_line) {
    CommandResult result;
    FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    size_t n;
    // The pipe is drained before pclose waits: a child blocked on a full pipe would never exit.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace qvn::testing
