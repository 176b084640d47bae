#pragma once
// Minor-versus-relative-major evidence and root fusion, as the key decision calls them.
#include <optional>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "dsp/matrix.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// Beat positions as key-chroma frame indices (hop KEY_HOP_LENGTH), sorted, unique, non-negative.
// The tracker runs on `onset_envelope` at its own hop when one is given, otherwise on a median
// onset envelope of `y` at KEY_HOP_LENGTH; `bpm` is handed to it as a fixed tempo only when it is
// finite and above 0.
std::vector<int> _key_beat_frames(const std::vector<float>& y, int sr, std::optional<double> bpm,
                                  const OnsetEnvelope* onset_envelope);

struct ModeEvidence {
    double minor_evidence = 0.0;
    double major_evidence = 0.0;
    double agreement = 0.0;
    double reliability = 0.25;
    bool resolution_conflict = false;
    // True when the harmonic-minor rescue changed the vote (the caller lowers its confidence).
    bool harmonic_minor_rescue = false;
};

// Evidence for the minor ("A") against the relative major ("B") key of one Camelot number.
// `profile_scores` = (candidate score of the minor key, candidate score of the major key).
// Fills `diagnostics` (when given) with its entries; the result never depends on it.
ModeEvidence _relative_mode_evidence(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                     const std::vector<int>& beat_frames, int minor_root, int major_root,
                                     std::pair<double, double> profile_scores, core::Json* diagnostics = nullptr);

struct RootFusion {
    std::vector<double> probabilities;  // 24, candidate-index order
    double signal_agreement = 0.0;
};

RootFusion _root_signal_fusion(const std::vector<double>& profile_scores, const dsp::Matrix& chroma,
                               const dsp::Matrix& bass_chroma, const std::vector<int>& beat_frames,
                               core::Json* diagnostics);

}  // namespace korvane::engine
