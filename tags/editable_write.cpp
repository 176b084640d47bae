// Writing the user's tag edits: the per-format writers, the saves and the check after each save.
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <memory>
#include <span>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "tags/atomic_edit.hpp"
#include "tags/errors.hpp"
#include "tags/formats.hpp"
#include "tags/metadata.hpp"
#include "tags/writers.hpp"

namespace korvane::tags {

namespace {

// Description that marks a COMM frame as this program's own. _write_id3_metadata removes just the
// frames that carry it and verify_written counts just those, so with another text here the
// comments saved earlier would stay in the files as foreign frames.
constexpr std::string_view OWN_COMMENT = "VantorixLiteComment";

// Links a frame ID to a field name. The name must be one that text_field knows, because
// _write_id3_metadata dereferences the pointer it returns without testing it; the same holds for
// VORBIS_ROWS.
struct Id3Row {
    const char* frame_id;
    const char* field;
};
// The comment has no row because a tag can hold many COMM frames and they are told apart by
// description, which the writer and the check handle on their own. TDRC belongs to version 2.4, so
// an MP3 save passes through dates_for_id3v23 first.
constexpr Id3Row ID3_ROWS[] = {{"TIT2", "title"}, {"TPE1", "artist"}, {"TPE4", "remixer"},
                               {"TALB", "album"}, {"TPE2", "album_artist"}, {"TCON", "genre"},
                               {"TPUB", "label"}, {"TDRC", "year"},  {"TRCK", "track_number"}};

struct KeyRow {
    const char* key;
    const char* field;
};
// The track number is absent because "trkn" holds a pair of integers and not a text. These keys
// contain a sign outside ASCII and reach TagLib through mp4_key, while the freeform keys below are
// plain ASCII and are passed as they are.
constexpr KeyRow MP4_TEXT_ROWS[] = {{"©nam", "title"}, {"©ART", "artist"}, {"©alb", "album"}, {"aART", "album_artist"},
                                    {"©gen", "genre"}, {"©cmt", "comment"}, {"©day", "year"}};
constexpr KeyRow MP4_FREEFORM_ROWS[] = {{"----:com.apple.iTunes:REMIXER", "remixer"},
                                        {"----:com.apple.iTunes:LABEL", "label"}};
constexpr KeyRow VORBIS_ROWS[] = {{"TITLE", "title"}, {"ARTIST", "artist"}, {"REMIXER", "remixer"},
                                  {"ALBUM", "album"}, {"ALBUMARTIST", "album_artist"}, {"GENRE", "genre"},
                                  {"LABEL", "label"}, {"COMMENT", "comment"}, {"DATE", "year"},
                                  {"TRACKNUMBER", "track_number"}};

// No set at all means that every field is wanted, whereas a set that is present but empty means
// none is. A save that changes the cover alone relies on the second case.
bool wanted(const FieldSet& fields, std::string_view field) {
    return !fields || fields->count(std::string(field)) > 0;
}

// Trims as the writers do, so the check compares like with like. An unknown field name gives the
// same empty text as an empty field.
std::string field_text(const EditableMetadata& m, std::string_view field) {
    const std::string* v = text_field(m, field);
    return v ? strip(*v) : "";
}

// A picture of zero bytes counts as no cover, so a cover change that carries empty data removes
// the pictures.
bool has_cover(const EditableMetadata& m) { return m.cover_data && !m.cover_data->empty(); }
std::string cover_mime_or_jpeg(const EditableMetadata& m) { return m.cover_mime.empty() ? "image/jpeg" : m.cover_mime; }

// ID3v2.3 has no timestamp frame: a date goes into TYER (year), TDAT (day and month) and TIME
// (hours and minutes). A year text shaped YYYY[-MM[-DD[THH[:MM[:SS]]]]] is split into those frames
// to the precision they have; any other text stays whole in TYER, where every reader of the
// version finds it and TagLib reads it back as typed.
struct Id3v23Date {
    // day_month is DDMM and hour_minute is HHMM, the layouts of TDAT and TIME. Each stays empty
    // when the text is not precise enough to fill it.
    std::string year, day_month, hour_minute;
};

// "2024-03-15T18:30" gives 2024, 1503 and 1830. "2024-03" gives the year alone, since TDAT cannot
// hold a month without a day. "2024-3" lacks a two-digit month, so it is no timestamp and goes
// whole into the year.
Id3v23Date id3v23_date(std::string_view text) {
    const auto digits = [&](size_t from, size_t count) {
        if (text.size() < from + count) return false;
        for (size_t i = from; i < from + count; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        return true;
    };
    // Positions of the separators. Two digits follow each one, so a text may end at length 4 or at
    // position + 3: 7, 10, 13, 16 or 19. The loop stops at the first of these lengths that the
    // text has exactly.
    static constexpr std::pair<size_t, char> parts[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}};
    bool timestamp = digits(0, 4);
    size_t length = 4;
    for (const auto& [at, separator] : parts) {
        if (!timestamp || text.size() == length) break;
        timestamp = text.size() > at && text[at] == separator && digits(at + 1, 2);
        length = at + 3;
    }
    // Rejects anything left over after the last part: "2024-03-15T18:30:45Z" has 20 characters
    // where 19 were matched, so it is kept whole as the year.
    timestamp = timestamp && text.size() == length;
    if (!timestamp) return {std::string(text), "", ""};
    Id3v23Date date{std::string(text.substr(0, 4)), "", ""};
    // The day comes before the month here, the reverse of the text. The length tests are enough
    // because the shape has been proved above; an hour without minutes (length 13) fills TDAT but
    // not TIME.
    if (text.size() >= 10) date.day_month = std::string(text.substr(8, 2)) + std::string(text.substr(5, 2));
    if (text.size() >= 16) date.hour_minute = std::string(text.substr(11, 2)) + std::string(text.substr(14, 2));
    return date;
}

// The tag takes ownership of the frame, so it must not be deleted here.
void add_text_frame(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text, TagLib::String::Type encoding) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, encoding);
    frame->setText(ts(text));
    tag.addFrame(frame);
}

