// The key, tempo and energy that a file's tags already hold.
#include <charconv>
#include <cmath>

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

namespace korvane::tags {

namespace {

// Raw texts as the tag holds them, filled by from_id3 or from_map and parsed later in collect. The
// marked values are fallback candidates in order of preference, looked at when energy_text gives
// no energy.
struct Found {
    std::string key_text, bpm_text, energy_text;
    std::vector<TagValue> marked_energy_values;
};

// Lookup keys are matched exactly, case included. One marked value is stored per matching frame,
// so a file with two TPE1 frames offers both.
void from_id3(const Id3View& view, Found& out) {
    const auto first = [&](std::string_view key) {
        const auto frames = view.all(key);
        return frames.empty() ? std::string() : _frame_text(frames.front()->value);
    };
    out.key_text = first("TKEY");
    out.bpm_text = first("TBPM");
    out.energy_text = view.all("TXXX:EnergyLevel").empty() ? first("TXXX:ENERGY") : first("TXXX:EnergyLevel");
    for (const char* key : {"COMM:VantorixLiteEnergy:eng", "TPE1", "TPUB"})
        for (const Id3Frame* f : view.all(key)) out.marked_energy_values.push_back(f->value);
}

// Looks at the outer value alone: an empty list is empty, a list holding one empty text is not.
// Numbers count as present, zero included.
bool empty_value(const TagValue* v) {
    if (!v || v->is_none()) return true;
    if (v->kind == TagValue::Kind::Text || v->kind == TagValue::Kind::Bytes) return v->text.empty();
    if (v->kind == TagValue::Kind::List || v->kind == TagValue::Kind::Pair) return v->items.empty();
    return false;
}

void from_map(const TagMap& map, Found& out) {
    // Holds pointers into `map`, so nothing from it may be kept past this call; texts and marked
    // values go into `out` as copies.
    core::OrderedMap<const TagValue*> lowered;
    for (const auto& [k, v] : map) lowered.set(lower(k), &v);
    // The order of the keys is their priority; a key with an empty value gives way to the next
    // one.
    const auto first_of = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            const auto* found = lowered.find(key);
            if (found && !empty_value(*found)) return _frame_text(**found);
        }
        return std::string();
    };
    // The MP4 freeform atoms last: that is where the analysis tags of an MP4 file go.
    out.key_text = first_of({"initialkey", "key", "----:com.apple.itunes:initialkey"});
    out.bpm_text = first_of({"bpm", "tempo", "tmpo"});
    out.energy_text = first_of({"energy", "energylevel", "----:com.apple.itunes:energy"});
    // Spelled in lower case to match `lowered`, hence "©art". A key the file lacks leaves a none
    // entry, which collect skips.
    for (const char* key : {"comment", "artist", "label", "©cmt", "©art", "----:com.apple.itunes:label"}) {
        const auto* found = lowered.find(key);
        out.marked_energy_values.push_back(found ? **found : TagValue::none());
    }
}

// A decimal float literal: none when the text is no number; infinity for a magnitude too large.
std::optional<double> parse_float(std::string_view text) {
    // The sign is cut off by hand because std::from_chars accepts a leading minus but no plus.
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    std::string lowered = lower(body);
    if (lowered == "inf" || lowered == "infinity") return negative ? -INFINITY : INFINITY;
    if (lowered == "nan") return NAN;
    // Without this check from_chars would still take a second minus, as in "+-5", or a form such
    // as "nan(1)".
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // The whole text must be a number: "128 BPM" gives none. For a value out of range from_chars
    // also points past the number, so such a text passes on to the next test.
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        const auto e = lowered.find('e');
        const bool huge = e != std::string::npos && e + 1 < lowered.size() && lowered[e + 1] != '-';
        value = huge ? INFINITY : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

core::Json::Object collect(const std::filesystem::path& path) {
    core::Json::Object result;
    auto opened = open_by_content(open_stream(path, false), false, path);
    if (!opened) return result;
    Found found;
    // `opened` owns the file and must live to the end of the switch. The static_casts below are
    // unchecked and rely on `container` naming the real class.
    TagLib::File* file = opened->file.get();
    using namespace TagLib;
    switch (opened->container) {
        case Container::MPEG: {
            auto* f = static_cast<MPEG::File*>(file);
            // Version 1 counts only when there is no version 2 tag. Its view has no key or tempo
            // frame, and its comment has another lookup key, so the artist (TPE1) is all it can
            // offer here.
            if (f->hasID3v2Tag()) from_id3(id3_view(*f->ID3v2Tag()), found);
            else if (f->hasID3v1Tag()) from_id3(id3_view(*f->ID3v1Tag()), found);
            else return result;
            break;
        }
        case Container::TrueAudio: {
            auto* f = static_cast<TrueAudio::File*>(file);
            if (!f->hasID3v2Tag()) return result;
            from_id3(id3_view(*f->ID3v2Tag()), found);
            break;
        }
        case Container::WAV: {
            auto* f = static_cast<RIFF::WAV::File*>(file);
            if (!f->hasID3v2Tag()) return result;
            from_id3(id3_view(*f->ID3v2Tag()), found);
            break;
        }
        case Container::AIFF: {
            auto* f = static_cast<RIFF::AIFF::File*>(file);
            if (!f->hasID3v2Tag()) return result;
            from_id3(id3_view(*f->tag()), found);
            break;
        }
        case Container::MP4: {
            const auto* tag = static_cast<MP4::File*>(file)->tag();
            if (!tag) return result;
            from_map(mp4_map(*tag), found);
            break;
        }
        case Container::FLAC: {
            auto* f = static_cast<FLAC::File*>(file);
            if (!f->hasXiphComment()) return result;
            from_map(xiph_map(*f->xiphComment()), found);
            break;
        }
        case Container::OggVorbis:
        case Container::OggOpus:
        case Container::OggFLAC:
        case Container::OggSpeex: {
            const auto* comments = dynamic_cast<const Ogg::XiphComment*>(file->tag());
            if (!comments) return result;
            from_map(xiph_map(*comments), found);
            break;
        }
        default:
            from_map(property_map(file->properties()), found);
            break;
    }

    // An unreadable key or tempo drops that entry alone; the other values still count.
    if (!found.key_text.empty()) {
        try {
            for (const auto& [k, v] : _parse_key(found.key_text)) result.set(k, v);
        } catch (const core::Error&) {
        }
    }
    if (const auto bpm = parse_float(found.bpm_text); bpm && std::isfinite(*bpm)) {
        // Rounds to the nearest whole number, by default with ties to even: "127.5" and "128.5"
        // both give 128. The range is tested afterwards, so "39.6" is kept as 40, and the cast
        // cannot overflow.
        const double rounded = std::nearbyint(*bpm);
        if (rounded >= 40 && rounded <= 260) result.set("bpm", static_cast<long long>(rounded));
    }
    std::optional<int> energy = _parse_energy_text(TagValue::of_text(found.energy_text));
    if (!energy)
        for (const auto& value : found.marked_energy_values) {
            if (value.is_none()) continue;
            if ((energy = _parse_energy_text(value, true))) break;
        }
    if (energy) result.set("energy", *energy);
    return result;
}

}  // namespace

// A failure gives an empty object, not a partial one: whatever collect had gathered before the
// throw is lost with it.
core::Json::Object read_existing_analysis(const std::filesystem::path& path) {
    try {
        return collect(path);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace korvane::tags
