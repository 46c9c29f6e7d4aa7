/*
 * Pins down number parsing in its two forms: the Parse functions, which say whether a number was
 * found and write it through a reference, and the To functions, which return the value alone. The
 * integer and real tables run both forms over the same text, so they must agree. Text without a
 * number gives zero. Integers beyond the range stop at the nearest limit, while reals go to
 * infinity or zero. The last test repeats some readings under a locale whose decimal point is a
 * comma.
 */
#include "engine/core/Parse.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(Parse, IntegersReadTheLeadingNumberLikeTheCRuntime)
{
    struct Case {
        const char* text;
        bool        found;
        int32_t     value;
    };
    // Reading stops at the first character that cannot continue the number, so "1.9" gives 1, and
    // "0x1A" gives 0 and still counts as found. One sign is accepted, directly before the digits:
    // "+-3" and "- 3" find nothing.
    const Case cases[] = {
        {"42", true, 42},
        {"  42", true, 42},
        {" \t\r\n\v\f-17", true, -17},
        {"+3", true, 3},
        {"-7x", true, -7},
        {"12 34", true, 12},
        {"1.9", true, 1},
        {"007", true, 7},
        {"0x1A", true, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
        {"+-3", false, 0},
        {"- 3", false, 0},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", true, INT32_MAX},
        {"99999999999999999999999", true, INT32_MAX},
        {"-99999999999", true, INT32_MIN},
    };
    for (const Case& c : cases) {
        // No case expects 12345, so a failed parse that leaves the variable untouched is caught.
        int32_t value = 12345;
        EXPECT_EQ(ParseInt(c.text, value), c.found) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(ToInt(c.text), c.value);
    }
}

TEST(Parse, SixtyFourBitIntegersHoldUnsignedThirtyTwoBitValues)
{
    int64_t value = 0;
    EXPECT_TRUE(ParseInt64("4000000000", value));
    EXPECT_EQ(value, 4000000000LL);
    // The 32-bit reader would stop at 2147483647; reading 64 bits and then narrowing keeps the
    // unsigned value.
    EXPECT_EQ(static_cast<uint32_t>(ToInt64("4000000000")), 4000000000u);
    EXPECT_EQ(ToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ToInt64("99999999999999999999"), std::numeric_limits<int64_t>::max());
}

TEST(Parse, RealsReadSignDigitsFractionAndExponent)
{
    struct Case {
        const char* text;
        bool        found;
        double      value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Digits and exponent must be judged together. "999e306" has an exponent within range but is
    // 9.99e308, above the largest double of about 1.8e308, so it is infinite; "0.000e999999" has a
    // huge exponent but stays zero.
    const Case cases[] = {
        {"1.5", true, 1.5},
        {"  -2.5e3", true, -2500.0},
        {"+0.25abc", true, 0.25},
        {".5", true, 0.5},
        {"-.5", true, -0.5},
        {"5.", true, 5.0},
        {"3.e2", true, 300.0},
        {"1E-2", true, 0.01},
        {"1e", true, 1.0},   // an exponent without digits is not part of the number
        {"1e+", true, 1.0},
        {"2e-x", true, 2.0},
        {"1,5", true, 1.0},  // the decimal point is always "."
        {"0x10", true, 0.0},
        {"1e400", true, inf},
        {"-1e400", true, -inf},
        {"1e-400", true, 0.0},
        {"0.000e999999", true, 0.0},
        {"999e306", true, inf},
        {"0.0001e-330", true, 0.0},
        {"-0.01e311", true, -inf},
        {"", false, 0.0},
        {".", false, 0.0},
        {"-", false, 0.0},
        {"e5", false, 0.0},
        {"inf", false, 0.0},
        {"nan", false, 0.0},
        {"abc", false, 0.0},
    };
    for (const Case& c : cases) {
        double value = 99.0;
        EXPECT_EQ(ParseDouble(c.text, value), c.found) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(ToDouble(c.text), c.value);
    }
}

TEST(Parse, FloatsAreTheRealNarrowed)
{
    float value = 0.0f;
    EXPECT_TRUE(ParseFloat("0.1", value));
    EXPECT_EQ(value, 0.1f);
    EXPECT_EQ(ToFloat("-1234.5678"), -1234.5678f);
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38.
    EXPECT_TRUE(std::isinf(ToFloat("1e39")));
    EXPECT_EQ(ToFloat("junk"), 0.0f);
}

TEST(Parse, NumbersReadTheSameUnderADecimalCommaLocale)
{
    testsupport::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no decimal-comma locale could be installed or compiled";
    // Without a comma really in force the checks below would pass and prove nothing.
    ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
    EXPECT_EQ(ToDouble("1.5"), 1.5);
    EXPECT_EQ(ToDouble("1,5"), 1.0);
    EXPECT_EQ(ToFloat(" -0.25e1"), -2.5f);
    EXPECT_EQ(ToInt("1.234"), 1);
}

}  // namespace
