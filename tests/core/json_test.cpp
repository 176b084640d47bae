/*
 * Pins down the JSON value type, its writer and its reader. The early tests build values by hand
 * and compare the written text exactly; the later ones parse text and either write it back or
 * expect a ValueError. Many reader cases are judged through to_json, so a change in the writer's
 * format can fail reader tests too. The last test covers the UTF-8 check on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/json.hpp"

using namespace korvane::core;

TEST(Json, KeepsInsertionOrderAndReplacesInPlace) {
    Json o = Json::object();
    o["b"] = 1;
    o["a"] = 2.5;
    o["c"] = "x";
    // Assigning to an existing key changes the value in its original slot, so b stays first
    // instead of moving behind c.
    o["b"] = nullptr;
    EXPECT_EQ(to_json(o), R"({"b": null, "a": 2.5, "c": "x"})");
}

TEST(Json, PythonIndentedForm) {
    Json o = Json::object();
    o["name"] = "Bản nhạc";
    // A double with a whole value keeps its .0, which lets the reader tell it apart from an
    // integer such as the 3 below.
    o["bpm"] = 128.0;
    o["n"] = 3;
    // Empty containers stay on one line as [] and {} even when indenting is on.
    o["list"] = Json::array();
    o["empty"] = Json::object();
    // Non-finite doubles are written as bare words, as Python's json module does by default;
    // strict JSON has no such tokens.
    o["nan"] = std::numeric_limits<double>::quiet_NaN();
    o["inf"] = -std::numeric_limits<double>::infinity();
    Json arr = Json::array();
    arr.push_back(true);
    arr.push_back(Json());
    o["items"] = arr;
    JsonWriteOptions opt;
    opt.indent = 2;
    opt.ensure_ascii = false;
    EXPECT_EQ(to_json(o, opt),
              "{\n  \"name\": \"Bản nhạc\",\n  \"bpm\": 128.0,\n  \"n\": 3,\n  \"list\": [],\n  \"empty\": {},\n"
              "  \"nan\": NaN,\n  \"inf\": -Infinity,\n  \"items\": [\n    true,\n    null\n  ]\n}");
}

TEST(Json, EnsureAsciiEscapes) {
    Json s = Json("Đã \"x\"\n\x01 \xF0\x9F\x8E\xB5");
    // With default options non-ASCII is escaped. U+1F3B5 does not fit in 16 bits, so it becomes a
    // surrogate pair: 0x1F3B5 - 0x10000 = 0xF3B5, whose upper bits 0x3C give d83c and lower ten
    // bits 0x3B5 give dfb5.
    EXPECT_EQ(to_json(s), R"("\u0110\u00e3 \"x\"\n\u0001 \ud83c\udfb5")");
}

TEST(Json, ReadsWhatItWritesAndKeepsIntsApart) {
    const std::string text = R"({"a": 1, "b": 1.0, "c": [NaN, Infinity, -Infinity, "\u0110\ud83c\udfb5"], "d": {"x": null}, "e": 1e400})";
    Json v = parse_json(text);
    EXPECT_TRUE(v.at("a").is_int());
    EXPECT_TRUE(v.at("b").is_double());
    // NaN is unequal to itself, so this element needs isnan where its neighbours can use
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(v.at("c").as_array()[0].as_double()));
    EXPECT_EQ(v.at("c").as_array()[2].as_double(), -INFINITY);
    EXPECT_EQ(v.at("c").as_array()[3].as_string(), "Đ\xF0\x9F\x8E\xB5");
    EXPECT_TRUE(v.at("d").at("x").is_null());
    // 1e400 is beyond the range of a double; the reader turns it into infinity instead of refusing
    // the document.
    EXPECT_TRUE(std::isinf(v.at("e").as_double()));
    JsonWriteOptions opt;
    opt.ensure_ascii = false;
    Json again = parse_json(to_json(v, opt));
    // Both sides are compared as text because the document holds a NaN, which would not equal
    // itself as a double.
    EXPECT_EQ(to_json(again), to_json(v));
}

TEST(Json, RejectsBadDocuments) {
    // Just the exception type is checked here; FailureSaysWhatAndWhere checks the wording and the
    // offset.
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"abc", "01", "1 2", "{\"a\":1}x", "[\"\x01\"]"}) {
        EXPECT_THROW(parse_json(bad), ValueError) << bad;
    }
}

// What the reader makes of each form a string, a number or an object can take, written back in
// one canonical form: escapes at every place in a string, raw UTF-8 (up to four bytes), surrogate
// pairs and lone surrogates, integers at the edge of 64 bits, and keys repeated (the first place
// is kept, the last value wins).
TEST(Json, ReadsEveryTokenForm) {
    const struct {
        const char* text;
        // A lone surrogate becomes U+FFFD and the character after it survives. The literal before
        // A is split in two because a hex escape would otherwise swallow the A as another digit.
        // An integer one past the 64-bit range turns into a double, and -0 loses its sign while
        // -0.0 keeps it.
        const char* written;
    } cases[] = {
        {R"("")", R"("")"},
        {R"("plain text that is longer than any small-string buffer")", R"("plain text that is longer than any small-string buffer")"},
        {R"("\"lead\" mid\\dle \/ end\n")", R"("\"lead\" mid\\dle / end\n")"},
        {R"("\b\f\n\r\t\\\"")", R"("\b\f\n\r\t\\\"")"},
        {R"("\u0041\u00e9\u0110x")", "\"A\xC3\xA9\xC4\x90x\""},
        {"\"Đã phân tích · \xF0\x9F\x8E\xB5 ok\"", "\"Đã phân tích · \xF0\x9F\x8E\xB5 ok\""},
        {R"("\ud83c\udfb5")", "\"\xF0\x9F\x8E\xB5\""},
        {R"("\ud800x")", "\"\xEF\xBF\xBDx\""},
        {R"("\ud800\u0041")", "\"\xEF\xBF\xBD" "A\""},
        {R"("\udc00")", "\"\xEF\xBF\xBD\""},
        {R"("\u001f")", R"("\u001f")"},
        {R"(["a", "", "b\\"])", R"(["a", "", "b\\"])"},
        {"  {\t\"a\" :\r\n1 ,\"b\":[ ] , \"c\" : { } }  ", R"({"a": 1, "b": [], "c": {}})"},
        {R"({"a": 1, "b": 2, "a": 3})", R"({"a": 3, "b": 2})"},
        {R"({"a": 1, "\u0061": {"x": 1, "x": [2]}})", R"({"a": {"x": [2]}})"},
        {R"([-0, 0, -0.0, 0.5e-3, 1E+2, 10e-1])", R"([0, 0, -0.0, 0.0005, 100.0, 1.0])"},
        {R"([9223372036854775807, -9223372036854775808])", R"([9223372036854775807, -9223372036854775808])"},
        {R"([9223372036854775808, -9223372036854775809])", R"([9.223372036854776e+18, -9.223372036854776e+18])"},
        {R"([1e400, -1e400, NaN, Infinity, -Infinity])", R"([Infinity, -Infinity, NaN, Infinity, -Infinity])"},
        {R"([true, false, null, [[]], [{}]])", R"([true, false, null, [[]], [{}]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(parse_json(c.text), {.ensure_ascii = false}), c.written) << c.text;
}

// The reader's failure names what was wrong and where, as a byte offset.
TEST(Json, FailureSaysWhatAndWhere) {
    const struct {
        std::string text;
        std::string what;
        int at;
    } cases[] = {
        {"", "thiếu giá trị", 0},
        {"  ", "thiếu giá trị", 2},
        {"[\"a\x01\"]", "ký tự điều khiển trong chuỗi", 3},
        {"\"abc", "chuỗi chưa đóng", 4},
        {"\"ab\\", "chuỗi chưa đóng", 4},
        {"\"\\x\"", "escape sai", 3},
        {"\"\\u12\"", "\\u thiếu chữ số", 3},
        {"\"\\u12G4\"", "\\u sai", 6},
        {"{\"a\" 1}", "thiếu dấu :", 5},
        {"{1: 2}", "thiếu tên khóa", 1},
        {"{\"a\": 1 \"b\": 2}", "thiếu dấu , hoặc }", 8},
        {"[1 2]", "thiếu dấu , hoặc ]", 3},
        {"[1,]", "ký tự không mong đợi", 3},
        {"tru", "ký tự không mong đợi", 0},
        {"-", "số sai", 1},
        {"1.", "số sai", 2},
        {"1e+", "số sai", 3},
        {"01", "còn dữ liệu thừa", 1},
        {"{\"a\": 1}x", "còn dữ liệu thừa", 8},
        {std::string(513, '['), "lồng quá sâu", 512},
    };
    for (const auto& c : cases) {
        try {
            parse_json(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ValueError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "JSON không hợp lệ (" + c.what + ") tại vị trí " + std::to_string(c.at) + ".")
                << c.text;
        }
    }
}

// Some inputs place the bad byte around an eight-byte boundary: right after 16 good bytes, right
// after 8, or as the last byte of a group of 8. U+FFFD must pass, so a checker can't treat its
// presence as a sign of broken input.
TEST(Json, ValidUtf8) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII text, long enough for a word at a time", true},
        {"Sơn Tùng – Chạy Ngay Đi \xF0\x9F\x8E\xB5 and more ASCII after it", true},
        {"\xEF\xBF\xBD", true},                            // U+FFFD itself
        {"sixteen bytes ok\xff", false},                  // a stray byte after a whole word
        {"abcdefg\xC3", false},                           // cut short at the end
        {"\xC0\xAF", false},                              // overlong
        {"\xED\xA0\x80", false},                          // a surrogate
        {"\xF4\x90\x80\x80", false},                      // beyond U+10FFFF
        {"abcdefgh\x80ijklmnop", false},                  // a lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}
