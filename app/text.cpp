/*
 * Maps ASCII case, reads decimal numbers, formats text and splits it into words. Both number
 * parsers skip leading space, take at most one sign and then read digits; reals try an exact
 * division first and fall back to std::from_chars. WordReader passes its words to the real parser
 * and keeps one position, which Next advances and Rest reads, so the order of calls on a reader
 * matters.
 */
#include "app/text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qvn {

// Works in place up to the terminator, so the text must be writable and null-terminated.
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
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// from_chars leaves the value alone when it is out of range; atof gives infinity or zero.
double HugeOrTiny(std::string_view number) {
    const size_t e = number.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    return tiny ? 0.0 : HUGE_VAL;
}

// Script times and scene numbers are nearly all short plain decimals ("12.25"). When all their
// digits fit a double's mantissa exactly (15 digits) and so does the power of ten, one division
// rounds exactly as from_chars does, for a fraction of its cost. False for anything else (an
// exponent, a long run of digits), which from_chars reads.
bool ParseShortDecimal(std::string_view number, double* value) {
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t mantissa = 0;
    int digits = 0;
    int fraction = 0;
    size_t i = 0;
    // A long run of digits may wrap the unsigned mantissa; that is harmless, because the digit
    // count rejects such a number before the mantissa is used.
    for (; i < number.size() && IsDigit(number[i]); ++i, ++digits)
        mantissa = mantissa * 10 + static_cast<uint64_t>(number[i] - '0');
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && IsDigit(number[i]); ++i, ++digits, ++fraction)
            mantissa = mantissa * 10 + static_cast<uint64_t>(number[i] - '0');
    }
    // This also bounds the table index: fraction never exceeds digits, so it is at most 15 here.
    // "12.25" arrives as mantissa 1225 with fraction 2 and gives 1225 / 100.
    if (digits > 15) return false;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) return false;
    *value = static_cast<double>(mantissa) / kPowersOfTen[fraction];
    return true;
}

}  // namespace

int32_t ParseDecimalInt(std::string_view text, bool* digits_read) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = (text[i++] == '-');
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        any = true;
        // Once the value passes 2^40 further digits are consumed but not added. It then stays
        // below about 1.1e13, which cannot overflow int64 yet is far enough beyond int32 to
        // saturate below.
        if (value <= INT64_C(1) << 40) value = value * 10 + (text[i] - '0');
    }
    if (digits_read) *digits_read = any;
    // Negating in 64 bits lets -2147483648 through, whose positive counterpart does not fit an
    // int32.
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double ParseDecimalDouble(std::string_view text, bool* digits_read) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = (text[i++] == '-');
    const std::string_view rest = text.substr(i);
    // from_chars alone would also take "inf", "nan" and a second sign.
    const bool starts_number =
        !rest.empty() &&
        (IsDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1])));
    double value = 0.0;
    bool any = false;
    // A refused short parse leaves value at 0.0, and starts_number already guarantees a digit, so
    // success needs no further check.
    if (starts_number && ParseShortDecimal(rest, &value)) {
        any = true;
    } else if (starts_number) {
        const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value,
                                            std::chars_format::general);
        // An out-of-range number still had digits, so it counts as read.
        any = result.ec == std::errc() || result.ec == std::errc::result_out_of_range;
        if (result.ec == std::errc::result_out_of_range) value = HugeOrTiny(rest);
    }
    if (digits_read) *digits_read = any;
    // The sign is applied last, so "-0" comes out as negative zero, which compares equal to 0.0.
    return negative ? -value : value;
}

std::string FormatTextV(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf only measures, and it uses up the list it is given; the copy keeps args
    // fresh for the second.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error and an empty result both come back as an empty string.
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    // The extra byte lets vsnprintf put its terminator on the string's own; without it the last
    // character would be cut off.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

std::string FormatFixed6(double value) {
    // The largest double has 309 digits before the point, so with sign, point and six decimals it
    // needs 317 characters and always fits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

bool WordReader::Next(std::string_view* word) {
    const size_t begin = text_.find_first_not_of(" \t", position_);
    if (begin == std::string_view::npos) return false;
    size_t end = text_.find_first_of(" \t", begin);
    if (end == std::string_view::npos) end = text_.size();
    *word = text_.substr(begin, end - begin);
    // The position stops on the separator after the word, or at the end of the text, and Rest
    // relies on that. When no word is left, neither position nor output changes.
    position_ = end;
    return true;
}

float WordReader::Number(float missing) {
    std::string_view word;
    // A word that is no number is still consumed and gives 0; only running out of words gives the
    // fallback.
    return Next(&word) ? static_cast<float>(ParseDecimalDouble(word)) : missing;
}

std::string_view WordReader::Rest() const {
    // Exactly one separator is dropped: after reading "say" from "say  hi", the rest is " hi" with
    // one space kept. Call Next first, since at position 0 this would drop the first character of
    // the text.
    return position_ < text_.size() ? text_.substr(position_ + 1) : std::string_view();
}

}  // namespace qvn