// Puts the year of an MP3 tag into the frames of version 2.3 before such a save. TagLib's own
// conversion keeps four characters of a year that is no timestamp (none of a shorter one), and
// adds TDAT and TIME beside those it read from an earlier version 2.3 save, after which no reader
// puts the date together again.
void dates_for_id3v23(TagLib::ID3v2::Tag& tag) {
    // The text is copied out of the frame before the removal below, which deletes the frames that
    // this list points to.
    const TagLib::ID3v2::FrameList dates = tag.frameList("TDRC");
    if (dates.isEmpty()) return;
    std::string text;
    if (const auto* frame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(dates.front()))
        if (!frame->fieldList().isEmpty()) text = strip(u8(frame->fieldList().front()));
    // All four go before anything is added, so no stale day or time can be joined to a new year.
    // When the text is blank the tag ends up without any date.
    for (const char* id : {"TDRC", "TYER", "TDAT", "TIME"}) tag.removeFrames(id);
    if (text.empty()) return;
    const Id3v23Date date = id3v23_date(text);
    // The year may be free text with any characters, hence UTF-8 in memory; the other two frames
    // hold digits only, for which Latin-1 is enough.
    add_text_frame(tag, "TYER", date.year, TagLib::String::UTF8);
    if (!date.day_month.empty()) add_text_frame(tag, "TDAT", date.day_month, TagLib::String::Latin1);
    if (!date.hour_minute.empty()) add_text_frame(tag, "TIME", date.hour_minute, TagLib::String::Latin1);
}

// The ID3v2 tag at the very start of a stream, frame by frame, as stored (no TagLib parsing).
struct RawId3Frame {
    TagLib::ByteVector id;
    TagLib::ByteVector bytes;  // the whole frame, its header included
};
struct RawId3Tag {
    TagLib::ByteVector header;  // the ten header bytes
    unsigned int major = 0;
    unsigned int flags = 0;
    unsigned long size = 0;  // the bytes after the header that the tag claims
    std::vector<RawId3Frame> frames;
};

// Returns nothing unless the tag is version 2.3 or 2.4, not unsynchronised, fully present and made
// of frames that fit inside it. Callers then leave the tag as it is. The stream position is moved.
std::optional<RawId3Tag> raw_id3_tag(TagLib::IOStream& stream) {
    using TagLib::ID3v2::SynchData::toUInt;
    stream.seek(0);
    RawId3Tag tag;
    tag.header = stream.readBlock(10);
    if (tag.header.size() < 10 || !tag.header.startsWith("ID3")) return std::nullopt;
    tag.major = static_cast<unsigned char>(tag.header[3]);
    tag.flags = static_cast<unsigned char>(tag.header[5]);
    if ((tag.major != 3 && tag.major != 4) || (tag.flags & 0x80)) return std::nullopt;  // unsynchronised: not as stored
    // Tag sizes are stored with seven bits to a byte, so the bytes 00 00 02 01 mean 2 * 128 + 1 =
    // 257. The ten header bytes are not counted.
    tag.size = toUInt(tag.header.mid(6, 4));
    const TagLib::ByteVector body = stream.readBlock(tag.size);
    if (body.size() != tag.size) return std::nullopt;
    unsigned long at = 0;
    if (tag.flags & 0x40)  // extended header: 2.3 counts its size without the size field, 2.4 with it
        at = tag.major == 3 ? 4 + body.toUInt(0U, true) : toUInt(body.mid(0, 4));
    // A zero byte where a frame ID should begin marks the start of the padding. Fewer than ten
    // bytes left cannot hold a frame header either.
    while (at + 10 <= tag.size && body[static_cast<unsigned int>(at)] != '\0') {
        const auto pos = static_cast<unsigned int>(at);
        // Version 2.4 stores frame sizes with seven bits to a byte and version 2.3 as plain
        // big-endian numbers: 00 00 02 01 is 257 in the first and 513 in the second.
        const unsigned long length = tag.major == 4 ? toUInt(body.mid(pos + 4, 4)) : body.toUInt(pos + 4, true);
        // One frame running past the tag voids the whole result. Returning the frames read so far
        // would let put_back_genre_frame rewrite the tag without the rest.
        if (at + 10 + length > tag.size) return std::nullopt;
        tag.frames.push_back({body.mid(pos, 4), body.mid(pos, 10 + static_cast<unsigned int>(length))});
        at += 10 + length;
    }
    return tag;
}

// TagLib folds the genres of a tag into a single text when it saves version 2.3 (ID3v1 numbers in
// brackets, then the first genre without a number), so "Deep House" and "Tech House" would come
// back as "Deep House" alone. Version 2.3 keeps several texts in one frame separated by a null, as
// 2.4 does, and both TagLib and mutagen read them that way. So a genre frame that this save leaves
// as the file has it is taken from the file before the save, turned into a version 2.3 frame (UTF-8
// and UTF-16BE text, which 2.3 lacks, become UTF-16), and put back after the save. None when the
// genre was changed, or the file's tag cannot be read as stored.
std::optional<TagLib::ByteVector> genre_frame_to_keep(TagLib::IOStream& stream, const TagLib::ID3v2::Tag& tag) {
    using namespace TagLib;
    const ID3v2::FrameList now = tag.frameList("TCON");
    // Works only with a single TCON frame, in memory and, further down, in the file. With two
    // there would be no telling which stored frame belongs to which.
    const auto* current = now.size() == 1 ? dynamic_cast<const ID3v2::TextIdentificationFrame*>(now.front()) : nullptr;
    if (!current) return std::nullopt;
    const auto raw = raw_id3_tag(stream);
    if (!raw) return std::nullopt;
    const RawId3Frame* found = nullptr;
    for (const auto& frame : raw->frames) {
        if (frame.id != "TCON") continue;
        if (found) return std::nullopt;
        found = &frame;
    }
    // Ten header bytes and at least the encoding byte, which is read as body[0] below.
    if (!found || found->bytes.size() < 11) return std::nullopt;
    // Compressed, encrypted, grouped or unsynchronised frames are not stored as their text.
    const unsigned format_flags = static_cast<unsigned char>(found->bytes[9]);
    if (format_flags & (raw->major == 3 ? 0xE0U : 0x4FU)) return std::nullopt;
    const ID3v2::Header header(raw->header);
    // The stored frame is parsed by TagLib in the version its header names and compared with the
    // genre in memory. If the user has edited the genre the lists differ, nothing is kept, and the
    // new value is saved in the usual way. The pointer owns the parsed frame.
    const std::unique_ptr<ID3v2::Frame> as_read(ID3v2::FrameFactory::instance()->createFrame(found->bytes, &header));
    const auto* read = dynamic_cast<const ID3v2::TextIdentificationFrame*>(as_read.get());
    if (!read || read->fieldList() != current->fieldList()) return std::nullopt;

    ByteVector body = found->bytes.mid(10);
    // The first byte of a text frame names its encoding: 0 is Latin-1, 1 UTF-16 with byte order
    // marks, 2 UTF-16BE and 3 UTF-8.
    if (body[0] != 0 && body[0] != 1) {  // Latin-1 and UTF-16 with byte order marks: 2.3 has them as they are
        // TagLib parses a frame built from bare bytes as version 2.4, so the frame is wrapped
        // again with a seven-bit size and cleared flags, whatever version it came from.
        const ID3v2::TextIdentificationFrame stored(ByteVector("TCON") + ID3v2::SynchData::fromUInt(body.size()) +
                                                    ByteVector(2, '\0') + body);
        body = ByteVector(1, '\1');
        // Each text carries its own byte order mark, and the null between two texts is two bytes
        // wide in UTF-16. Two genres thus become 01, mark, first text, 00 00, mark, second text.
        for (unsigned i = 0; i < stored.fieldList().size(); ++i) {
            if (i) body.append(ByteVector(2, '\0'));
            body.append(stored.fieldList()[i].data(String::UTF16));
        }
    }
    // The size is a plain big-endian number, as version 2.3 requires, and the two flag bytes are
    // zero because the body is stored as it is.
    return ByteVector("TCON") + ByteVector::fromUInt(body.size(), true) + ByteVector(2, '\0') + body;
}

