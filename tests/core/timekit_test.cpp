/*
 * Checks how UTC text from JSON or plain strings becomes a microsecond time point, a timestamp in
 * seconds or local display text. Expected times are built from calendar fields by one helper, so
 * they don't depend on the parser under test. The local format depends on the process-wide TZ
 * variable, which its test sets and then restores.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/error.hpp"
#include "core/timekit.hpp"

using namespace korvane::core;
using namespace std::chrono;

namespace {
UtcTime at(int y, unsigned m, unsigned d, int h, int mi, int s, int us = 0) {
    return time_point_cast<microseconds>(sys_days{year{y} / month{m} / day{d}}) + hours{h} + minutes{mi} + seconds{s} +
           microseconds{us};
}
}  // namespace

TEST(Timekit, ParseUtc) {
    // An offset is subtracted to reach UTC: 10:04:05+07:00 is 03:04:05, and 23:30 at -01:00 falls
    // on the next day at 00:30. Text without an offset is read as UTC.
    const struct { const char* text; UtcTime expected; } cases[] = {
        {"2000-01-02T03:04:05Z", at(2000, 1, 2, 3, 4, 5)},
        {"2000-01-02T10:04:05+07:00", at(2000, 1, 2, 3, 4, 5)},
        {"2000-01-02T03:04:05", at(2000, 1, 2, 3, 4, 5)},
        {"2000-01-02", at(2000, 1, 2, 0, 0, 0)},
        {"2000-01-02 03:04:05.250000+00:00", at(2000, 1, 2, 3, 4, 5, 250000)},
        {"2000-01-01T23:30:00-01:00", at(2000, 1, 2, 0, 30, 0)},
        {"2024-02-29T12:00", at(2024, 2, 29, 12, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_utc(c.text), c.expected) << c.text;
}

// Null, numbers, booleans and blank text must all give the same message; returning normally is
// recorded as a failure.
TEST(Timekit, MissingTime) {
    const Json values[] = {Json(), Json(12), Json(1.5), Json(""), Json("   "), Json(true)};
    for (const auto& v : values) {
        try {
            parse_utc(v);
            ADD_FAILURE() << to_json(v);
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Thiếu thời gian UTC từ server.");
        }
    }
}

TEST(Timekit, NotIsoText) {
    for (const char* bad : {"02/01/2000", "2000-13-01", "2023-02-29", "2000-01-02T25:00", "2000-01-02T03:04:05x",
                            "2000-01-02T03:04:05.", "yesterday", "2000-1-2"}) {
        EXPECT_THROW(parse_utc(bad), ValueError) << bad;
    }
}

TEST(Timekit, Timestamps) {
    EXPECT_EQ(utc_timestamp("1970-01-01T00:00:00Z"), 0.0);
    // 01:00:01.5 at +01:00 is 1.5 seconds after the epoch, so the fraction survives.
    EXPECT_EQ(utc_timestamp("1970-01-01T01:00:01.500000+01:00"), 1.5);
}

TEST(Timekit, FormatLocal) {
    EXPECT_EQ(format_local(Json()), "Never");
    EXPECT_EQ(format_local(Json("")), "Never");
    // Null and empty text mean "Never", but spaces alone are an error.
    EXPECT_THROW(format_local(Json("   ")), ValueError);
    const char* old = std::getenv("TZ");
    // Changing TZ may invalidate the pointer from getenv, so the value is copied first. Afterwards
    // the pointer only tells whether TZ existed, which keeps an unset variable distinct from an
    // empty one.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC-7", 1);  // seven hours ahead of UTC
    ::tzset();
    EXPECT_EQ(format_local(Json("2000-01-02T03:04:00Z")), "02/01/2000 10:04");
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
