/*
 * Holds the measured quality of an audio file and the record of a track, and turns them into
 * display texts and JSON. Values are brought into range once, in the AudioQuality constructor,
 * which from_json() also goes through; the later methods build on that. The verdict rests on state
 * and spectral_cutoff_hz alone; bitrate, codec and the like are only reported. label(),
 * indicator(), summary() and tooltip() all take the verdict from low_quality() and high_quality(),
 * directly or through quality_status().
 */
#include "core/models.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::core {

namespace {

// A measurement value as a finite float, or none. Text is read as a decimal literal; booleans count
// as 1 and 0 as numbers do; anything else, and every non-finite value, is none (an infinite cutoff
// must never read as a good spectrum).
std::optional<double> measurement(const Json& v) {
    // Stays empty for null, arrays and objects, so an unusable value costs only the measurement
    // and does not throw. Text counts here, while json_int() and json_double() take numbers only.
    std::optional<double> out;
    switch (v.type()) {
        case Json::Type::Int: out = static_cast<double>(v.as_int()); break;
        case Json::Type::Double: out = v.as_double(); break;
        case Json::Type::Bool: out = v.as_bool() ? 1.0 : 0.0; break;
        case Json::Type::String: out = parse_double(v.as_string()); break;
        default: break;
    }
    if (out && !std::isfinite(*out)) out.reset();
    return out;
}

// Zero means unknown for a bitrate, sample rate, bit depth or channel count. A file size or time
// stamp of 0 can be real, so those go through non_negative_or_none() instead.
std::optional<long long> positive_or_none(std::optional<long long> v) {
    if (v && *v <= 0) return std::nullopt;
    return v;
}

std::optional<long long> non_negative_or_none(std::optional<long long> v) {
    if (v && *v < 0) return std::nullopt;
    return v;
}

std::string khz(double hz) { return format_fixed(hz / 1000.0, 1); }

std::string percent(double v) { return format_fixed(v * 100.0, 0) + "%"; }

std::string signed_db(double v) {
    std::string text = format_fixed(v, 1);
    if (text.empty() || text[0] != '-') text = "+" + text;
    return text;
}

// A space goes in wherever the digits still to come are a multiple of three: in 44100 that is at i
// = 2, with three left, which gives "44 100".
std::string grouped(long long v) {
    std::string digits = format_int(v < 0 ? -v : v);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

// Cuts the fraction off instead of rounding and pads the seconds: 225.9 gives "3:45", 61 gives
// "1:01".
std::string minutes_seconds(double seconds) {
    if (!std::isfinite(seconds)) return "\u2014";
    const long long whole = static_cast<long long>(std::trunc(seconds));
    const long long rest = whole % 60;
    return format_int(whole / 60) + ":" + (rest < 10 ? "0" : "") + format_int(rest);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// A Double is accepted when it is whole: 44100.0 reads as 44100, 44100.5 as none. The bound of
// 9e18 lies below the largest long long, about 9.22e18, and keeps the cast defined.
std::optional<long long> json_int(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_int()) return v->as_int();
    if (v->is_double()) {
        const double d = v->as_double();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
    }
    return std::nullopt;
}

// NaN and the infinities pass through here; the AudioQuality constructor drops them from the
// duration.
std::optional<double> json_double(const Json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->as_double();
}

std::string json_text(const Json* v, std::string fallback = {}) {
    if (v && v->is_string()) return v->as_string();
    return fallback;
}

}  // namespace

// Out-of-range input is corrected without an error: audio facts of zero or less and unusable
// measurements become none, negative frame counts and versions become 0. Texts are taken as they
// come, apart from the change of state at the end.
AudioQuality::AudioQuality(const AudioQualityInit& in)
    : codec(in.codec),
      bitrate(positive_or_none(in.bitrate)),
      sample_rate(positive_or_none(in.sample_rate)),
      bit_depth(positive_or_none(in.bit_depth)),
      channels(positive_or_none(in.channels)),
      duration(in.duration),
      lossless(in.lossless),
      state(in.state),
      error(in.error),
      spectral_cutoff_hz(measurement(in.spectral_cutoff_hz)),
      nyquist_hz(measurement(in.nyquist_hz)),
      high_band_energy_db(measurement(in.high_band_energy_db)),
      cutoff_confidence(measurement(in.cutoff_confidence)),
      analyzed_frames(std::max(0LL, in.analyzed_frames)),
      valid_frames(std::max(0LL, in.valid_frames)),
      quality_analysis_version(std::max(0LL, in.quality_analysis_version)),
      source_size(non_negative_or_none(in.source_size)),
      source_mtime_ns(non_negative_or_none(in.source_mtime_ns)),
      reason(in.reason) {
    // A length in seconds is finite and not negative; anything else is no length at all.
    if (duration && !(std::isfinite(*duration) && *duration >= 0)) duration.reset();
    // Pulled into 0 to 1 and not dropped: 1.7 becomes 1, -0.2 becomes 0.
    if (cutoff_confidence) cutoff_confidence = std::max(std::min(*cutoff_confidence, 1.0), 0.0);
    // A cutoff shows that a measurement was made, so "pending" gives way to "valid". Other states
    // stay: beside "error" a cutoff is kept but leads to no verdict.
    if (state == "pending" && spectral_cutoff_hz) state = "valid";
}

// Members that are missing or of an unusable type fall back to none, zero, empty text or the
// init's own default instead of failing; state falls back to "pending". A value that is not an
// object gives the defaults throughout.
AudioQuality AudioQuality::from_json(const Json& o) {
    AudioQualityInit in;
    if (!o.is_object()) return AudioQuality(in);
    in.codec = json_text(o.find("codec"));
    in.bitrate = json_int(o.find("bitrate"));
    in.sample_rate = json_int(o.find("sample_rate"));
    in.bit_depth = json_int(o.find("bit_depth"));
    in.channels = json_int(o.find("channels"));
    in.duration = json_double(o.find("duration"));
    if (const Json* v = o.find("lossless"); v && v->is_bool()) in.lossless = v->as_bool();
    in.state = json_text(o.find("state"), "pending");
    in.error = json_text(o.find("error"));
    if (const Json* v = o.find("spectral_cutoff_hz")) in.spectral_cutoff_hz = *v;
    if (const Json* v = o.find("nyquist_hz")) in.nyquist_hz = *v;
    if (const Json* v = o.find("high_band_energy_db")) in.high_band_energy_db = *v;
    if (const Json* v = o.find("cutoff_confidence")) in.cutoff_confidence = *v;
    in.analyzed_frames = json_int(o.find("analyzed_frames")).value_or(0);
    in.valid_frames = json_int(o.find("valid_frames")).value_or(0);
    in.quality_analysis_version = json_int(o.find("quality_analysis_version")).value_or(0);
    in.source_size = json_int(o.find("source_size"));
    in.source_mtime_ns = json_int(o.find("source_mtime_ns"));
    in.reason = json_text(o.find("reason"));
    return AudioQuality(in);
}

// The keys must stay the same as those from_json() looks up, or a field is lost on the way back. A
// field without a value is written as null, which from_json() reads as none again.
Json AudioQuality::to_json() const {
    Json o = Json::object();
    o["codec"] = codec;
    o["bitrate"] = bitrate;
    o["sample_rate"] = sample_rate;
    o["bit_depth"] = bit_depth;
    o["channels"] = channels;
    o["duration"] = duration;
    o["lossless"] = lossless;
    o["state"] = state;
    o["error"] = error;
    o["spectral_cutoff_hz"] = spectral_cutoff_hz;
    o["nyquist_hz"] = nyquist_hz;
    o["high_band_energy_db"] = high_band_energy_db;
    o["cutoff_confidence"] = cutoff_confidence;
    o["analyzed_frames"] = analyzed_frames;
    o["valid_frames"] = valid_frames;
    o["quality_analysis_version"] = quality_analysis_version;
    o["source_size"] = source_size;
    o["source_mtime_ns"] = source_mtime_ns;
    o["reason"] = reason;
    return o;
}

// The strict comparison leaves a cutoff exactly on the threshold to high_quality(), so the two
// cannot both hold. Both are false without a cutoff or in a state other than "valid", and the
// status is then "unknown".
bool AudioQuality::low_quality() const {
    return state == "valid" && spectral_cutoff_hz && *spectral_cutoff_hz < QUALITY_CUTOFF_THRESHOLD_HZ;
}

bool AudioQuality::high_quality() const {
    return state == "valid" && spectral_cutoff_hz && *spectral_cutoff_hz >= QUALITY_CUTOFF_THRESHOLD_HZ;
}

std::string AudioQuality::quality_status() const {
    if (low_quality()) return "low";
    if (high_quality()) return "good";
    return "unknown";
}

std::string_view AudioQuality::label() const {
    if (low_quality()) return "Phổ tần thấp";
    if (high_quality()) return "Tốt";
    return "";
}

std::string AudioQuality::indicator() const {
    const std::string status = quality_status();
    return (status == "good" || status == "low") ? "\u25CF" : "";
}

// The order matters: once "pending" and "unknown" are ruled out there is a verdict, and with it
// the cutoff that the last two lines dereference.
std::string AudioQuality::summary() const {
    if (state == "pending") return "Đang quét phổ âm thanh";
    if (quality_status() == "unknown") return "Chưa xác định chất lượng âm thanh";
    if (low_quality()) return "Phổ tần thấp • ~" + khz(*spectral_cutoff_hz) + " kHz";
    return "Chất lượng tốt • ~" + khz(*spectral_cutoff_hz) + " kHz";
}

// The summary comes first, then one line for each known fact. The verdict is tested before the
// state, so "valid" without a cutoff ends in the last branch, as undetermined.
std::string AudioQuality::tooltip() const {
    std::vector<std::string> lines;
    const std::string status = quality_status();
    if (status == "low") lines.push_back("Quality: Phổ tần thấp");
    else if (status == "good") lines.push_back("Quality: Tốt");
    else if (state == "pending") lines.push_back("Quality: Đang quét phổ âm thanh");
    else if (state == "error") lines.push_back("Quality: Chưa đọc được");
    else lines.push_back("Quality: Chưa xác định");

    if (spectral_cutoff_hz) {
        lines.push_back("Phổ đo được: khoảng " + khz(*spectral_cutoff_hz) + " kHz");
        // The 18.5 is fixed text, so a change of QUALITY_CUTOFF_THRESHOLD_HZ has to be made here
        // as well.
        lines.push_back("Ngưỡng đạt: từ 18.5 kHz trở lên");
    }
    if (nyquist_hz) lines.push_back("Giới hạn theo sample rate: " + khz(*nyquist_hz) + " kHz");
    if (cutoff_confidence) lines.push_back("Độ tin cậy phép đo: " + percent(*cutoff_confidence));
    if (high_band_energy_db)
        lines.push_back("Năng lượng dải cao: " + signed_db(*high_band_energy_db) + " dB so với dải tham chiếu");
    if (!reason.empty()) lines.push_back(reason);
    if (analyzed_frames != 0)
        lines.push_back("Đã đo " + format_int(valid_frames) + "/" + format_int(analyzed_frames) + " frame đủ năng lượng");

    std::vector<std::string> details;
    if (!codec.empty()) details.push_back("Định dạng: " + codec);
    if (bitrate) {
        // 320000 gives 320. The floor of 1 keeps a very low but known bitrate from being shown as
        // 0 kbps.
        const long long kbps = std::max(1LL, round_to_int(static_cast<double>(*bitrate) / 1000.0));
        details.push_back("Bitrate (tham khảo): " + format_int(kbps) + " kbps");
    }
    if (sample_rate) details.push_back("Sample rate: " + grouped(*sample_rate) + " Hz");
    if (bit_depth) details.push_back("Độ sâu: " + format_int(*bit_depth) + "-bit");
    if (channels) details.push_back("Kênh: " + format_int(*channels));
    if (duration) details.push_back("Thời lượng: " + minutes_seconds(*duration));
    if (!details.empty()) lines.push_back("Thông tin file (chỉ tham khảo): " + join(details, " • "));

    // The closing line depends on the state alone; "valid" adds none.
    if (state == "pending") lines.push_back("KORVANE đang đọc PCM ở sample rate gốc.");
    else if (state == "error") lines.push_back(error.empty() ? "Không thể đọc PCM của file." : error);
    else if (state == "unknown") lines.push_back("Chưa có phép đo phổ hợp lệ để kết luận.");

    return summary() + "\n" + join(lines, "\n");
}

double now_epoch_seconds() {
    using namespace std::chrono;
    // Counted in whole microseconds and then divided, so the result keeps a fraction of a second.
    // The system clock can be set back, so a later call may return a smaller time.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(us) / 1e6;
}

TrackResult::TrackResult(std::filesystem::path track_path) : path(std::move(track_path)), added_at(now_epoch_seconds()) {}

// All three results must be there: a track with tempo and energy but no wheel code does not count
// as analysed.
bool TrackResult::analyzed() const { return bpm.has_value() && !camelot.empty() && energy.has_value(); }

// Members come out in the order of these assignments, as the object keeps insertion order. Values
// that are not known are written as null and not left out, so the set of keys is the same for each
// track.
Json TrackResult::as_export_dict() const {
    Json o = Json::object();
    o["path"] = path.string();
    o["status"] = status.text();
    o["bpm"] = bpm;
    o["bpm_type"] = bpm_type;
    o["bpm_min"] = bpm_min;
    o["bpm_max"] = bpm_max;
    o["bpm_transition_at"] = bpm_transition_at;
    o["grid_confidence"] = grid_confidence;
    o["time_signature"] = time_signature;
    o["bpm_note"] = bpm_note;
    o["musical_key"] = musical_key;
    o["camelot"] = camelot;
    o["energy"] = energy;
    o["duration"] = duration;
    o["confidence"] = confidence;
    o["key_ambiguous"] = key_ambiguous;
    o["analysis_revision"] = analysis_revision;
    o["error"] = error;
    // Without an original path the present one stands in, so this member holds a path in both
    // cases.
    o["original_path"] = (original_path ? *original_path : path).string();
    o["codec"] = quality.codec;
    // Rounded as in tooltip(), but without the floor of 1.
    if (quality.bitrate) o["bitrate_kbps"] = round_to_int(static_cast<double>(*quality.bitrate) / 1000.0);
    else o["bitrate_kbps"] = nullptr;
    o["sample_rate"] = quality.sample_rate;
    o["bit_depth"] = quality.bit_depth;
    o["channels"] = quality.channels;
    o["quality_state"] = quality.state;
    o["quality_error"] = quality.error;
    o["spectral_cutoff_hz"] = quality.spectral_cutoff_hz;
    o["nyquist_hz"] = quality.nyquist_hz;
    o["high_band_energy_db"] = quality.high_band_energy_db;
    o["cutoff_confidence"] = quality.cutoff_confidence;
    o["analyzed_frames"] = quality.analyzed_frames;
    o["valid_frames"] = quality.valid_frames;
    o["quality_analysis_version"] = quality.quality_analysis_version;
    o["quality_reason"] = quality.reason;
    // Follows the same rule as low_quality() and high_quality(), but spells out the undetermined
    // case, for which label() gives empty text.
    std::string verdict = "Chưa xác định";
    if (quality.state == "valid" && quality.spectral_cutoff_hz)
        verdict = *quality.spectral_cutoff_hz < AudioQuality::QUALITY_CUTOFF_THRESHOLD_HZ ? "Phổ tần thấp" : "Tốt";
    o["quality"] = verdict;
    return o;
}

// No tempo gives the caller's placeholder, whereas NaN or an infinity is an error and throws.
// 127.6 is shown as "128".
std::string format_bpm(std::optional<double> value, std::string_view empty) {
    if (!value) return std::string(empty);
    if (!std::isfinite(*value)) throw ValueError("BPM không hợp lệ.");
    return format_int(round_to_int(*value));
}

}  // namespace korvane::core