// Puts `frame` in place of the genre frame of the version 2.3 tag that a save just wrote.
void put_back_genre_frame(TagLib::IOStream& stream, const TagLib::ByteVector& frame) {
    const auto raw = raw_id3_tag(stream);
    if (!raw || raw->major != 3) return;  // the check after the save then finds the genre changed
    TagLib::ByteVector frames;
    bool placed = false;
    // The other frames keep their bytes and their order. The first genre frame is replaced,
    // further ones are dropped, and if the save wrote none the kept frame goes to the end.
    for (const auto& f : raw->frames) {
        if (f.id != "TCON") frames.append(f.bytes);
        else if (!placed) frames.append(frame);
        placed = placed || f.id == "TCON";
    }
    if (!placed) frames.append(frame);
    // The tag keeps its size while the frames fit, so the audio behind it does not move. With a
    // size of 2000, frames of 1900 bytes are padded with 100 zeros, while frames of 2100 bytes
    // make the tag grow to 3124, leaving 1024 bytes of padding.
    unsigned long size = raw->size;
    if (frames.size() > size) size = frames.size() + 1024;
    // The largest number that four bytes of seven bits can hold. Beyond it the tag stays as the
    // save wrote it.
    if (size > 0x0FFFFFFFUL) return;
    TagLib::ByteVector rendered = raw->header.mid(0, 6) + TagLib::ID3v2::SynchData::fromUInt(static_cast<unsigned int>(size));
    rendered.append(frames);
    rendered.append(TagLib::ByteVector(static_cast<unsigned int>(size - frames.size()), '\0'));
    // Replaces the old tag together with its ten-byte header, which the stored size leaves out;
    // without the 10 the last bytes of the old tag would remain in front of the audio.
    stream.insert(rendered, 0, 10 + raw->size);
}

// The texts that a reader gets back from the ID3 text frames of `m` once saved in `version`: a
// version 2.3 save keeps a date only to the minute, and TagLib reads a genre "(17)" as "17". The
// check after a save compares with these, so a field the user left alone never fails it.
Id3View id3_texts_as_read(const EditableMetadata& m, const FieldSet& fields, TagLib::ID3v2::Version version);

// The exception passes through verify_written and out of the callback given to
// edit_file_atomically. The message tells the user that the file was left unchanged, so this must
// be raised inside that edit and not after it.
[[noreturn]] void mismatch(const std::filesystem::path& shown) {
    throw TagError("Tag đọc lại sau khi ghi không khớp, file giữ nguyên: " + shown.string());
}

void check(bool ok, const std::filesystem::path& shown) {
    if (!ok) mismatch(shown);
}

// The cover that a write leaves: none, or exactly one picture with these bytes and this type.
void check_pictures(const std::vector<Picture>& pictures, const EditableMetadata& m, bool mime_kept,
                    const std::filesystem::path& shown) {
    if (!has_cover(m)) return check(pictures.empty(), shown);
    // check throws when the count is wrong, so front() below is reached with exactly one picture
    // in the list.
    check(pictures.size() == 1 && pictures.front().data == *m.cover_data, shown);
    // MP4 passes false because its cover items store a format and no MIME type; verify_written
    // compares the format itself.
    if (mime_kept) check(pictures.front().mime == cover_mime_or_jpeg(m), shown);
}

// Serves both the picture blocks of a FLAC file and the pictures held in Vorbis comments, as
// TagLib gives both as the same type.
std::vector<Picture> flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list) {
    std::vector<Picture> out;
    for (const auto* p : list) out.push_back({bytes_of(p->data()), u8(p->mimeType())});
    return out;
}

// Reads the copy back and compares what the writer was asked to leave there.
// The tags as the writer found them: the fields it leaves alone must read back with every value
// they had.
struct TagsBefore {
    // Only the member that suits the container is filled, and it must be filled before the writer
    // touches the tag.
    Id3View id3;  // MP3, WAVE, AIFF
    TagMap map;   // MP4 items, Vorbis comments
};

// Every value stored under `key` (letter case ignored for Vorbis comments), in the map's order.
std::vector<TagValue> values_under(const TagMap& map, std::string_view key, bool any_case) {
    // Repeated keys are all collected, so losing one of two values, or a change in their order,
    // shows up as a difference.
    std::vector<TagValue> out;
    for (const auto& [k, v] : map)
        if (any_case ? lower(k) == lower(key) : k == key) out.push_back(v);
    return out;
}

