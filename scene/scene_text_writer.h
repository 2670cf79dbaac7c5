// Writer primitives of the text scene format: tags, value lines, wrapped per-face lists and
// sample lines, in the layout the engine's reader and the tag language expect.
//
// What it does: one tab of indentation per nesting depth, every tag and value on a line of its
// own; integers as "%i", reals as "%f" or "%20f" in the C locale's notation whatever the process
// locale (the process locale is never touched); names between double quotes. The text is
// gathered in a buffer of its own and handed to the stream in large blocks.
//
// What it guards against, so that a written file always reads back as written:
//   - a name or file name longer than 255 bytes is cut on a UTF-8 character boundary;
//   - a double quote inside a name (which would end the string early) becomes a single quote;
//   - a non-finite real (which the reader would skip, shifting every later value) is written
//     as 0.0;
//   each with a warning through the warning sink. A value line never exceeds 4095 characters.
//   Write errors are sticky: after the first failed write nothing more is written and Close
//   reports the failure, so a full disk is never reported as a finished file.
//
// It does not check the order or completeness of blocks; that is its caller's business.
// Ownership: the writer owns the output stream between Open and Close. Standard library only,
// so the exporter plug-in can carry it without the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace qvn {

// A float as "%f" writes it in the C locale (the value promoted to double, six decimals, no
// exponent, "-" for every negative value including -0), into `out`, which holds
// kMaxFixed6Length bytes; returns the length, with no terminator. Non-finite values come out
// as to_chars writes them.
constexpr size_t kMaxFixed6Length = 48;
size_t FormatFloatFixed6(float value, char* out);

class SceneTextWriter {
  public:
    static constexpr size_t kMaxLineLength = 4095;
    static constexpr size_t kMaxNameLength = 255;

    using WarningSink = void (*)(void* context, const char* text);

    SceneTextWriter() = default;
    ~SceneTextWriter();
    SceneTextWriter(const SceneTextWriter&) = delete;
    SceneTextWriter& operator=(const SceneTextWriter&) = delete;

    // Creates (truncates) the file; false when it cannot be created. Depth starts at 0.
    bool Open(const char* path);
    // Flushes and closes; false when any write, the flush or the close failed.
    bool Close();
    bool IsOpen() const { return stream_ != nullptr; }
    bool Failed() const { return failed_; }
    int Depth() const { return depth_; }

    void SetWarningSink(WarningSink sink, void* context) {
        sink_ = sink;
        sink_context_ = context;
    }
    // Names the block being written ("MESH \"Box\"") in warnings; also re-arms the warnings
    // that are given once per block.
    void SetBlock(std::string_view description);

    // Depth tabs then "<NAME>" (depth grows), or depth - 1 tabs then "</NAME>" (depth drops).
    // A name holding "<", ">" or "/" is not written.
    void Tag(const char* name, bool open);
    void OpenTag(const char* name) { Tag(name, true); }
    void CloseTag(const char* name) { Tag(name, false); }
    void EmptyElement(const char* name);

    // An element holding one value line.
    void IntField(const char* name, int32_t value);
    void RealField(const char* name, float value);              // "%f"
    void Real3Field(const char* name, const float* values);     // "%f %f %f"
    void Wide3Field(const char* name, const float* values);     // "%20f %20f %20f"
    void Wide4Field(const char* name, const float* values);     // "%20f %20f %20f %20f"
    void StringField(const char* name, std::string_view text);  // "\"%s\""
    // An element holding `text` verbatim as its value line (e.g. "1.0f").
    void LiteralField(const char* name, std::string_view text);

    // A value line of reals as "%20f" or integers as "%i", separated by single spaces.
    void WideLine(const float* values, int count);
    void IntLine(const int32_t* values, int count);
    // A sample line: each value as "%20f " (with its trailing space), then a line feed.
    void SampleLine(const float* values, int count);
    // The per-face list layout: the indentation before the first value, a line feed and the
    // indentation before every value whose index modulo 16 is 15, "%i " per value, and the
    // close tag straight after the last value on the same line.
    void WrappedIntList(const char* name, const int32_t* values, size_t count);

    // Text as it will be written between the quotes: cut and with quotes replaced, warning
    // through the sink when it had to change it.
    std::string SafeName(std::string_view text);
    // Reports through the warning sink, prefixed with the current block.
    void Warn(std::string_view what);
    int NonFiniteCount() const { return non_finite_count_; }

  private:
    class Line;
    // The value, or 0 with a warning (once per block) when it is not finite.
    float Finite(float value);
    void AppendReal(Line& line, float value, int width);
    // Lines written straight into the buffer: Direct tells whether a line of at most `longest`
    // characters may be; BeginDirect makes room and writes the indentation, EndDirect keeps
    // what was written up to `end`.
    bool Direct(size_t longest) const;
    char* BeginDirect(size_t longest);
    void EndDirect(const char* end);
    // `value` as "%20f".
    char* PutWide(char* out, float value);
    void WriteLine(const Line& line);
    void WriteRaw(const char* data, size_t size);
    void WriteTabs(int count);
    // Hands the buffered text to the stream.
    void Flush();
    bool Writable() const { return stream_ && !failed_; }

    static constexpr size_t kBufferSize = size_t{1} << 18;
    static constexpr int kMaxDirectDepth = 256;
    static constexpr size_t kWideWidth = 20;
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    size_t buffered_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    WarningSink sink_ = nullptr;
    void* sink_context_ = nullptr;
    std::string block_;
    bool warned_non_finite_ = false;
    int non_finite_count_ = 0;
};

}  // namespace qvn
