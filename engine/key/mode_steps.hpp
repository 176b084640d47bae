#pragma once
// The steps of the mode evidence and the root fusion: beat-level bass vectors, downbeat phase,
// bar chords, cadences, section votes and the weighted votes. Pure functions on doubles; nothing
// here keeps state, reports or catches anything. Degenerate input is absorbed by fixed floors
// (1e-12 on sums) and neutral values (the pair (0.5, 0.5), the uniform distribution).
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsp/matrix.hpp"

namespace korvane::engine {

using PitchVector = std::array<double, 12>;

// (minor, major), minor first. Favours minor when minor >= major.
using ModePair = std::pair<double, double>;

// One kept beat: its key frame and its bass pitch-class vector (summing to 1). A beat whose
// window is silent or past the matrix is dropped together with its frame, so a bar is never
// paired with another beat's bass.
struct BeatVector {
    int frame = 0;
    PitchVector values{};
};

// Beat frames of the tracker (`beat_frames` at `source_hop`) mapped onto the key frame axis:
// rounded half to even, negatives dropped, sorted, unique.
std::vector<int> _beat_frames_to_key_frames(const std::vector<int>& beat_frames, int source_hop, int sr);

// Mean of the three columns around each beat (cut at the matrix edges) divided by its own sum.
std::vector<BeatVector> _beat_vectors(const dsp::Matrix& chroma, const std::vector<int>& beat_frames);

// Three (weight, seconds) windows of 4, 8 and 16 bars at `bpm` (128 when unusable), each clipped
// to 7.5..48 s.
std::vector<std::pair<double, double>> _section_durations_seconds(std::optional<double> bpm);

// Bar phase 0..3 whose beats carry the most bass on the two tonics.
int _select_downbeat_phase(const std::vector<BeatVector>& beat_vectors, int minor_root, int major_root);
// Bar phase 0..3 whose beats have the most concentrated bass.
int _generic_downbeat_phase(const std::vector<BeatVector>& beat_vectors);

struct TriadCandidate {
    double score = -1.0;
    int root = 0;
    std::string mode;  // "major" | "minor"
};

// The 24 major and minor triads ranked for one 12-bin vector, best first (stable).
std::vector<TriadCandidate> _rank_triad_candidates(const PitchVector& vector);

struct BarObservation {
    int root = 0;
    std::string mode;      // "major" | "minor"
    double clarity = 0.2;  // 0.2..1.0
    PitchVector bass{};    // bass vector of the bar's downbeat
};

// Median spacing of consecutive frames, rounded half to even, at least 1.
long long _median_beat(const std::vector<BeatVector>& beats);

std::vector<BarObservation> _bar_observations(const dsp::Matrix& chroma, const dsp::Matrix& bass_chroma,
                                              const std::vector<int>& beat_frames, int phase);

struct Chord {
    int root = 0;
    std::string mode;
    double weight = 0.0;
};

std::vector<Chord> _chords_of(const std::vector<BarObservation>& observations);

// How strongly the chord sequence resolves to the tonic chord of (tonic, mode); starts at 0.15.
double _cadence_score(const std::vector<Chord>& chords, int tonic, const std::string& mode);

// Clipped at 0 and divided by the sum; (0.5, 0.5) when the sum is 1e-12 or less.
ModePair _pair_probabilities(double first, double second);

// Summed votes of the eight-bar sections (minor_total, major_total), not normalised.
ModePair _section_mode_scores(const std::vector<BarObservation>& observations, int minor_root, int major_root);

struct ModeComponent {
    double weight = 0.0;
    double minor_value = 0.0;
    double major_value = 0.0;
};

struct PairVote {
    double minor = 0.5;
    double major = 0.5;
    double agreement = 0.0;
};

PairVote _weighted_pair_vote(const std::vector<ModeComponent>& components);

// A mode pair when cadence, tonic triad and profile all lean clearly to one side.
std::optional<ModePair> _resolution_consensus_vote(const ModePair& cadence, const ModePair& tonic_triad,
                                                    const ModePair& profile);

struct RescueResult {
    double minor = 0.5;
    double major = 0.5;
    double agreement = 0.0;
    bool active = false;
};

RescueResult _harmonic_minor_rescue(const ModePair& primary, const ModePair& downbeat, const ModePair& cadence,
                                    const ModePair& section, const ModePair& triad, const ModePair& profile);

// Columns of the opening and closing windows of the phrase edges: about 12 s, at most a quarter
// of the track, at least 8.
long long _phrase_edge_frames(size_t columns);

// A 24-candidate distribution from the bar chords' diatonic fit and their cadences.
std::vector<double> _weighted_chord_scores(const std::vector<BarObservation>& observations);

}  // namespace korvane::engine