// Opens the descriptor afresh, so the comparison works on what the save stored and not on the
// objects that wrote it. Wanted fields are compared with m, the others with before, and the cover
// only when it was to change. The first difference throws.
void verify_written(int fd, Container container, const std::filesystem::path& shown, const EditableMetadata& m,
                    bool cover_changed, const FieldSet& fields, const TagsBefore& before) {
    OpenedFile reopened = open_for_writing(fd, container, shown);
    using namespace TagLib;
    switch (container) {
        case Container::MPEG:
        case Container::WAV:
        case Container::AIFF: {
            const ID3v2::Tag* tag = nullptr;
            if (container == Container::MPEG) tag = static_cast<MPEG::File*>(reopened.file.get())->ID3v2Tag();
            if (container == Container::WAV) tag = static_cast<RIFF::WAV::File*>(reopened.file.get())->ID3v2Tag();
            if (container == Container::AIFF) tag = static_cast<RIFF::AIFF::File*>(reopened.file.get())->tag();
            check(tag != nullptr, shown);
            const Id3View view = id3_view(*tag);
            // The version must be the one save_container writes for the container, 2.3 for MPEG
            // and 2.4 for the others, or the expected texts would be built by other rules than the
            // stored ones.
            const Id3View expected =
                id3_texts_as_read(m, fields, container == Container::MPEG ? ID3v2::v3 : ID3v2::v4);
            const auto values = [](const Id3View& v, std::string_view key) {
                std::vector<TagValue> out;
                for (const Id3Frame* f : v.all(key)) out.push_back(f->value);
                return out;
            };
            for (const auto& row : ID3_ROWS) {
                // A wanted field is compared by first text, since the writer leaves at most one
                // frame. For the others the values of all frames with that ID are compared. The
                // year is exempt: "2024-03-15T18:30:45" comes back from an MP3 without its seconds
                // though nobody edited it.
                if (wanted(fields, row.field))
                    check(view.first_text(row.frame_id) == expected.first_text(row.frame_id), shown);
                else if (std::string_view(row.field) != "year")  // a 2.3 save keeps a date to the minute
                    check(values(view, row.frame_id) == values(before.id3, row.frame_id), shown);
            }
            if (wanted(fields, "comment")) {
                // Counts the program's own comments only: none may remain when the text is empty,
                // otherwise exactly one. Comments with other descriptions do not affect the
                // result.
                std::vector<const Id3Frame*> own;
                for (const auto& f : view.frames)
                    if (f.id == "COMM" && f.description == OWN_COMMENT) own.push_back(&f);
                const std::string expected = field_text(m, "comment");
                check(expected.empty() ? own.empty() : (own.size() == 1 && _frame_text(own[0]->value) == expected),
                      shown);
            }
            if (cover_changed) check_pictures(view.pictures, m, true, shown);
            break;
        }
        case Container::MP4: {
            const auto* tag = static_cast<MP4::File*>(reopened.file.get())->tag();
            check(tag != nullptr, shown);
            const TagMap map = mp4_map(*tag);
            const auto value_of = [&](std::string_view key) {
                for (const auto& [k, v] : map)
                    if (k == key) return v;
                return TagValue::none();
            };
            for (const auto& row : MP4_TEXT_ROWS)
                if (wanted(fields, row.field)) check(_frame_text(value_of(row.key)) == field_text(m, row.field), shown);
            for (const auto& row : MP4_FREEFORM_ROWS)
                if (wanted(fields, row.field)) check(_freeform_text(map, row.key) == field_text(m, row.field), shown);
            for (const auto& rows : {std::span<const KeyRow>(MP4_TEXT_ROWS), std::span<const KeyRow>(MP4_FREEFORM_ROWS)})
                for (const auto& row : rows)
                    if (!wanted(fields, row.field))
                        check(values_under(map, row.key, false) == values_under(before.map, row.key, false), shown);
            if (!wanted(fields, "track_number"))
                check(values_under(map, "trkn", false) == values_under(before.map, "trkn", false), shown);
            if (wanted(fields, "track_number")) {
                // The expected text is built by the same formatter that reads the stored pair, so
                // differences in how the user typed the number do not matter. A number that does
                // not parse expects an empty text, since the writer then stores no item.
                const auto pair = _parse_track_number(m.track_number);
                const std::string expected =
                    pair ? _track_number_text(TagValue::pair({TagValue::of_integer(pair->first),
                                                              TagValue::of_integer(pair->second)}))
                         : "";
                check(_track_number_text(value_of("trkn")) == expected, shown);
            }
            if (cover_changed) {
                std::vector<Picture> pictures;
                const auto& items = tag->itemMap();
                // Only PNG is told apart from the other formats, because the writer marks
                // everything else as JPEG.
                if (auto it = items.find("covr"); it != items.end())
                    for (const auto& art : it->second.toCoverArtList())
                        pictures.push_back({bytes_of(art.data()), art.format() == MP4::CoverArt::PNG ? "image/png" : ""});
                check_pictures(pictures, m, false, shown);
                // Reads front() only when there is a cover, in which case check_pictures has
                // already proved that one picture is there. A cover_mime of "" or any type but
                // "image/png" must come back as something other than PNG.
                if (has_cover(m)) check((pictures.front().mime == "image/png") == (m.cover_mime == "image/png"), shown);
            }
            break;
        }
        default: {
            Ogg::XiphComment* comments = nullptr;
            FLAC::File* flac = nullptr;
            if (container == Container::FLAC) {
                flac = static_cast<FLAC::File*>(reopened.file.get());
                // The false asks TagLib not to create a comment block. A file without one gives
                // null here and is treated as having no values.
                comments = flac->xiphComment(false);
            } else {
                comments = dynamic_cast<Ogg::XiphComment*>(reopened.file->tag());
            }
            const TagMap map = comments ? xiph_map(*comments) : TagMap{};
            for (const auto& row : VORBIS_ROWS) {
                // Field names in Vorbis comments ignore letter case, so "Title" and "TITLE" count
                // as the same field when checking that nothing was lost.
                if (!wanted(fields, row.field)) {
                    check(values_under(map, row.key, true) == values_under(before.map, row.key, true), shown);
                    continue;
                }
                // An empty field must have no stored value at all; otherwise a value must be there
                // and equal the trimmed text.
                const std::string* stored = nullptr;
                for (const auto& [k, v] : map)
                    if (k == row.key && !v.items.empty()) stored = &v.items.front().text;
                const std::string expected = field_text(m, row.field);
                check(expected.empty() ? stored == nullptr : (stored && *stored == expected), shown);
            }
            if (cover_changed) {
                if (flac) check_pictures(flac_pictures(flac->pictureList()), m, true, shown);
                else check_pictures(comments ? flac_pictures(comments->pictureList()) : std::vector<Picture>{}, m, true, shown);
            }
            break;
        }
    }
}

