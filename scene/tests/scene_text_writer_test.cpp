// The text scene writer: its real formatter against the library's "%f" digits, and whole files
// larger than its buffer against the same text made with snprintf.
#include "scene/scene_text_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qvn {
namespace {

// "%f" of the float promoted to double, in the C locale: what the writer wrote before it had a
// formatter of its own.
std::string Reference(float value) {
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    return std::string(digits, result.ptr);
}

std::string Formatted(float value) {
    char digits[kMaxFixed6Length];
    return std::string(digits, FormatFloatFixed6(value, digits));
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(FormatFloatFixed6, TrickyValuesMatchPrintf) {
    const float max = std::numeric_limits<float>::max();
    const float two43 = 8796093022208.0f;  // where the integer path hands over to to_chars
    struct Case {
        float value;
        const char* expected;  // nullptr: only compared with the reference
    };
    const Case cases[] = {
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {std::numeric_limits<float>::denorm_min(), "0.000000"},
        {-std::numeric_limits<float>::denorm_min(), "-0.000000"},
        {FromBits(0x007FFFFF), "0.000000"},  // the largest denormal
        {std::numeric_limits<float>::min(), "0.000000"},
        {1e-7f, "0.000000"},
        {-1e-9f, "-0.000000"},
        {5e-7f, nullptr},  // half a millionth is not a float: this is just below or above it
        {4.9e-7f, "0.000000"},
        {0.0078125f, "0.007812"},  // exactly half-way: ties go to the even digit
        {0.0234375f, "0.023438"},
        {-0.0078125f, "-0.007812"},
        {0.1f, "0.100000"},
        {1.0f / 3.0f, "0.333333"},
        {2.0f / 3.0f, "0.666667"},
        {0.9999995f, nullptr},
        {9.5f, "9.500000"},
        {99.999999f, nullptr},
        {-12.5f, "-12.500000"},
        {123456789.0f, "123456792.000000"},  // the nearest float
        {16777217.0f, "16777216.000000"},
        {1.17549435e-38f, "0.000000"},
        {1e12f, "999999995904.000000"},
        {std::nextafter(two43, 0.0f), nullptr},
        {two43, "8796093022208.000000"},
        {std::nextafter(two43, max), nullptr},
        {-two43, "-8796093022208.000000"},
        {max, "340282346638528859811704183484516925440.000000"},
        {-max, "-340282346638528859811704183484516925440.000000"},
        {std::numeric_limits<float>::infinity(), nullptr},
        {-std::numeric_limits<float>::infinity(), nullptr},
        {std::numeric_limits<float>::quiet_NaN(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Reference(c.value));
        EXPECT_EQ(Formatted(c.value), Reference(c.value));
        if (c.expected) {
            EXPECT_EQ(Formatted(c.value), c.expected);
        }
    }
}

// Bit patterns spread over every sign and exponent, and a dense run where coordinates live.
TEST(FormatFloatFixed6, SweepMatchesPrintf) {
    int mismatches = 0;
    const auto check = [&](uint32_t bits) {
        const float value = FromBits(bits);
        if (Formatted(value) != Reference(value) && ++mismatches <= 10)
            ADD_FAILURE() << "bits " << std::hex << bits << ": " << Formatted(value) << " vs "
                          << Reference(value);
    };
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 9973) check(static_cast<uint32_t>(bits));
    for (uint32_t bits = 0x3F800000; bits < 0x3F800000 + 200000; ++bits) check(bits);
    EXPECT_EQ(mismatches, 0);
}

// A file several times the writer's buffer reads back as the same lines made with snprintf, and
// the non-finite value in it is written as 0 with one warning.
TEST(SceneTextWriter, LargeFileMatchesSnprintf) {
    testing::TempDir dir;
    const std::string path = dir / "scene.txt";
    std::vector<std::string> warnings;
    SceneTextWriter writer;
    writer.SetWarningSink(
        [](void* context, const char* text) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &warnings);
    ASSERT_TRUE(writer.Open(path.c_str()));

    std::string expected = "<A>\n";
    writer.OpenTag("A");
    char line[256];
    for (int i = 0; i < 20000; ++i) {
        const float f = static_cast<float>(i);
        const float values[3] = {f * 0.37f - 900.0f, 1.0f / (f + 1), i % 7 == 0 ? -0.0f : 3e7f};
        writer.WideLine(values, 3);
        std::snprintf(line, sizeof line, "\t%20f %20f %20f\n", values[0], values[1], values[2]);
        expected += line;
        const int32_t indices[3] = {i, -i, i * 1000};
        writer.IntLine(indices, 3);
        std::snprintf(line, sizeof line, "\t%i %i %i\n", indices[0], indices[1], indices[2]);
        expected += line;
    }
    const int32_t extremes[3] = {std::numeric_limits<int32_t>::min(), 0,
                                 std::numeric_limits<int32_t>::max()};
    writer.IntLine(extremes, 3);
    expected += "\t-2147483648 0 2147483647\n";
    const float samples[2] = {std::nanf(""), 0.25f};

    writer.SampleLine(samples, 2);
    expected += "\t            0.000000             0.250000 \n";
    std::vector<int32_t> list(40);
    for (size_t i = 0; i < list.size(); ++i) list[i] = (static_cast<int32_t>(i) - 3) * 997;
    writer.WrappedIntList("L", list.data(), list.size());
    expected += "\t<L>\n\t\t";
    for (size_t i = 0; i < list.size(); ++i)
        expected += std::string(i % 16 == 15 ? "\n\t\t" : "") + std::to_string(list[i]) + " ";
    expected += "\t</L>\n";
    writer.CloseTag("A");
    expected += "</A>\n";
    ASSERT_TRUE(writer.Close());

    EXPECT_EQ(testing::ReadBytes(path), expected);
    EXPECT_EQ(writer.NonFiniteCount(), 1);
    EXPECT_EQ(warnings.size(), 1u);
}

// A value line longer than the limit fails the file rather than being cut short; one just
// under it is written whole.
TEST(SceneTextWriter, OverlongValueLineFailsTheFile) {
    testing::TempDir dir;
    const std::vector<float> values(200, 1.0f);  // 200 fields of 20 characters and spaces
    SceneTextWriter writer;
    ASSERT_TRUE(writer.Open((dir / "short.txt").c_str()));
    writer.WideLine(values.data(), 190);  // 190 * 21 = 3990 characters
    EXPECT_FALSE(writer.Failed());
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(testing::ReadBytes(dir / "short.txt").size(), 3990u);

    ASSERT_TRUE(writer.Open((dir / "long.txt").c_str()));
    writer.WideLine(values.data(), 200);
    EXPECT_TRUE(writer.Failed());
    EXPECT_FALSE(writer.Close());
}

}  // namespace
}  // namespace qvn
