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
    o["b"] = nullptr;
    EXPECT_EQ(to_json(o), R"({"b": null, "a": 2.5, "c": "x"})");
}

TEST(Json, PythonIndentedForm) {
    Json o = Json::object();
    o["name"] = "Bản nhạc";
    o["bpm"] = 128.0;
    o["n"] = 3;
    o["list"] = Json::array();
    o["empty"] = Json::object();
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
    EXPECT_EQ(to_json(s), R"("\u0110\u00e3 \"x\"\n\u0001 \ud83c\udfb5")");
}

TEST(Json, ReadsWhatItWritesAndKeepsIntsApart) {
    const std::string text = R"({"a": 1, "b": 1.0, "c": [NaN, Infinity, -Infinity, "\u0110\ud83c\udfb5"], "d": {"x": null}, "e": 1e400})";
    Json v = parse_json(text);
    EXPECT_TRUE(v.at("a").is_int());
    EXPECT_TRUE(v.at("b").is_double());
    EXPECT_TRUE(std::isnan(v.at("c").as_array()[0].as_double()));
    EXPECT_EQ(v.at("c").as_array()[2].as_double(), -INFINITY);
    EXPECT_EQ(v.at("c").as_array()[3].as_string(), "Đ\xF0\x9F\x8E\xB5");
    EXPECT_TRUE(v.at("d").at("x").is_null());
    EXPECT_TRUE(std::isinf(v.at("e").as_double()));
    JsonWriteOptions opt;
    opt.ensure_ascii = false;
    Json again = parse_json(to_json(v, opt));
    EXPECT_EQ(to_json(again), to_json(v));
}

TEST(Json, RejectsBadDocuments) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"abc", "01", "1 2", "{\"a\":1}x", "[\"\x01\"]"}) {
        EXPECT_THROW(parse_json(bad), ValueError) << bad;
    }
}