// TagLib names the ID3 chunk of a WAVE file "ID3 "; most readers look for "id3 " (and all of them
// accept it), so the chunk is renamed after the save.
void name_wave_id3_chunk(TagLib::IOStream& stream) {
    stream.seek(0, TagLib::IOStream::End);
    const long length = stream.tell();
    // The chunks begin after "RIFF", the four size bytes and "WAVE".
    long offset = 12;
    while (offset + 8 <= length) {
        stream.seek(offset);
        const TagLib::ByteVector header = stream.readBlock(8);
        if (header.size() < 8) return;
        if (header.mid(0, 4) == "ID3 ") {
            // Overwrites four bytes with four, so no size or offset in the file changes. The
            // position has to be set again because reading the header moved it.
            stream.seek(offset);
            stream.writeBlock("id3 ");
            return;
        }
        // Chunk sizes are little-endian and leave out both the eight header bytes and the padding
        // byte that follows an odd size: a chunk of 101 bytes advances the offset by 8 + 101 + 1 =
        // 110.
        const long size = static_cast<long>(header.toUInt(4, false));
        offset += 8 + size + (size & 1);
    }
}

}  // namespace

// Casting const away does no harm, because the other overload only takes the address of a member
// and the result becomes const again on return.
const std::string* text_field(const EditableMetadata& m, std::string_view name) {
    return text_field(const_cast<EditableMetadata&>(m), name);
}

// Returns null for an unknown name. The row tables and write_metadata_patch dereference the result
// directly, so a field added there needs a line here too.
std::string* text_field(EditableMetadata& m, std::string_view name) {
    if (name == "title") return &m.title;
    if (name == "artist") return &m.artist;
    if (name == "remixer") return &m.remixer;
    if (name == "album") return &m.album;
    if (name == "album_artist") return &m.album_artist;
    if (name == "genre") return &m.genre;
    if (name == "label") return &m.label;
    if (name == "comment") return &m.comment;
    if (name == "year") return &m.year;
    if (name == "track_number") return &m.track_number;
    return nullptr;
}

// Compares letter for letter, so callers pass the suffix in lower case. The answer is only what
// the file should be: open_for_writing compares it with the content and refuses a file that
// differs.
std::optional<Container> container_for_suffix(std::string_view s) {
    if (s == ".mp3") return Container::MPEG;
    if (s == ".wav" || s == ".wave") return Container::WAV;
    if (s == ".aif" || s == ".aiff") return Container::AIFF;
    if (s == ".aac" || s == ".m4a" || s == ".mp4") return Container::MP4;
    if (s == ".flac") return Container::FLAC;
    if (s == ".ogg" || s == ".oga") return Container::OggVorbis;
    if (s == ".opus") return Container::OggOpus;
    return std::nullopt;
}

// Used in error messages; a name without a suffix gives the words for "this file", which still fit
// the sentence.
std::string suffix_or_this_file(const std::filesystem::path& path, bool lower_case) {
    const std::string s = name_suffix(path);
    if (s.empty()) return "file này";
    return lower_case ? lower(s) : s;
}

// Checks the content before TagLib opens the file as the expected type, so FLAC data named .mp3 is
// refused instead of being parsed as MPEG. The static_casts on the opened file elsewhere depend on
// the container and the TagLib class agreeing.
OpenedFile open_for_writing(int fd, Container expected, const std::filesystem::path& shown) {
    auto stream = stream_on_descriptor(fd, true);
    const auto found = detect_container(*stream);
    if (found != expected)
        throw TagError("Nội dung file không phải dạng " + container_name(expected) + ": " + shown.string());
    return open_as(std::move(stream), expected, true, shown);
}

// TagLib reports a failed save only through its return value; as an exception it stops the edit
// before the check.
void require_saved(bool saved, const std::filesystem::path& shown) {
    if (!saved) throw TagError("Không lưu được tag vào file: " + shown.string());
}

void save_container(OpenedFile& opened, const std::filesystem::path& shown) {
    using namespace TagLib;
    switch (opened.container) {
        case Container::MPEG: {
            auto* f = static_cast<MPEG::File*>(opened.file.get());
            int which = MPEG::File::ID3v2;
            // An ID3v1 tag is brought up to date only where the file already has one. This comes
            // before dates_for_id3v23, because TagLib takes the year from TDRC, which that call
            // removes.
            if (f->hasID3v1Tag()) {
                Tag::duplicate(f->ID3v2Tag(true), f->ID3v1Tag(), true);
                which |= MPEG::File::ID3v1;
            }
            dates_for_id3v23(*f->ID3v2Tag(true));
            // The stored frame has to be read now, since the save overwrites it. It goes back in
            // only after the save has succeeded.
            const auto genre = genre_frame_to_keep(*opened.stream, *f->ID3v2Tag());
            // StripNone keeps the kinds of tag that are not being written. DoNotDuplicate stops
            // TagLib from copying fields between the two ID3 versions itself, which has been done
            // above.
            require_saved(f->save(which, File::StripNone, ID3v2::v3, File::DoNotDuplicate), shown);
            if (genre) put_back_genre_frame(*opened.stream, *genre);
            return;
        }
        case Container::WAV:
            // Only the ID3v2 tag is written, so an INFO list in the file keeps its values.
            require_saved(
                static_cast<RIFF::WAV::File*>(opened.file.get())->save(RIFF::WAV::File::ID3v2, File::StripNone, ID3v2::v4),
                shown);
            return name_wave_id3_chunk(*opened.stream);
        case Container::AIFF:
            return require_saved(static_cast<RIFF::AIFF::File*>(opened.file.get())->save(ID3v2::v4), shown);
        default:
            return require_saved(opened.file->save(), shown);
    }
}

