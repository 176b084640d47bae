/*
 * Reduces chroma and beat positions to scores for minor against relative major, and to a
 * distribution over all 24 keys. Tracker beats are mapped onto the key frame axis, the bass around
 * them becomes unit-sum vectors, and a bar phase is chosen from those vectors. _bar_observations
 * then reads one triad per bar, which feeds the cadence, section and chord scores. Minor-first
 * pairs meet in the weighted vote, the consensus vote and the rescue. A phase counts positions
 * among kept beat vectors, not tracker beats, so it fits only bars built from the same bass matrix
 * and beats.
 */
#include "engine/key/mode_steps.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "dsp/numeric.hpp"
#include "engine/key/profiles.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

namespace {

// Phase 0..3 with the highest score of its beats' values; the first maximum wins.
template <class ValueOf>
int best_phase(const std::vector<BeatVector>& beat_vectors, double median_weight, double upper_weight,
               ValueOf value_of) {
    // With fewer than four beats some phase would have no values to take a median of, so phase 0
    // stands in.
    if (beat_vectors.size() < static_cast<size_t>(MODE_BAR_BEATS)) return 0;
    int best = 0;
    double best_score = 0.0;
    for (int phase = 0; phase < MODE_BAR_BEATS; ++phase) {
        std::vector<double> values;
        for (size_t i = static_cast<size_t>(phase); i < beat_vectors.size(); i += MODE_BAR_BEATS)
            values.push_back(value_of(beat_vectors[i].values));
        // The median stops a single loud beat from deciding the phase; the upper quartile still
        // credits a phase that is strong in only part of the track.
        const double score = median_weight * dsp::median(values) + upper_weight * dsp::percentile(values, 75.0);
        if (phase == 0 || score > best_score) {
            best = phase;
            best_score = score;
        }
    }
    return best;
}

// One row of a key's chord table: semitones above the tonic, the chord quality it must match, and
// the credit per unit of chord weight.
struct DiatonicChord {
    int offset;
    const char* mode;
    double weight;
};

constexpr DiatonicChord MAJOR_KEY_CHORDS[] = {
    {0, "major", 1.8}, {2, "minor", 0.55}, {4, "minor", 0.5}, {5, "major", 0.85}, {7, "major", 1.0}, {9, "minor", 0.65},
};
// Offset 7 appears twice, so the chord on the fifth counts the same with a minor or a major third.
// For tonic 9 both E minor and E major (root 4) earn 0.55.
constexpr DiatonicChord MINOR_KEY_CHORDS[] = {
    {0, "minor", 1.8},  {3, "major", 0.65}, {5, "minor", 0.85},  {7, "minor", 0.55},
    {7, "major", 0.55}, {8, "major", 0.75}, {10, "major", 0.75},
};

// Credit of one chord in the key on `tonic`. A chord outside the table costs 0.1 instead of
// scoring zero, so foreign chords count against a key. The chord root must already lie in 0..11,
// because only the table side is wrapped.
template <size_t N>
double diatonic_weight(const DiatonicChord (&table)[N], int tonic, const Chord& chord) {
    for (const DiatonicChord& entry : table)
        if ((tonic + entry.offset) % 12 == chord.root && chord.mode == entry.mode) return entry.weight;
    return -0.1;
}

}  // namespace

std::vector<int> _beat_frames_to_key_frames(const std::vector<int>& beat_frames, int source_hop, int sr) {
    // The set merges beats that round to the same key frame and returns them ascending;
    // _median_beat and the bar spans need that order.
    std::set<int> frames;
    for (const int beat : beat_frames) {
        // Seconds first, then back onto the key hop: this order fixes which way near-halves go.
        const double seconds = static_cast<double>(static_cast<long long>(beat) * source_hop) / static_cast<double>(sr);
        const double key_frame = std::nearbyint(seconds * static_cast<double>(sr) / static_cast<double>(KEY_HOP_LENGTH));
        if (key_frame >= 0.0) frames.insert(static_cast<int>(key_frame));
    }
    return {frames.begin(), frames.end()};
}

