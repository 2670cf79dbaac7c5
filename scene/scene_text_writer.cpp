// The text scene writer.
//
// Sections: the checked line · numbers · the file · tags and fields · numeric lines · names and
// text fields.
#include "scene/scene_text_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qvn {

// ---- The checked line --------------------------------------------------------------------------

// A value line under construction. Appends stop at the line limit instead of overflowing; with
// names cut to 255 bytes no line we write comes near it, so reaching it means a caller bug,
// and the writer then fails the file rather than write a silently shortened value.
class SceneTextWriter::Line {
  public:
    void Append(std::string_view text) {
        if (text.size() > kMaxLineLength - size_) {
            overflow_ = true;
            text = text.substr(0, kMaxLineLength - size_);
        }
        std::memcpy(buffer_ + size_, text.data(), text.size());
        size_ += text.size();
    }
    void Append(char c) {
        if (size_ == kMaxLineLength) {
            overflow_ = true;
            return;
        }
        buffer_[size_++] = c;
    }
    void AppendInt(int32_t value) {
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        Append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
    }
    // `value` as "%f" right-aligned in `width` columns.
    void AppendReal(float value, int width) {
        char digits[kMaxFixed6Length];
        const size_t length = FormatFloatFixed6(value, digits);
        const size_t pad = width > 0 && length < static_cast<size_t>(width)
                               ? static_cast<size_t>(width) - length
                               : 0;
        if (pad + length <= kMaxLineLength - size_) {
            std::memset(buffer_ + size_, ' ', pad);
            std::memcpy(buffer_ + size_ + pad, digits, length);
            size_ += pad + length;
            return;
        }
        for (size_t i = 0; i < pad; ++i) Append(' ');
        Append(std::string_view(digits, length));
    }
    std::string_view Text() const { return std::string_view(buffer_, size_); }
    bool Overflowed() const { return overflow_; }

  private:
    char buffer_[kMaxLineLength + 1];
    size_t size_ = 0;
    bool overflow_ = false;
};

// ---- Numbers -----------------------------------------------------------------------------------

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "%i", two digits at a time: the index lists are most of a mesh's text, and the library's
// to_chars is a call across the plug-in's boundary for each of them.
char* PutInt(char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        v = 0u - v;
    }
    const int length = v < 10           ? 1
                       : v < 100        ? 2
                       : v < 1000       ? 3
                       : v < 10000      ? 4
                       : v < 100000     ? 5
                       : v < 1000000    ? 6
                       : v < 10000000   ? 7
                       : v < 100000000  ? 8
                       : v < 1000000000 ? 9
                                        : 10;
    char* p = out + length;
    while (v >= 100) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(p - 2, kPairs + 2 * v, 2);
    else
        p[-1] = static_cast<char>('0' + v);
    return out + length;
}

}  // namespace

// "%f" prints the float promoted to double: its exact binary value rounded to six decimals, ties
// to even. A finite float is m * 2^e with m below 2^24, so value * 10^6 = m * 15625 * 2^(e + 6),
// and m * 15625 is below 2^38: while e + 6 <= 25 (magnitudes below about 8.8e12) the rounding
// is exact in 64-bit integers. Larger magnitudes and non-finite values take to_chars, whose
// digits are the same.
size_t FormatFloatFixed6(float value, char* out) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const int shift = (biased ? biased - 150 : -149) + 6;
    if (biased == 0xFF || shift > 25) {
        const auto result = std::to_chars(out, out + kMaxFixed6Length, static_cast<double>(value),
                                          std::chars_format::fixed, 6);
        return static_cast<size_t>(result.ptr - out);
    }
    const uint64_t mantissa = biased ? (bits & 0x7FFFFFu) | 0x800000u : bits & 0x7FFFFFu;
    const uint64_t scaled = mantissa * 15625u;
    uint64_t millionths = 0;
    if (shift >= 0) {
        millionths = scaled << shift;
    } else if (shift >= -39) {
        // Below 2^-39 the value is under a quarter of a millionth: zero, never a tie.
        const int down = -shift;
        millionths = scaled >> down;
        const uint64_t rest = scaled & ((uint64_t{1} << down) - 1);
        const uint64_t half = uint64_t{1} << (down - 1);
        if (rest > half || (rest == half && (millionths & 1))) ++millionths;
    }
    char* p = out;
    if (bits >> 31) *p++ = '-';
    // Most coordinates have one or two digits before the point.
    const uint64_t whole = millionths / 1000000;
    if (whole < 10) {
        *p++ = static_cast<char>('0' + whole);
    } else if (whole < 100) {
        std::memcpy(p, kPairs + 2 * whole, 2);
        p += 2;
    } else {
        p = std::to_chars(p, out + kMaxFixed6Length, whole).ptr;
    }
    *p++ = '.';
    const uint32_t fraction = static_cast<uint32_t>(millionths % 1000000);
    std::memcpy(p, kPairs + 2 * (fraction / 10000), 2);
    std::memcpy(p + 2, kPairs + 2 * (fraction / 100 % 100), 2);
    std::memcpy(p + 4, kPairs + 2 * (fraction % 100), 2);
    return static_cast<size_t>(p + 6 - out);
}

