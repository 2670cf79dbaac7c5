/*
 * Writes tag markup, indented with tabs, to the file last given to SetTagOutput. Callers pass the
 * indentation themselves; g_depth only counts tags opened less tags closed. It changes after a tag
 * is written, so a failed write leaves it as it was.
 */
#include "app/tag_writer.h"

#include <cstdarg>
#include <string>

#include "app/file_layer.h"
#include "app/text.h"

namespace qvn {
namespace {
DataFile* g_output = nullptr;
int g_depth = 0;
}  // namespace

void SetTagOutput(DataFile* file) {
    g_output = file;
}
void ClearTagOutput() {
    g_output = nullptr;
}
int GetTagDepth() {
    return g_depth;
}

bool IsValidTagName(std::string_view name) {
    return name.find_first_of("/<>") == std::string_view::npos;
}

int WriteTabs(int count) {
    if (count <= 0) return 0;
    const std::string tabs(static_cast<size_t>(count), '\t');
    return WriteFormatted(g_output, "%s", tabs.c_str()) < 0 ? -1 : 0;
}

int WriteTag(int depth, const char* name, bool open) {
    if (!name || !IsValidTagName(name)) return 0;
    // A closing tag takes the depth inside its element: opened at 0 and closed at 1, both lines
    // get no tabs.
    if (WriteTabs(open ? depth : depth - 1) < 0) return -1;
    if (WriteFormatted(g_output, open ? "<%s>\n" : "</%s>\n", name) < 0) return -1;
    g_depth += open ? 1 : -1;
    return 0;
}

int WriteIndented(int depth, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    if (WriteTabs(depth) < 0) return -1;
    return WriteFormatted(g_output, "%s", text.c_str()) < 0 ? -1 : 0;
}

}  // namespace qvn
