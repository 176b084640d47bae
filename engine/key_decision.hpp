#pragma once
// The key decision of one decoded track.
#include <optional>
#include <vector>

#include "core/json.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

struct KeyDecisionOptions {
    std::optional<double> bpm;                     // master tempo, when the tempo stage found one
    const OnsetEnvelope* onset_envelope = nullptr;  // the tempo envelope (hop 256), when there is one
    core::Json* diagnostics = nullptr;              // filled by the key stages when given
    bool detailed_diagnostics = true;
    std::optional<int> hpss_hop_length;   // default KEY_HPSS_HOP_LENGTH
    std::optional<int> hpss_kernel_size;  // default KEY_HPSS_KERNEL_SIZE
    bool allow_deep_fallback = true;
};

KeyAnalysis _detect_key_analysis(const std::vector<float>& y, int sr, const KeyDecisionOptions& options = {});

}  // namespace korvane::engine
