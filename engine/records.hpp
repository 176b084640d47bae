#pragma once
// The engine's intermediate records and module constants. Everything here is read-only: several
// analyses run at once on the analysis pool without locks.
#include <optional>
#include <string>
#include <vector>

namespace korvane::engine {

inline constexpr int SAMPLE_RATE = 22050;
inline constexpr double MAX_ANALYSIS_SECONDS = 360.0;
inline constexpr int TEMPO_HOP_LENGTH = 256;
inline constexpr int KEY_HOP_LENGTH = 2048;
inline constexpr int KEY_HPSS_HOP_LENGTH = 640;
inline constexpr int KEY_HPSS_KERNEL_SIZE = 23;
inline constexpr double KEY_DEEP_FALLBACK_CONFIDENCE = 0.35;
inline constexpr double KEY_SECTION_SECONDS = 24.0;
inline constexpr double KEY_SECTION_TEMPERATURE = 0.12;
inline constexpr int MODE_BAR_BEATS = 4;
inline constexpr int MODE_SECTION_BARS = 8;
inline constexpr double TEMPO_SECTION_SECONDS = 30.0;
inline constexpr double TEMPO_SECTION_OVERLAP = 0.5;

// An onset-strength envelope with the hop (in samples) it was computed at.
struct OnsetEnvelope {
    std::vector<float> values;
    int hop_length = TEMPO_HOP_LENGTH;
};

// Result of the tempo grid analysis.
struct TempoAnalysis {
    double bpm;
    std::string bpm_type;
    double minimum;
    double maximum;
    double grid_confidence;
    std::string time_signature;
    std::optional<double> transition_at;
    std::string note;
    std::vector<double> local_bpms;
};

// Result of the key decision.
struct KeyAnalysis {
    std::string root;  // a name of NOTE_NAMES
    std::string mode;  // "major" or "minor"
    std::string camelot;
    double confidence;
    bool ambiguous;
};

}  // namespace korvane::engine