// ---- The file ----------------------------------------------------------------------------------

SceneTextWriter::~SceneTextWriter() {
    if (!stream_) return;
    Flush();
    std::fclose(stream_);
}

bool SceneTextWriter::Open(const char* path) {
    if (stream_) return false;
    stream_ = std::fopen(path, "w");
    depth_ = 0;
    failed_ = false;
    non_finite_count_ = 0;
    buffered_ = 0;
    if (stream_ && !buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
    return stream_ != nullptr;
}

bool SceneTextWriter::Close() {
    if (!stream_) return false;
    Flush();
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) failed_ = true;
    if (std::fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
    return !failed_;
}

void SceneTextWriter::Flush() {
    if (Writable() && buffered_ > 0 &&
        std::fwrite(buffer_.get(), 1, buffered_, stream_) != buffered_)
        failed_ = true;
    buffered_ = 0;
}

void SceneTextWriter::SetBlock(std::string_view description) {
    block_.assign(description);
    warned_non_finite_ = false;
}

void SceneTextWriter::Warn(std::string_view what) {
    if (!sink_) return;
    std::string text = block_.empty() ? std::string() : block_ + ": ";
    text += what;
    sink_(sink_context_, text.c_str());
}

// A write failure shows when a block reaches the stream rather than at once, but still before
// Close reports the file.
void SceneTextWriter::WriteRaw(const char* data, size_t size) {
    if (!Writable() || size == 0) return;
    if (size > kBufferSize - buffered_) {
        Flush();
        if (size >= kBufferSize) {
            if (Writable() && std::fwrite(data, 1, size, stream_) != size) failed_ = true;
            return;
        }
    }
    std::memcpy(buffer_.get() + buffered_, data, size);
    buffered_ += size;
}

// ---- Tags and fields ---------------------------------------------------------------------------

void SceneTextWriter::WriteTabs(int count) {
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    while (count > 0) {
        const int chunk = count < 16 ? count : 16;
        WriteRaw(kTabs, static_cast<size_t>(chunk));
        count -= chunk;
    }
}

void SceneTextWriter::WriteLine(const Line& line) {
    if (line.Overflowed()) failed_ = true;
    WriteTabs(depth_);
    const std::string_view text = line.Text();
    WriteRaw(text.data(), text.size());
}

void SceneTextWriter::Tag(const char* name, bool open) {
    if (!name || std::strpbrk(name, "<>/")) return;
    WriteTabs(open ? depth_ : depth_ - 1);
    WriteRaw(open ? "<" : "</", open ? 1 : 2);
    WriteRaw(name, std::strlen(name));
    WriteRaw(">\n", 2);
    depth_ += open ? 1 : -1;
}

void SceneTextWriter::EmptyElement(const char* name) {
    OpenTag(name);
    CloseTag(name);
}

float SceneTextWriter::Finite(float value) {
    if (std::isfinite(value)) return value;
    ++non_finite_count_;
    if (!warned_non_finite_) Warn("a value that is not a finite number was written as 0.0");
    warned_non_finite_ = true;
    return 0.0f;
}

void SceneTextWriter::AppendReal(Line& line, float value, int width) {
    line.AppendReal(Finite(value), width);
}

void SceneTextWriter::IntField(const char* name, int32_t value) {
    OpenTag(name);
    Line line;
    line.AppendInt(value);
    line.Append('\n');
    WriteLine(line);
    CloseTag(name);
}

void SceneTextWriter::RealField(const char* name, float value) {
    OpenTag(name);
    Line line;
    AppendReal(line, value, 0);
    line.Append('\n');
    WriteLine(line);
    CloseTag(name);
}

void SceneTextWriter::Real3Field(const char* name, const float* values) {
    OpenTag(name);
    Line line;
    for (int i = 0; i < 3; ++i) {
        if (i) line.Append(' ');
        AppendReal(line, values[i], 0);
    }
    line.Append('\n');
    WriteLine(line);
    CloseTag(name);
}

void SceneTextWriter::Wide3Field(const char* name, const float* values) {
    OpenTag(name);
    WideLine(values, 3);
    CloseTag(name);
}

void SceneTextWriter::Wide4Field(const char* name, const float* values) {
    OpenTag(name);
    WideLine(values, 4);
    CloseTag(name);
}

// ---- Numeric lines -----------------------------------------------------------------------------

// Numeric lines of a few values go straight into the buffer: they cannot reach the line limit.
// Longer ones, and lines while the file is not writable, take the checked Line path.
bool SceneTextWriter::Direct(size_t longest) const {
    return Writable() && depth_ >= 0 && depth_ <= kMaxDirectDepth && longest <= kMaxLineLength;
}

char* SceneTextWriter::BeginDirect(size_t longest) {
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    const size_t tabs = static_cast<size_t>(depth_);
    if (std::max<size_t>(tabs, 16) + longest > kBufferSize - buffered_) Flush();
    char* out = buffer_.get() + buffered_;
    // Sixteen tabs at once, of which the indentation keeps `tabs`: one fixed-size copy.
    if (tabs <= 16)
        std::memcpy(out, kTabs, 16);
    else
        std::memset(out, '\t', tabs);
    return out + tabs;
}

void SceneTextWriter::EndDirect(const char* end) {
    if (Writable()) buffered_ = static_cast<size_t>(end - buffer_.get());
}

char* SceneTextWriter::PutWide(char* out, float value) {
    // The digits land after twenty spaces; the twenty characters ending with the last digit are
    // the padded field, copied at once.
    char field[kWideWidth + kMaxFixed6Length];
    std::memset(field, ' ', kWideWidth);
    const size_t length = FormatFloatFixed6(Finite(value), field + kWideWidth);
    if (length <= kWideWidth) {
        std::memcpy(out, field + length, kWideWidth);
        return out + kWideWidth;
    }
    std::memcpy(out, field + kWideWidth, length);
    return out + length;
}

void SceneTextWriter::WideLine(const float* values, int count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (Direct(n * (kMaxFixed6Length + 1) + 1)) {
        char* out = BeginDirect(n * (kMaxFixed6Length + 1) + 1);
        for (size_t i = 0; i < n; ++i) {
            if (i) *out++ = ' ';
            out = PutWide(out, values[i]);
        }
        *out++ = '\n';
        EndDirect(out);
        return;
    }
    Line line;
    for (int i = 0; i < count; ++i) {
        if (i) line.Append(' ');
        AppendReal(line, values[i], 20);
    }
    line.Append('\n');
    WriteLine(line);
}

void SceneTextWriter::IntLine(const int32_t* values, int count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (Direct(n * 12 + 1)) {
        char* out = BeginDirect(n * 12 + 1);
        for (size_t i = 0; i < n; ++i) {
            if (i) *out++ = ' ';
            out = PutInt(out, values[i]);
        }
        *out++ = '\n';
        EndDirect(out);
        return;
    }
    Line line;
    for (int i = 0; i < count; ++i) {
        if (i) line.Append(' ');
        line.AppendInt(values[i]);
    }
    line.Append('\n');
    WriteLine(line);
}

void SceneTextWriter::SampleLine(const float* values, int count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (Direct(n * (kMaxFixed6Length + 1) + 1)) {
        char* out = BeginDirect(n * (kMaxFixed6Length + 1) + 1);
        for (size_t i = 0; i < n; ++i) {
            out = PutWide(out, values[i]);
            *out++ = ' ';
        }
        *out++ = '\n';
        EndDirect(out);
        return;
    }
    Line line;
    for (int i = 0; i < count; ++i) {
        AppendReal(line, values[i], 20);
        line.Append(' ');
    }
    line.Append('\n');
    WriteLine(line);
}

// ---- Names and text fields ---------------------------------------------------------------------

std::string SceneTextWriter::SafeName(std::string_view text) {
    std::string name(text);
    if (name.size() > kMaxNameLength) {
        size_t cut = kMaxNameLength;
        // Back up over UTF-8 continuation bytes so that no character is split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
        Warn("a name longer than 255 bytes was cut");
    }
    if (name.find('"') != std::string::npos) {
        for (char& c : name)
            if (c == '"') c = '\'';
        Warn("a double quote in a name was replaced by a single quote");
    }
    return name;
}

void SceneTextWriter::StringField(const char* name, std::string_view text) {
    OpenTag(name);
    Line line;
    line.Append('"');
    line.Append(SafeName(text));
    line.Append("\"\n");
    WriteLine(line);
    CloseTag(name);
}

void SceneTextWriter::LiteralField(const char* name, std::string_view text) {
    OpenTag(name);
    Line line;
    line.Append(text);
    WriteLine(line);
    CloseTag(name);
}

void SceneTextWriter::WrappedIntList(const char* name, const int32_t* values, size_t count) {
    OpenTag(name);
    if (count > 0) WriteTabs(depth_);
    for (size_t i = 0; i < count; ++i) {
        if (i % 16 == 15) {
            WriteRaw("\n", 1);
            WriteTabs(depth_);
        }
        if (Writable() && kBufferSize - buffered_ >= 12) {
            char* out = buffer_.get() + buffered_;
            out = PutInt(out, values[i]);
            *out++ = ' ';
            buffered_ = static_cast<size_t>(out - buffer_.get());
            continue;
        }
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, values[i]);
        *result.ptr = ' ';
        WriteRaw(digits, static_cast<size_t>(result.ptr - digits) + 1);
    }
    // No line feed after the last value: the close tag's indentation follows on the same line.
    CloseTag(name);
}

}  // namespace qvn
