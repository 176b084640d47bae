/*
 * Turns the tag objects of TagLib into plain values that no longer depend on the file they came
 * from. ID3 tags of both versions become an Id3View of frames, each found by its lookup key; MP4
 * items, Xiph comments and property maps become a TagMap of names and values. Texts are wrapped in
 * list values, so that callers read one text and many in the same way. The functions keep no state
 * and change nothing in the tag.
 */
#include "tags/formats.hpp"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/mp4coverart.h>
#include <taglib/textidentificationframe.h>

#include "core/numbers.hpp"
#include "tags/taglib_io.hpp"

namespace korvane::tags {

namespace {

// `skip` drops that many entries from the front; a list with no more entries than that gives an
// empty list value.
TagValue list_of(const TagLib::StringList& list, unsigned skip = 0) {
    std::vector<TagValue> items;
    unsigned i = 0;
    for (const auto& s : list)
        if (i++ >= skip) items.push_back(TagValue::of_text(u8(s)));
    return TagValue::list(std::move(items));
}

// A comment's text may carry several values separated by NUL.
TagValue split_nul(const std::string& text) {
    // Empty parts are kept: a trailing NUL adds an empty item, and an empty text gives one empty
    // item.
    std::vector<TagValue> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\0', start);
        items.push_back(TagValue::of_text(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return TagValue::list(std::move(items));
}

// Names whose item mp4_map reads as a number; a name it treats in no special way goes through the
// text list. The comparison is case-sensitive.
bool is_integer_atom(const std::string& key) {
    static const char* const names[] = {"tmpo", "cpil", "pgap", "pcst", "hdvd", "shwm", "tvsn", "tves", "cnID",
                                        "sfID", "atID", "geID", "cmID", "plID", "stik", "rtng", "akID"};
    for (const char* n : names)
        if (key == n) return true;
    return false;
}

}  // namespace

// The pointers lead into `frames`, so they hold while the view lives and its frame list is not
// changed.
std::vector<const Id3Frame*> Id3View::all(std::string_view key) const {
    std::vector<const Id3Frame*> out;
    for (const auto& f : frames)
        if (f.key == key) out.push_back(&f);
    return out;
}

std::string Id3View::first_text(std::string_view key) const {
    for (const auto& f : frames)
        if (f.key == key) return _frame_text(f.value);
    return "";
}

Id3View id3_view(const TagLib::ID3v2::Tag& tag) {
    using namespace TagLib::ID3v2;
    Id3View view;
    for (const Frame* frame : tag.frameList()) {
        Id3Frame f;
        f.id = bytes_of(frame->frameID());
        f.key = f.id;
        // The user text test must come before the plain text one: UserTextIdentificationFrame
        // derives from TextIdentificationFrame and would match there, losing its description.
        if (const auto* apic = dynamic_cast<const AttachedPictureFrame*>(frame)) {
            view.pictures.push_back({bytes_of(apic->picture()), u8(apic->mimeType())});
            // The picture frame keeps its place in `frames` with an empty list; its bytes are in
            // `pictures`.
            f.value = TagValue::list({});
        } else if (const auto* txxx = dynamic_cast<const UserTextIdentificationFrame*>(frame)) {
            f.description = u8(txxx->description());
            f.key = "TXXX:" + f.description;
            // TagLib puts the description first in this field list: {"ENERGY", "7"} becomes key
            // "TXXX:ENERGY" with the value {"7"}.
            f.value = list_of(txxx->fieldList(), 1);
        } else if (const auto* comm = dynamic_cast<const CommentsFrame*>(frame)) {
            f.description = u8(comm->description());
            f.language = bytes_of(comm->language());
            f.key = "COMM:" + f.description + ":" + f.language;
            f.value = split_nul(u8(comm->text()));
        } else if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(frame)) {
            f.value = list_of(text->fieldList());
        } else {
            f.value = TagValue::list({TagValue::of_text(u8(frame->toString()))});
        }
        view.frames.push_back(std::move(f));
    }
    return view;
}

Id3View id3_view(const TagLib::ID3v1::Tag& tag) {
    Id3View view;
    const auto add = [&](const char* id, const std::string& text, std::string description = "", std::string lang = "") {
        // An empty field makes no frame, so callers see it as missing.
        if (text.empty()) return;
        Id3Frame f{id, id, description, lang, TagValue::list({TagValue::of_text(text)})};
        if (f.id == "COMM") f.key = "COMM:" + description + ":" + lang;
        view.frames.push_back(std::move(f));
    };
    add("TIT2", u8(tag.title()));
    add("TPE1", u8(tag.artist()));
    add("TALB", u8(tag.album()));
    if (tag.year() > 0) add("TDRC", core::format_int(tag.year()));
    add("COMM", u8(tag.comment()), "ID3v1 Comment", "eng");
    if (tag.track() > 0) add("TRCK", core::format_int(tag.track()));
    add("TCON", u8(tag.genre()));
    return view;
}

TagLib::String mp4_key(std::string_view utf8_name) { return ts(utf8_name); }

TagMap mp4_map(const TagLib::MP4::Tag& tag) {
    TagMap out;
    for (const auto& [k, item] : tag.itemMap()) {
        const std::string key = u8(k);
        TagValue value;
        if (key == "trkn" || key == "disk") {
            // The pair sits inside a one-item list like other values: track 3 of 12 gives [(3,
            // 12)].
            const auto p = item.toIntPair();
            value = TagValue::list({TagValue::pair({TagValue::of_integer(p.first), TagValue::of_integer(p.second)})});
        } else if (key == "covr") {
            std::vector<TagValue> items;
            for (const auto& art : item.toCoverArtList()) items.push_back(TagValue::of_bytes(bytes_of(art.data())));
            value = TagValue::list(std::move(items));
        } else if (is_integer_atom(key)) {
            value = TagValue::list({TagValue::of_integer(key == "plID" ? item.toLongLong() : item.toInt())});
        } else if (key.rfind("----:", 0) == 0 && item.toStringList().isEmpty()) {
            // Freeform atoms without texts hold raw data, so their byte vectors are taken; those
            // with texts go through the last branch.
            std::vector<TagValue> items;
            for (const auto& b : item.toByteVectorList()) items.push_back(TagValue::of_bytes(bytes_of(b)));
            value = TagValue::list(std::move(items));
        } else {
            value = list_of(item.toStringList());
        }
        out.emplace_back(key, std::move(value));
    }
    return out;
}

std::optional<Picture> mp4_first_cover(const TagLib::MP4::Tag& tag) {
    const auto& items = tag.itemMap();
    const auto it = items.find("covr");
    if (it == items.end()) return std::nullopt;
    const auto covers = it->second.toCoverArtList();
    if (covers.isEmpty()) return std::nullopt;
    const auto& first = covers.front();
    // The type comes from the format stored with the item, not from the image bytes.
    return Picture{bytes_of(first.data()), first.format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg"};
}

TagMap xiph_map(const TagLib::Ogg::XiphComment& comment) {
    TagMap out;
    // Repeated fields share one entry, and the entries follow TagLib's map order, not the order in
    // the file.
    for (const auto& [key, values] : comment.fieldListMap()) out.emplace_back(u8(key), list_of(values));
    return out;
}

TagMap property_map(const TagLib::PropertyMap& properties) {
    TagMap out;
    for (const auto& [key, values] : properties) out.emplace_back(u8(key), list_of(values));
    return out;
}

}  // namespace korvane::tags
