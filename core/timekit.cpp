/*
 * Turns ISO-8601 text into UTC time points with microseconds, and those into epoch seconds or
 * local display text. The parse_utc overloads for C strings and JSON lead to the string_view one,
 * which refuses blank text, rewrites 'Z' as a numeric offset and hands over to parse_iso. That
 * function walks the text once with a Cursor, checks the fields as it goes and subtracts the
 * offset at the end. Text that does not parse ends in a ValueError. The local time zone enters
 * only in format_local.
 */
#include "core/timekit.hpp"

#include <ctime>
#include <optional>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::core {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool blank(std::string_view s) {
    for (char c : s)
        if (!is_space(c)) return false;
    return true;
}

[[noreturn]] void missing_time() { throw ValueError("Thiếu thời gian UTC từ server."); }

// A forward reader over the text. A failed digits or accept leaves the position unchanged, so the
// caller can try another form at the same place.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    char peek() const { return at_end() ? '\0' : s[i]; }
    std::optional<int> digits(size_t n) {
        if (i + n > s.size()) return std::nullopt;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i += n;
        return v;
    }
    bool accept(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
};

UtcTime parse_iso(std::string_view original, std::string_view text) {
    // Always throws; the UtcTime return type only lets callers write `return bad()`. The message
    // quotes the text as the caller gave it, before 'Z' was replaced.
    auto bad = [&]() -> UtcTime {
        throw ValueError("Thời gian không đúng định dạng ISO-8601: '" + std::string(original) + "'");
    };
    Cursor c{text};
    const auto year = c.digits(4);
    if (!year || !c.accept('-')) return bad();
    const auto month = c.digits(2);
    if (!month || !c.accept('-')) return bad();
    const auto day = c.digits(2);
    if (!day) return bad();
    const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                          std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() checks the day against the month and leap years: 2024-02-29 passes, 2023-02-29 does
    // not. Year 0 is valid to chrono, so it is refused separately.
    if (*year < 1 || !ymd.ok()) return bad();

    int hour = 0, minute = 0, second = 0;
    long long micro = 0;
    long long offset_seconds = 0;
    // A date alone skips this block and means midnight UTC.
    if (!c.at_end()) {
        if (!c.accept('T') && !c.accept(' ')) return bad();
        const auto h = c.digits(2);
        if (!h) return bad();
        hour = *h;
        // Minutes, seconds and fraction are each optional but need the part before them: "T10" and
        // "T10:30" pass, while "T1030" leaves "30" unread and fails the end check.
        if (c.accept(':')) {
            const auto m = c.digits(2);
            if (!m) return bad();
            minute = *m;
            if (c.accept(':')) {
                const auto sec = c.digits(2);
                if (!sec) return bad();
                second = *sec;
                if (c.accept('.') || c.accept(',')) {
                    int count = 0;
                    long long frac = 0;
                    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
                        // Digits after the sixth are consumed but dropped, not rounded: ".1234567"
                        // gives 123456. Shorter fractions are padded below, so ".5" gives 500000.
                        if (count < 6) frac = frac * 10 + (c.peek() - '0');
                        ++count;
                        ++c.i;
                    }
                    if (count == 0) return bad();
                    for (int k = count; k < 6; ++k) frac *= 10;
                    micro = frac;
                }
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return bad();
        // Without a sign here the offset stays 0, so a time with no zone is taken as UTC.
        if (c.peek() == '+' || c.peek() == '-') {
            const int sign = c.peek() == '-' ? -1 : 1;
            ++c.i;
            const auto oh = c.digits(2);
            if (!oh) return bad();
            int om = 0, os = 0;
            // Accepts "+07", "+07:00", "+07:00:30" and, through the branch without a colon,
            // "+0700".
            if (c.accept(':')) {
                const auto m = c.digits(2);
                if (!m) return bad();
                om = *m;
                if (c.accept(':')) {
                    const auto s2 = c.digits(2);
                    if (!s2) return bad();
                    os = *s2;
                }
            } else if (const auto m = c.digits(2)) {
                om = *m;
            }
            if (*oh > 23 || om > 59 || os > 59) return bad();
            offset_seconds = sign * (*oh * 3600LL + om * 60LL + os);
        }
        if (!c.at_end()) return bad();
    }
    using namespace std::chrono;
    const sys_days days{ymd};
    // The offset says how far local time is ahead of UTC, so it is subtracted: 02:00+07:00 on 1
    // May becomes 19:00 UTC on 30 April.
    return time_point_cast<microseconds>(days) + hours{hour} + minutes{minute} + seconds{second} +
           microseconds{micro} - seconds{offset_seconds};
}

}  // namespace

UtcTime parse_utc(std::string_view text) {
    if (blank(text)) missing_time();
    std::string replaced;
    replaced.reserve(text.size() + 8);
    for (char ch : text) {
        if (ch == 'Z') replaced += "+00:00";
        else replaced += ch;
    }
    return parse_iso(text, replaced);
}

// A null pointer counts as empty text and so fails with the missing-time error.
UtcTime parse_utc(const char* text) { return parse_utc(std::string_view(text ? text : "")); }

UtcTime parse_utc(const Json& value) {
    if (!value.is_string()) missing_time();
    return parse_utc(std::string_view(value.as_string()));
}

double utc_timestamp(std::string_view text) {
    return static_cast<double>(parse_utc(text).time_since_epoch().count()) / 1e6;
}
double utc_timestamp(const char* text) { return utc_timestamp(std::string_view(text ? text : "")); }
double utc_timestamp(const Json& value) {
    return static_cast<double>(parse_utc(value).time_since_epoch().count()) / 1e6;
}

std::string format_local(const Json& value) {
    // Only null and the empty string give "Never"; a string of spaces goes on to parse_utc and
    // throws.
    if (value.is_null() || (value.is_string() && value.as_string().empty())) return "Never";
    const UtcTime t = parse_utc(value);
    // floor, unlike a plain cast, moves times before 1970 to the earlier second: -0.5 s becomes
    // -1, not 0.
    const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm local{};
    ::localtime_r(&tt, &local);
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + format_int(v); };
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. 1 May 2024, 09:07 local
    // time reads "01/05/2024 09:07".
    std::string year = format_int(local.tm_year + 1900);
    while (year.size() < 4) year = "0" + year;
    return two(local.tm_mday) + "/" + two(local.tm_mon + 1) + "/" + year + " " + two(local.tm_hour) + ":" +
           two(local.tm_min);
}

}  // namespace korvane::core
