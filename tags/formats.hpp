#pragma once
// Format-neutral views of the tag blocks that TagLib gives, so that readers, writers and their
// checks share one way of looking at ID3 frames, MP4 items and key/value maps. Internal to tags/.
#include <optional>
#include <string>
#include <vector>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include "tags/records.hpp"
#include "tags/text.hpp"

namespace korvane::tags {

struct Picture {
    Bytes data;
    std::string mime;
};

// One ID3 frame: its id, its lookup key ("TIT2", "TXXX:ENERGY", "COMM:desc:eng"), the description
// and language where the frame has them, and its texts as a list value.
struct Id3Frame {
    std::string id;
    std::string key;
    std::string description;
    std::string language;
    TagValue value;
};

// An ID3 tag in frame order, pictures apart.
struct Id3View {
    std::vector<Id3Frame> frames;
    std::vector<Picture> pictures;

    // All frames with this lookup key, in frame order.
    std::vector<const Id3Frame*> all(std::string_view key) const;
    // The first text of the first frame with this key; "" when there is none.
    std::string first_text(std::string_view key) const;
};

Id3View id3_view(const TagLib::ID3v2::Tag& tag);
// An ID3 version 1 tag seen as the version 2 frames it stands for.
Id3View id3_view(const TagLib::ID3v1::Tag& tag);

// MP4 items by name in the forms the text accessors read (texts, numbers, pairs, bytes).
TagMap mp4_map(const TagLib::MP4::Tag& tag);
std::optional<Picture> mp4_first_cover(const TagLib::MP4::Tag& tag);

TagMap xiph_map(const TagLib::Ogg::XiphComment& comment);
TagMap property_map(const TagLib::PropertyMap& properties);

// The MP4 name of an atom written with "©" (byte A9) as TagLib keys it.
TagLib::String mp4_key(std::string_view utf8_name);

}  // namespace korvane::tags
