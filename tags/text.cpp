/*
 * Turns tag values into plain text and parses the short texts that tags hold: track numbers,
 * energy levels and keys. A TagValue is reduced to one string, lists and pairs mostly through
 * their first item, and stripped of white space by code point. The parsers match the whole text
 * against patterns kept in a cache for each thread. Strings stay UTF-8 and become QString for
 * matching and case changes. Text that does not match gives an empty result, while a number that
 * is too large throws ValueError.
 */
#include "tags/text.hpp"

#include <deque>

#include <QRegularExpression>
#include <QString>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::tags {

namespace {

// White space as Python-style text handling knows it: the ASCII controls, the separators and the
// Unicode White_Space spaces.
bool is_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one UTF-8 sequence at `i`; false when the bytes there are not valid UTF-8.
bool decode_one(std::string_view s, size_t i, char32_t& out, size_t& length) {
    // Reads the byte at `i` unchecked, so the caller must keep `i` below the size. On failure
    // `out` and `length` stay unset.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        length = 1;
        return true;
    }
    size_t n;
    char32_t cp, min;
    // The lead byte fixes the length, the payload bits and the smallest code point that needs this
    // length.
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte without a lead, or a byte from 0xF8 up, cannot start a sequence.
        return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 would decode to 0, below 0x80), values past the Unicode range
    // and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out = cp;
    length = n;
    return true;
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Entries are never removed, so the returned reference stays valid until the calling thread ends.
const QRegularExpression& regex(const char* pattern, bool ignore_case) {
    // One compiled pattern per call site; QRegularExpression is safe to share for matching.
    thread_local std::deque<std::pair<std::string, QRegularExpression>> cache;  // references stay valid
    // The prefix keeps the case-sensitive and the case-ignoring form of one pattern apart.
    const std::string key = std::string(ignore_case ? "i:" : "c:") + pattern;
    for (const auto& [k, re] : cache)
        if (k == key) return re;
    // With this option \d also matches decimal digits outside ASCII, which is why digits_value
    // converts with digitValue() instead of subtracting '0'.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignore_case) options |= QRegularExpression::CaseInsensitiveOption;
    // Anchoring makes the pattern cover the whole text, so "5/12 x" is no track number.
    cache.emplace_back(key, QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(pattern)), options));
    return cache.back().second;
}

// Whole-number value of a run of Unicode decimal digits.
long long digits_value(const QString& digits) {
    long long n = 0;
    for (QChar c : digits) {
        n = n * 10 + c.digitValue();
        // Checked after each digit: n is at most 10^15 before the next multiplication, so the
        // product stays far inside long long.
        if (n > 1'000'000'000'000'000LL) throw core::ValueError("Số quá lớn: " + utf8(digits));
    }
    return n;
}

// Declared ahead because pair_repr and plain_text call each other for nested values.
std::string plain_text(const TagValue& v);

std::string pair_repr(const TagValue& v) {
    std::string out = "(";
    for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        out += plain_text(v.items[i]);
    }
    // A single item keeps a trailing comma, as in a Python tuple: "(5,)" against "(5, 12)".
    if (v.items.size() == 1) out += ",";
    return out + ")";
}

// The ordinary text form of a scalar (or a nested container).
std::string plain_text(const TagValue& v) {
    switch (v.kind) {
        case TagValue::Kind::None: return "None";
        case TagValue::Kind::Text: return v.text;
        case TagValue::Kind::Bytes: return decode_utf8_lossy(v.text);
        case TagValue::Kind::Integer: return core::format_int(v.integer);
        case TagValue::Kind::Pair: return pair_repr(v);
        case TagValue::Kind::List: {
            std::string out = "[";
            for (size_t i = 0; i < v.items.size(); ++i) out += (i ? ", " : "") + plain_text(v.items[i]);
            return out + "]";
        }
    }
    return {};
}

// An absent part counts as 0; a part whose text is not a whole number throws ValueError.
long long pair_part(const TagValue& v) {
    switch (v.kind) {
        case TagValue::Kind::None: return 0;
        case TagValue::Kind::Integer: return v.integer;
        default: {
            const auto n = core::parse_int(plain_text(v));
            if (!n) throw core::ValueError("Số bài không hợp lệ: " + plain_text(v));
            return *n;
        }
    }
}

}  // namespace

TagValue TagValue::texts(const std::vector<std::string>& v) {
    std::vector<TagValue> items;
    items.reserve(v.size());
    for (const auto& s : v) items.push_back(of_text(s));
    return list(std::move(items));
}

std::string strip(std::string_view text) {
    // Find the first and last code points that are not white space.
    size_t begin = text.size(), end = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        size_t n;
        // An invalid byte counts as one character that is not white space, so it is kept and the
        // scan still advances.
        if (!decode_one(text, i, c, n)) c = 0xFFFD, n = 1;
        if (!is_space(c)) {
            if (begin == text.size()) begin = i;
            // Moves past every non-space character, so the last one decides: for the bytes 20 C3
            // A9 20, begin is 1 and end is 3.
            end = i + n;
        }
        i += n;
    }
    // Empty or all-blank text leaves begin at the size and end at 0.
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t c;
        size_t n;
        if (decode_one(bytes, i, c, n)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // Skips one byte only, so a valid character after a broken lead survives: C3 41 yields
            // "A".
            ++i;
        }
    }
    return out;
}

