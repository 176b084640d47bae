/*
 * Weighs beat, bar, chord and profile evidence on two questions: whether the minor or the major
 * key of a relative pair is home, and which of the 24 candidates the signals favour together. Both
 * functions group the frames by beat, choose a downbeat phase and read bar observations with it,
 * so the phase affects the bar evidence that follows. The first decides the mode of the final key,
 * while the second fuses four signals into one distribution. Each has a substitute for tracks
 * without bars, and diagnostics are written only when a map is given.
 */
#include "engine/key/mode.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "dsp/numeric.hpp"
#include "engine/key/mode_steps.hpp"
#include "engine/key/profiles.hpp"

namespace korvane::engine {

namespace {

core::Json pair_json(const ModePair& pair) { return core::Json(core::Json::Array{pair.first, pair.second}); }

// Mean of every row over all frames; zeros for a matrix without frames.
PitchVector mean_over_frames(const dsp::Matrix& m) {
    // Value-initialised, so rows the matrix does not have also stay 0.
    PitchVector out{};
    if (m.cols() == 0) return out;
    for (size_t r = 0; r < 12 && r < m.rows(); ++r) {
        const float* row = m.row(r);
        double sum = 0.0;
        for (size_t c = 0; c < m.cols(); ++c) sum += static_cast<double>(row[c]);
        out[r] = sum / static_cast<double>(m.cols());
    }
    return out;
}

// Mean of every row over columns [start, stop).
PitchVector mean_over(const dsp::Matrix& m, size_t start, size_t stop) {
    PitchVector out{};
    for (size_t r = 0; r < 12 && r < m.rows(); ++r) {
        const float* row = m.row(r);
        double sum = 0.0;
        for (size_t c = start; c < stop; ++c) sum += static_cast<double>(row[c]);
        out[r] = sum / static_cast<double>(stop - start);
    }
    return out;
}

}  // namespace

// Collects five minor and major score pairs, combines them in a weighted vote and lets the
// harmonic-minor rescue adjust the outcome. A separate consensus of three of the pairs is compared
// with that outcome; it does not change the evidence but can flag a conflict. Both roots index
// pitch vectors and must lie between 0 and 11.
ModeEvidence _relative_mode_evidence(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                     const std::vector<int>& beat_frames, int minor_root, int major_root,
                                     std::pair<double, double> profile_scores, core::Json* diagnostics) {
    const auto minor_index = static_cast<size_t>(minor_root);
    const auto major_index = static_cast<size_t>(major_root);

    const std::vector<BeatVector> bass_vectors = _beat_vectors(bass_chroma, beat_frames);
    // The phase is chosen from the bass with both candidate roots known, unlike in the root fusion
    // below, where no root has been singled out yet.
    const int phase = _select_downbeat_phase(bass_vectors, minor_root, major_root);
    const std::vector<BarObservation> observations = _bar_observations(chroma, bass_chroma, beat_frames, phase);

    double downbeat_minor = 0.0, downbeat_major = 0.0;
    double cadence_minor = 0.0, cadence_major = 0.0;
    double triad_minor = 0.0, triad_major = 0.0;
    double section_minor = 0.0, section_major = 0.0;
    // Applies when no bar is observed and lies below the 0.35 that even a single bar earns.
    double reliability = 0.25;
    if (!observations.empty()) {
        for (const BarObservation& bar : observations) {
            // Sums over all bars, so a long track gives larger raw numbers; minor and major grow
            // by the same number of bars and stay comparable.
            downbeat_minor += bar.bass[minor_index];
            downbeat_major += bar.bass[major_index];
        }
        const std::vector<Chord> chords = _chords_of(observations);
        cadence_minor = _cadence_score(chords, minor_root, "minor");
        cadence_major = _cadence_score(chords, major_root, "major");
        for (const BarObservation& bar : observations) {
            // A bar counts only when both root and mode match, and then by its clarity, so an
            // unclear chord adds little. A bar that fits neither key adds to neither side.
            if (bar.root == minor_root && bar.mode == "minor") triad_minor += bar.clarity;
            if (bar.root == major_root && bar.mode == "major") triad_major += bar.clarity;
        }
        std::tie(section_minor, section_major) = _section_mode_scores(observations, minor_root, major_root);
        // Grows with the number of bars: 3 bars give 0.25 and are raised to 0.35, 6 give 0.5, and
        // 12 or more give 1.
        reliability = std::clamp(static_cast<double>(observations.size()) / 12.0, 0.35, 1.0);
    } else {
        // No bar to read: the track's mean bass stands in for the downbeats.
        const PitchVector bass_vector = mean_over_frames(bass_chroma);
        downbeat_minor = bass_vector[minor_index];
        downbeat_major = bass_vector[major_index];
    }
    const auto [profile_minor, profile_major] = profile_scores;

    // The pairs feed the consensus, the rescue and the diagnostics; the weighted vote below takes
    // the raw scores instead.
    const ModePair downbeat_pair = _pair_probabilities(downbeat_minor, downbeat_major);
    const ModePair cadence_pair = _pair_probabilities(cadence_minor, cadence_major);
    const ModePair section_pair = _pair_probabilities(section_minor, section_major);
    const ModePair triad_pair = _pair_probabilities(triad_minor, triad_major);
    const ModePair profile_pair = _pair_probabilities(profile_minor, profile_major);

    // Each entry holds a weight, then the minor and the major score. The weights add up to 1.0,
    // and the downbeat bass alone has 0.65, more than the other four together.
    const std::vector<ModeComponent> components = {
        {0.65, downbeat_minor, downbeat_major}, {0.07, cadence_minor, cadence_major},
        {0.2, section_minor, section_major},    {0.04, triad_minor, triad_major},
        {0.04, profile_minor, profile_major},
    };
    // Cadence, triad and profile together hold only 0.15 of the vote, so they can be outvoted;
    // this asks them separately whether they agree on a mode.
    const std::optional<ModePair> consensus = _resolution_consensus_vote(cadence_pair, triad_pair, profile_pair);
    const PairVote primary = _weighted_pair_vote(components);
    const RescueResult rescue = _harmonic_minor_rescue({primary.minor, primary.major}, downbeat_pair, cadence_pair,
                                                       section_pair, triad_pair, profile_pair);

    ModeEvidence result;
    // Taken from the rescue whether or not it is active; only the agreement has to be chosen
    // between the rescue and the primary vote.
    result.minor_evidence = rescue.minor;
    result.major_evidence = rescue.major;
    result.agreement = rescue.active ? rescue.agreement : primary.agreement;
    result.reliability = reliability;
    result.harmonic_minor_rescue = rescue.active;
    // Without a consensus the conflict flag keeps its default. A consensus of 0.3 to 0.7 against
    // evidence of 0.6 to 0.4 is a conflict, which makes the key ambiguous and lowers its
    // confidence. Ties count as minor on both sides.
    if (consensus) {
        const bool consensus_minor = consensus->first >= consensus->second;
        const bool evidence_minor = result.minor_evidence >= result.major_evidence;
        result.resolution_conflict = consensus_minor != evidence_minor;
    }

    if (diagnostics != nullptr) {
        core::Json& d = *diagnostics;
        d["downbeat"] = pair_json(downbeat_pair);
        d["cadence"] = pair_json(cadence_pair);
        d["section"] = pair_json(section_pair);
        d["triad"] = pair_json(triad_pair);
        d["profile"] = pair_json(profile_pair);
        // An empty value is stored when there is no consensus, so the key is present in either
        // case.
        d["resolution_consensus"] = consensus ? pair_json(*consensus) : core::Json();
        d["resolution_consensus_active"] = consensus.has_value();
        d["harmonic_minor_rescue"] = rescue.active;
        d["resolution_conflict"] = result.resolution_conflict;
        d["phase"] = phase;
        d["bars"] = static_cast<long long>(observations.size());
        d["agreement"] = result.agreement;
        d["reliability"] = result.reliability;
    }
    return result;
}

// Blends profile, bass, chord and phrase-edge scores into one distribution over the candidates and
// reports the weight of the signals whose own winner is the fused winner. Signals without data
// fall back to equal scores, so they favour no candidate while the weights still add up to 1.
RootFusion _root_signal_fusion(const std::vector<double>& profile_scores, const dsp::Matrix& chroma,
                               const dsp::Matrix& bass_chroma, const std::vector<int>& beat_frames,
                               core::Json* diagnostics) {
    const std::vector<double> uniform(24, 1.0 / 24.0);

    // Beat and bar evidence.
    const std::vector<BeatVector> bass_vectors = _beat_vectors(bass_chroma, beat_frames);
    const int phase = _generic_downbeat_phase(bass_vectors);
    const std::vector<BarObservation> observations = _bar_observations(chroma, bass_chroma, beat_frames, phase);

    // Downbeat bass; every kept beat counts as a downbeat when no bar was observed.
    std::vector<PitchVector> downbeats;
    if (!observations.empty())
        for (const BarObservation& bar : observations) downbeats.push_back(bar.bass);
    else
        for (const BeatVector& beat : bass_vectors) downbeats.push_back(beat.values);
    std::vector<double> bass_scores = uniform;
    if (!downbeats.empty()) {
        PitchVector root_mass{};
        std::vector<double> values(downbeats.size());
        for (size_t p = 0; p < 12; ++p) {
            for (size_t i = 0; i < downbeats.size(); ++i) values[i] = downbeats[i][p];
            // The median keeps one loud bar from deciding, while the upper quartile credits a root
            // that is strong only part of the time. Values of 0.1, 0.2, 0.3, 0.4 and 0.5 give 0.65
            // × 0.3 + 0.35 × 0.4 = 0.335.
            root_mass[p] = 0.65 * dsp::median(values) + 0.35 * dsp::percentile(values, 75.0);
        }
        // Candidates with the same root receive the same score, so the bass speaks for a root but
        // not for a mode.
        for (int i = 0; i < 24; ++i)
            bass_scores[static_cast<size_t>(i)] = root_mass[static_cast<size_t>(_candidate_from_index(i).first)];
        bass_scores = _softmax(bass_scores, 0.045);
    }

    // Chords and cadences.
    const std::vector<double> chord_scores = observations.empty() ? uniform : _weighted_chord_scores(observations);

    // Phrase edges: the harmony of the track's opening and closing seconds.
    const long long columns = static_cast<long long>(chroma.cols());
    const long long edge_frames = _phrase_edge_frames(chroma.cols());
    std::vector<double> edge_scores = uniform;
    // Needs more frames than one edge window, which also keeps n - w above zero; a shorter track
    // keeps the uniform scores. The windows may overlap: with 100 frames and a width of 60 they
    // cover 40 to 100 and 0 to 60.
    if (columns > edge_frames) {
        const auto n = static_cast<size_t>(columns), w = static_cast<size_t>(edge_frames);
        const PitchVector ending = mean_over(chroma, n - w, n);
        const PitchVector beginning = mean_over(chroma, 0, w);
        const std::vector<double> end_scores = _candidate_profile_scores(ending.data());
        const std::vector<double> begin_scores = _candidate_profile_scores(beginning.data());
        std::vector<double> blended(24);
        // The ending counts more than twice as much as the opening.
        for (size_t i = 0; i < 24; ++i) blended[i] = 0.7 * end_scores[i] + 0.3 * begin_scores[i];
        edge_scores = _softmax(blended, 0.16);
    }

    // Key profiles.
    double profile_sum = 0.0;
    for (const double s : profile_scores) profile_sum += s;
    // Scaling the profile scores to a sum of 1 puts them on the scale of the uniform fallback, so
    // that the fusion weights mean what they say. The floor covers scores that are all zero.
    const double profile_divisor = std::max(profile_sum, 1e-12);
    std::vector<double> profile_probabilities(profile_scores.size());
    for (size_t i = 0; i < profile_scores.size(); ++i) profile_probabilities[i] = profile_scores[i] / profile_divisor;

    // Bass and chords weigh more as more bars are observed.
    const double r = std::clamp(static_cast<double>(observations.size()) / 10.0, 0.2, 1.0);
    const double bass_weight = 0.1 + 0.05 * r;
    const double chord_weight = 0.06 + 0.07 * r;
    const double edge_weight = 0.07;
    // Profiles take what the others leave. At r = 0.2 the weights are 0.11 for bass, 0.074 for
    // chords, 0.07 for edges and 0.746 for profiles; at r = 1 they are 0.15, 0.13, 0.07 and 0.65.
    const double profile_weight = 1.0 - bass_weight - chord_weight - edge_weight;

    std::vector<double> fused(24, 0.0);
    double fused_sum = 0.0;
    for (size_t i = 0; i < 24; ++i) {
        // A profile vector shorter than 24 counts as 0 for the candidates it lacks.
        const double profile = i < profile_probabilities.size() ? profile_probabilities[i] : 0.0;
        fused[i] = profile_weight * profile + bass_weight * bass_scores[i] + chord_weight * chord_scores[i] +
                   edge_weight * edge_scores[i];
        fused_sum += fused[i];
    }
    // Rescales the blend to a sum of 1, with a floor against division by zero.
    const double fused_divisor = std::max(fused_sum, 1e-12);
    for (double& f : fused) f /= fused_divisor;

    // The order must match that of winners below, since one index reads both arrays.
    const double weights[4] = {profile_weight, bass_weight, chord_weight, edge_weight};
    const int winners[4] = {static_cast<int>(dsp::argmax(profile_probabilities)),
                            static_cast<int>(dsp::argmax(bass_scores)), static_cast<int>(dsp::argmax(chord_scores)),
                            static_cast<int>(dsp::argmax(edge_scores))};
    const int chosen = static_cast<int>(dsp::argmax(fused));
    bool any_agrees = false;
    double signal_agreement = 0.0;
    for (int s = 0; s < 4; ++s) {
        if (winners[s] != chosen) continue;
        // Adds up the weights of the signals that picked the fused choice. With 10 bars, profile
        // and chords in agreement give 0.65 + 0.13 = 0.78.
        signal_agreement = any_agrees ? signal_agreement + weights[s] : weights[s];
        any_agrees = true;
    }

    if (diagnostics != nullptr) {
        core::Json entry = core::Json::object();
        entry["phase"] = phase;
        entry["bars"] = static_cast<long long>(observations.size());
        // The whole number 0 when no signal picked the fused choice.
        entry["signal_agreement"] = any_agrees ? core::Json(signal_agreement) : core::Json(0);
        core::Json weight_map = core::Json::object();
        weight_map["profile"] = profile_weight;
        weight_map["bass"] = bass_weight;
        weight_map["chord_cadence"] = chord_weight;
        weight_map["phrase_edges"] = edge_weight;
        entry["weights"] = std::move(weight_map);
        core::Json winner_list = core::Json::array();
        // The list holds candidate indices in the order profile, bass, chords, edges, the same
        // order as the weight entries.
        for (const int w : winners) winner_list.push_back(w);
        entry["winners"] = std::move(winner_list);
        (*diagnostics)["root_fusion"] = std::move(entry);
    }
    return {std::move(fused), signal_agreement};
}

}  // namespace korvane::engine
