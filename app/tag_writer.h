// Tag language writer: writes tags and values, one per line, indented with one tab per depth,
// into the current output file. Used by the project settings writer and the scene tools.
//
// The output file belongs to the caller; the writer only keeps a pointer between
// SetTagOutput and ClearTagOutput. Values are written with WriteIndented, e.g.
// WriteIndented(depth + 1, "%f\n", value); numbers follow the C locale, which our programs
// keep for LC_NUMERIC.
#pragma once

#include <string_view>

namespace qvn {

class DataFile;

void SetTagOutput(DataFile* file);
void ClearTagOutput();
int GetTagDepth();

bool IsValidTagName(std::string_view name);  // false when it holds "/", "<" or ">"
int WriteTabs(int count);                    // 0, or -1 when the write fails
// An open tag at `depth` tabs, or a close tag at depth - 1 tabs, each with a line feed; the
// nesting depth follows. An invalid name writes nothing and returns 0.
int WriteTag(int depth, const char* name, bool open);
// `depth` tabs, then the formatted text, whole whatever its length; 0, or -1 on failure.
int WriteIndented(int depth, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qvn
