#pragma once
// The arithmetic of the key decision: method vote sums, agreement with the chosen number,
// tonality, confidence and ambiguity.
#include <optional>
#include <string>
#include <vector>

#include "dsp/matrix.hpp"
#include "engine/key/votes.hpp"

namespace korvane::engine {

// Sum over the methods, in order, of method_weight × votes (early: × early_votes), onto 24 zeros.
std::vector<double> _global_scores(const std::vector<MethodResult>& method_results);
std::vector<double> _early_scores(const std::vector<MethodResult>& method_results);
// 0.65 × global + 0.35 × early.
std::vector<double> _blend_candidate_scores(const std::vector<double>& global_scores,
                                            const std::vector<double>& early_scores);

struct NumberAgreement {
    double method_agreement = 0.0;   // weights of the methods whose own best number is the chosen one
    double section_agreement = 0.0;  // weighted share of sections voting for the chosen number
};
// ValueError when a method's tops and weights differ in length.
NumberAgreement _number_agreement(const std::vector<MethodResult>& method_results, const std::string& camelot_number);

// 1 − normalised entropy of the mean chroma's distribution over the pitch classes.
double _harmonic_quality(const dsp::Matrix& chroma);

struct ConfidenceInputs {
    double number_margin = 0.0;
    double method_agreement = 0.0;
    double section_agreement = 0.0;
    double root_signal_agreement = 0.0;
    double mode_agreement = 0.0;
    double mode_reliability = 0.0;
    double harmonic_quality = 0.0;
    double mode_margin = 0.0;
    bool direct_number_rescue = false;
    bool harmonic_minor_rescue = false;
    bool resolution_conflict = false;
};

struct KeyConfidence {
    double raw_confidence = 0.0;
    double mode_clarity = 0.0;
    double confidence = 0.0;  // final, 0.16-0.9
    bool ambiguous = false;
};

KeyConfidence _key_confidence(const ConfidenceInputs& inputs);

// Whether an ambiguous, low-confidence result is recomputed with the finer separation; the
// separation settings are the ones the call was given, not the defaults in effect.
bool _deep_fallback_due(bool allow_deep_fallback, std::optional<int> hpss_hop_length,
                        std::optional<int> hpss_kernel_size, bool ambiguous, double confidence);

// Share of the timeline rows whose code is the final key's (0.0 without rows).
double _rolling_master_agreement(const std::vector<KeyTimelineRow>& rows, const std::string& root,
                                 const std::string& mode);

}  // namespace korvane::engine
