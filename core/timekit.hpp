#pragma once
// UTC times as the web service sends them (ISO-8601 text): parsed to a UTC time point, to epoch
// seconds, or shown in the computer's local time.
#include <chrono>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace korvane::core {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// Only text is accepted; anything else, or blank text, fails with ValueError
// "Thiếu thời gian UTC từ server.". Every "Z" becomes "+00:00"; text that is no ISO-8601 date-time
// fails with ValueError. A time without offset is read as UTC.
UtcTime parse_utc(const Json& value);
UtcTime parse_utc(std::string_view text);
UtcTime parse_utc(const char* text);

// Seconds since 1970-01-01 00:00:00 UTC, with fraction.
double utc_timestamp(const Json& value);
double utc_timestamp(std::string_view text);
double utc_timestamp(const char* text);

// "dd/mm/YYYY HH:MM" in local time; "Never" for null or the empty text.
std::string format_local(const Json& value);

}  // namespace korvane::core
