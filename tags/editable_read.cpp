// Reading the editable tags and the first cover of a file.
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>

#include "core/error.hpp"
#include "tags/formats.hpp"
#include "tags/metadata.hpp"
#include "tags/taglib_io.hpp"
#include "tags/writers.hpp"

namespace korvane::tags {

namespace {

// Compares names byte for byte, case included. The pointer leads into `map` and is valid only as
// long as the map is.
const TagValue* exact(const TagMap& map, std::string_view key) {
    for (const auto& [k, v] : map)
        if (k == key) return &v;
    return nullptr;
}

std::string atom_text(const TagMap& map, std::string_view key) {
    const TagValue* v = exact(map, key);
    return v ? _frame_text(*v) : "";
}

// Fills the fields from an ID3 tag. The title is replaced only by a non-empty one, so the file
// stem set by read_editable_metadata survives; the other text fields become whatever the tag
// gives.
void read_id3(const Id3View& view, EditableMetadata& r) {
    if (std::string title = view.first_text("TIT2"); !title.empty()) r.title = title;
    r.artist = view.first_text("TPE1");
    r.remixer = view.first_text("TPE4");
    r.album = view.first_text("TALB");
    r.album_artist = view.first_text("TPE2");
    r.genre = view.first_text("TCON");
    r.label = view.first_text("TPUB");
    // The comment the editor saved, when there is one; otherwise the first comment that is not the
    // energy marker (another program's frames, older ones included, stay beside ours).
    const Id3Frame* comment = nullptr;
    for (const auto& f : view.frames)
        if (f.id == "COMM" && f.description == "VantorixLiteComment") {
            comment = &f;
            break;
        }
    // `!comment` stands in for a break: once a frame is chosen, later ones are passed over. A tag
    // whose only comment is the energy marker leaves the field empty.
    for (const auto& f : view.frames)
        if (!comment && f.id == "COMM" && f.description != "VantorixLiteEnergy") comment = &f;
    if (comment) r.comment = _frame_text(comment->value);
    r.year = view.first_text("TDRC");
    r.track_number = view.first_text("TRCK");
    if (!view.pictures.empty()) {
        r.cover_data = view.pictures.front().data;
        // A picture without a stated type is reported as JPEG; its bytes are not examined.
        r.cover_mime = view.pictures.front().mime.empty() ? "image/jpeg" : view.pictures.front().mime;
    }
}

// Takes most fields from the named atoms, but remixer and label from freeform ones, which are
// looked up by their full name. As in read_id3, an empty title leaves the file stem in place.
void read_mp4(const TagLib::MP4::Tag& tag, EditableMetadata& r) {
    const TagMap map = mp4_map(tag);
    if (std::string title = atom_text(map, "©nam"); !title.empty()) r.title = title;
    r.artist = atom_text(map, "©ART");
    r.remixer = _freeform_text(map, "----:com.apple.iTunes:REMIXER");
    r.album = atom_text(map, "©alb");
    r.album_artist = atom_text(map, "aART");
    r.genre = atom_text(map, "©gen");
    r.label = _freeform_text(map, "----:com.apple.iTunes:LABEL");
    r.comment = atom_text(map, "©cmt");
    r.year = atom_text(map, "©day");
    const TagValue* trkn = exact(map, "trkn");
    // The track atom holds numbers rather than text, so it needs its own conversion; a missing
    // atom is passed on as an empty value.
    r.track_number = _track_number_text(trkn ? *trkn : TagValue::none());
    if (auto cover = mp4_first_cover(tag)) {
        r.cover_data = cover->data;
        r.cover_mime = cover->mime;
    }
}

// Serves FLAC, Ogg and the containers read through TagLib's property map. Where a list has several
// names, they are alternatives for the same field. Covers are not part of this map, so callers
// that can get one set it separately.
void read_mapping(const TagMap& map, EditableMetadata& r) {
    if (std::string title = _mapping_text(map, {"TITLE"}); !title.empty()) r.title = title;
    r.artist = _mapping_text(map, {"ARTIST"});
    r.remixer = _mapping_text(map, {"REMIXER", "VERSION"});
    r.album = _mapping_text(map, {"ALBUM"});
    r.album_artist = _mapping_text(map, {"ALBUMARTIST", "ALBUM ARTIST"});
    r.genre = _mapping_text(map, {"GENRE"});
    r.label = _mapping_text(map, {"LABEL", "ORGANIZATION", "PUBLISHER"});
    r.comment = _mapping_text(map, {"COMMENT", "DESCRIPTION"});
    r.year = _mapping_text(map, {"DATE", "YEAR"});
    r.track_number = _mapping_text(map, {"TRACKNUMBER", "TRACK"});
}

// An empty list leaves the cover fields alone. The pictures belong to the opened file, so the
// result must hold its own bytes, as it outlives that file.
void set_picture_cover(const TagLib::List<TagLib::FLAC::Picture*>& pictures, EditableMetadata& r) {
    if (pictures.isEmpty()) return;
    const auto* first = pictures.front();
    r.cover_data = bytes_of(first->data());
    r.cover_mime = first->mimeType().isEmpty() ? "image/jpeg" : u8(first->mimeType());
}

}  // namespace

// Maps the frames that read_id3 reads by their ID alone to field names. COMM has no row, because a
// comment is chosen by its description too, and an ID without a row throws KeyError.
std::string _id3_field(std::string_view frame_id) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"TIT2", "title"}, {"TPE1", "artist"}, {"TPE4", "remixer"},      {"TALB", "album"},
        {"TPE2", "album_artist"}, {"TCON", "genre"}, {"TPUB", "label"}, {"TDRC", "year"},
        {"TRCK", "track_number"}};
    for (const auto& [id, field] : table)
        if (id == frame_id) return std::string(field);
    throw core::KeyError(std::string(frame_id));
}

