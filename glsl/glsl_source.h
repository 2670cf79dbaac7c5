// The GLSL effect's source step: a shader file as written for the usual single-function form
// (`void mainImage(out vec4 fragColor, in vec2 fragCoord)`) or as a plain `void main()`, turned
// into a complete GLSL 3.30 fragment shader, and the compiler's messages turned back into the
// file's own line numbers.
//
// What it does: declares the standard inputs (iResolution, iTime, iTimeDelta, iFrameRate, iFrame,
// iMouse, iDate, iSampleRate, iChannelTime, iChannelResolution, iChannel0..3 and the engine's
// iBeat) ahead of the file, redeclares gl_FragCoord so that y counts up from the bottom of the
// picture, blanks a #version line of the file (the wrapper states its own) without changing the
// line count, and for mainImage adds the main() that calls it with an opaque black start colour
// and fragCoord scaled by the uniform qvn_FragScale (the effect sets it: the screen's size over
// the target's).
//
// What it does not do: compile (the device does), read files, or check the shader beyond
// finding which of the two functions it defines. Pure text, no state.
#pragma once

#include <string>
#include <string_view>

namespace qvn::glsl {

struct WrappedShader {
    std::string text;     // the whole fragment shader
    int line_offset = 0;  // the wrapper's lines ahead of the file's first line
    int file_lines = 0;   // lines of the file itself
    bool main_image = false;
};

// False, with a message in `error`, when the file defines neither mainImage nor main.
bool WrapShader(std::string_view file_text, WrappedShader* wrapped, std::string* error);

// The compiler's log with every "0:LINE(COLUMN):" (Mesa), "0(LINE) :" (NVIDIA) or
// "ERROR: 0:LINE:" position rewritten as "file:line:" in the file's numbering; messages about
// the wrapper's own lines name the file without a line. Lines without a position stay as they
// are; empty lines go.
std::string MapCompileLog(std::string_view log, const WrappedShader& wrapped,
                          std::string_view file_name);

}  // namespace qvn::glsl