// The reference belongs to the opened file and ends with it. TagLib creates a missing MP3 tag
// because of the true; for WAVE and AIFF it provides a tag object even when the file has none.
TagLib::ID3v2::Tag& writable_id3(OpenedFile& opened) {
    using namespace TagLib;
    switch (opened.container) {
        case Container::MPEG: return *static_cast<MPEG::File*>(opened.file.get())->ID3v2Tag(true);
        case Container::WAV: return *static_cast<RIFF::WAV::File*>(opened.file.get())->ID3v2Tag();
        case Container::AIFF: return *static_cast<RIFF::AIFF::File*>(opened.file.get())->tag();
        default: throw TagError("File không có tag ID3.");
    }
}

TagLib::Ogg::XiphComment& writable_xiph(OpenedFile& opened) {
    // A FLAC file gets an empty comment block when it has none. For the Ogg formats the cast must
    // succeed, and any other container that ends up here throws.
    if (opened.container == Container::FLAC)
        return *static_cast<TagLib::FLAC::File*>(opened.file.get())->xiphComment(true);
    auto* comments = dynamic_cast<TagLib::Ogg::XiphComment*>(opened.file->tag());
    if (!comments) throw TagError("File không có khối Vorbis comment.");
    return *comments;
}

TagLib::MP4::Tag& writable_mp4(OpenedFile& opened) {
    auto* tag = static_cast<TagLib::MP4::File*>(opened.file.get())->tag();
    if (!tag) throw TagError("File MP4 không có khối tag.");
    return *tag;
}

void _replace_id3_text(TagLib::ID3v2::Tag& tags, std::string_view frame_id, std::string_view value) {
    // The length is given because a string_view need not end in a null.
    const TagLib::ByteVector id(frame_id.data(), static_cast<unsigned int>(frame_id.size()));
    // Removes every frame with this ID, so several collapse into the one added below. A blank
    // value stops after the removal, which is how a field is cleared.
    tags.removeFrames(id);
    const std::string text = strip(value);
    if (text.empty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(ts(text));
    tags.addFrame(frame);
}

void _replace_mapping_text(TagLib::Ogg::XiphComment& comments, std::string_view key, std::string_view value) {
    // Drops all values under the key, so two ARTIST entries become the single edited one, or none
    // when the value is blank.
    comments.removeFields(ts(key));
    const std::string text = strip(value);
    if (!text.empty()) comments.addField(ts(key), ts(text), true);
}

namespace {

// The raw Vorbis comment block of a FLAC stream (after an ID3v2 head, if any); empty when none.
TagLib::ByteVector flac_comment_block(TagLib::IOStream& s) {
    long offset = 0;
    s.seek(0);
    TagLib::ByteVector head = s.readBlock(10);
    if (head.size() == 10 && head.startsWith("ID3")) {
        const auto b = [&](int i) { return static_cast<long>(static_cast<unsigned char>(head[i]) & 0x7F); };
        // The tag size again has seven bits to a byte. The flag 0x10 announces a version 2.4
        // footer, ten more bytes that the size does not count.
        offset = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
        if (static_cast<unsigned char>(head[5]) & 0x10) offset += 10;
    }
    s.seek(offset);
    if (s.readBlock(4) != "fLaC") return {};
    offset += 4;
    // Limits the walk to 1024 metadata blocks; a file with no comment block among them counts as
    // having none.
    for (int guard = 0; guard < 1024; ++guard) {
        s.seek(offset);
        const TagLib::ByteVector header = s.readBlock(4);
        if (header.size() < 4) return {};
        // The low seven bits hold the block type, 4 being the Vorbis comment, and the high bit
        // marks the last metadata block. The next three bytes are the big-endian length without
        // this header.
        const unsigned type = static_cast<unsigned char>(header[0]) & 0x7F;
        const unsigned long length = header.toUInt(1U, 3U, true);
        if (type == 4) return s.readBlock(length);
        if (static_cast<unsigned char>(header[0]) & 0x80) return {};
        offset += 4 + static_cast<long>(length);
    }
    return {};
}

}  // namespace

// Collects the picture values that TagLib drops while reading because they do not decode, so that
// restore_fields can add them again before the save. It reads the stored comment block itself and
// compares it with what TagLib holds. ID3 and MP4 files give an empty list.
std::vector<std::pair<TagLib::String, TagLib::String>> undecodable_picture_fields(OpenedFile& opened) {
    using namespace TagLib;
    std::vector<std::pair<String, String>> kept;
    ByteVector packet;
    size_t pos = 0;
    Ogg::XiphComment* comments = nullptr;
    if (opened.container == Container::OggVorbis || opened.container == Container::OggOpus) {
        comments = dynamic_cast<Ogg::XiphComment*>(opened.file->tag());
        // The second packet is the comment header; the first identifies the codec.
        packet = static_cast<Ogg::File*>(opened.file.get())->packet(1);
        // Skips the signature in front of the comment data, seven bytes for Vorbis and eight for
        // Opus. A FLAC block has none, so the position stays 0.
        pos = opened.container == Container::OggVorbis ? 7 : 8;  // "\x03vorbis", "OpusTags"
    } else if (opened.container == Container::FLAC) {
        comments = static_cast<FLAC::File*>(opened.file.get())->xiphComment(false);
        packet = flac_comment_block(*opened.stream);
    }
    if (!comments || packet.isEmpty()) return kept;
    // Lengths in a Vorbis comment are little-endian. A read that would pass the end returns false
    // and leaves the position alone.
    const auto read_u32 = [&](uint32_t& out) {
        if (pos + 4 > packet.size()) return false;
        out = packet.toUInt(static_cast<unsigned int>(pos), false);
        pos += 4;
        return true;
    };
    uint32_t length = 0, count = 0;
    // The vendor text comes first, with its own length, and is only stepped over.
    if (!read_u32(length) || pos + length > packet.size()) return kept;
    pos += length;
    if (!read_u32(count)) return kept;
    // The count comes from the file and may claim more than is there, so a missing or overlong
    // entry ends the loop and the values found so far are kept.
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_u32(length) || pos + length > packet.size()) break;
        const ByteVector entry = packet.mid(static_cast<unsigned int>(pos), length);
        pos += length;
        const int eq = entry.find('=');
        // Skips an entry without "=" (-1) and one with an empty name (0).
        if (eq <= 0) continue;
        const String key = String(entry.mid(0, static_cast<unsigned int>(eq)), String::Latin1).upper();
        const ByteVector raw = entry.mid(static_cast<unsigned int>(eq) + 1);
        if (key != "METADATA_BLOCK_PICTURE" && key != "COVERART") continue;
        const String value(raw, String::UTF8);
        const auto& fields = comments->fieldListMap();
        // A value that TagLib still holds as plain text is written by the save anyway; adding it
        // again would store it twice.
        if (auto it = fields.find(key); it != fields.end() && it->second.contains(value)) continue;  // kept as text
        const ByteVector decoded = ByteVector::fromBase64(raw);
        bool decodable = !decoded.isEmpty();
        // METADATA_BLOCK_PICTURE must be base64 and also parse as a picture block, while COVERART
        // holds the bare image, so for it any data that decodes is enough.
        if (decodable && key == "METADATA_BLOCK_PICTURE") {
            FLAC::Picture probe;
            decodable = probe.parse(decoded);
        }
        if (!decodable) kept.emplace_back(key, value);
    }
    return kept;
}

