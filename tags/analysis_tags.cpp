// Writing analysis results into tags, and removing all tags.
#include <cmath>

#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "tags/atomic_edit.hpp"
#include "tags/errors.hpp"
#include "tags/formats.hpp"
#include "tags/metadata.hpp"
#include "tags/writers.hpp"

namespace korvane::tags {

namespace {

// Description that sets this program's COMM frame apart from other comments. verify_analysis
// spells the same text inside its "COMM:VantorixLiteEnergy:eng" lookup, so the two must change
// together.
constexpr std::string_view ENERGY_COMMENT = "VantorixLiteEnergy";

// The parsed number is dropped; what counts is whether the text parses at all. The writers use
// this to tell an energy marker left in an artist or label field from a real name, which must
// stay.
bool holds_marker(const TagValue& value) { return _parse_energy_text(value, true).has_value(); }

// Adds without removing, so callers clear the old frames of `id` first or the tag would hold two.
// The tag owns the frame once addFrame has it.
void add_text_frame(TagLib::ID3v2::Tag& tags, const char* id, std::string_view text) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(ts(text));
    tags.addFrame(frame);
}

// The first text of the first frame `id`, as the marker test reads it.
TagValue first_frame_value(const TagLib::ID3v2::Tag& tags, const char* id) {
    const auto frames = tags.frameList(id);
    if (frames.isEmpty()) return TagValue::none();
    // A frame TagLib did not build as a text frame fails the cast and is read through its toString
    // below instead.
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front())) {
        std::vector<std::string> values;
        for (const auto& s : text->fieldList()) values.push_back(u8(s));
        return TagValue::texts(values);
    }
    return TagValue::texts({u8(frames.front()->toString())});
}

// The texts of one write, made once in write_tags and used both for writing and for the check
// afterwards, so both sides compare the same strings. An energy of 7 gives energy "7" and marker
// "Energy: 7"; an empty bpm means there is no tempo to write.
struct AnalysisTexts {
    std::string key, bpm, energy, marker;
    // Used for MP4, whose tempo item holds a number instead of text. It stays 0 without a tempo,
    // so `bpm` being empty is the test for that, not this value.
    int bpm_number = 0;
};

// Thrown from inside the edit callback, so edit_file_atomically drops the copy and the rename
// never happens.
[[noreturn]] void mismatch(const std::filesystem::path& shown) {
    throw TagError("Tag đọc lại sau khi ghi không khớp, file giữ nguyên: " + shown.string());
}

// The values of every genre frame of an ID3 view, in frame order.
std::vector<TagValue> genre_values(const Id3View& view) {
    std::vector<TagValue> out;
    for (const Id3Frame* f : view.all("TCON")) out.push_back(f->value);
    return out;
}

