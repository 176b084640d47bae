/*
 * Converts numbers to text and back on top of std::to_chars and std::from_chars. The formatters
 * divert NaN and infinities to one shared helper before they touch a buffer, and round_to runs
 * through format_fixed so that both agree on how a value rounds. The two parsers trim white space,
 * take the sign off by hand and accept a text only if it is consumed to its end. They report bad
 * input as std::nullopt, while round_to_int throws ValueError. No state is kept between calls, so
 * the order of calls does not matter.
 */
#include "core/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace korvane::core {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// NaN is tested first because x < 0 is false for it and it would otherwise come out as "inf".
std::string non_finite_text(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}

// Only `a` is folded to lower case, so `b` must already be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

double round_half_even(double x) { return std::nearbyint(x); }

long long round_to_int(double x) {
    if (!std::isfinite(x)) throw ValueError("Không thể làm tròn một giá trị không hữu hạn.");
    const double r = std::nearbyint(x);
    // The bounds lie just inside the long long range (about 9.223e18), so the cast below cannot
    // overflow, which would be undefined behaviour.
    if (r < -9.2e18 || r > 9.2e18) throw ValueError("Giá trị quá lớn để làm tròn.");
    return static_cast<long long>(r);
}

std::string format_fixed(double x, int decimals) {
    if (!std::isfinite(x)) return non_finite_text(x);
    // 308 integer digits + sign + point + up to 17 decimals fit comfortably.
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                                   decimals < 0 ? 0 : decimals);
    if (ec != std::errc{}) return non_finite_text(x);
    return std::string(buf.data(), end);
}

double round_to(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    if (decimals > 300) return x;
    // Going through decimal text avoids the error of scaling: 2.675 * 100 comes out as exactly
    // 267.5 and would round up, although the stored value lies below the tie.
    const std::string text = format_fixed(x, decimals);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    // A negative value that rounds to zero keeps its sign: round_to(-0.001, 2) is -0.0.
    if (out == 0.0 && std::signbit(x)) out = -0.0;
    return out;
}

std::string format_shortest(double x) {
    if (!std::isfinite(x)) return non_finite_text(x);
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    (void)ec;
    return std::string(buf.data(), end);
}

std::string format_repr(double x) {
    if (!std::isfinite(x)) return non_finite_text(x);
    // Shortest digits in scientific form: [-]d[.ddd]e[+-]XX
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    (void)ec;
    std::string sci(buf.data(), end);
    std::string sign;
    size_t pos = 0;
    if (sci[0] == '-') {
        sign = "-";
        pos = 1;
    }
    const size_t epos = sci.find('e');
    std::string digits;
    // Collects the bare digits, so 22.05, written as "2.205e+01", becomes "2205" with exponent 1.
    for (size_t i = pos; i < epos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp10 = std::stoi(sci.substr(epos + 1));
    // Python's repr switches to exponent form when the exponent is < -4 or >= 16.
    if (exp10 < -4 || exp10 >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int a = exp10 < 0 ? -exp10 : exp10;
        out += exp10 < 0 ? "e-" : "e+";
        if (a < 10) out += "0";
        out += format_int(a);
        return out;
    }
    std::string out = sign;
    if (exp10 < 0) {
        // For 0.001 the digits are "1" and the exponent is -3, so two zeros go in between:
        // "0.001".
        out += "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else {
        const size_t int_len = static_cast<size_t>(exp10) + 1;
        // 128 has digits "128" and int_len 3, so nothing is padded and ".0" marks it as a float;
        // 22.05 has int_len 2 and splits into "22" and "05".
        if (digits.size() <= int_len) {
            out += digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return out;
}

std::string format_int(long long x) {
    std::array<char, 32> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    (void)ec;
    return std::string(buf.data(), end);
}

std::optional<double> parse_double(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = s;
    // std::from_chars takes a leading minus but no plus, so the sign is handled here; the later
    // check for a second sign keeps "+-5" from passing.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    // Allow digit-group underscores? No: only a plain decimal literal.
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc{} || ptr != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<long long> parse_int(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    // The magnitude is read unsigned because that of the lowest long long is one more than the
    // highest long long can hold.
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    if (negative) {
        if (value > 9223372036854775808ull) return std::nullopt;
        // Subtracting in unsigned arithmetic wraps instead of overflowing, so 9223372036854775808
        // converts to the lowest long long.
        return static_cast<long long>(0 - value);
    }
    if (value > 9223372036854775807ull) return std::nullopt;
    return static_cast<long long>(value);
}

}  // namespace korvane::core
