#pragma once
// The per-format pieces that the tag writers share. Internal to tags/.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/tfile.h>
#include <taglib/xiphcomment.h>

#include "tags/records.hpp"
#include "tags/taglib_io.hpp"

namespace korvane::tags {

// The container that writers open for a lower-cased suffix; none for a suffix no writer takes.
std::optional<Container> container_for_suffix(std::string_view lower_suffix);

// The lower-cased suffix of a path, or "file này" when it has none (for messages).
std::string suffix_or_this_file(const std::filesystem::path& path, bool lower_case);

// Opens the copy behind `fd` as `expected`; content of another type fails with TagError.
OpenedFile open_for_writing(int fd, Container expected, const std::filesystem::path& shown);

// Throws TagError when a save reported failure.
void require_saved(bool saved, const std::filesystem::path& shown);

// Saves an opened file in the way of its container: MP3 as ID3v2.3 (the year in that version's
// date frames, an existing ID3v1 tag brought up to date, none created; APE kept), WAVE and AIFF with their ID3 chunk in version 2.4 (INFO
// kept), the others as TagLib saves them.
void save_container(OpenedFile& opened, const std::filesystem::path& shown);

// The ID3v2 tag that a writer changes (created when missing) for MP3, WAVE and AIFF files.
TagLib::ID3v2::Tag& writable_id3(OpenedFile& opened);
// The Vorbis comments that a writer changes (created when missing) for FLAC and Ogg files.
TagLib::Ogg::XiphComment& writable_xiph(OpenedFile& opened);
TagLib::MP4::Tag& writable_mp4(OpenedFile& opened);

// Removes every frame `frame_id`, then adds one UTF-8 text frame holding the stripped value when
// it is not blank.
void _replace_id3_text(TagLib::ID3v2::Tag& tags, std::string_view frame_id, std::string_view value);
// Removes every value of `key` (any letter case), then sets it to the stripped value when not blank.
void _replace_mapping_text(TagLib::Ogg::XiphComment& comments, std::string_view key, std::string_view value);

// Picture fields of the Vorbis comments of an Ogg Vorbis, Opus or FLAC file that TagLib cannot decode and would drop
// on save; read them right after opening and hand them to `restore_fields` before the save.
std::vector<std::pair<TagLib::String, TagLib::String>> undecodable_picture_fields(OpenedFile& opened);
void restore_fields(OpenedFile& opened, const std::vector<std::pair<TagLib::String, TagLib::String>>& fields);

// The front cover picture block of the tag module ("Cover", type 3, no dimensions).
TagLib::FLAC::Picture* new_cover_picture(const Bytes& data, std::string_view mime);

void _write_id3_metadata(TagLib::ID3v2::Tag& tags, const EditableMetadata& metadata, bool cover_changed,
                         const FieldSet& changed_fields = std::nullopt);
void _write_mp4_metadata(TagLib::MP4::Tag& tags, const EditableMetadata& metadata, bool cover_changed,
                         const FieldSet& changed_fields = std::nullopt);
void _write_mapping_metadata(OpenedFile& audio, const EditableMetadata& metadata, bool cover_changed,
                             const FieldSet& changed_fields = std::nullopt);

// The analysis tags in an ID3 tag: key, BPM, and the energy in its target, after clearing the
// places where the system leaves an energy.
void _write_id3_energy(TagLib::ID3v2::Tag& tags, std::string_view camelot, std::string_view bpm,
                       std::string_view energy, std::string_view energy_marker, std::string_view energy_target);
// The energy in Vorbis comments (the caller sets key and BPM).
void _write_mapping_energy(TagLib::Ogg::XiphComment& comments, std::string_view energy_target, std::string_view energy,
                           std::string_view energy_marker);

// Writes, saves and checks the copy behind `fd` (the dispatch by suffix of `shown`).
void _write_metadata_in_place(int fd, const std::filesystem::path& shown, const EditableMetadata& metadata,
                              bool cover_changed, const std::set<std::string>& changed_fields);

}  // namespace korvane::tags
