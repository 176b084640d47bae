#pragma once
// Reading container facts and editable tags, writing the user's tag edits, and collecting the key,
// tempo and energy that a file's tags already hold.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/models.hpp"
#include "core/ordered_map.hpp"
#include "tags/records.hpp"

namespace korvane::tags {

// Stream facts by property name ("length", "bitrate", "sample_rate", "bits_per_sample",
// "channels", "codec"); a property the container lacks is absent.
using StreamInfo = core::OrderedMap<core::Json>;

// One stream property as a whole number (`integer`) or a float; null when it is missing or has no
// numeric reading. Never fails because of the value.
core::Json _info_number(const StreamInfo& info, std::string_view name, bool integer = true);

// Playing time in seconds from the container alone; none when the file cannot be read or shows
// no length.
std::optional<double> read_audio_duration(const std::filesystem::path& path);

// Container facts joined with the spectral measurement, the file size and its modification time.
core::AudioQuality read_audio_quality(const std::filesystem::path& path);

// The editable tags and first cover of a file, its container recognised by content. An
// unrecognised file fails with ValueError "Không đọc được metadata của <suffix>."; the tag
// library's and the file system's failures reach the caller as TagError and FileError.
EditableMetadata read_editable_metadata(const std::filesystem::path& path);

// The field of an ID3 text frame id; KeyError for an id without one.
std::string _id3_field(std::string_view frame_id);

// Writes the named text fields (all ten when none) and, when `cover_changed`, the cover, into the
// file's tags by its suffix. The write goes through a checked temporary copy. Fields not named keep
// every value they had; with no field named and no cover change the file is left untouched.
void write_editable_metadata(const std::filesystem::path& path, const EditableMetadata& metadata,
                             bool cover_changed = false, const FieldSet& changed_fields = std::nullopt);

// Changes only the given fields (of EDITABLE_METADATA_FIELDS) and, unless the cover argument is
// _NO_COVER_CHANGE, the cover.
void write_metadata_patch(const std::filesystem::path& path, const std::map<std::string, std::string>& changes,
                          const PatchCover& cover_data = _NO_COVER_CHANGE, std::string_view cover_mime = "");

// root, mode, camelot, musical_key (text), bpm and energy (whole numbers) where the tags hold
// them; empty when none is found or the file cannot be read.
core::Json::Object read_existing_analysis(const std::filesystem::path& path);

// Writes the record's key, BPM and energy into its file's tags (the energy into `energy_target`:
// "energy", "comment", "artist" or "label"), clearing the energy the system left elsewhere before.
// Sets the status to TagsWritten once the file holds them.
void write_tags(core::TrackResult& result, std::string_view energy_target = "energy");

// Removes every tag (and picture) of a file recognised by its content.
void remove_all_tags(const std::filesystem::path& path);

}  // namespace korvane::tags
