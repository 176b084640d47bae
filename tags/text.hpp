#pragma once
// Plain text out of tag values, and the small parsers of tag texts (track numbers, energy levels,
// keys). Every reader of tag fields goes through these so that all containers read alike.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"
#include "tags/records.hpp"

namespace korvane::tags {

// One value as the tag library yields it for a field: nothing, a text (UTF-8), raw bytes, a whole
// number, a list of values (an ID3 frame's texts, an MP4 atom's or a Vorbis key's values) or a
// fixed pair (the MP4 track number).
struct TagValue {
    enum class Kind { None, Text, Bytes, Integer, List, Pair };
    Kind kind = Kind::None;
    std::string text;  // Text: UTF-8; Bytes: raw octets
    long long integer = 0;
    std::vector<TagValue> items;  // List and Pair

    static TagValue none() { return {}; }
    static TagValue of_text(std::string s) { return {Kind::Text, std::move(s), 0, {}}; }
    static TagValue of_bytes(std::string b) { return {Kind::Bytes, std::move(b), 0, {}}; }
    static TagValue of_integer(long long n) { return {Kind::Integer, {}, n, {}}; }
    static TagValue list(std::vector<TagValue> v) { return {Kind::List, {}, 0, std::move(v)}; }
    static TagValue pair(std::vector<TagValue> v) { return {Kind::Pair, {}, 0, std::move(v)}; }
    static TagValue texts(const std::vector<std::string>& v);

    bool is_none() const { return kind == Kind::None; }
    bool operator==(const TagValue&) const = default;
};

// A key/value tag map in its own order (Vorbis comments, MP4 items by name, other tag maps).
using TagMap = std::vector<std::pair<std::string, TagValue>>;

// Removes white space at both ends (every Unicode white-space character, the no-break space too).
std::string strip(std::string_view text);

// Decodes UTF-8, dropping bytes that do not form valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// Lower-cases a UTF-8 text (full Unicode lower-casing).
std::string lower(std::string_view text);

// The first text of a value, stripped; "" for nothing or an empty list.
std::string _frame_text(const TagValue& frame);

// The first wanted key (case ignored) that the map holds decides, even when its text is "".
std::string _mapping_text(const TagMap& tags, std::initializer_list<std::string_view> keys);

// An MP4 freeform atom by its exact name.
std::string _freeform_text(const TagMap& tags, std::string_view key);

// The MP4 track-number atom as "5/12", "5" or "0/9".
std::string _track_number_text(const TagValue& value);

// "3 / 12" -> (3, 12), "7" -> (7, 0); anything else none.
std::optional<std::pair<long long, long long>> _parse_track_number(std::optional<std::string_view> value);

// An energy level 1-10 from a tag value: the bare level or the marker "Energy: N", or only the
// marker when `require_marker` is set.
std::optional<int> _parse_energy_text(const TagValue& value, bool require_marker = false);

// root, mode, camelot and musical_key of a Camelot code or a note name; empty when the text is
// neither. A note name without a code (E#, B#) fails with KeyError.
core::OrderedMap<std::string> _parse_key(std::string_view value);

}  // namespace korvane::tags