// `genres_before`: the ID3 genres as the writer found them, which the save must leave whole.
void verify_analysis(int fd, Container container, const std::filesystem::path& shown, const AnalysisTexts& t,
                     std::string_view target, const std::vector<TagValue>& genres_before) {
    // Parses the saved copy again through its descriptor, so the comparison below sees what
    // reached the file and not the tag objects the writer still had in memory.
    OpenedFile reopened = open_for_writing(fd, container, shown);
    using namespace TagLib;
    bool ok = true;
    switch (container) {
        case Container::MPEG:
        case Container::WAV:
        case Container::AIFF: {
            const ID3v2::Tag& tag = writable_id3(reopened);
            const Id3View view = id3_view(tag);
            // With no tempo t.bpm is empty, so this also demands that an old TBPM no longer reads
            // back as text.
            ok = view.first_text("TKEY") == strip(t.key) && view.first_text("TBPM") == t.bpm;
            if (target == "energy") ok = ok && view.first_text("TXXX:ENERGY") == t.energy;
            if (target == "comment") ok = ok && view.first_text("COMM:VantorixLiteEnergy:eng") == t.marker;
            if (target == "artist") ok = ok && view.first_text("TPE1") == t.marker;
            if (target == "label") ok = ok && view.first_text("TPUB") == t.marker;
            // Count, order and values must all match. The writer never touches TCON itself, so a
            // difference, such as two genre frames coming back as one, was caused by the save.
            ok = ok && genre_values(view) == genres_before;
            break;
        }
        case Container::MP4: {
            const TagMap map = mp4_map(writable_mp4(reopened));
            // A missing key reads as empty text, which is what the tempo test below expects when
            // tmpo was removed.
            const auto text_of = [&](std::string_view key) {
                for (const auto& [k, v] : map)
                    if (k == key) return _frame_text(v);
                return std::string();
            };
            // The number is turned back into text for the comparison: 128 must read as "128", and
            // no tempo as "".
            ok = text_of("tmpo") == (t.bpm.empty() ? std::string() : core::format_int(t.bpm_number)) &&
                 _freeform_text(map, "----:com.apple.iTunes:initialkey") == strip(t.key);
            if (target == "energy") ok = ok && _freeform_text(map, "----:com.apple.iTunes:ENERGY") == t.energy;
            if (target == "comment") ok = ok && text_of("©cmt") == t.marker;
            if (target == "artist") ok = ok && text_of("©ART") == t.marker;
            if (target == "label") ok = ok && _freeform_text(map, "----:com.apple.iTunes:LABEL") == t.marker;
            break;
        }
        default: {
            const TagMap map = xiph_map(writable_xiph(reopened));
            const auto text_of = [&](std::string_view key) { return _mapping_text(map, {key}); };
            ok = text_of("INITIALKEY") == strip(t.key) && text_of("BPM") == t.bpm;
            // The same choice of field as in _write_mapping_energy. If the two disagreed, a
            // correct write would be rejected.
            const char* field = target == "comment" ? "COMMENT" : target == "artist" ? "ARTIST" : target == "label" ? "LABEL" : "ENERGY";
            ok = ok && text_of(field) == (target == "energy" ? t.energy : t.marker);
            break;
        }
    }
    if (!ok) mismatch(shown);
}

// remove_all_tags asks this twice: false at first means there is nothing to do, and true after the
// strip means failure. Whatever is counted here must therefore be something strip_all removes.
bool has_tags(const OpenedFile& opened) {
    using namespace TagLib;
    TagLib::File* file = opened.file.get();
    switch (opened.container) {
        case Container::MPEG: {
            auto* f = static_cast<MPEG::File*>(file);
            return f->hasID3v2Tag() || f->hasID3v1Tag() || f->hasAPETag();
        }
        case Container::WAV: {
            auto* f = static_cast<RIFF::WAV::File*>(file);
            return f->hasID3v2Tag() || f->hasInfoTag();
        }
        case Container::AIFF: return static_cast<RIFF::AIFF::File*>(file)->hasID3v2Tag();
        case Container::MP4: {
            const auto* tag = static_cast<MP4::File*>(file)->tag();
            return tag && !tag->itemMap().isEmpty();
        }
        case Container::FLAC: {
            auto* f = static_cast<FLAC::File*>(file);
            // A comment block without fields or pictures does not count, since one may remain
            // after a FLAC save. Pictures are looked for in two places: inside the Xiph comment
            // and in FLAC's own picture blocks.
            return (f->hasXiphComment() && (f->xiphComment()->fieldCount() > 0 || !f->xiphComment()->pictureList().isEmpty())) ||
                   !f->pictureList().isEmpty() || f->hasID3v2Tag() || f->hasID3v1Tag();
        }
        case Container::OggVorbis:
        case Container::OggOpus:
        case Container::OggFLAC:
        case Container::OggSpeex: {
            auto* comments = dynamic_cast<Ogg::XiphComment*>(file->tag());
            return comments && (comments->fieldCount() > 0 || !comments->pictureList().isEmpty());
        }
        default:
            // Both tests are needed: a tag's isEmpty looks at the basic fields such as title and
            // artist, while the properties also show others, such as a composer.
            return file->tag() && (!file->tag()->isEmpty() || !file->properties().isEmpty());
    }
}