std::vector<BeatVector> _beat_vectors(const dsp::Matrix& chroma, const std::vector<int>& beat_frames) {
    std::vector<BeatVector> vectors;
    const long long columns = static_cast<long long>(chroma.cols());
    // PitchVector holds 12 bins, so further rows are ignored and missing ones stay 0.
    const size_t rows = std::min<size_t>(chroma.rows(), 12);
    for (const int frame : beat_frames) {
        const long long start = std::max<long long>(0, static_cast<long long>(frame) - 1);
        // The end is exclusive: frame 0 averages columns 0 and 1, and a frame equal to the column
        // count still reads the last column. Beyond that the window is empty and the beat is
        // dropped.
        const long long stop = std::min<long long>(columns, static_cast<long long>(frame) + 2);
        if (stop <= start) continue;
        BeatVector beat;
        beat.frame = frame;
        double total = 0.0;
        for (size_t r = 0; r < rows; ++r) {
            const float* row = chroma.row(r);
            double sum = 0.0;
            for (long long c = start; c < stop; ++c) sum += static_cast<double>(row[c]);
            beat.values[r] = sum / static_cast<double>(stop - start);
            total += beat.values[r];
        }
        if (!(total > 1e-12)) continue;  // silent, or not a number
        for (double& v : beat.values) v /= total;
        vectors.push_back(beat);
    }
    return vectors;
}

std::vector<std::pair<double, double>> _section_durations_seconds(std::optional<double> bpm) {
    const double effective_bpm = (bpm && std::isfinite(*bpm) && *bpm > 0.0) ? *bpm : 128.0;
    // At 128 BPM a bar lasts 60 * 4 / 128 = 1.875 s, giving windows of 7.5, 15 and 30 s. At 60 BPM
    // the longest would be 64 s and is cut to 48.
    const double bar_seconds = 60.0 * MODE_BAR_BEATS / effective_bpm;
    const std::pair<double, double> durations[] = {{0.2, 4.0 * bar_seconds}, {0.5, 8.0 * bar_seconds},
                                                   {0.3, 16.0 * bar_seconds}};
    std::vector<std::pair<double, double>> out;
    for (const auto& [weight, seconds] : durations) out.emplace_back(weight, std::clamp(seconds, 7.5, 48.0));
    return out;
}

// Both roots index the vector directly and must be 0..11. Adding the two tonics finds the bar line
// without leaning towards either mode.
int _select_downbeat_phase(const std::vector<BeatVector>& beat_vectors, int minor_root, int major_root) {
    return best_phase(beat_vectors, 0.65, 0.35, [&](const PitchVector& v) {
        return v[static_cast<size_t>(minor_root)] + v[static_cast<size_t>(major_root)];
    });
}

// Needs no key: the vectors sum to 1, so a large maximum means the bass sits mostly on one pitch
// class.
int _generic_downbeat_phase(const std::vector<BeatVector>& beat_vectors) {
    return best_phase(beat_vectors, 0.6, 0.4,
                      [](const PitchVector& v) { return *std::max_element(v.begin(), v.end()); });
}

std::vector<TriadCandidate> _rank_triad_candidates(const PitchVector& vector) {
    std::vector<TriadCandidate> candidates;
    candidates.reserve(24);
    for (int root = 0; root < 12; ++root) {
        candidates.push_back({_profile_score(vector.data(), MAJOR_TRIAD_PROFILE, root), root, "major"});
        candidates.push_back({_profile_score(vector.data(), MINOR_TRIAD_PROFILE, root), root, "minor"});
    }
    // Equal scores keep insertion order, lower root first and major before minor. A flat vector
    // scores -1 everywhere and so yields root 0 major.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TriadCandidate& a, const TriadCandidate& b) { return a.score > b.score; });
    return candidates;
}

// The median hides gaps left by dropped beats: steps 21, 22, 21 and 43 give 21.5, rounded to 22.
// The floor of 1 keeps the estimated last bar from having zero length.
long long _median_beat(const std::vector<BeatVector>& beats) {
    if (beats.size() < 2) return 1;
    std::vector<double> steps;
    for (size_t i = 1; i < beats.size(); ++i) steps.push_back(static_cast<double>(beats[i].frame - beats[i - 1].frame));
    return std::max(1LL, static_cast<long long>(std::nearbyint(dsp::median(steps))));
}

