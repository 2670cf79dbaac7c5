// The GLSL effect's source step.
//
// Sections: the wrapper's text · finding the entry point · wrapping · mapping the log.
#include "glsl/glsl_source.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qvn::glsl {
namespace {

// ---- The wrapper's text ----------------------------------------------------------------------

// The engine's targets keep row 0 at the top, where GL's window origin is; upper-left origin
// in such a target counts y up from the picture's bottom, as shaders of this form expect.
constexpr std::string_view kPrelude = R"(#version 330 core
layout(origin_upper_left) in vec4 gl_FragCoord;
uniform vec3 iResolution;
uniform float iTime;
uniform float iTimeDelta;
uniform float iFrameRate;
uniform int iFrame;
uniform vec4 iMouse;
uniform vec4 iDate;
uniform float iSampleRate;
uniform float iChannelTime[4];
uniform vec3 iChannelResolution[4];
uniform sampler2D iChannel0;
uniform sampler2D iChannel1;
uniform sampler2D iChannel2;
uniform sampler2D iChannel3;
uniform float iBeat;
)";

// Layers under a post-processing target draw into a target of another shape than the screen
// and are stretched onto it afterwards; fragCoord is scaled to the screen's pixels so that a
// shader's circles stay round (1, 1 when the target is the screen).
constexpr std::string_view kMainImageOutput =
    "out vec4 qvn_FragColor;\nuniform vec2 qvn_FragScale;\n";

constexpr std::string_view kMainImageEntry = R"(
void main() {
    vec4 colour = vec4(0.0, 0.0, 0.0, 1.0);
    mainImage(colour, gl_FragCoord.xy * qvn_FragScale);
    qvn_FragColor = colour;
}
)";

int CountLines(std::string_view text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// ---- Finding the entry point -----------------------------------------------------------------

// The text with comments replaced by spaces (newlines kept), so names inside them do not count.
std::string WithoutComments(std::string_view text) {
    std::string out(text);
    size_t i = 0;
    while (i < out.size()) {
        if (out.compare(i, 2, "//") == 0) {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            out[i] = out[i + 1] = ' ';
            i += 2;
            while (i < out.size() && out.compare(i, 2, "*/") != 0) {
                if (out[i] != '\n') out[i] = ' ';
                ++i;
            }
            for (int k = 0; k < 2 && i < out.size(); ++k) out[i++] = ' ';
        } else {
            ++i;
        }
    }
    return out;
}

bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether `name` appears as a whole word followed by "(" (a definition or a call).
bool HasFunction(std::string_view code, std::string_view name) {
    for (size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
        if (at > 0 && IsNameCharacter(code[at - 1])) continue;
        size_t after = at + name.size();
        if (after < code.size() && IsNameCharacter(code[after])) continue;
        while (after < code.size() && std::isspace(static_cast<unsigned char>(code[after])))
            ++after;
        if (after < code.size() && code[after] == '(') return true;
    }
    return false;
}

}  // namespace

// ---- Wrapping --------------------------------------------------------------------------------

bool WrapShader(std::string_view file_text, WrappedShader* wrapped, std::string* error) {
    const std::string code = WithoutComments(file_text);
    const bool plain = HasFunction(code, "main");
    const bool main_image = !plain && HasFunction(code, "mainImage");
    if (!plain && !main_image) {
        if (error) *error = "the shader defines neither mainImage(out vec4, in vec2) nor main()";
        return false;
    }
    // A #version of the file would come after the wrapper's: keep the line, drop the directive.
    std::string body(file_text);
    for (size_t line = 0; line < body.size();) {
        const size_t end = std::min(body.find('\n', line), body.size());
        size_t first = line;
        while (first < end && (body[first] == ' ' || body[first] == '\t')) ++first;
        if (code.compare(first, 8, "#version") == 0)
            std::fill(body.begin() + static_cast<std::ptrdiff_t>(first),
                      body.begin() + static_cast<std::ptrdiff_t>(end), ' ');
        line = end + 1;
    }
    WrappedShader result;
    result.main_image = main_image;
    result.text.append(kPrelude);
    if (main_image) result.text.append(kMainImageOutput);
    result.line_offset = CountLines(result.text);
    result.file_lines =
        CountLines(file_text) + (file_text.empty() || file_text.back() == '\n' ? 0 : 1);
    result.text.append(body);
    if (!body.empty() && body.back() != '\n') result.text.push_back('\n');
    if (main_image) result.text.append(kMainImageEntry);
    *wrapped = std::move(result);
    return true;
}

// ---- Mapping the log -------------------------------------------------------------------------

namespace {

// Reads decimal digits at `at`; -1 when there are none.
long Number(std::string_view text, size_t* at) {
    const size_t start = *at;
    long value = 0;
    while (*at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at])) &&
           value < 100000000)
        value = value * 10 + (text[(*at)++] - '0');
    return *at == start ? -1 : value;
}

struct Position {
    size_t begin = 0, end = 0;  // the span to replace
    long line = -1;
    long column = -1;
};

// The first compiler position in a log line, in any of the three common forms.
bool FindPosition(std::string_view line, Position* found) {
    for (size_t at = line.find("0"); at != std::string_view::npos; at = line.find("0", at + 1)) {
        if (at > 0 && IsNameCharacter(line[at - 1])) continue;
        size_t cursor = at + 1;
        if (cursor >= line.size()) return false;
        Position p;
        p.begin = at;
        if (line[cursor] == ':') {  // 0:LINE(COLUMN): or 0:LINE:
            ++cursor;
            p.line = Number(line, &cursor);
            if (p.line < 0) continue;
            if (cursor < line.size() && line[cursor] == '(') {
                ++cursor;
                p.column = Number(line, &cursor);
                if (cursor >= line.size() || line[cursor] != ')') continue;
                ++cursor;
            }
            if (cursor >= line.size() || line[cursor] != ':') continue;
            p.end = cursor + 1;
        } else if (line[cursor] == '(') {  // 0(LINE) :
            ++cursor;
            p.line = Number(line, &cursor);
            if (p.line < 0 || cursor >= line.size() || line[cursor] != ')') continue;
            ++cursor;
            while (cursor < line.size() && line[cursor] == ' ') ++cursor;
            if (cursor >= line.size() || line[cursor] != ':') continue;
            p.end = cursor + 1;
        } else {
            continue;
        }
        *found = p;
        return true;
    }
    return false;
}

}  // namespace

std::string MapCompileLog(std::string_view log, const WrappedShader& wrapped,
                          std::string_view file_name) {
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
        const size_t end = std::min(log.find('\n', start), log.size());
        std::string_view line = log.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        Position p;
        if (!FindPosition(line, &p)) {
            out.append(line);
            out.push_back('\n');
            continue;
        }
        const long file_line = p.line - wrapped.line_offset;
        std::string place(file_name);
        if (file_line >= 1 && file_line <= wrapped.file_lines) {
            place += ':' + std::to_string(file_line);
            if (p.column >= 0) place += ':' + std::to_string(p.column);
        }
        place += ':';
        std::string_view before = line.substr(0, p.begin);
        std::string_view after = line.substr(p.end);
        while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
        out.append(place);
        out.push_back(' ');
        out.append(before);
        out.append(after);
        out.push_back('\n');
    }
    return out;
}

}  // namespace qvn::glsl
