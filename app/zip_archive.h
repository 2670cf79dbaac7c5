// The file layer's private link to its mounted zip archives. Only file_layer.cpp,
// zip_archive.cpp and their tests include this; everyone else goes through file_layer.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_layer.h"

namespace qvn {

// Opens `normalized_path` (see NormalizePath) as a member of the newest mounted archive that
// holds it. Null when no archive does, when the path names a directory entry, or when `mode`
// would write: archives are read-only.
DataFile* OpenArchiveMember(const std::string& normalized_path, const char* mode);

// ReadWholeFile's archive half: the member OpenArchiveMember would open, read whole.
// kNotFound when no archive gives it; kReadError, reported, when it is larger than
// kMaxWholeMemberBytes or damaged.
FileReadStatus ReadArchiveMember(const std::string& normalized_path, std::string& contents);

// The files directly inside `normalized_directory` whose names match `pattern` (lower case),
// as "archive prefix + member name" paths in member-name order, taken from the newest archive
// that has that directory. Nullopt when no mounted archive has it, so the caller can fall back
// to the disk; an empty list when the archive has the directory but nothing matches.
std::optional<std::vector<std::string>> ListArchiveDirectory(
    const std::string& normalized_directory, std::string_view pattern);

// Wildcards for member names: "?" takes any one character; "*" skips to the next occurrence
// of the character that follows it in the pattern, without backtracking; a trailing "*" takes
// the rest. Every other character must match exactly.
bool MatchArchivePattern(std::string_view pattern, std::string_view name);

}  // namespace qvn