// Each bar runs from one downbeat to the next; its triad comes from the full chroma over that
// span, its bass from the downbeat alone. `beat_frames` must be ascending and non-negative, since
// frames serve as column offsets.
std::vector<BarObservation> _bar_observations(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                              const std::vector<int>& beat_frames, int phase) {
    const long long columns = static_cast<long long>(chroma.cols());
    std::vector<int> valid_frames;
    // _beat_vectors would still accept a frame equal to the column count, but here a frame is also
    // the first column read from `chroma`.
    for (const int frame : beat_frames)
        if (frame < columns) valid_frames.push_back(frame);
    // Only beats with a bass vector take part; each keeps its own frame.
    const std::vector<BeatVector> beats = _beat_vectors(bass_chroma, valid_frames);
    const size_t usable = beats.size();
    if (usable < static_cast<size_t>(MODE_BAR_BEATS)) return {};

    const long long median_beat = _median_beat(beats);

    std::vector<size_t> downbeats;
    // With phase 1 and ten kept beats the downbeats are 1, 5 and 9. The sign is tested before the
    // cast, as a negative phase would wrap to a huge index; it yields no bars instead.
    for (long long i = phase; i >= 0 && static_cast<size_t>(i) < usable; i += MODE_BAR_BEATS)
        downbeats.push_back(static_cast<size_t>(i));

    std::vector<BarObservation> observations;
    std::vector<float> column_values;
    for (size_t position = 0; position < downbeats.size(); ++position) {
        const long long start = beats[downbeats[position]].frame;
        // The last bar has no following downbeat, so its end is estimated as four median beats and
        // cut at the matrix edge.
        const long long stop = position + 1 < downbeats.size()
                                   ? static_cast<long long>(beats[downbeats[position + 1]].frame)
                                   : std::min(columns, start + MODE_BAR_BEATS * median_beat);
        if (stop - start < 2) continue;
        PitchVector vector{};
        for (size_t r = 0; r < 12 && r < chroma.rows(); ++r) {
            const float* row = chroma.row(r);
            // A median per pitch class keeps a short burst in a few columns from changing the
            // chord.
            column_values.assign(row + start, row + stop);
            vector[r] = dsp::median(column_values);
        }
        const std::vector<TriadCandidate> ranked = _rank_triad_candidates(vector);
        // The lead of the best triad over the runner-up sets the clarity: scores 0.9 and 0.8 give
        // 0.2 + 0.1 / 0.25 = 0.6, and a lead of 0.2 or more reaches 1.
        const double clarity = std::clamp(0.2 + (ranked[0].score - ranked[1].score) / 0.25, 0.15, 1.0);
        observations.push_back({ranked[0].root, ranked[0].mode, clarity, beats[downbeats[position]].values});
    }
    return observations;
}

// Clarity becomes the chord weight, so bars with an ambiguous triad count less in the cadence and
// diatonic scores.
std::vector<Chord> _chords_of(const std::vector<BarObservation>& observations) {
    std::vector<Chord> chords;
    chords.reserve(observations.size());
    for (const BarObservation& o : observations) chords.push_back({o.root, o.mode, o.clarity});
    return chords;
}

