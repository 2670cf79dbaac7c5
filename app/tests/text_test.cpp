/*
 * Checks the text helpers against fixed tables and, for real numbers, against std::from_chars as
 * the reference. The tables pin the edges: missing digits, saturation, stray signs and trailing
 * characters. Generated decimals then drive both ways ParseDecimalDouble can take, and formatting
 * and case mapping follow with a few direct checks.
 */
#include "app/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace qvn {
namespace {

TEST(TextNumbers, IntegersReadLikeAtoiButSaturate) {
    struct Case {
        const char* text;
        int32_t value;
        bool digits;
    };
    const Case cases[] = {
        {"12", 12, true},
        {"  -7x", -7, true},
        {"+3", 3, true},
        {"", 0, false},
        {"abc", 0, false},
        {"-", 0, false},
        {"99999999999", 2147483647, true},
        {"-99999999999", -2147483647 - 1, true},
        {"12-3", 12, true},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected answer makes the check fail if the parser
        // leaves the flag unwritten.
        bool digits = !c.digits;
        EXPECT_EQ(ParseDecimalInt(c.text, &digits), c.value) << c.text;
        EXPECT_EQ(digits, c.digits) << c.text;
    }
}

TEST(TextNumbers, RealsReadLikeAtofInTheCLocale) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1.5e1", 15.0}, {"-2.25", -2.25}, {".5", 0.5},  {"3.", 3.0},   {"  7", 7.0},
        {"1,5", 1.0},    {"inf", 0.0},     {"nan", 0.0}, {"0x10", 0.0}, {"", 0.0},
        {"-.25", -0.25}, {"2.5abc", 2.5},  {"--1", 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseDecimalDouble(c.text), c.value) << c.text;
    // from_chars reports both of these as out of range without storing a value, so the parser has
    // to supply infinity and zero itself.
    EXPECT_TRUE(std::isinf(ParseDecimalDouble("1e999")));
    EXPECT_EQ(ParseDecimalDouble("1e-999"), 0.0);
}

// Short decimals take a quicker road than long ones and exponents: on both sides of the line
// (15 digits) every value must be the very double from_chars reads.
TEST(TextNumbers, RealsRoundAsFromCharsWhateverTheirLength) {
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int n = 0; n < 20000; ++n) {
        // Lengths run from 1 to 18 digits, crossing the limit of 15; the "e-3" added below sends
        // short numbers to from_chars too.
        const int digits = 1 + n % 18;
        std::string number;
        for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + random() % 10);
        const size_t point = random() % (number.size() + 1);
        // A point drawn for the very end is kept only when n is a multiple of 3, so both "123."
        // and plain "123" occur.
        if (point < number.size() || n % 3 == 0) number.insert(point, ".");
        if (n % 11 == 0) number += "e-3";
        double expected = 0.0;
        std::from_chars(number.data(), number.data() + number.size(), expected);
        EXPECT_EQ(ParseDecimalDouble(number), expected) << number;
        EXPECT_EQ(ParseDecimalDouble("-" + number), -expected) << number;
    }
    // Leading zeros count as digits: "0.000000000000001" has 16 and takes the long way, while
    // "123456789012345" has exactly 15 and takes the short one.
    for (const char* number : {"0.1", "0.3", "9007199254740993", "999999999999999.9",
                               "123456789012345", "0.000000000000001", "1.7976931348623157"}) {
        double expected = 0.0;
        std::from_chars(number, number + std::strlen(number), expected);
        EXPECT_EQ(ParseDecimalDouble(number), expected) << number;
    }
}

TEST(TextFormat, FixedSixAndLongTexts) {
    EXPECT_EQ(FormatFixed6(2.5), "2.500000");
    // The value rounds to zero at six decimals but keeps its sign.
    EXPECT_EQ(FormatFixed6(-0.0000004), "-0.000000");
    const std::string long_text(10000, 'x');
    EXPECT_EQ(FormatText("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(TextCase, AsciiOnly) {
    // The byte 0xe9 is a letter in some single-byte encodings; it must pass through unchanged.
    char text[] = "abc\xe9z";
    ToUpperAsciiInPlace(text);
    EXPECT_STREQ(text, "ABC\xe9Z");
    EXPECT_EQ(ToLowerAscii("DaTa/\xc9"), "data/\xc9");
    EXPECT_TRUE(EqualsIgnoreCaseAscii("Data", "dATA"));
    EXPECT_FALSE(EqualsIgnoreCaseAscii("Data", "Dat"));
}

}  // namespace
}  // namespace qvn