void strip_all(OpenedFile& opened, const std::filesystem::path& shown) {
    using namespace TagLib;
    TagLib::File* file = opened.file.get();
    switch (opened.container) {
        case Container::MPEG:
            return require_saved(static_cast<MPEG::File*>(file)->strip(MPEG::File::AllTags), shown);
        case Container::WAV:
            // This strip returns no result to test. A failure shows up later, through the stream
            // watch in edit_file_atomically or the second has_tags call.
            static_cast<RIFF::WAV::File*>(file)->strip(RIFF::WAV::File::AllTags);
            return;
        case Container::AIFF: {
            auto* tag = static_cast<RIFF::AIFF::File*>(file)->tag();
            // A copy of TagLib's own frame list would share its ownership; keep plain pointers.
            std::vector<ID3v2::Frame*> frames(tag->frameList().begin(), tag->frameList().end());
            // Passing true deletes the frame as well as unlinking it, so each pointer is dead
            // after its turn.
            for (auto* frame : frames) tag->removeFrame(frame, true);
            return require_saved(static_cast<RIFF::AIFF::File*>(file)->save(), shown);
        }
        case Container::MP4:
            return require_saved(static_cast<MP4::File*>(file)->strip(), shown);
        case Container::FLAC: {
            auto* f = static_cast<FLAC::File*>(file);
            // Picture blocks are separate from the tags in FLAC and need their own removal. Both
            // calls change the file object in memory; the save below is what writes the result,
            // unlike the MPEG strip, which writes by itself.
            f->removePictures();
            f->strip(FLAC::File::AllTags);
            return require_saved(f->save(), shown);
        }
        case Container::OggVorbis:
        case Container::OggOpus:
        case Container::OggFLAC:
        case Container::OggSpeex: {
            // remove_all_tags comes here after has_tags answered true, which for these containers
            // requires this same cast to succeed.
            auto* comments = dynamic_cast<Ogg::XiphComment*>(file->tag());
            comments->removeAllFields();
            comments->removeAllPictures();
            return require_saved(file->save(), shown);
        }
        default:
            file->setProperties(PropertyMap());
            return require_saved(file->save(), shown);
    }
}

}  // namespace

// Clears first, adds afterwards, so changing the target moves the energy instead of leaving it in
// two places: with "Energy: 7" in TPE1 from an earlier write and "comment" as the new target, TPE1
// goes and a COMM frame appears.
void _write_id3_energy(TagLib::ID3v2::Tag& tags, std::string_view camelot, std::string_view bpm, std::string_view energy,
                       std::string_view energy_marker, std::string_view energy_target) {
    using namespace TagLib::ID3v2;
    tags.removeFrames("TKEY");
    tags.removeFrames("TBPM");
    for (const char* description : {"ENERGY", "EnergyLevel"}) {
        // A copy of the list, because removeFrame changes the tag's own list while the loop runs.
        // All TXXX frames share one id, so the description decides and the others stay.
        const FrameList frames = tags.frameList("TXXX");
        for (Frame* frame : frames) {
            const auto* txxx = dynamic_cast<UserTextIdentificationFrame*>(frame);
            if (txxx && u8(txxx->description()) == description) tags.removeFrame(frame, true);
        }
    }
    {
        const FrameList frames = tags.frameList("COMM");
        for (Frame* frame : frames) {
            const auto* comment = dynamic_cast<CommentsFrame*>(frame);
            // Description and language must both match, which leaves the user's own comments in
            // place.
            if (comment && u8(comment->description()) == ENERGY_COMMENT && bytes_of(comment->language()) == "eng")
                tags.removeFrame(frame, true);
        }
    }
    // A real artist or label name is not a marker and survives this step; it is replaced further
    // down only if that field is the chosen target.
    for (const char* id : {"TPE1", "TPUB"})
        if (holds_marker(first_frame_value(tags, id))) tags.removeFrames(id);
    add_text_frame(tags, "TKEY", camelot);
    // The old TBPM is already gone at this point, so skipping the frame leaves the file without a
    // tempo.
    if (!bpm.empty()) add_text_frame(tags, "TBPM", bpm);
    if (energy_target == "comment") {
        auto* frame = new CommentsFrame(TagLib::String::UTF8);
        frame->setLanguage("eng");
        frame->setDescription(ts(ENERGY_COMMENT));
        frame->setText(ts(energy_marker));
        tags.addFrame(frame);
    } else if (energy_target == "artist") {
        // The target frame is replaced whole, including a real artist name that the marker test
        // above had kept.
        tags.removeFrames("TPE1");
        add_text_frame(tags, "TPE1", energy_marker);
    } else if (energy_target == "label") {
        tags.removeFrames("TPUB");
        add_text_frame(tags, "TPUB", energy_marker);
    } else {
        // The dedicated field holds the bare number, "7", whereas the shared fields get "Energy:
        // 7" so that a later write can recognise it.
        auto* frame = new UserTextIdentificationFrame(TagLib::String::UTF8);
        frame->setDescription("ENERGY");
        frame->setText(ts(energy));
        tags.addFrame(frame);
    }
}

