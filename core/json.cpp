#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::core {

namespace {

[[noreturn]] void wrong_type(const char* wanted) {
    throw ValueError(std::string("Giá trị JSON không phải ") + wanted + ".");
}

}  // namespace

bool Json::as_bool() const {
    if (auto* p = std::get_if<bool>(&v_)) return *p;
    wrong_type("bool");
}
long long Json::as_int() const {
    if (auto* p = std::get_if<long long>(&v_)) return *p;
    wrong_type("số nguyên");
}
double Json::as_double() const {
    if (auto* p = std::get_if<double>(&v_)) return *p;
    if (auto* p = std::get_if<long long>(&v_)) return static_cast<double>(*p);
    wrong_type("số");
}
const std::string& Json::as_string() const {
    if (auto* p = std::get_if<std::string>(&v_)) return *p;
    wrong_type("chuỗi");
}
std::string& Json::as_string() {
    if (auto* p = std::get_if<std::string>(&v_)) return *p;
    wrong_type("chuỗi");
}
const Json::Array& Json::as_array() const {
    if (auto* p = std::get_if<Array>(&v_)) return *p;
    wrong_type("mảng");
}
Json::Array& Json::as_array() {
    if (auto* p = std::get_if<Array>(&v_)) return *p;
    wrong_type("mảng");
}
const Json::Object& Json::as_object() const {
    if (auto* p = std::get_if<Object>(&v_)) return *p;
    wrong_type("đối tượng");
}
Json::Object& Json::as_object() {
    if (auto* p = std::get_if<Object>(&v_)) return *p;
    wrong_type("đối tượng");
}

// Assigning members to a fresh Json() builds an object step by step, since null turns into an
// empty object first. Any other type that is not an object fails in as_object() and keeps its
// value.
Json& Json::operator[](std::string_view key) {
    if (is_null()) v_ = Object{};
    return as_object()[key];
}

const Json& Json::at(std::string_view key) const { return as_object().at(key); }

const Json* Json::find(std::string_view key) const {
    if (auto* p = std::get_if<Object>(&v_)) return p->find(key);
    return nullptr;
}

Json* Json::find(std::string_view key) {
    if (auto* p = std::get_if<Object>(&v_)) return p->find(key);
    return nullptr;
}

// The same rule for null as in operator[], but with an array: the first item turns a null value
// into a list.
void Json::push_back(Json v) {
    if (is_null()) v_ = Array{};
    as_array().push_back(std::move(v));
}

size_t Json::size() const {
    if (auto* p = std::get_if<Array>(&v_)) return p->size();
    if (auto* p = std::get_if<Object>(&v_)) return p->size();
    return 0;
}

// ---------------------------------------------------------------- writer

namespace {

void append_hex4(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    out += hex[(v >> 12) & 0xF];
    out += hex[(v >> 8) & 0xF];
    out += hex[(v >> 4) & 0xF];
    out += hex[v & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. Invalid bytes come
// back as U+FFFD so that the writer never produces broken output.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the six payload bits of the byte k places on, or -1 when the text ends before it or
    // the byte is not of the form 10xxxxxx. The bounds test lets a sequence cut off at the end be
    // refused without reading past it.
    auto cont = [&](size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        const int c1 = cont(1);
        // Lead bytes C0 and C1 could only spell code points below 0x80, which fit in one byte, so
        // they are refused as overlong. The tests against 0x800 and 0x10000 below do the same for
        // the longer forms; 0x10FFFF is the last code point of Unicode.
        if (c1 >= 0 && b0 >= 0xC2) {
            i += 2;
            return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
        }
    } else if ((b0 & 0xF0) == 0xE0) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 >= 0 && c2 >= 0) {
            const char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
            if (cp >= 0x800) {
                i += 3;
                return cp;
            }
        }
    } else if ((b0 & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            const char32_t cp = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                i += 4;
                return cp;
            }
        }
    }
    // Only one byte is skipped after a bad sequence, so the next byte gets a fresh reading: C3 41
    // gives U+FFFD and then "A". Both callers rely on this step of one to tell a bad byte from a
    // genuine U+FFFD, which takes three.
    ++i;
    return 0xFFFD;
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20) append_hex4(out, c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const size_t start = i;
        const char32_t cp = next_code_point(s, i);
        if (!ensure_ascii) {
            // A U+FFFD that took three bytes was in the text itself and is copied like other
            // characters; one that took a single byte stands for a bad byte and is written out in
            // full.
            if (cp == 0xFFFD && !(i - start == 3)) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(s.substr(start, i - start));
            }
        } else if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits give D83D and whose lower ten give DE00.
            const char32_t v = cp - 0x10000;
            append_hex4(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_hex4(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            append_hex4(out, static_cast<unsigned>(cp));
        }
    }
    out += '"';
}