void restore_fields(OpenedFile& opened, const std::vector<std::pair<TagLib::String, TagLib::String>>& fields) {
    // The early return matters: writable_xiph throws for ID3 and MP4 files, whose list is empty.
    if (fields.empty()) return;
    TagLib::Ogg::XiphComment& comments = writable_xiph(opened);
    // The false adds the value beside those already under the key, so several undecodable pictures
    // survive together.
    for (const auto& [key, value] : fields) comments.addField(key, value, false);
}

// The caller must hand the picture to a FLAC file or a comment block, which then owns it. An empty
// type becomes JPEG, the same default that the check after the save expects.
TagLib::FLAC::Picture* new_cover_picture(const Bytes& data, std::string_view mime) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(ts(mime.empty() ? std::string_view("image/jpeg") : mime));
    picture->setDescription("Cover");
    picture->setData(byte_vector(data));
    return picture;
}

// Changes the tag in memory only; nothing reaches the file before save_container. Fields that are
// not wanted are not touched, so their frames stay as they were read.
void _write_id3_metadata(TagLib::ID3v2::Tag& tags, const EditableMetadata& m, bool cover_changed,
                         const FieldSet& fields) {
    using namespace TagLib::ID3v2;
    for (const auto& row : ID3_ROWS) {
        if (!wanted(fields, row.field)) continue;
        // A year read from a version 2.3 tag may still carry its parts in these frames.
        if (std::string_view(row.field) == "year")
            for (const char* id : {"TYER", "TDAT", "TIME"}) tags.removeFrames(id);
        _replace_id3_text(tags, row.frame_id, *text_field(m, row.field));
    }
    if (wanted(fields, "comment")) {
        // Only the system's own comment frames go; other programs' comments and the energy marker stay.
        const FrameList comments = tags.frameList("COMM");
        // The list is a copy, so removing frames from the tag does not disturb the loop. The true
        // also deletes the frame, which must not be used afterwards.
        for (Frame* frame : comments) {
            const auto* comment = dynamic_cast<CommentsFrame*>(frame);
            if (comment && u8(comment->description()) == OWN_COMMENT) tags.removeFrame(frame, true);
        }
        if (const std::string text = strip(m.comment); !text.empty()) {
            auto* frame = new CommentsFrame(TagLib::String::UTF8);
            frame->setLanguage("eng");
            frame->setDescription(ts(OWN_COMMENT));
            frame->setText(ts(text));
            tags.addFrame(frame);
        }
    }
    if (cover_changed) {
        // Pictures of every type go, not just the front cover, because the check expects exactly
        // one picture or none.
        tags.removeFrames("APIC");
        if (has_cover(m)) {
            auto* frame = new AttachedPictureFrame;
            frame->setTextEncoding(TagLib::String::UTF8);
            frame->setMimeType(ts(cover_mime_or_jpeg(m)));
            frame->setType(AttachedPictureFrame::FrontCover);
            frame->setDescription("Cover");
            frame->setPicture(byte_vector(*m.cover_data));
            tags.addFrame(frame);
        }
    }
}

