// Locale-free text helpers shared by every parser: ASCII case mapping and decimal numbers.
//
// Numbers in our files are always read in the C locale's notation, whatever the process
// locale, and script tokens are upper-cased byte by byte for ASCII letters only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn {

void ToUpperAsciiInPlace(char* text);
void ToLowerAsciiInPlace(std::string& text);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// Reads a decimal integer the way atoi does: leading spaces and tabs skipped, optional sign,
// then digits; reading stops at the first other character. Values beyond int32 saturate.
// `digits_read` (if given) tells whether any digit was found; without digits the value is 0.
int32_t ParseDecimalInt(std::string_view text, bool* digits_read = nullptr);

// Reads a decimal floating-point number the way atof does in the C locale: leading spaces and
// tabs skipped, optional sign, digits, optional fraction and exponent. Hex, "inf" and "nan" are
// not numbers here. Without digits the value is 0.0.
double ParseDecimalDouble(std::string_view text, bool* digits_read = nullptr);

// The words of an effect's parameters or command: runs of characters between spaces and tabs,
// read one at a time.
class WordReader {
  public:
    explicit WordReader(std::string_view text) : text_(text) {}
    // The next word; false when none is left.
    bool Next(std::string_view* word);
    // The next word as a decimal real (non-numbers read as 0), or `missing` when none is left.
    float Number(float missing);
    // What follows the last word read and its one separator, as written.
    std::string_view Rest() const;

  private:
    std::string_view text_;
    size_t position_ = 0;
};

// Formats a float32 with six decimals ("%f") in the C locale, whatever the process locale.
std::string FormatFixed6(double value);

// printf-style formatting into a string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

}  // namespace qvn