void write_double(std::string& out, double v) {
    if (std::isnan(v)) out += "NaN";
    else if (std::isinf(v)) out += v < 0 ? "-Infinity" : "Infinity";
    else out += format_repr(v);
}

struct Writer {
    const JsonWriteOptions& opt;
    std::string item_sep;
    std::string key_sep;
    std::string out;

    // An indent of 0 still breaks the line but adds no spaces. A negative one does not get here,
    // because write() tests it before each call.
    void newline(int depth) {
        out += '\n';
        out.append(static_cast<size_t>(opt.indent * depth), ' ');
    }

    void write(const Json& v, int depth) {
        switch (v.type()) {
            case Json::Type::Null: out += "null"; break;
            case Json::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
            case Json::Type::Int: out += format_int(v.as_int()); break;
            case Json::Type::Double: write_double(out, v.as_double()); break;
            case Json::Type::String: write_string(out, v.as_string(), opt.ensure_ascii); break;
            case Json::Type::Array: {
                const auto& a = v.as_array();
                // An empty array stays "[]" even when indenting, as the line breaks belong to the
                // items; the object branch does the same with "{}".
                if (a.empty()) {
                    out += "[]";
                    break;
                }
                out += '[';
                bool first = true;
                for (const auto& item : a) {
                    if (!first) out += item_sep;
                    first = false;
                    if (opt.indent >= 0) newline(depth + 1);
                    write(item, depth + 1);
                }
                if (opt.indent >= 0) newline(depth);
                out += ']';
                break;
            }
            case Json::Type::Object: {
                const auto& o = v.as_object();
                if (o.empty()) {
                    out += "{}";
                    break;
                }
                out += '{';
                bool first = true;
                for (const auto& [key, item] : o) {
                    if (!first) out += item_sep;
                    first = false;
                    if (opt.indent >= 0) newline(depth + 1);
                    write_string(out, key, opt.ensure_ascii);
                    out += key_sep;
                    write(item, depth + 1);
                }
                if (opt.indent >= 0) newline(depth);
                out += '}';
                break;
            }
        }
    }
};

}  // namespace

std::string to_json(const Json& value, const JsonWriteOptions& options) {
    Writer w{options, options.item_separator, options.key_separator, {}};
    // An empty separator means the default, so having no separator at all cannot be asked for.
    // When indenting, the comma stands alone, since a line break follows it and a space would be
    // left at the end of the line.
    if (w.item_sep.empty()) w.item_sep = options.indent >= 0 ? "," : ", ";
    if (w.key_sep.empty()) w.key_sep = ": ";
    w.write(value, 0);
    // The string is a member of w, so without the move it would be copied into the result.
    return std::move(w.out);
}

// ---------------------------------------------------------------- reader

namespace {

// Works on a view, so the text must outlive the reader. After fail() has thrown, i, depth and
// members are left as they were, and a reader is good for one document only.
struct Reader {
    std::string_view s;
    size_t i = 0;
    int depth = 0;
    // Members of the objects being read, innermost last: each object collects its own above those
    // of its parents and takes them in one allocation of the right size when it closes.
    std::vector<Json::Object::value_type> members;

