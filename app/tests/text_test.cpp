#include "app/text.h"

#include <gtest/gtest.h>

#include <cmath>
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
    EXPECT_TRUE(std::isinf(ParseDecimalDouble("1e999")));
    EXPECT_EQ(ParseDecimalDouble("1e-999"), 0.0);
}

TEST(TextFormat, FixedSixAndLongTexts) {
    EXPECT_EQ(FormatFixed6(2.5), "2.500000");
    EXPECT_EQ(FormatFixed6(-0.0000004), "-0.000000");
    const std::string long_text(10000, 'x');
    EXPECT_EQ(FormatText("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(TextCase, AsciiOnly) {
    char text[] = "abc\xe9z";
    ToUpperAsciiInPlace(text);
    EXPECT_STREQ(text, "ABC\xe9Z");
    EXPECT_EQ(ToLowerAscii("DaTa/\xc9"), "data/\xc9");
    EXPECT_TRUE(EqualsIgnoreCaseAscii("Data", "dATA"));
    EXPECT_FALSE(EqualsIgnoreCaseAscii("Data", "Dat"));
}

}  // namespace
}  // namespace qvn