std::string lower(std::string_view text) { return utf8(qs(text).toLower()); }

std::string _frame_text(const TagValue& frame) {
    const TagValue* v = &frame;
    if (v->is_none()) return "";
    if (v->kind == TagValue::Kind::List || v->kind == TagValue::Kind::Pair) {
        // Only the first item counts; if that is itself a container, plain_text writes it out
        // whole.
        if (v->items.empty()) return "";
        v = &v->items.front();
    }
    return strip(plain_text(*v));
}

std::string _mapping_text(const TagMap& tags, std::initializer_list<std::string_view> keys) {
    core::OrderedMap<const TagValue*> view;
    // The view points into `tags` and copies no values.
    for (const auto& [key, value] : tags) view.set(lower(key), &value);
    for (std::string_view wanted : keys) {
        const auto* found = view.find(lower(wanted));
        // A key that holds None counts as missing, and the next wanted key is tried.
        if (!found || (*found)->is_none()) continue;
        return _frame_text(**found);
    }
    return "";
}

std::string _freeform_text(const TagMap& tags, std::string_view key) {
    for (const auto& [k, value] : tags) {
        if (k != key) continue;
        // Opens one level more than _frame_text(value) would: [["x"]] gives "x", not "[x]".
        if (value.kind == TagValue::Kind::List && !value.items.empty()) return _frame_text(value.items.front());
        return _frame_text(value);
    }
    return "";
}

std::string _track_number_text(const TagValue& value) {
    const TagValue* v = &value;
    // The pair may come wrapped in a list: [(5, 12)] gives "5/12", and (5, 0) gives "5".
    if (v->kind == TagValue::Kind::List && !v->items.empty()) v = &v->items.front();
    if (v->kind == TagValue::Kind::Pair && !v->items.empty()) {
        const long long number = pair_part(v->items[0]);
        const long long total = v->items.size() >= 2 ? pair_part(v->items[1]) : 0;
        if (total != 0) return core::format_int(number) + "/" + core::format_int(total);
        return core::format_int(number);
    }
    return _frame_text(*v);
}

std::optional<std::pair<long long, long long>> _parse_track_number(std::optional<std::string_view> value) {
    // A missing value becomes empty text, which the pattern refuses because it needs a digit.
    const QString text = qs(value.value_or(""));
    const auto m = regex(R"(\s*(\d+)(?:\s*/\s*(\d+))?\s*)", false).match(text);
    if (!m.hasMatch()) return std::nullopt;
    const long long number = digits_value(m.captured(1));
    const long long total = m.capturedLength(2) > 0 ? digits_value(m.captured(2)) : 0;
    return std::make_pair(number, total);
}

std::optional<int> _parse_energy_text(const TagValue& value, bool require_marker) {
    const QString text = qs(_frame_text(value));
    // The pattern itself limits the level to 1-10: "Energy: 7" passes either way, "7" only without
    // the required marker, "0" and "11" never.
    const char* pattern = require_marker ? R"(energy\s*[:=]?\s*(10|[1-9]))" : R"((?:energy\s*[:=]?\s*)?(10|[1-9]))";
    const auto m = regex(pattern, true).match(text);
    if (!m.hasMatch()) return std::nullopt;
    return static_cast<int>(digits_value(m.captured(1)));
}

core::OrderedMap<std::string> _parse_key(std::string_view value) {
    QString cleaned = qs(strip(value));
    // The sharp and flat signs become the ASCII forms that the note pattern accepts.
    cleaned.replace(QChar(0x266F), QChar('#'));
    cleaned.replace(QChar(0x266D), QChar('b'));
    std::string root, mode, camelot;
    if (regex("0?(?:[1-9]|1[0-2])[ABab]", false).match(cleaned).hasMatch()) {
        std::string code = utf8(cleaned.toUpper());
        // Drops a leading zero, "08a" to "8A"; "10A" is unchanged. The pattern guarantees a
        // character other than '0'.
        code.erase(0, code.find_first_not_of('0'));
        std::tie(root, mode) = core::from_camelot(code);
        camelot = code;
    } else {
        const auto m = regex(R"(([A-Ga-g])([#b]?)(?:\s*(m|min|minor|maj|major))?)", true).match(cleaned);
        if (!m.hasMatch()) return {};
        const QString combined = m.captured(1).toUpper() + m.captured(2);
        // The accidental is upper-cased too, so "Bb" is compared as "BB" and only table keys in
        // that form match.
        root = utf8(combined.toUpper());
        for (const auto& [flat, sharp] : FLAT_TO_SHARP)
            if (root == flat) root = std::string(sharp);
        // A bare note name is major: "C" gives C major, "F# min" gives F# minor.
        const std::string marker = m.capturedLength(3) > 0 ? utf8(m.captured(3).toLower()) : "major";
        mode = (marker == "m" || marker == "min" || marker == "minor") ? "minor" : "major";
        camelot = core::to_camelot(root, mode);
    }
    core::OrderedMap<std::string> result;
    result.set("root", root);
    result.set("mode", mode);
    result.set("camelot", camelot);
    result.set("musical_key", core::display_key(root, mode));
    return result;
}

}  // namespace korvane::tags
