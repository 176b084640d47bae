#pragma once
// Renaming tracks: by a named pattern, to a typed name, back to the first name, and batch renames
// planned so that no two tracks and no existing file share a destination. A rename never replaces
// an existing file.
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models.hpp"
#include "core/ordered_map.hpp"
#include "tags/records.hpp"

namespace korvane::tags {

// Pattern name -> template, in the order the names are offered; the first is the default.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> PATTERNS = {{
    {"Tên file - Key - Tempo", "{filename} - {key} - {bpm}"},
    {"Tên file - Key", "{filename} - {key}"},
    {"Key - Tên file", "{key} - {filename}"},
    {"Key - Korva Energy - Tên file", "{key} - {energy} - {filename}"},
    {"Tên file - Key - Korva Energy", "{filename} - {key} - {energy}"},
    {"Key - BPM - Korva Energy - Tên file", "{key} - {bpm} - {energy} - {filename}"},
    {"Korva Energy - Key - Tên file", "{energy} - {key} - {filename}"},
    {"Key - Tempo - Tên file", "{key} - {bpm} - {filename}"},
    {"Tempo - Key - Tên file", "{bpm} - {key} - {filename}"},
    {"Energy - Key - Tempo - Tên file", "{energy} - {key} - {bpm} - {filename}"},
    {"Energy - Key - Tên file", "{energy} - {key} - {filename}"},
    {"Energy - Tempo - Tên file", "{energy} - {bpm} - {filename}"},
    {"Tên file - Energy - Key - Tempo - Tên file", "{filename} - {energy} - {key} - {bpm} - {filename}"},
    {"Tên file - Energy - Tempo - Tên file", "{filename} - {energy} - {bpm} - {filename}"},
    {"Tên file Tên file - Energy - Key - Tên file", "{filename} {filename} - {energy} - {key} - {filename}"},
}};

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9.
extern const std::set<std::string, std::less<>> WINDOWS_RESERVED_NAMES;

struct RenameOptions {
    bool zero_pad = false;
    std::optional<std::string> base_stem;  // the file-name value instead of the current stem
    std::string key_format = "camelot";    // "musical_key", "musical" or "note" (any case): key names
};

// The new path of the track under the pattern, in its folder. Touches no file.
std::filesystem::path build_renamed_path(const core::TrackResult& result, std::string_view pattern_name,
                                         const RenameOptions& options = {});
// Renames the file by the pattern (a numbered name when taken); returns the destination.
std::filesystem::path rename_track(core::TrackResult& result, std::string_view pattern_name,
                                   const RenameOptions& options = {});
// Renames the file to the typed stem (its extension kept); returns the path afterwards.
std::filesystem::path rename_track_to(core::TrackResult& result, std::string_view new_stem);
// Renames the file back to its first name; returns the path afterwards.
std::filesystem::path undo_rename(core::TrackResult& result);

// `destination`, or its first free numbered form "stem (n).ext". The source's own path counts as free.
std::filesystem::path _available_destination(const std::filesystem::path& destination,
                                             const std::optional<std::filesystem::path>& source = std::nullopt);
// A cleaned stem, never empty.
std::string _sanitize_filename_stem(std::string_view value, std::string_view fallback = "Track");

// --- Batch renames ---

// The rule of a batch rename. Immutable; fields are interpreted where they are used.
struct BatchRenameSpec {
    const std::string mode = "template";  // "prefix", "suffix", "replace", "number"; anything else: template
    const std::string prefix;
    const std::string suffix;
    const std::string find;
    const std::string replace;
    const std::string template_ = "{title} - {artist}";  // the whole new name ("template" is a C++ keyword)
    const long long start_number = 1;
    const long long number_width = 3;
    const std::string key_format = "camelot";

    bool operator==(const BatchRenameSpec&) const = default;
};

using BatchRenamePlan = std::vector<std::pair<core::TrackResult*, std::filesystem::path>>;

// The new path of one track under the rule. Reads its tags unless `metadata` is given.
std::filesystem::path build_batch_rename_path(const core::TrackResult& result, const BatchRenameSpec& spec,
                                              long long number,
                                              const std::optional<EditableMetadata>& metadata = std::nullopt);
// One destination per track, in input order: none shared, none another track's current file, none
// an existing file other than the track's own.
BatchRenamePlan plan_batch_rename(const std::vector<core::TrackResult*>& results, const BatchRenameSpec& spec);

// The ten token values of a track.
core::OrderedMap<std::string> _batch_template_values(const core::TrackResult& result,
                                                     const std::optional<EditableMetadata>& metadata, long long number);
// Replaces every "{name}" (letters and underscores, any case) by its value, in one pass.
std::string _expand_batch_tokens(std::optional<std::string_view> value, const core::OrderedMap<std::string>& values);
std::string _clean_batch_filename(const core::TrackResult& result);
std::string _strip_known_drellix_prefix(std::string_view stem, const core::TrackResult& result);
std::set<std::string> _known_batch_key_values(const core::TrackResult& result);
bool _looks_like_batch_bpm(std::string_view value, const core::TrackResult& result);
bool _looks_like_batch_energy(std::string_view value);

}  // namespace korvane::tags

template <>
struct std::hash<korvane::tags::BatchRenameSpec> {
    size_t operator()(const korvane::tags::BatchRenameSpec& s) const noexcept;
};