namespace {

Id3View id3_texts_as_read(const EditableMetadata& m, const FieldSet& fields, TagLib::ID3v2::Version version) {
    // Writes the wanted texts into an empty tag, renders it and reads it back from memory, using
    // the same steps as the real save. What TagLib changes on the way, such as a genre "(17)"
    // becoming "17", is then the same on both sides of the check.
    TagLib::ID3v2::Tag scratch;
    for (const auto& row : ID3_ROWS)
        if (wanted(fields, row.field)) _replace_id3_text(scratch, row.frame_id, *text_field(m, row.field));
    if (version == TagLib::ID3v2::v3) dates_for_id3v23(scratch);
    TagLib::ByteVector bytes = scratch.render(version);
    TagLib::ByteVectorStream stream(bytes);
    // The false skips the audio properties, as the stream holds a tag and no audio.
    TagLib::MPEG::File reread(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    return reread.ID3v2Tag() ? id3_view(*reread.ID3v2Tag()) : Id3View{};
}

}  // namespace

void _write_mp4_metadata(TagLib::MP4::Tag& tags, const EditableMetadata& m, bool cover_changed,
                         const FieldSet& fields) {
    using namespace TagLib;
    for (const auto& row : MP4_TEXT_ROWS) {
        if (!wanted(fields, row.field)) continue;
        // Removing first makes an empty text clear the field, since no item is set for it below.
        tags.removeItem(mp4_key(row.key));
        if (const std::string text = field_text(m, row.field); !text.empty())
            tags.setItem(mp4_key(row.key), StringList(ts(text)));
    }
    for (const auto& row : MP4_FREEFORM_ROWS) {
        if (!wanted(fields, row.field)) continue;
        tags.removeItem(row.key);
        if (const std::string text = field_text(m, row.field); !text.empty()) tags.setItem(row.key, StringList(ts(text)));
    }
    if (wanted(fields, "track_number")) {
        tags.removeItem("trkn");
        // A text that does not parse as a track number leaves the item removed, so an empty one
        // clears the number.
        if (const auto pair = _parse_track_number(m.track_number)) {
            // The atom holds two 16-bit numbers.
            if (pair->first > 65535 || pair->second > 65535)
                throw core::ValueError("Số bài quá lớn cho file MP4 (tối đa 65535): " + strip(m.track_number));
            tags.setItem("trkn", MP4::Item(static_cast<int>(pair->first), static_cast<int>(pair->second)));
        }
    }
    if (cover_changed) {
        tags.removeItem("covr");
        if (has_cover(m)) {
            MP4::CoverArtList covers;
            // Any type but exactly "image/png" is marked as JPEG, an empty one included;
            // verify_written applies the same test.
            covers.append(MP4::CoverArt(m.cover_mime == "image/png" ? MP4::CoverArt::PNG : MP4::CoverArt::JPEG,
                                        byte_vector(*m.cover_data)));
            tags.setItem("covr", covers);
        }
    }
}

void _write_mapping_metadata(OpenedFile& audio, const EditableMetadata& m, bool cover_changed,
                             const FieldSet& fields) {
    TagLib::Ogg::XiphComment& comments = writable_xiph(audio);
    for (const auto& row : VORBIS_ROWS)
        if (wanted(fields, row.field)) _replace_mapping_text(comments, row.key, *text_field(m, row.field));
    if (!cover_changed) return;
    // FLAC files keep pictures in metadata blocks of their own, while the Ogg formats carry them
    // inside the comments, so the old ones are removed where the new one goes.
    if (audio.container == Container::FLAC) {
        auto* flac = static_cast<TagLib::FLAC::File*>(audio.file.get());
        flac->removePictures();
        if (has_cover(m)) flac->addPicture(new_cover_picture(*m.cover_data, m.cover_mime));
    } else {
        comments.removeAllPictures();
        if (has_cover(m)) comments.addPicture(new_cover_picture(*m.cover_data, m.cover_mime));
    }
}

void _write_metadata_in_place(int fd, const std::filesystem::path& shown, const EditableMetadata& metadata,
                              bool cover_changed, const std::set<std::string>& changed_fields) {
    const auto container = container_for_suffix(lower(name_suffix(shown)));
    if (!container)
        throw core::ValueError("Chưa hỗ trợ sửa metadata cho " + suffix_or_this_file(shown, true) + ".");
    // Always a set and never the "all fields" case, so an empty one means that no text field is
    // written.
    const FieldSet fields = changed_fields;
    TagsBefore before;
    {
        // The inner block closes the opened file before verify_written opens the descriptor again.
        OpenedFile opened = open_for_writing(fd, *container, shown);
        // Undecodable picture values stay as they are unless the cover itself is replaced.
        const auto kept = cover_changed ? std::vector<std::pair<TagLib::String, TagLib::String>>{}
                                        : undecodable_picture_fields(opened);
        switch (*container) {
            case Container::MPEG:
            case Container::WAV:
            case Container::AIFF:
                // Recorded before the writer runs on the same tag; taken later it would hold the
                // edited values and the check could not notice a lost one.
                before.id3 = id3_view(writable_id3(opened));
                _write_id3_metadata(writable_id3(opened), metadata, cover_changed, fields);
                break;
            case Container::MP4:
                before.map = mp4_map(writable_mp4(opened));
                _write_mp4_metadata(writable_mp4(opened), metadata, cover_changed, fields);
                break;
            default:
                before.map = xiph_map(writable_xiph(opened));
                _write_mapping_metadata(opened, metadata, cover_changed, fields);
                break;
        }
        // Has to come after TagLib has read the file and before the save, which would otherwise
        // write the comments without these values.
        restore_fields(opened, kept);
        save_container(opened, shown);
    }
    verify_written(fd, *container, shown, metadata, cover_changed, fields, before);
}

void write_editable_metadata(const std::filesystem::path& path, const EditableMetadata& metadata, bool cover_changed,
                             const FieldSet& changed_fields) {
    std::set<std::string> fields;
    // No set stands for a full edit and becomes the list of all text fields, so below here an
    // empty set can only mean that no text was changed.
    if (changed_fields) fields = *changed_fields;
    else
        for (auto f : TEXT_FIELDS) fields.emplace(f);
    // Tested before the shortcut below, so an unsupported suffix is an error even when there is
    // nothing to change.
    if (!container_for_suffix(lower(name_suffix(path))))
        throw core::ValueError("Chưa hỗ trợ sửa metadata cho " + suffix_or_this_file(path, true) + ".");
    // Nothing to change: the file is not opened, copied or saved (a save alone would rewrite it).
    if (fields.empty() && !cover_changed) return;
    edit_file_atomically(path, [&](int fd) { _write_metadata_in_place(fd, path, metadata, cover_changed, fields); });
}

void write_metadata_patch(const std::filesystem::path& path, const std::map<std::string, std::string>& changes,
                          const PatchCover& cover_data, std::string_view cover_mime) {
    std::vector<std::string> refused;
    // All names are checked before anything is opened, so one bad name refuses the whole patch and
    // the message lists every refused one.
    for (const auto& [name, value] : changes)
        if (!EDITABLE_METADATA_FIELDS.count(name)) refused.push_back(name);
    if (!refused.empty()) {
        std::string message = "Trường metadata không được hỗ trợ: ";
        for (size_t i = 0; i < refused.size(); ++i) message += (i ? ", " : "") + refused[i];  // std::map: sorted
        throw core::ValueError(message);
    }
    // Three cases: NoCoverChange leaves the pictures alone, an empty optional removes them, and
    // bytes replace them.
    const bool cover_changed = !std::holds_alternative<NoCoverChange>(cover_data);
    if (changes.empty() && !cover_changed) return;

    EditableMetadata patch;
    // Records the names given, so a field set to an empty text is cleared while a field missing
    // from the changes is left alone, although both are empty in the patch.
    std::set<std::string> fields;
    for (const auto& [name, value] : changes) {
        *text_field(patch, name) = value;
        fields.insert(name);
    }
    if (cover_changed) {
        patch.cover_data = std::get<std::optional<Bytes>>(cover_data);
        patch.cover_mime = std::string(cover_mime);
    }
    // The suffix is not tested earlier on this path; an unsupported one throws from inside the
    // callback.
    edit_file_atomically(path, [&](int fd) { _write_metadata_in_place(fd, path, patch, cover_changed, fields); });
}

}  // namespace korvane::tags