    [[noreturn]] void fail(const char* what) const {
        throw ValueError(std::string("JSON không hợp lệ (") + what + ") tại vị trí " + format_int(static_cast<long long>(i)) + ".");
    }

    void skip_ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }

    // Matches a prefix and moves on only when it matches. Of "trueish" the word true is taken, and
    // the caller then fails on the rest.
    bool consume(std::string_view word) {
        if (s.substr(i, word.size()) == word) {
            i += word.size();
            return true;
        }
        return false;
    }

    unsigned hex4() {
        if (i + 4 > s.size()) fail("\\u thiếu chữ số");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("\\u sai");
        }
        return v;
    }

    // A run of bytes that need no decoding is copied in one piece.
    std::string string() {
        ++i;  // opening quote
        std::string out;
        while (true) {
            const size_t run = i;
            while (i < s.size()) {
                const auto c = static_cast<unsigned char>(s[i]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i;
            }
            out.append(s.data() + run, i - run);
            if (i >= s.size()) fail("chuỗi chưa đóng");
            const char c = s[i];
            if (c == '"') {
                ++i;
                return out;
            }
            if (c != '\\') fail("ký tự điều khiển trong chuỗi");
            ++i;
            if (i >= s.size()) fail("chuỗi chưa đóng");
            const char e = s[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && s.substr(i, 2) == "\\u") {
                        const size_t save = i;
                        i += 2;
                        const unsigned lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        } else {
                            i = save;
                        }
                    }
                    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
                    append_utf8(out, cp);
                    break;
                }
                default: fail("escape sai");
            }
        }
    }

    Json number() {
        const size_t start = i;
        if (s[i] == '-') ++i;
        if (consume("Infinity")) return Json(-std::numeric_limits<double>::infinity());
        bool is_float = false;
        if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) fail("số sai");
        // A leading zero ends the whole part: of "012" only the "0" is taken, and the caller fails
        // on the "12" left behind.
        if (s[i] == '0') ++i;
        else while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i < s.size() && s[i] == '.') {
            is_float = true;
            ++i;
            if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) fail("số sai");
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            is_float = true;
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) fail("số sai");
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
        const std::string_view text = s.substr(start, i - start);
        // A whole number that does not fit makes from_chars report an error and goes on to the
        // floating-point reading: 9223372036854775807 stays an Int, 9223372036854775808 becomes a
        // Double.
        if (!is_float) {
            long long v = 0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc{} && p == text.data() + text.size()) return Json(v);
        }
        double d = 0.0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec == std::errc::result_out_of_range) {
            // Python reads 1e400 as inf; keep the sign.
            return Json(text.front() == '-' ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity());
        }
        if (ec != std::errc{} || p != text.data() + text.size()) fail("số sai");
        return Json(d);
    }

    // Each branch returns its value straight into the caller's, with no move in between.
    Json value() {
        skip_ws();
        if (i >= s.size()) fail("thiếu giá trị");
        // Bounds the recursion, and with it the use of the stack. Scalars count as a level too:
        // 512 nested arrays pass, but a number inside the innermost is level 513 and fails.
        if (++depth > 512) fail("lồng quá sâu");
        // Lowers the depth again on each of the many returns below, so that only nesting counts
        // towards the limit and not the number of siblings.
        const struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth};
        const char c = s[i];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') return Json(string());
        if (consume("true")) return Json(true);
        if (consume("false")) return Json(false);
        if (consume("null")) return Json();
        if (consume("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
        if (consume("Infinity")) return Json(std::numeric_limits<double>::infinity());
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("ký tự không mong đợi");
    }

    Json object() {
        ++i;
        // An index and not an iterator, because nested objects append to the same vector and may
        // make it reallocate. By the time value() returns they have taken their own members out
        // again, so everything from here on belongs to this object.
        const size_t first = members.size();
        skip_ws();
        if (i < s.size() && s[i] == '}') {
            ++i;
            return Json(Json::Object());
        }
        while (true) {
            skip_ws();
            if (i >= s.size() || s[i] != '"') fail("thiếu tên khóa");
            std::string key = string();
            skip_ws();
            if (i >= s.size() || s[i] != ':') fail("thiếu dấu :");
            ++i;
            Json item = value();
            // A repeated key keeps its first place and the last value, as Python does.
            const auto end = members.end();
            // The search starts at this object's own members. In {"a":0,"b":{"a":1}} the outer "a"
            // is already in the vector when the inner one is read, and must not be overwritten by
            // it.
            const auto same = std::find_if(members.begin() + static_cast<std::ptrdiff_t>(first), end,
                                           [&](const Json::Object::value_type& m) { return m.first == key; });
            if (same != end) same->second = std::move(item);
            else members.emplace_back(std::move(key), std::move(item));
            skip_ws();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                break;
            }
            fail("thiếu dấu , hoặc }");
        }
        const auto from = members.begin() + static_cast<std::ptrdiff_t>(first);
        // Moves the members out and then erases the emptied slots, which leaves the vector as the
        // parent object had it. The search above let no key in twice, so from_distinct() gets
        // distinct keys.
        std::vector<Json::Object::value_type> own(std::make_move_iterator(from), std::make_move_iterator(members.end()));
        members.erase(from, members.end());
        return Json(Json::Object::from_distinct(std::move(own)));
    }

    Json array() {
        ++i;
        Json::Array items;
        skip_ws();
        if (i < s.size() && s[i] == ']') {
            ++i;
            return Json(std::move(items));
        }
        while (true) {
            // A value must follow each comma, so "[1,]" fails in value() at the bracket.
            items.push_back(value());
            skip_ws();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == ']') {
                ++i;
                break;
            }
            fail("thiếu dấu , hoặc ]");
        }
        return Json(std::move(items));
    }
};

}  // namespace

