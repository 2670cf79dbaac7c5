// The source step: which form a file has, what the wrapper adds around it, and the compiler's
// positions mapped back to the file's own lines.
#include "glsl/glsl_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qvn::glsl {
namespace {

// Counts newline characters, so a last line without one is not counted; the file_lines check adds
// 1 for it.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The file's line `line` (1-based) as it stands in the wrapped text.
std::string WrappedLine(const WrappedShader& wrapped, int line) {
    size_t at = 0;
    for (int i = 1; i < wrapped.line_offset + line; ++i) at = wrapped.text.find('\n', at) + 1;
    // On a last line without a newline the length comes out far too large, and substr cuts it at
    // the end of the text.
    return wrapped.text.substr(at, wrapped.text.find('\n', at) - at);
}

TEST(GlslSource, RecognisesTheFormAndKeepsTheFilesLinesInPlace) {
    struct Case {
        const char* name;
        std::string file;
        bool main_image;
    };
    const Case cases[] = {
        {"mainImage", "void mainImage(out vec4 c, in vec2 p) {\n  c = vec4(1.0);\n}\n", true},
        {"mainImage, no final newline", "void mainImage( out vec4 c, in vec2 p ) { c = vec4(1); }",
         true},
        {"plain main", "out vec4 c;\nvoid main ()\n{\n  c = vec4(1.0);\n}\n", false},
        // The other function's name in a comment or inside a longer name does not count.
        {"main with mainImage in a comment", "// mainImage(\nout vec4 c;\nvoid main() {}\n", false},
        {"mainImage beside a domain() helper",
         "float domain(float x) { return x; }\nvoid mainImage(out vec4 c, vec2 p) {}\n", true},
        {"main in a block comment before mainImage",
         "/* void main() {\n} */\nvoid mainImage(out vec4 c, vec2 p) {}\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrappedShader wrapped;
        std::string error;
        ASSERT_TRUE(WrapShader(c.file, &wrapped, &error)) << error;
        EXPECT_EQ(wrapped.main_image, c.main_image);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(wrapped.text.rfind("#version 330 core\n", 0), 0u);
        // An unterminated last line counts as a line: the case without a final newline has 0
        // newline characters and must report 1. back() needs a non-empty file, which every case
        // here provides.
        EXPECT_EQ(wrapped.file_lines, Lines(c.file) + (c.file.back() == '\n' ? 0 : 1));
        // The file's first line sits right after the wrapper's lines.
        EXPECT_EQ(WrappedLine(wrapped, 1), c.file.substr(0, c.file.find('\n')));
        EXPECT_NE(wrapped.text.find("uniform float iTime;"), std::string::npos);
        EXPECT_NE(wrapped.text.find("layout(origin_upper_left) in vec4 gl_FragCoord;"),
                  std::string::npos);
        // The call has to appear for the mainImage form and be absent for a plain main, which is
        // already the entry point.
        EXPECT_EQ(wrapped.text.find("mainImage(colour, gl_FragCoord.xy * qvn_FragScale)") !=
                      std::string::npos,
                  c.main_image);
    }
}

TEST(GlslSource, BlanksTheFilesVersionLineWithoutMovingTheRest) {
    const std::string file = "#version 330\nout vec4 c;\n  #version 450 core\nvoid main() {}\n";
    WrappedShader wrapped;
    ASSERT_TRUE(WrapShader(file, &wrapped, nullptr));
    // Passes for an empty line as well as one of spaces; only the line's place matters, not its
    // width.
    EXPECT_EQ(WrappedLine(wrapped, 1).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(WrappedLine(wrapped, 2), "out vec4 c;");
    EXPECT_EQ(WrappedLine(wrapped, 3).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(WrappedLine(wrapped, 4), "void main() {}");
    // The search starts at 1 to step over the wrapper's own #version at position 0; any later hit
    // would be one left from the file.
    EXPECT_EQ(wrapped.text.find("#version", 1), std::string::npos);
}

TEST(GlslSource, RefusesAFileWithNeitherFunction) {
    // An empty file, a helper alone, a main that exists only in a comment, and a longer name that
    // merely begins with mainImage.
    for (const char* file : {"", "float f(float x) { return x; }\n", "// void main() {}\n",
                             "void mainImageX(out vec4 c, vec2 p) {}\n"}) {
        SCOPED_TRACE(file);
        WrappedShader wrapped;
        std::string error;
        EXPECT_FALSE(WrapShader(file, &wrapped, &error));
        EXPECT_NE(error.find("mainImage"), std::string::npos);
    }
}

TEST(GlslSource, MapsCompilerPositionsToTheFilesLines) {
    WrappedShader wrapped;
    // The file has four lines, so wrapped lines o + 1 to o + 4 belong to it, and o + 7 below falls
    // after its end.
    ASSERT_TRUE(WrapShader("void mainImage(out vec4 c, vec2 p) {\n\n\n}\n", &wrapped, nullptr));
    const int o = wrapped.line_offset;
    const std::string n = std::to_string(o + 3);
    struct Case {
        const char* name;
        std::string log;
        std::string mapped;
    };
    const Case cases[] = {
        {"Mesa", "0:" + n + "(12): error: syntax error, unexpected '}'\n",
         "t.frag:3:12: error: syntax error, unexpected '}'\n"},
        {"NVIDIA", "0(" + n + ") : error C0000: syntax error\n",
         "t.frag:3: error C0000: syntax error\n"},
        {"AMD and Intel", "ERROR: 0:" + n + ": 'x' : undeclared identifier\n",
         "t.frag:3: ERROR: 'x' : undeclared identifier\n"},
        {"a line of the wrapper", "0:2(1): error: redeclaration of iTime\n",
         "t.frag: error: redeclaration of iTime\n"},
        {"past the file (the call to mainImage)",
         "0:" + std::to_string(o + 7) + "(5): error: no matching function for call\n",
         "t.frag: error: no matching function for call\n"},
        {"no position, blank lines dropped", "\nlink failed\r\n\n", "link failed\n"},
        {"a 0 inside the text is not a position", "0:" + n + "(1): error: 10:3 is wrong\n",
         "t.frag:3:1: error: 10:3 is wrong\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapCompileLog(c.log, wrapped, "t.frag"), c.mapped);
    }
}

}  // namespace
}  // namespace qvn::glsl
