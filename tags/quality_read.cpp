// The audio quality of one file: container facts, the spectral measurement, size and time stamp.

#include <QString>

#include "platform/file_signature.hpp"
#include "quality/quality.hpp"
#include "tags/container.hpp"
#include "tags/records.hpp"
#include "tags/text.hpp"

namespace korvane::tags {

namespace {

// The first `n` characters (code points) of a UTF-8 text.
std::string first_characters(const std::string& text, size_t n) {
    // Counts lead bytes, since a UTF-8 continuation byte has the form 10xxxxxx. The cut falls
    // where character n+1 starts, so no character is split: "éa" with n = 1 returns the two bytes
    // of "é".
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// A value of another type, a fraction included, becomes "unknown" instead of being rounded.
std::optional<long long> as_int(const core::Json& v) {
    if (v.is_int()) return v.as_int();
    return std::nullopt;
}

// Matches by substring after case folding, so a longer codec name such as "PCM_S16LE" counts as
// well.
bool names_lossless_codec(const std::string& codec) {
    const QString folded = QString::fromUtf8(codec).toCaseFolded();
    for (const char* token : {"flac", "alac", "pcm", "wave", "aiff"})
        if (folded.contains(QLatin1String(token))) return true;
    return false;
}

}  // namespace

// Combines two independent readings. A failure to read the container is kept as text and the
// measurement still runs; an exception from the measurement itself reaches the caller.
core::AudioQuality read_audio_quality(const std::filesystem::path& path) {
    const std::string suffix = lower(name_suffix(path));
    std::string codec = suffix.empty() ? "" : QString::fromUtf8(suffix.substr(1)).toUpper().toStdString();
    std::optional<long long> bitrate, sample_rate, bit_depth, channels;
    std::optional<double> duration;
    // Set from the suffix before the try block, so that it still holds an answer when the
    // container cannot be read.
    bool lossless = LOSSLESS_EXTENSIONS.count(suffix) > 0;
    std::string container_error;

    try {
        auto opened = open_by_content(open_stream(path, false), true, path);
        if (!opened) throw core::Error("Không nhận diện được container audio.");
        const StreamInfo info = stream_info(*opened);
        const Container type = opened->container;
        // Lets go of the opened container before the measurement goes to the same path; the type
        // and info needed later are already copied out.
        opened.reset();
        if (info.empty()) throw core::Error("Container không có thông tin kỹ thuật.");
        if (codec.empty()) codec = container_name(type);
        if (const auto* c = info.find("codec"); c && c->is_string() && !c->as_string().empty()) codec = c->as_string();
        // Decided again now that the codec is known: an .m4a file is not lossless by suffix, but
        // becomes so when its codec says ALAC.
        lossless = LOSSLESS_EXTENSIONS.count(suffix) > 0 || names_lossless_codec(codec);
        bitrate = as_int(_info_number(info, "bitrate"));
        sample_rate = as_int(_info_number(info, "sample_rate"));
        bit_depth = as_int(_info_number(info, "bits_per_sample"));
        channels = as_int(_info_number(info, "channels"));
        const core::Json length = _info_number(info, "length", false);
        if (length.is_number()) duration = length.as_double();
    } catch (const std::exception& e) {
        // Fields filled before the exception keep their values. The limit counts characters, not
        // bytes.
        container_error = first_characters(e.what(), 240);
    }

    const quality::SpectralQuality measured = quality::analyze_spectral_bandwidth(path);

    std::optional<long long> size, mtime_ns;
    if (const auto signature = platform::file_signature(path)) {
        size = signature->size;
        mtime_ns = signature->mtime_ns;
    }

    core::AudioQualityInit init;
    init.codec = codec;
    init.bitrate = bitrate;
    // A container value of 0 counts as missing, so the measured one takes its place; channels and
    // duration follow the same rule.
    init.sample_rate = (sample_rate && *sample_rate != 0) ? sample_rate : measured.sample_rate;
    init.bit_depth = bit_depth;
    init.channels = (channels && *channels != 0) ? channels : measured.channels;
    init.duration = (duration && *duration != 0.0) ? duration : measured.duration;
    init.lossless = lossless;
    // Every state other than "valid" is folded into "unknown".
    init.state = measured.state == "valid" ? "valid" : "unknown";
    // The measurement's error wins; the container's shows only when the measurement reported none.
    init.error = !measured.error.empty() ? measured.error : container_error;
    init.spectral_cutoff_hz = core::Json(measured.spectral_cutoff_hz);
    init.nyquist_hz = core::Json(measured.nyquist_hz);
    init.high_band_energy_db = core::Json(measured.high_band_energy_db);
    init.cutoff_confidence = core::Json(measured.cutoff_confidence);
    init.analyzed_frames = measured.analyzed_frames;
    init.valid_frames = measured.valid_frames;
    init.quality_analysis_version = quality::QUALITY_ANALYSIS_VERSION;
    init.source_size = size;
    init.source_mtime_ns = mtime_ns;
    init.reason = measured.reason;
    return core::AudioQuality(init);
}

}  // namespace korvane::tags