// NaN does not equal 0.0 and so counts as a value, while -0.0 counts as empty. Text is judged by
// its length alone: "0" and " " are values.
bool is_empty_value(const Json* v) {
    if (!v) return true;
    switch (v->type()) {
        case Json::Type::Null: return true;
        case Json::Type::Bool: return !v->as_bool();
        case Json::Type::Int: return v->as_int() == 0;
        case Json::Type::Double: return v->as_double() == 0.0;
        case Json::Type::String: return v->as_string().empty();
        case Json::Type::Array:
        case Json::Type::Object: return v->size() == 0;
    }
    return true;
}

// Picks the shortest form, with six bits in each trailing byte: U+00E9 gives C3 A9, U+1F600 gives
// F0 9F 98 80. Surrogates are not filtered here; the reader's string() replaces lone ones before
// it calls.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Eight ASCII bytes at a time: most of a stored file is.
        std::uint64_t word;
        if (i + sizeof word <= s.size()) {
            // Copied with memcpy because the text need not be aligned for a 64-bit read. The mask
            // holds the top bit of each byte, so a zero result means eight ASCII bytes, whatever
            // the byte order.
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        const size_t start = i;
        const char32_t cp = next_code_point(s, i);
        if (cp == 0xFFFD && i - start != 3) return false;
        // next_code_point() returns surrogates spelled in three bytes as they are: ED A0 80 comes
        // back as D800 and is refused here.
        if (cp >= 0xD800 && cp < 0xE000) return false;
    }
    return true;
}

// Whitespace may surround the value but nothing else may, so the position has to reach the end of
// the text. Empty text fails in value().
Json parse_json(std::string_view text) {
    Reader r{text};
    Json v = r.value();
    r.skip_ws();
    if (r.i != text.size()) r.fail("còn dữ liệu thừa");
    return v;
}

}  // namespace korvane::core
