#pragma once
// Locale-independent number helpers. Nothing here goes through the C locale, printf or strtod:
// the user's locale (Vietnamese uses a decimal comma) must never change a stored or shown number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::core {

// Nearest whole number, ties to the even neighbour (std::nearbyint in the default rounding mode).
double round_half_even(double x);

// Nearest whole number as an integer, ties to even. Throws ValueError when x is not finite or
// does not fit.
long long round_to_int(double x);

// Rounds the exact binary value of x to `decimals` places, ties to even (0.125 -> 0.12,
// 2.675 -> 2.67 because 2.675 is stored as 2.67499...). Non-finite values pass through.
double round_to(double x, int decimals);

// Fixed-point text with exactly `decimals` places of the exact value, ties to even
// (format_fixed(22.05, 1) == "22.1" since 22.05 is stored slightly above). "nan", "inf", "-inf"
// for non-finite values.
std::string format_fixed(double x, int decimals);

// Shortest text that reads back to the same double, digits only as std::to_chars gives them
// ("0.1", "1e+16", "128"). Use format_repr where a reader expects a float to look like one.
std::string format_shortest(double x);

// The shortest round-trip form in the shape of Python's float repr: "128.0", "0.1", "1e+16",
// "1e-05", "1.5e-07", "nan", "inf", "-inf". Stored JSON and CSV files use this form.
std::string format_repr(double x);

// Whole-number text ("-12").
std::string format_int(long long x);

// Parses a decimal floating-point literal (surrounding ASCII white space ignored; "nan", "inf",
// "infinity" in any case accepted). std::nullopt when the text is not one whole number or is out
// of range.
std::optional<double> parse_double(std::string_view text);

// Parses a whole decimal number (optional sign, surrounding white space ignored).
std::optional<long long> parse_int(std::string_view text);

}  // namespace korvane::core