// The container is recognised by content, not by suffix, so a misnamed file is still read by the
// right branch. An unrecognised file throws ValueError. A missing tag is no error: the result then
// holds the stem as title and empty fields.
EditableMetadata read_editable_metadata(const std::filesystem::path& path) {
    auto opened = open_by_content(open_stream(path, false), false, path);
    if (!opened) throw core::ValueError("Không đọc được metadata của " + suffix_or_this_file(path, false) + ".");

    EditableMetadata r;
    // Must be set before the readers run, since they overwrite the title only with a non-empty
    // one.
    r.title = name_stem(path);
    TagLib::File* file = opened->file.get();
    using namespace TagLib;
    // The static casts below rely on `container` naming the real class of `file`; a wrong pairing
    // would be undefined behaviour.
    switch (opened->container) {
        case Container::MPEG: {
            auto* f = static_cast<MPEG::File*>(file);
            // The two tags are not merged: ID3v1 is read only when there is no ID3v2 tag. An ID3v2
            // tag without a title thus leads to the file stem, even if ID3v1 has one.
            if (f->hasID3v2Tag()) read_id3(id3_view(*f->ID3v2Tag()), r);
            else if (f->hasID3v1Tag()) read_id3(id3_view(*f->ID3v1Tag()), r);
            break;
        }
        case Container::TrueAudio: {
            auto* f = static_cast<TrueAudio::File*>(file);
            if (f->hasID3v2Tag()) read_id3(id3_view(*f->ID3v2Tag()), r);
            else if (f->hasID3v1Tag()) read_id3(id3_view(*f->ID3v1Tag()), r);
            break;
        }
        case Container::WAV: {
            auto* f = static_cast<RIFF::WAV::File*>(file);
            // Only the ID3v2 tag is used; text in a RIFF INFO chunk is not read.
            if (f->hasID3v2Tag()) read_id3(id3_view(*f->ID3v2Tag()), r);
            break;
        }
        case Container::AIFF: {
            auto* f = static_cast<RIFF::AIFF::File*>(file);
            // For AIFF, tag() is itself the ID3v2 tag, so no separate accessor is needed.
            if (f->hasID3v2Tag()) read_id3(id3_view(*f->tag()), r);
            break;
        }
        case Container::MP4:
            if (auto* tag = static_cast<MP4::File*>(file)->tag()) read_mp4(*tag, r);
            break;
        case Container::FLAC: {
            auto* f = static_cast<FLAC::File*>(file);
            if (!f->hasXiphComment()) break;
            auto* comments = f->xiphComment();
            read_mapping(xiph_map(*comments), r);
            // FLAC can carry pictures in blocks of its own or inside the comment. The blocks come
            // first, and the comment's pictures are used only when there are none.
            if (!f->pictureList().isEmpty()) set_picture_cover(f->pictureList(), r);
            else set_picture_cover(comments->pictureList(), r);
            break;
        }
        case Container::OggVorbis:
        case Container::OggOpus:
        case Container::OggFLAC:
        case Container::OggSpeex:
            // tag() returns the general tag type, so the cast is checked; if it is not a Xiph
            // comment, the result keeps just the stem as title.
            if (auto* comments = dynamic_cast<Ogg::XiphComment*>(file->tag())) {
                read_mapping(xiph_map(*comments), r);
                set_picture_cover(comments->pictureList(), r);
            }
            break;
        default:
            // Other containers go through TagLib's common property names, which give text fields
            // only, so no cover is set.
            if (file->tag()) read_mapping(property_map(file->properties()), r);
            break;
    }
    return r;
}

}  // namespace korvane::tags
