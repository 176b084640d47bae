#pragma once
// An ordered JSON value: members keep insertion order, whole numbers and floats stay apart, and
// NaN/Infinity can be written and read (Python's json module writes them). The writer can produce
// the exact byte forms the stored files need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ordered_map.hpp"

namespace korvane::core {

class Json {
public:
    enum class Type { Null, Bool, Int, Double, String, Array, Object };
    using Array = std::vector<Json>;
    using Object = OrderedMap<Json>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool v) : v_(v) {}
    Json(int v) : v_(static_cast<long long>(v)) {}
    Json(long v) : v_(static_cast<long long>(v)) {}
    Json(long long v) : v_(v) {}
    Json(unsigned v) : v_(static_cast<long long>(v)) {}
    Json(double v) : v_(v) {}
    Json(const char* v) : v_(std::string(v)) {}
    Json(std::string v) : v_(std::move(v)) {}
    Json(std::string_view v) : v_(std::string(v)) {}
    Json(Array v) : v_(std::move(v)) {}
    Json(Object v) : v_(std::move(v)) {}
    template <class T>
    Json(const std::optional<T>& v) {
        if (v) *this = Json(*v);
    }

    static Json array() { return Json(Array{}); }
    static Json object() { return Json(Object{}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_double() const { return type() == Type::Double; }
    bool is_number() const { return is_int() || is_double(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Typed access; the wrong type fails with ValueError.
    bool as_bool() const;
    long long as_int() const;
    double as_double() const;  // an Int converts
    const std::string& as_string() const;
    std::string& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Object member access. operator[] makes a null value an object and appends missing keys.
    Json& operator[](std::string_view key);
    const Json& at(std::string_view key) const;  // KeyError when missing
    const Json* find(std::string_view key) const;  // nullptr when missing or not an object
    Json* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Array access.
    void push_back(Json v);
    size_t size() const;  // members of an object or items of an array; 0 otherwise

    bool operator==(const Json& other) const = default;

private:
    std::variant<std::monostate, bool, long long, double, std::string, Array, Object> v_;
};

struct JsonWriteOptions {
    // Negative: everything on one line. Otherwise items on their own lines, indented this much.
    int indent = -1;
    // Escape every non-ASCII character as \uXXXX (surrogate pairs above the BMP).
    bool ensure_ascii = true;
    // Separators; when empty, Python's defaults: ", " (or "," when indenting) and ": ".
    std::string item_separator;
    std::string key_separator;
};

// Floats are written in the shortest round-trip form shaped like Python's repr ("128.0", "1e-05"),
// non-finite ones as NaN, Infinity and -Infinity.
std::string to_json(const Json& value, const JsonWriteOptions& options = {});

// Whether a member is absent (null pointer) or holds null, false, 0, "", [] or {}.
bool is_empty_value(const Json* value);

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t cp);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// Reads one JSON document (NaN, Infinity and -Infinity accepted). A number with a fraction or an
// exponent is a Double, otherwise an Int (a whole number too large for 64 bits becomes a Double).
// Fails with ValueError on anything else, including trailing text.
Json parse_json(std::string_view text);

}  // namespace korvane::core
