// The release version every program shows (--version) and the Debian package carries. It has
// one source, the project version in the top CMakeLists.txt; only app/version.cpp sees it, so
// a new version rebuilds one file.
#pragma once

#include <string>

namespace qvn {

// "MAJOR.MINOR" (or longer), as CMake's project() gives it.
const char* ProgramVersion();

// The line --version prints: "PROGRAM VERSION", the form help2man and packagers read.
std::string VersionLine(const char* program);

}  // namespace qvn