// Only occurrences of the tonic chord add to the score. For tonic 0 major, G major at weight 1
// followed by C major at 0.6 gives 0.15 + 0.39 + 0.33 for closing + 1.55 * 0.6 = 1.8.
double _cadence_score(const std::vector<Chord>& chords, int tonic, const std::string& mode) {
    double score = 0.15;
    // A lone tonic chord is both opening and closing, and collects both bonuses.
    const long long last_two = std::max<long long>(0, static_cast<long long>(chords.size()) - 2);
    for (size_t index = 0; index < chords.size(); ++index) {
        const Chord& chord = chords[index];
        if (chord.root != tonic || chord.mode != mode) continue;
        score += 0.65 * chord.weight;
        if (index == 0) score += 0.25 * chord.weight;
        if (static_cast<long long>(index) >= last_two) score += 0.55 * chord.weight;
        if (index == 0) continue;
        const Chord& previous = chords[index - 1];
        // The weaker of the two chords limits the credit, so one doubtful reading cannot produce a
        // strong cadence.
        const double transition_weight = std::min(chord.weight, previous.weight);
        // Semitones of the previous root above the tonic. C++ keeps the sign of a remainder, hence
        // the added 12: root 4 before tonic 9 gives -5, then 7. A repeated tonic gives 0 and earns
        // no transition credit.
        const int interval = ((previous.root - tonic) % 12 + 12) % 12;
        if (interval == 7 && previous.mode == "major")
            score += 1.55 * transition_weight;
        else if (interval == 7)
            score += 1.2 * transition_weight;
        else if (interval == 5)
            score += 0.75 * transition_weight;
        else if (interval == 10 && mode == "minor")
            score += 0.45 * transition_weight;
        else if (interval == 11 && mode == "major")
            score += 0.45 * transition_weight;
    }
    return score;
}

ModePair _pair_probabilities(double first, double second) {
    // A NaN is not below 0, so it is kept and makes both shares NaN.
    const double a = first < 0.0 ? 0.0 : first;
    const double b = second < 0.0 ? 0.0 : second;
    const double total = a + b;
    // The even pair backs neither side when _weighted_pair_vote counts agreement.
    if (total <= 1e-12) return {0.5, 0.5};
    return {a / total, b / total};
}

// Each section is reduced to shares before it votes, so a short last section is not penalised for
// having fewer bars. No observations give (0, 0), which _weighted_pair_vote reads as an even pair.
ModePair _section_mode_scores(const std::vector<BarObservation>& observations, int minor_root, int major_root) {
    double minor_total = 0.0;
    double major_total = 0.0;
    const auto minor_index = static_cast<size_t>(minor_root);
    const auto major_index = static_cast<size_t>(major_root);
    for (size_t start = 0; start < observations.size(); start += MODE_SECTION_BARS) {
        const size_t stop = std::min(observations.size(), start + MODE_SECTION_BARS);
        double minor_raw = 0.0;
        double major_raw = 0.0;
        for (size_t i = start; i < stop; ++i) {
            const BarObservation& bar = observations[i];
            minor_raw += 0.55 * bar.bass[minor_index];
            major_raw += 0.55 * bar.bass[major_index];
            if (bar.root == minor_root && bar.mode == "minor") minor_raw += 0.45 * bar.clarity;
            if (bar.root == major_root && bar.mode == "major") major_raw += 0.45 * bar.clarity;
        }
        const auto [minor_probability, major_probability] = _pair_probabilities(minor_raw, major_raw);
        // One-sided sections weigh more, from 0.35 when even up to 1. Shares 0.7 and 0.3 weigh
        // 0.35 + 0.65 * 0.4 = 0.61 and add 0.427 and 0.183.
        const double section_weight = 0.35 + 0.65 * std::abs(minor_probability - major_probability);
        minor_total += section_weight * minor_probability;
        major_total += section_weight * major_probability;
    }
    return {minor_total, major_total};
}

PairVote _weighted_pair_vote(const std::vector<ModeComponent>& components) {
    double minor_total = 0.0, major_total = 0.0;
    double minor_agreement = 0.0, major_agreement = 0.0;
    double total_weight = 0.0;
    for (const ModeComponent& c : components) {
        const auto [minor_probability, major_probability] = _pair_probabilities(c.minor_value, c.major_value);
        minor_total += c.weight * minor_probability;
        major_total += c.weight * major_probability;
        total_weight += c.weight;
        if (minor_probability > major_probability)
            minor_agreement += c.weight;
        else if (major_probability > minor_probability)
            major_agreement += c.weight;
    }
    if (total_weight <= 1e-12) return {0.5, 0.5, 0.0};
    return {minor_total / total_weight, major_total / total_weight,
            std::max(minor_agreement, major_agreement) / total_weight};
}

