/*
 * Runs the key decision for one signal. It extracts the harmonic part, derives three chroma forms,
 * lets each of them vote by section, picks a Camelot number from the blended votes and then
 * decides between that number's minor and major key. Confidence comes last, and a weak, ambiguous
 * result sends the function through itself once more with other separation settings. The stages
 * write into one shared diagnostics map as they go, which is why it is emptied before that second
 * pass.
 */
#include "engine/key/decision.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "core/camelot.hpp"
#include "core/numbers.hpp"
#include "dsp/chroma.hpp"
#include "dsp/features.hpp"
#include "dsp/harmonic.hpp"
#include "dsp/stft.hpp"
#include "engine/key/camelot.hpp"
#include "engine/key/confidence.hpp"
#include "engine/key/mode.hpp"
#include "engine/key/profiles.hpp"

namespace korvane::engine {

namespace {

constexpr double HPSS_MARGIN = 3.0;
constexpr int KEY_N_FFT = 4096;
constexpr double BASS_LOW_HZ = 45.0;
constexpr double BASS_HIGH_HZ = 500.0;

// The chroma methods, in voting order, with their weights.
constexpr double CQT_WEIGHT = 0.4;
constexpr double CENS_WEIGHT = 0.15;
constexpr double STFT_WEIGHT = 0.45;

std::string camelot_of_candidate(int index) {
    const auto [root, mode] = _candidate_from_index(index);
    return core::to_camelot(core::NOTE_NAMES[static_cast<size_t>(root)], mode);
}

// Lists up to five candidates from strongest to weakest. The stable sort keeps the lower index
// first on equal scores, the same tie rule as in the number choice, so the first entry is that
// choice's strongest candidate.
core::Json top_candidates_json(const std::vector<double>& candidate_scores) {
    std::vector<int> order(candidate_scores.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return candidate_scores[static_cast<size_t>(a)] > candidate_scores[static_cast<size_t>(b)];
    });
    core::Json out = core::Json::array();
    for (size_t i = 0; i < 5 && i < order.size(); ++i) {
        core::Json entry = core::Json::object();
        entry["camelot"] = camelot_of_candidate(order[i]);
        entry["score"] = candidate_scores[static_cast<size_t>(order[i])];
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

// Returns a half-open run of bins. At 44100 Hz the bins lie about 10.77 Hz apart: bin 4 (43.1 Hz)
// is too low, bin 5 (53.8 Hz) opens the run and bin 46 (495.3 Hz) closes it, so first is 5 and end
// is 47.
dsp::RowRange _bass_band_bins(int sr) {
    // The bin frequencies rise, so the kept bins are one run.
    const std::vector<double> frequencies = dsp::fft_frequencies(sr, KEY_N_FFT);
    // Both ends start one past the last bin. That makes the range empty when no bin qualifies, and
    // it doubles as the mark that first has not been set yet.
    dsp::RowRange band{frequencies.size(), frequencies.size()};
    for (size_t bin = 0; bin < frequencies.size(); ++bin) {
        if (frequencies[bin] < BASS_LOW_HZ || frequencies[bin] > BASS_HIGH_HZ) continue;
        if (band.first == frequencies.size()) band.first = bin;
        band.end = bin + 1;
    }
    return band;
}

// Calls itself at most once. Both passes take the same signal and differ in the separation
// settings and in the fallback permission, so the second result is found exactly as if the caller
// had asked for those settings.
KeyAnalysis _detect_key_analysis(const std::vector<float>& y, int sr, const KeyDecisionOptions& options) {
    // Stage 1: harmonic part, three chroma forms and their section votes.
    const int hpss_hop = options.hpss_hop_length.value_or(0) != 0 ? *options.hpss_hop_length : KEY_HPSS_HOP_LENGTH;
    const int hpss_kernel =
        options.hpss_kernel_size.value_or(0) != 0 ? *options.hpss_kernel_size : KEY_HPSS_KERNEL_SIZE;
    const std::vector<float> harmonic = dsp::harmonic(y, HPSS_MARGIN, hpss_hop, hpss_kernel);

    dsp::ChromaCqtOptions cqt_options;
    // Both chroma transforms and the loudness curve use this hop, so a frame index means the same
    // moment in each of them. Changing it for one alone would pair section votes with the wrong
    // loudness.
    cqt_options.hop_length = KEY_HOP_LENGTH;
    cqt_options.bins_per_octave = 36;
    const dsp::Matrix cqt_chroma = dsp::chroma_cqt(harmonic, sr, cqt_options);
    // CENS post-processing of the constant-Q chroma itself.
    const dsp::Matrix cens_chroma = dsp::chroma_cens(cqt_chroma);

    dsp::StftOptions stft_options;
    stft_options.n_fft = KEY_N_FFT;
    stft_options.hop_length = KEY_HOP_LENGTH;
    // Kept in a variable because two chroma matrices are built from it: the full one that votes,
    // and the bass one for the mode stage.
    const dsp::Matrix spectrum = dsp::stft_power(harmonic, stft_options);
    const dsp::Matrix stft_chroma = dsp::chroma_stft(spectrum, sr, KEY_N_FFT);
    // Loudness of the whole signal, not of its harmonic part.
    const std::vector<float> rms = dsp::rms(y, KEY_N_FFT, KEY_HOP_LENGTH);

    // The entries point at the local matrices above, so the list must not outlive this call. The
    // weights add up to 1.0, which keeps the method agreement, a sum of some of them, between 0
    // and 1.
    const std::vector<MethodChroma> method_chromas = {
        {CQT_WEIGHT, &cqt_chroma}, {CENS_WEIGHT, &cens_chroma}, {STFT_WEIGHT, &stft_chroma}};
    std::vector<MethodResult> method_results;
    for (const auto& [weight, chroma] : method_chromas) {
        SectionVotes votes = _section_key_votes(*chroma, rms, sr);
        method_results.push_back({weight, std::move(votes.votes), std::move(votes.early_votes),
                                  std::move(votes.tops), std::move(votes.weights)});
    }
    // The methods are already weighted inside the two sums; the blend then gives the early votes
    // extra say on top of the global ones.
    const std::vector<double> candidate_scores =
        _blend_candidate_scores(_global_scores(method_results), _early_scores(method_results));

    // Stage 2: the Camelot number.
    const CamelotChoice choice = _choose_camelot_number(candidate_scores);

    // Stage 3: minor against the relative major, agreement and confidence.
    // Chroma of the bass register alone: only the 45-500 Hz bins of the spectrum take part.
    const dsp::Matrix bass_chroma = dsp::chroma_stft(spectrum, sr, KEY_N_FFT, _bass_band_bins(sr));
    // Only the roots are needed, since the mode of each candidate is already fixed by its place in
    // the pair.
    const int minor_root = _candidate_from_index(choice.minor_index).first;
    const int major_root = _candidate_from_index(choice.major_index).first;
    // Beats are taken from the full signal, because the separation weakens the percussive onsets
    // that mark them.
    const std::vector<int> beat_frames = _key_beat_frames(y, sr, options.bpm, options.onset_envelope);
    // When a map was given, this stage writes its entries before it is known whether a second pass
    // follows.
    const ModeEvidence evidence = _relative_mode_evidence(
        cqt_chroma, bass_chroma, beat_frames, minor_root, major_root,
        {candidate_scores[static_cast<size_t>(choice.minor_index)], candidate_scores[static_cast<size_t>(choice.major_index)]},
        options.diagnostics);

    // Equal evidence goes to the minor key, the same tie rule the mode stage uses when it tests
    // for a conflict.
    const int chosen_index =
        evidence.minor_evidence >= evidence.major_evidence ? choice.minor_index : choice.major_index;
    const auto [root_index, mode] = _candidate_from_index(chosen_index);

    const NumberAgreement agreement = _number_agreement(method_results, choice.camelot_number);
    // Difference relative to the total: 0.6 against 0.4 gives 0.2, which is above the ambiguity
    // limit of 0.075 but short of the 0.25 that counts as full clarity.
    const double mode_margin = std::abs(evidence.minor_evidence - evidence.major_evidence) /
                               std::max(evidence.minor_evidence + evidence.major_evidence, 1e-12);

    // The root fusion is a diagnostic: it fills the map, but its agreement does not replace the
    // method agreement, so a result never depends on whether a map was passed.
    if (options.diagnostics != nullptr && options.detailed_diagnostics)
        (void)_root_signal_fusion(candidate_scores, cqt_chroma, bass_chroma, beat_frames, options.diagnostics);

    const double harmonic_quality = _harmonic_quality(cqt_chroma);

    ConfidenceInputs inputs;
    inputs.number_margin = choice.number_margin;
    inputs.method_agreement = agreement.method_agreement;
    inputs.section_agreement = agreement.section_agreement;
    // Method agreement is passed twice and so carries 0.13 + 0.11 = 0.24 of the raw confidence.
    // Its value also decides the 0.62 test for ambiguity: of the method pairs only CQT with STFT
    // reaches it, at 0.85, while the others give 0.60 and 0.55.
    inputs.root_signal_agreement = agreement.method_agreement;
    inputs.mode_agreement = evidence.agreement;
    inputs.mode_reliability = evidence.reliability;
    inputs.harmonic_quality = harmonic_quality;
    inputs.mode_margin = mode_margin;
    inputs.direct_number_rescue = choice.direct_number_rescue;
    // The released analysis (no diagnostics map) never lowered its confidence for the
    // harmonic-minor rescue; results must not depend on a map, so that stays the behaviour. The
    // rescue itself is still reported in the diagnostics by the mode-evidence stage.
    inputs.harmonic_minor_rescue = false;
    inputs.resolution_conflict = evidence.resolution_conflict;
    const KeyConfidence confidence = _key_confidence(inputs);

    if (_deep_fallback_due(options.allow_deep_fallback, options.hpss_hop_length, options.hpss_kernel_size,
                           confidence.ambiguous, confidence.confidence)) {
        // Entries of the first pass must not survive beside those of the second, which fills the
        // same map through the copied pointer.
        if (options.diagnostics != nullptr) *options.diagnostics = core::Json::object();
        KeyDecisionOptions deep = options;
        deep.hpss_hop_length = 512;
        deep.hpss_kernel_size = 31;
        // Ends the recursion after one extra pass, whatever confidence that pass arrives at.
        deep.allow_deep_fallback = false;
        KeyAnalysis deep_result = _detect_key_analysis(y, sr, deep);
        // Set after the call returns, so it sits beside the second pass's entries and marks them
        // as such. The deep result is returned even when its confidence is lower than the first.
        if (options.diagnostics != nullptr) (*options.diagnostics)["adaptive_deep_fallback"] = true;
        return deep_result;
    }

    const std::string root(core::NOTE_NAMES[static_cast<size_t>(root_index)]);
    const std::string camelot = core::to_camelot(root, mode);

    if (options.diagnostics != nullptr) {
        // Stays empty without detailed diagnostics; the map then gets an empty list and a rolling
        // agreement of 0.0.
        std::vector<KeyTimelineRow> rolling;
        if (options.detailed_diagnostics) rolling = _rolling_key_timeline(method_chromas, sr);
        core::Json rolling_json = core::Json::array();
        for (const auto& row : rolling) rolling_json.push_back(to_json(row));

        // These entries join those of the mode stage. The resolution_conflict key is written by
        // both, from the same evidence value.
        core::Json& d = *options.diagnostics;
        d["camelot_number"] = choice.camelot_number;
        d["direct_number_rescue"] = choice.direct_number_rescue;
        d["direct_dominance"] = choice.direct_dominance;
        d["grouped_gap"] = choice.grouped_gap;
        d["minor_evidence"] = evidence.minor_evidence;
        d["major_evidence"] = evidence.major_evidence;
        d["chosen_mode"] = mode;
        d["confidence"] = confidence.confidence;
        d["ambiguous"] = confidence.ambiguous;
        d["number_margin"] = choice.number_margin;
        d["method_agreement"] = agreement.method_agreement;
        d["section_agreement"] = agreement.section_agreement;
        d["harmonic_quality"] = harmonic_quality;
        d["resolution_conflict"] = evidence.resolution_conflict;
        d["rolling_30s"] = std::move(rolling_json);
        d["rolling_master_agreement"] = core::round_to(_rolling_master_agreement(rolling, root, mode), 4);
        d["top_candidates"] = top_candidates_json(candidate_scores);
    }

    return KeyAnalysis{root, mode, camelot, confidence.confidence, confidence.ambiguous};
}

// Leaves the separation settings unset and the deep fallback at its default of allowed, so a weak
// result may still cost a second pass. The ambiguity flag is not part of the returned tuple.
KeyTuple detect_key(const std::vector<float>& y, int sr, const DetectKeyOptions& options) {
    KeyDecisionOptions decision;
    decision.bpm = options.bpm;
    decision.onset_envelope = options.onset_envelope;
    decision.diagnostics = options.diagnostics;
    decision.detailed_diagnostics = options.detailed_diagnostics;
    const KeyAnalysis key = _detect_key_analysis(y, sr, decision);
    return {key.root, key.mode, key.camelot, key.confidence};
}

}  // namespace korvane::engine
