// Container facts and durations, read from the header without decoding.
#include "tags/container.hpp"

#include <cmath>
#include <limits>

#include <taglib/aiffproperties.h>
#include <taglib/apeproperties.h>
#include <taglib/asfproperties.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4properties.h>
#include <taglib/mpegproperties.h>
#include <taglib/trueaudioproperties.h>
#include <taglib/wavpackproperties.h>
#include <taglib/wavproperties.h>

#include "core/declared_length.hpp"
#include "core/numbers.hpp"
#include "tags/errors.hpp"

namespace korvane::tags {

// Reads one entry as a number, whole or floating as `integer` asks. A missing entry, a null and a
// list or object give null, so callers test one value instead of each case.
core::Json _info_number(const StreamInfo& info, std::string_view name, bool integer) {
    const core::Json* found = info.find(name);
    if (!found) return nullptr;
    const core::Json& v = *found;
    switch (v.type()) {
        case core::Json::Type::Null:
            return nullptr;
        case core::Json::Type::Bool:
            return integer ? core::Json(v.as_bool() ? 1 : 0) : core::Json(v.as_bool() ? 1.0 : 0.0);
        case core::Json::Type::Int:
            return integer ? v : core::Json(static_cast<double>(v.as_int()));
        case core::Json::Type::Double: {
            if (!integer) return v;
            const double d = v.as_double();
            // Truncation toward zero; NaN, infinities and values beyond 64 bits have no whole reading here.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return nullptr;
            // Safe to cast only after the range check above, since converting a double outside the
            // range of long long is undefined. 3.9 becomes 3 and -3.9 becomes -3.
            return core::Json(static_cast<long long>(std::trunc(d)));
        }
        case core::Json::Type::String: {
            if (integer) return core::Json(core::parse_int(v.as_string()));
            return core::Json(core::parse_double(v.as_string()));
        }
        default:
            return nullptr;
    }
}

namespace {

// The comparison is exact, so case and the trailing blank of "raw " count. A code that is not
// listed is treated as compressed by min_bytes_per_second.
bool is_uncompressed_aiff_c(const TagLib::ByteVector& compression) {
    for (const char* pcm : {"NONE", "none", "sowt", "twos", "raw ", "fl32", "FL32", "fl64", "FL64", "in24", "in32"})
        if (compression == TagLib::ByteVector(pcm, 4)) return true;
    return false;
}

// The fewest bytes one second of this stream can take: the exact frame size for uncompressed PCM
// in WAVE and AIFF, the lowest MPEG bitrate for MPEG audio, the floor of compressed codings else.
double min_bytes_per_second(const TagLib::AudioProperties& p) {
    using namespace TagLib;
    // A damaged header can give a rate of zero or less, which would be useless as a floor, so the
    // compressed floor takes its place. At 44100 Hz, two channels and 16 bits, one second of PCM
    // takes 176400 bytes.
    const auto pcm = [&](int bits) {
        const double rate = core::pcm_bytes_per_second(p.sampleRate(), p.channels(), bits);
        return rate > 0 ? rate : core::COMPRESSED_MIN_BYTES_PER_SECOND;
    };
    // The floor has to be low: one above the stream's real rate would make stream_info drop a
    // genuine length.
    if (dynamic_cast<const MPEG::Properties*>(&p)) return core::MPEG_AUDIO_MIN_BYTES_PER_SECOND;
    if (const auto* x = dynamic_cast<const RIFF::WAV::Properties*>(&p)) {
        // PCM, IEEE float, and the extensible form that nearly always wraps one of them.
        if (x->format() == 1 || x->format() == 3 || x->format() == 0xFFFE) return pcm(x->bitsPerSample());
    }
    if (const auto* x = dynamic_cast<const RIFF::AIFF::Properties*>(&p)) {
        // Plain AIFF has no compression type and is PCM; only AIFF-C needs its code looked up.
        if (!x->isAiffC() || is_uncompressed_aiff_c(x->compressionType())) return pcm(x->bitsPerSample());
    }
    return core::COMPRESSED_MIN_BYTES_PER_SECOND;
}

}  // namespace

// Collects the facts TagLib read from the header. A rejected length leaves out only "length", so a
// filled result does not prove that a length is known.
StreamInfo stream_info(const OpenedFile& opened) {
    StreamInfo info;
    const TagLib::AudioProperties* p = opened.file->audioProperties();
    if (!p) return info;
    // A damaged header can give a negative length, or one far longer than the file's bytes can
    // carry; neither is a length.
    const double length = p->lengthInMilliseconds() / 1000.0;
    // A negative size means the size is unknown; the length is then accepted without the
    // comparison.
    const long file_bytes = opened.stream->length();
    if (length >= 0 && (file_bytes < 0 || core::length_fits_file(length, static_cast<std::uintmax_t>(file_bytes),
                                                                  min_bytes_per_second(*p))))
        info.set("length", length);
    // TagLib reports kilobits per second; the value is widened before the multiplication, so 320
    // becomes 320000 without int overflow.
    info.set("bitrate", static_cast<long long>(p->bitrate()) * 1000);
    info.set("sample_rate", p->sampleRate());
    using namespace TagLib;
    // The common AudioProperties class has no sample width, so each format that offers one needs
    // its own cast. For others, such as MPEG audio, the entry stays absent rather than zero.
    std::optional<int> bits;
    if (const auto* x = dynamic_cast<const FLAC::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const RIFF::WAV::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const RIFF::AIFF::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const MP4::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const APE::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const WavPack::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const TrueAudio::Properties*>(p)) bits = x->bitsPerSample();
    else if (const auto* x = dynamic_cast<const ASF::Properties*>(p)) bits = x->bitsPerSample();
    if (bits) info.set("bits_per_sample", *bits);
    info.set("channels", p->channels());
    if (const auto* x = dynamic_cast<const MP4::Properties*>(p)) {
        if (x->codec() == MP4::Properties::AAC) info.set("codec", "AAC");
        if (x->codec() == MP4::Properties::ALAC) info.set("codec", "ALAC");
    }
    return info;
}

// Returns nothing when the file cannot be opened or recognised, has no stream facts or has no
// believable length. Only FileError and TagError are turned into that answer; other exceptions
// reach the caller.
std::optional<double> read_audio_duration(const std::filesystem::path& path) {
    try {
        auto opened = open_by_content(open_stream(path, false), true, path);
        if (!opened) return std::nullopt;
        const StreamInfo info = stream_info(*opened);
        // The facts are held in `info`, so the file can be closed before they are evaluated.
        opened.reset();
        if (info.empty()) return std::nullopt;
        const core::Json length = _info_number(info, "length", false);
        // Null covers a length that stream_info rejected. Zero passes and is returned as a real
        // duration.
        if (length.is_null() || !std::isfinite(length.as_double()) || length.as_double() < 0) return std::nullopt;
        return length.as_double();
    } catch (const FileError&) {
        return std::nullopt;
    } catch (const TagError&) {
        return std::nullopt;
    }
}

}  // namespace korvane::tags