std::optional<ModePair> _resolution_consensus_vote(const ModePair& cadence, const ModePair& tonic_triad,
                                                    const ModePair& profile) {
    const double minor_mean = (cadence.first + tonic_triad.first + profile.first) / 3.0;
    const double major_mean = (cadence.second + tonic_triad.second + profile.second) / 3.0;
    const double minor_least = std::min({cadence.first, tonic_triad.first, profile.first});
    const double major_least = std::min({cadence.second, tonic_triad.second, profile.second});
    // Inputs must be shares summing to 1 for these limits to make sense. Minor shares 0.53, 0.6
    // and 0.65 pass with a mean of 0.593; 0.55, 0.58 and 0.6 fail on the mean. Either side returns
    // its means minor first.
    if (minor_least >= 0.53 && minor_mean >= 0.59) return ModePair{minor_mean, major_mean};
    if (major_least >= 0.53 && major_mean >= 0.59) return ModePair{minor_mean, major_mean};
    return std::nullopt;
}

// Can only move a decision from major to minor; a primary vote already at or above even is
// returned unchanged with agreement 0.
RescueResult _harmonic_minor_rescue(const ModePair& primary, const ModePair& downbeat, const ModePair& cadence,
                                    const ModePair& section, const ModePair& triad, const ModePair& profile) {
    const auto [minor, major] = primary;
    if (minor >= major) return {minor, major, 0.0, false};
    // Minor shares 0.6, 0.55, 0.5, 0.5 and 0.4, in this order, give 0.515 against 0.485. That
    // margin of 0.03 is enough to replace the primary pair.
    const PairVote vote = _weighted_pair_vote({
        {0.25, downbeat.first, downbeat.second},
        {0.2, cadence.first, cadence.second},
        {0.15, section.first, section.second},
        {0.2, triad.first, triad.second},
        {0.2, profile.first, profile.second},
    });
    const double rescue_margin = vote.minor - vote.major;
    // The profile share is tested as passed in, not normalised, so `profile` must already sum to
    // 1. Below 0.3 it vetoes the rescue whatever the margin.
    const bool active = profile.first >= 0.3 && rescue_margin >= 0.01;
    if (!active) return {minor, major, 0.0, false};
    return {vote.minor, vote.major, vote.agreement, true};
}

long long _phrase_edge_frames(size_t columns) {
    const auto twelve_seconds =
        static_cast<long long>(std::nearbyint(12.0 * SAMPLE_RATE / static_cast<double>(KEY_HOP_LENGTH)));
    // The floor is applied last and beats the quarter: 20 columns give 8, not 5. With fewer than 8
    // columns the result exceeds the matrix, so a caller has to cut its windows.
    return std::max(8LL, std::min(static_cast<long long>(columns) / 4, twelve_seconds));
}

std::vector<double> _weighted_chord_scores(const std::vector<BarObservation>& observations) {
    const std::vector<Chord> chords = _chords_of(observations);
    std::vector<double> scores(24, 0.0);
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (const char* mode : {"major", "minor"}) {
            const bool major_key = std::string(mode) == "major";
            double chord_support = 0.0;
            for (const Chord& chord : chords) {
                const double weight = major_key ? diatonic_weight(MAJOR_KEY_CHORDS, tonic, chord)
                                                : diatonic_weight(MINOR_KEY_CHORDS, tonic, chord);
                // C major and G major at weight 1 give the key of C major 1.8 + 1.0 = 2.8, but A
                // minor only 0.65 + 0.75 = 1.4.
                chord_support += chord.weight * weight;
            }
            const double cadence_support = _cadence_score(chords, tonic, mode);
            scores[static_cast<size_t>(_candidate_index(tonic, mode))] = chord_support + 0.75 * cadence_support;
        }
    }
    double mean = 0.0;
    for (const double s : scores) mean += s;
    mean /= 24.0;
    double variance = 0.0;
    for (const double s : scores) variance += (s - mean) * (s - mean);
    const double sd = std::sqrt(variance / 24.0);
    // Chord sums grow with the number of bars, so the temperature follows their spread to keep
    // long tracks from collapsing onto one key. The floor of 0.35 keeps nearly equal scores nearly
    // uniform, and no bars at all give exactly equal shares.
    return _softmax(scores, std::max(0.35, 1.4 * sd));
}

}  // namespace korvane::engine
