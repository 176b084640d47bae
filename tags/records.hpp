#pragma once
// What a user can change in a track's tags, and the fixed tables (field names, where the energy
// may go, lossless suffixes, flat key spellings) the readers and writers of this folder consult.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace korvane::tags {

// Raw octets (image data, undecoded tag values).
using Bytes = std::string;

// The tag fields a user may edit. Values are kept as given; writers strip them.
struct EditableMetadata {
    std::string title;
    std::string artist;
    std::string remixer;
    std::string album;
    std::string album_artist;
    std::string genre;
    std::string label;
    std::string comment;
    std::string year;
    std::string track_number;
    std::optional<Bytes> cover_data;  // none or empty: no cover
    std::string cover_mime;

    bool operator==(const EditableMetadata&) const = default;
};

// A set of text-field names; none means all ten.
using FieldSet = std::optional<std::set<std::string>>;

// The ten text fields, in record order.
inline constexpr std::array<std::string_view, 10> TEXT_FIELDS = {
    "title", "artist", "remixer", "album", "album_artist", "genre", "label", "comment", "year", "track_number"};

// The text field of a record by name; nullptr for a name outside the ten.
const std::string* text_field(const EditableMetadata& metadata, std::string_view name);
std::string* text_field(EditableMetadata& metadata, std::string_view name);

// The only fields a batch patch may change.
inline const std::set<std::string, std::less<>> EDITABLE_METADATA_FIELDS = {"title", "artist", "album",
                                                                            "genre", "year",   "comment"};

// Where the analysis tag writer may put the energy.
inline const std::set<std::string, std::less<>> ENERGY_TARGETS = {"energy", "comment", "artist", "label"};

// Suffixes whose container counts as lossless by the name alone.
inline const std::set<std::string, std::less<>> LOSSLESS_EXTENSIONS = {".aif", ".aiff", ".wav",
                                                                       ".wave", ".flac", ".alac"};

// Upper-case two-letter flat names to sharp or natural roots.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> FLAT_TO_SHARP = {{
    {"CB", "B"}, {"DB", "C#"}, {"EB", "D#"}, {"FB", "E"}, {"GB", "F#"}, {"AB", "G#"}, {"BB", "A#"}}};

// The cover argument of a metadata patch: leave the cover alone (the default), or change it. A
// change with bytes replaces the cover; a change without bytes (none or empty) removes it.
struct NoCoverChange {
    bool operator==(const NoCoverChange&) const = default;
};
inline constexpr NoCoverChange _NO_COVER_CHANGE{};
using PatchCover = std::variant<NoCoverChange, std::optional<Bytes>>;

}  // namespace korvane::tags
