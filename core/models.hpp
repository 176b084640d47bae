#pragma once
// The record of one track in the list, and the audio-quality part of it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/ordered_map.hpp"
#include "core/track_status.hpp"

namespace korvane::core {

// What a creator hands to AudioQuality. The four measurements accept any JSON value (numbers,
// number text, null) because the history restore passes whatever it finds; the constructor
// normalises everything once.
struct AudioQualityInit {
    std::string codec;
    std::optional<long long> bitrate;
    std::optional<long long> sample_rate;
    std::optional<long long> bit_depth;
    std::optional<long long> channels;
    std::optional<double> duration;
    bool lossless = false;
    std::string state = "pending";
    std::string error;
    Json spectral_cutoff_hz;
    Json nyquist_hz;
    Json high_band_energy_db;
    Json cutoff_confidence;
    long long analyzed_frames = 0;
    long long valid_frames = 0;
    long long quality_analysis_version = 0;
    std::optional<long long> source_size;
    std::optional<long long> source_mtime_ns;
    std::string reason;
};

class AudioQuality {
public:
    // At or above: a good spectrum; below: a low one.
    static constexpr double QUALITY_CUTOFF_THRESHOLD_HZ = 18500.0;

    std::string codec;
    std::optional<long long> bitrate;  // bits per second
    std::optional<long long> sample_rate;
    std::optional<long long> bit_depth;
    std::optional<long long> channels;
    std::optional<double> duration;  // seconds
    bool lossless = false;
    std::string state = "pending";  // "pending", "valid", "error" or "unknown"
    std::string error;
    std::optional<double> spectral_cutoff_hz;
    std::optional<double> nyquist_hz;
    std::optional<double> high_band_energy_db;
    std::optional<double> cutoff_confidence;
    long long analyzed_frames = 0;
    long long valid_frames = 0;
    long long quality_analysis_version = 0;
    std::optional<long long> source_size;
    std::optional<long long> source_mtime_ns;
    std::string reason;

    AudioQuality() = default;
    explicit AudioQuality(const AudioQualityInit& init);

    // Builds a record from a JSON object holding the fields by name (as the history file stores
    // them). Missing or mistyped fields take their defaults; the result is normalised.
    static AudioQuality from_json(const Json& object);
    // The 19 fields by name, in field order.
    Json to_json() const;

    bool low_quality() const;
    bool high_quality() const;
    std::string quality_status() const;  // "low", "good" or "unknown"
    std::string_view label() const;
    std::string indicator() const;
    std::string summary() const;
    std::string tooltip() const;

    bool operator==(const AudioQuality&) const = default;
};

class TrackResult {
public:
    std::filesystem::path path;
    Status status = TrackStatus::New;  // "Cho phan tich"
    std::optional<double> bpm;
    std::string bpm_type;
    std::optional<double> bpm_min;
    std::optional<double> bpm_max;
    std::optional<double> bpm_transition_at;
    std::optional<double> grid_confidence;
    std::string time_signature;
    std::string bpm_note;
    std::string musical_key;
    std::string camelot;
    std::optional<int> energy;
    std::optional<double> duration;
    std::optional<double> confidence;
    bool key_ambiguous = false;
    std::string analysis_revision = "2.4.x";
    std::string error;
    std::optional<std::filesystem::path> original_path;
    double added_at;  // epoch seconds, set from the clock at construction
    OrderedMap<double> features;
    AudioQuality quality;

    explicit TrackResult(std::filesystem::path track_path);

    // A complete analysis: bpm set, camelot non-empty and energy set.
    bool analyzed() const;

    // The flat export form: 35 keys in the export column order.
    Json as_export_dict() const;

    bool operator==(const TrackResult&) const = default;
};

// The current wall-clock time as epoch seconds with fraction.
double now_epoch_seconds();

// BPM as a whole number (ties to even), or `empty` for none. Throws ValueError when not finite.
std::string format_bpm(std::optional<double> value, std::string_view empty = "\u2014");

}  // namespace korvane::core
