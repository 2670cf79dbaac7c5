#include "scene/scene_text_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qvn {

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
    void Append(char c) { Append(std::string_view(&c, 1)); }
    void AppendInt(int32_t value) {
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        Append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
    }
    std::string_view Text() const { return std::string_view(buffer_, size_); }
    bool Overflowed() const { return overflow_; }

  private:
    char buffer_[kMaxLineLength + 1];
    size_t size_ = 0;
    bool overflow_ = false;
};

SceneTextWriter::~SceneTextWriter() {
    if (stream_) std::fclose(stream_);
}

bool SceneTextWriter::Open(const char* path) {
    if (stream_) return false;
    stream_ = std::fopen(path, "w");
    depth_ = 0;
    failed_ = false;
    non_finite_count_ = 0;
    return stream_ != nullptr;
}

bool SceneTextWriter::Close() {
    if (!stream_) return false;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) failed_ = true;
    if (std::fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
    return !failed_;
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

void SceneTextWriter::WriteRaw(const char* data, size_t size) {
    if (!stream_ || failed_ || size == 0) return;
    if (std::fwrite(data, 1, size, stream_) != size) failed_ = true;
}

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

void SceneTextWriter::AppendReal(Line& line, float value, int width) {
    if (!std::isfinite(value)) {
        ++non_finite_count_;
        if (!warned_non_finite_) Warn("a value that is not a finite number was written as 0.0");
        warned_non_finite_ = true;
        value = 0.0f;
    }
    // "%f" prints the value promoted to double; to_chars gives the same digits without the
    // locale's decimal separator.
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    const size_t length = static_cast<size_t>(result.ptr - digits);
    for (size_t pad = length; pad < static_cast<size_t>(width); ++pad) line.Append(' ');
    line.Append(std::string_view(digits, length));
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

void SceneTextWriter::WideLine(const float* values, int count) {
    Line line;
    for (int i = 0; i < count; ++i) {
        if (i) line.Append(' ');
        AppendReal(line, values[i], 20);
    }
    line.Append('\n');
    WriteLine(line);
}

void SceneTextWriter::IntLine(const int32_t* values, int count) {
    Line line;
    for (int i = 0; i < count; ++i) {
        if (i) line.Append(' ');
        line.AppendInt(values[i]);
    }
    line.Append('\n');
    WriteLine(line);
}

void SceneTextWriter::SampleLine(const float* values, int count) {
    Line line;
    for (int i = 0; i < count; ++i) {
        AppendReal(line, values[i], 20);
        line.Append(' ');
    }
    line.Append('\n');
    WriteLine(line);
}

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
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, values[i]);
        *result.ptr = ' ';
        WriteRaw(digits, static_cast<size_t>(result.ptr - digits) + 1);
    }
    // No line feed after the last value: the close tag's indentation follows on the same line.
    CloseTag(name);
}

}  // namespace qvn
