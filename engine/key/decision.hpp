#pragma once
// The key decision of one decoded track.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "dsp/matrix.hpp"
#include "dsp/pitch.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

struct KeyDecisionOptions {
    std::optional<double> bpm;                     // master tempo, when the tempo stage found one
    const OnsetEnvelope* onset_envelope = nullptr;  // the tempo envelope (hop 256), when there is one
    core::Json* diagnostics = nullptr;              // filled by the key stages when given
    bool detailed_diagnostics = true;
    std::optional<int> hpss_hop_length;   // default KEY_HPSS_HOP_LENGTH (also for 0)
    std::optional<int> hpss_kernel_size;  // default KEY_HPSS_KERNEL_SIZE (also for 0)
    bool allow_deep_fallback = true;
};

// Key, Camelot code, confidence (0.16-0.9) and ambiguity of `y` at `sr`. The result does not
// depend on whether a diagnostics map is passed; the map only receives the stages' entries.
KeyAnalysis _detect_key_analysis(const std::vector<float>& y, int sr, const KeyDecisionOptions& options = {});

// The 4,096-point FFT bins at `sr` from 45 Hz to 500 Hz, both included.
dsp::RowRange _bass_band_bins(int sr);

struct DetectKeyOptions {
    std::optional<double> bpm;
    const OnsetEnvelope* onset_envelope = nullptr;
    core::Json* diagnostics = nullptr;
    bool detailed_diagnostics = true;
};

struct KeyTuple {
    std::string root;
    std::string mode;
    std::string camelot;
    double confidence = 0.0;
    bool operator==(const KeyTuple&) const = default;
};

// The key decision with its standard separation settings, as (root, mode, camelot, confidence).
KeyTuple detect_key(const std::vector<float>& y, int sr, const DetectKeyOptions& options = {});

}  // namespace korvane::engine
