/*
 * Hands out QVN_VERSION, bare or as a newline-ended line.
 */
#include "app/version.h"

namespace qvn {

const char* ProgramVersion() {
    return QVN_VERSION;
}

// `program` must not be null: a std::string is built from it.
std::string VersionLine(const char* program) {
    return std::string(program) + " " + QVN_VERSION + "\n";
}

}  // namespace qvn
