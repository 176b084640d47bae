/*
 * Carries the per-method section votes through to a final confidence. Method votes are summed by
 * weight and blended into candidate scores; once a Camelot number has been chosen, the same method
 * results are read again to measure how far they support it. That agreement, the tonality of the
 * chroma and the mode evidence meet in one weighted sum, which is scaled down for each doubt and
 * then clamped. The functions share no state, so a result follows from the arguments alone.
 */
#include "engine/key/confidence.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "engine/key/profiles.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

namespace {

// Reduces a candidate to its number by cutting the mode letter, so a minor key and its relative
// major compare as equal.
std::string number_of_candidate(int index) {
    const auto [root, mode] = _candidate_from_index(index);
    std::string code = core::to_camelot(core::NOTE_NAMES[static_cast<size_t>(root)], mode);
    code.pop_back();
    return code;
}

// The member pointer lets one loop serve both the full and the early votes. Values past the 24th
// are ignored and missing ones add nothing.
std::vector<double> weighted_sum(const std::vector<MethodResult>& method_results,
                                 std::vector<double> MethodResult::*field) {
    std::vector<double> out(24, 0.0);
    for (const auto& result : method_results) {
        const std::vector<double>& values = result.*field;
        for (size_t i = 0; i < 24 && i < values.size(); ++i) out[i] += result.method_weight * values[i];
    }
    return out;
}

}  // namespace

std::vector<double> _global_scores(const std::vector<MethodResult>& method_results) {
    return weighted_sum(method_results, &MethodResult::votes);
}

std::vector<double> _early_scores(const std::vector<MethodResult>& method_results) {
    return weighted_sum(method_results, &MethodResult::early_votes);
}

std::vector<double> _blend_candidate_scores(const std::vector<double>& global_scores,
                                            const std::vector<double>& early_scores) {
    std::vector<double> out(24, 0.0);
    // Both inputs must hold at least 24 values, which weighted_sum guarantees for its results.
    for (size_t i = 0; i < 24; ++i) out[i] = 0.65 * global_scores[i] + 0.35 * early_scores[i];
    return out;
}

// Measures support for the chosen number in two ways: by each method's own winner, and by the
// individual sections pooled over all methods.
NumberAgreement _number_agreement(const std::vector<MethodResult>& method_results, const std::string& camelot_number) {
    NumberAgreement out;
    double section_total_weight = 0.0;
    double section_agreement_weight = 0.0;
    for (const auto& result : method_results) {
        const core::OrderedMap<double> numbers = _camelot_number_scores(result.votes);
        auto best = numbers.begin();
        // The strict comparison keeps the number that comes first in the map when totals are
        // equal.
        for (auto it = numbers.begin(); it != numbers.end(); ++it)
            if (it->second > best->second) best = it;
        if (best->first == camelot_number) out.method_agreement += result.method_weight;

        // The loop below indexes both vectors with one counter, so unequal lengths must be refused
        // first.
        if (result.tops.size() != result.weights.size())
            throw core::ValueError("section tops and weights differ in length");
        for (size_t i = 0; i < result.tops.size(); ++i) {
            // A section counts by its own weight times its method's: method weight 0.4 and section
            // weight 0.5 add 0.2 to the total, and also to the agreement if the number matches.
            const double weighted = result.method_weight * result.weights[i];
            section_total_weight += weighted;
            if (number_of_candidate(result.tops[i]) == camelot_number) section_agreement_weight += weighted;
        }
    }
    out.section_agreement = section_agreement_weight / std::max(section_total_weight, 1e-12);
    return out;
}

double _harmonic_quality(const dsp::Matrix& chroma) {
    std::vector<double> mean_chroma(12, 0.0);
    if (chroma.cols() > 0) {
        for (size_t r = 0; r < 12 && r < chroma.rows(); ++r) {
            const float* row = chroma.row(r);
            double sum = 0.0;
            for (size_t c = 0; c < chroma.cols(); ++c) sum += row[c];
            mean_chroma[r] = sum / static_cast<double>(chroma.cols());
        }
    }
    const double total = std::max(std::accumulate(mean_chroma.begin(), mean_chroma.end(), 0.0), 1e-12);
    double entropy = 0.0;
    for (double m : mean_chroma) {
        // For a zero share the inner floor keeps the logarithm finite, so the product is 0 and not
        // NaN.
        const double p = m / total;
        entropy += p * std::log2(std::max(p, 1e-12));
    }
    entropy = -entropy;
    // Twelve equal shares have an entropy of log2(12) and give 0; all energy in one pitch class
    // has an entropy of 0 and gives 1.
    return 1.0 - entropy / std::log2(12.0);
}

KeyConfidence _key_confidence(const ConfidenceInputs& in) {
    KeyConfidence out;
    const double harmonic_evidence = std::clamp(3.0 * in.harmonic_quality, 0.0, 1.0);
    // The base of 0.15 and the seven weights add up to 1.0, so inputs between 0 and 1 keep the raw
    // value in that range. The margin term is full from 0.4 on, since 2.5 × 0.4 = 1.
    out.raw_confidence = 0.15 + 0.18 * std::min(1.0, 2.5 * in.number_margin) + 0.13 * in.method_agreement +
                         0.16 * in.section_agreement + 0.11 * in.root_signal_agreement + 0.10 * in.mode_agreement +
                         0.08 * in.mode_reliability + 0.09 * harmonic_evidence;
    // A margin of 0.05 gives a clarity of 0.2 and a factor of 0.72 + 0.28 × 0.2 = 0.776; from 0.25
    // on the factor is 1.
    out.mode_clarity = std::clamp(in.mode_margin / 0.25, 0.0, 1.0);
    double confidence = out.raw_confidence * (0.72 + 0.28 * out.mode_clarity);
    if (in.direct_number_rescue) confidence *= 0.9;
    if (in.harmonic_minor_rescue) confidence *= 0.92;
    // One condition is enough, except that weak root agreement counts only together with a narrow
    // number margin. A resolution conflict is penalised twice, here and below: 0.78 × 0.86 is
    // about 0.67.
    out.ambiguous = in.mode_margin < 0.075 || in.mode_agreement < 0.52 || in.section_agreement < 0.28 ||
                    in.resolution_conflict || (in.root_signal_agreement < 0.62 && in.number_margin < 0.12);
    if (out.ambiguous) confidence *= 0.78;
    if (in.resolution_conflict) confidence *= 0.86;
    out.confidence = std::clamp(confidence, 0.16, 0.9);
    return out;
}

bool _deep_fallback_due(bool allow_deep_fallback, std::optional<int> hpss_hop_length,
                        std::optional<int> hpss_kernel_size, bool ambiguous, double confidence) {
    // An unset optional compares unequal to a number, so a call that relies on the defaults does
    // not count as already deep. Both settings must match.
    const bool already_deep = hpss_hop_length == 512 && hpss_kernel_size == 31;
    return allow_deep_fallback && ambiguous && confidence < KEY_DEEP_FALLBACK_CONFIDENCE && !already_deep;
}

double _rolling_master_agreement(const std::vector<KeyTimelineRow>& rows, const std::string& root,
                                 const std::string& mode) {
    if (rows.empty()) return 0.0;
    const std::string code = core::to_camelot(root, mode);
    const auto agreeing = std::count_if(rows.begin(), rows.end(), [&](const KeyTimelineRow& r) { return r.camelot == code; });
    return static_cast<double>(agreeing) / static_cast<double>(rows.size());
}

}  // namespace korvane::engine
