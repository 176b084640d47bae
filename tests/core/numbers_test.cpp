/*
 * Checks rounding, number formatting and parsing against small tables of exact results. The
 * rounding tests separate true ties, which go to the even neighbour, from decimals whose stored
 * binary value lies just beside the tie. A final test repeats a few of these checks under a
 * comma-decimal locale, because a decimal comma must not leak into text or parsing.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/numbers.hpp"

using namespace korvane::core;

TEST(Numbers, RoundHalfEven) {
    const struct { double in, out; } cases[] = {
        {0.5, 0.0}, {1.5, 2.0}, {2.5, 2.0}, {-2.5, -2.0}, {127.5, 128.0}, {128.5, 128.0}, {127.49, 127.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in), c.out) << c.in;
    EXPECT_EQ(round_to_int(-2.5), -2);
    // NaN and infinity have no integer counterpart, so the conversion has to throw instead of
    // casting.
    EXPECT_THROW(round_to_int(std::nan("")), ValueError);
    EXPECT_THROW(round_to_int(INFINITY), ValueError);
}

TEST(Numbers, RoundToDecimalsUsesTheExactBinaryValue) {
    const struct { double in; int n; double out; } cases[] = {
        {0.125, 2, 0.12},   // an exact tie goes to even
        {0.375, 2, 0.38},   // an exact tie goes to even
        {2.675, 2, 2.67},   // stored as 2.67499999...
        {1.0005, 3, 1.0},   // stored as 1.000499999...
        {0.29249999999, 3, 0.292},
        {-1.25, 1, -1.2},
        {123456.789, 0, 123457.0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_to(c.in, c.n), c.out) << c.in << " " << c.n;
    EXPECT_TRUE(std::isnan(round_to(std::nan(""), 2)));
}

TEST(Numbers, FixedAndReprText) {
    // 22.05 is stored slightly above the decimal tie and goes up, whereas -31.25 is stored exactly
    // and goes to the even digit.
    EXPECT_EQ(format_fixed(22.05, 1), "22.1");
    EXPECT_EQ(format_fixed(16.0, 1), "16.0");
    EXPECT_EQ(format_fixed(-31.25, 1), "-31.2");
    EXPECT_EQ(format_fixed(87.3, 0), "87");
    // These pairs fix where the notation switches: 1e15 is still written out but 1e16 takes an
    // exponent, and 0.0001 is written out but 1e-05 is not. Negative zero keeps its sign.
    const struct { double in; const char* out; } repr[] = {
        {128.0, "128.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {1e-05, "1e-05"},
        {0.0001, "0.0001"}, {1.5e-07, "1.5e-07"}, {-0.0, "-0.0"}, {123.456, "123.456"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {5e-324, "5e-324"}, {0.3, "0.3"},
        {2.0 / 3.0, "0.6666666666666666"},
    };
    for (const auto& c : repr) EXPECT_EQ(format_repr(c.in), c.out);
    EXPECT_EQ(format_repr(std::numeric_limits<double>::infinity()), "inf");
}

TEST(Numbers, ParseText) {
    EXPECT_EQ(parse_double(" 18000 "), 18000.0);
    EXPECT_EQ(parse_double("0.5"), 0.5);
    EXPECT_EQ(parse_double("-1e3"), -1000.0);
    EXPECT_TRUE(std::isinf(*parse_double("inf")));
    // A failed parse yields an empty result, and one stray character after a valid number is
    // enough to cause it.
    EXPECT_FALSE(parse_double("abc"));
    EXPECT_FALSE(parse_double("1.5x"));
    EXPECT_FALSE(parse_double(""));
    EXPECT_FALSE(parse_double("--1"));
    EXPECT_EQ(parse_int(" -42 "), -42);
    EXPECT_FALSE(parse_int("4.2"));
}

TEST(Numbers, CommaLocaleDoesNotChangeAnything) {
    const char* locales[] = {"vi_VN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text is copied because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    std::string saved = old ? old : "C";
    bool set = false;
    for (const char* l : locales)
        if (std::setlocale(LC_ALL, l)) {
            set = true;
            break;
        }
    ASSERT_TRUE(set) << "no comma-decimal locale installed (scripts/setup.sh makes vi_VN.UTF-8)";
    EXPECT_EQ(format_fixed(22.05, 1), "22.1");
    EXPECT_EQ(format_repr(0.5), "0.5");
    EXPECT_EQ(parse_double("0.5"), 0.5);
    EXPECT_EQ(round_to(2.675, 2), 2.67);
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_ALL, saved.c_str());
}