void _write_mapping_energy(TagLib::Ogg::XiphComment& comments, std::string_view energy_target, std::string_view energy,
                           std::string_view energy_marker) {
    comments.removeFields("ENERGY");
    for (const char* key : {"COMMENT", "ARTIST", "LABEL"}) {
        // Looked up again on each turn, since removeFields changes this map; the iterator is not
        // used after the removal. The first value decides for the whole field.
        const auto& fields = comments.fieldListMap();
        const auto it = fields.find(key);
        if (it != fields.end() && !it->second.isEmpty() && holds_marker(TagValue::of_text(u8(it->second.front()))))
            comments.removeFields(key);
    }
    const char* target = energy_target == "comment" ? "COMMENT"
                         : energy_target == "artist" ? "ARTIST"
                         : energy_target == "label"  ? "LABEL"
                                                     : "ENERGY";
    // The last argument replaces existing values, so the target ends up with exactly one.
    comments.addField(target, ts(energy_target == "energy" ? energy : energy_marker), true);
}

// Checks everything that needs no file access first, then edits, saves and verifies a copy through
// edit_file_atomically. An exception at any step leaves both the original file and the record's
// status as they were.
void write_tags(core::TrackResult& result, std::string_view energy_target) {
    // Must stay ahead of the code below, which dereferences the optional energy and bpm without
    // testing them again.
    if (!result.analyzed()) throw core::ValueError("Bai nhac chua duoc phan tich.");
    const std::string suffix = lower(name_suffix(result.path));
    if (!ENERGY_TARGETS.count(energy_target)) throw core::ValueError("Vị trí ghi Energy không hợp lệ.");
    // Values outside what a tag can carry back come only from damaged data; writing them would leave
    // a marker that no later write recognises.
    if (*result.energy < 1 || *result.energy > 10)
        throw core::ValueError("Energy phải từ 1 đến 10, không ghi được giá trị " + core::format_int(*result.energy) + ".");

    AnalysisTexts t;
    t.key = result.camelot;
    // A tempo that is not a positive finite number is no tempo: no BPM is written (an old one is
    // cleared as usual); the key and the energy still are.
    const bool has_bpm = std::isfinite(*result.bpm) && *result.bpm > 0;
    // Tags get whole beats: 127.96 is written as 128.
    const long long bpm = has_bpm ? core::round_to_int(*result.bpm) : 0;
    if (has_bpm) t.bpm = core::format_int(bpm);
    t.energy = core::format_int(*result.energy);
    t.marker = "Energy: " + t.energy;

    const auto container = container_for_suffix(suffix);
    if (!container)
        throw core::ValueError("Chua ho tro ghi tag cho " + suffix + "; van co the doi ten va xuat ket qua.");
    // The MP4 tempo item is a 16-bit number, so 65535 is the largest that fits. The other formats
    // store the tempo as text and have no such limit here.
    if (*container == Container::MP4 && bpm > 65535)
        throw core::ValueError("BPM không hợp lệ, không ghi được tag.");
    t.bpm_number = static_cast<int>(bpm);

    const std::filesystem::path path = result.path;
    edit_file_atomically(path, [&](int fd) {
        // Declared outside the inner block because the check needs it after the edited file object
        // is gone.
        std::vector<TagValue> genres_before;
        {
            // The block ends this object's life before verify_analysis opens the same descriptor
            // again.
            OpenedFile opened = open_for_writing(fd, *container, path);
            // Has to be collected before the tag is changed; restore_fields puts it back after the
            // edits and just before the save.
            const auto kept = undecodable_picture_fields(opened);
            using namespace TagLib;
            switch (*container) {
                case Container::MPEG:
                case Container::WAV:
                case Container::AIFF:
                    // Read before the writer runs, so it shows the genres as they were in the
                    // file.
                    genres_before = genre_values(id3_view(writable_id3(opened)));
                    _write_id3_energy(writable_id3(opened), t.key, t.bpm, t.energy, t.marker, energy_target);
                    break;
                case Container::MP4: {
                    MP4::Tag& tag = writable_mp4(opened);
                    if (t.bpm.empty()) tag.removeItem("tmpo");
                    else tag.setItem("tmpo", MP4::Item(t.bpm_number));
                    tag.setItem("----:com.apple.iTunes:initialkey", StringList(ts(t.key)));
                    tag.removeItem("----:com.apple.iTunes:ENERGY");
                    // The loop walks this separate map, so items can be removed from the tag
                    // meanwhile. It is taken before the new marker is set; afterwards the loop
                    // would remove that marker too.
                    const TagMap map = mp4_map(tag);
                    for (const char* key : {"©cmt", "©ART", "----:com.apple.iTunes:LABEL"})
                        for (const auto& [k, v] : map)
                            if (k == key && holds_marker(v)) tag.removeItem(mp4_key(key));
                    // The © keys pass through mp4_key here just as in the removal above, so that
                    // both address the same item.
                    if (energy_target == "comment") tag.setItem(mp4_key("©cmt"), StringList(ts(t.marker)));
                    else if (energy_target == "artist") tag.setItem(mp4_key("©ART"), StringList(ts(t.marker)));
                    else if (energy_target == "label") tag.setItem("----:com.apple.iTunes:LABEL", StringList(ts(t.marker)));
                    else tag.setItem("----:com.apple.iTunes:ENERGY", StringList(ts(t.energy)));
                    break;
                }
                default: {
                    Ogg::XiphComment& comments = writable_xiph(opened);
                    comments.addField("INITIALKEY", ts(t.key), true);
                    if (t.bpm.empty()) comments.removeFields("BPM");
                    else comments.addField("BPM", ts(t.bpm), true);
                    _write_mapping_energy(comments, energy_target, t.energy, t.marker);
                    break;
                }
            }
            restore_fields(opened, kept);
            save_container(opened, path);
        }
        verify_analysis(fd, *container, path, t, energy_target, genres_before);
    });
    // Reached only when the edited copy has replaced the original.
    result.status = core::TrackStatus::TagsWritten;
}

void remove_all_tags(const std::filesystem::path& path) {
    std::optional<Container> container;
    {
        // The format is found from the content, not from the suffix as in write_tags, so a
        // misnamed file is handled as what it really is. The suffix serves only the error message.
        auto opened = open_by_content(open_stream(path, false), false, path);
        if (!opened) {
            const std::string suffix = name_suffix(path);
            throw core::ValueError("Khong doc duoc metadata cua " + (suffix.empty() ? std::string("file nay") : suffix) + ".");
        }
        // Returns before any copy is made, so a file without tags is not rewritten or replaced.
        if (!has_tags(*opened)) return;
        container = opened->container;
    }
    edit_file_atomically(path, [&](int fd) {
        {
            OpenedFile opened = open_for_writing(fd, *container, path);
            strip_all(opened, path);
        }
        OpenedFile reopened = open_for_writing(fd, *container, path);
        // Tested on a fresh parse of the stripped copy. Throwing here, inside the callback, keeps
        // the original file with all its tags.
        if (has_tags(reopened)) throw TagError("Không xoá được hết tag của file: " + path.string());
    });
}

}  // namespace korvane::tags
