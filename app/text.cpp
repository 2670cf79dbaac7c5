#include "app/text.h"

#include <charconv>
#include <climits>
#include <cstring>

namespace qvn {

void ToUpperAsciiInPlace(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void ToLowerAsciiInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string ToLowerAscii(std::string_view text) {
    std::string result(text);
    ToLowerAsciiInPlace(result);
    return result;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {
const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    return p;
}
}  // namespace

int32_t ParseDecimalInt(const char* text, bool* digits_read) {
    const char* p = SkipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    bool any = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        if (value <= INT64_C(1) << 40) value = value * 10 + (*p - '0');
    }
    if (digits_read) *digits_read = any;
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double ParseDecimalDouble(const char* text, bool* digits_read) {
    const char* p = SkipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    const bool starts_number = (*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9');
    double value = 0.0;
    bool any = false;
    if (starts_number) {
        const auto result = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
        any = result.ec == std::errc() || result.ec == std::errc::result_out_of_range;
        if (!any) value = 0.0;
    }
    if (digits_read) *digits_read = any;
    return negative ? -value : value;
}

std::string FormatFixed6(double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace qvn
