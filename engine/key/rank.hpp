#pragma once
// Auxiliary key rankers: one pitch-class vector against the dance-music profiles, the melody
// (strongest pitch per frame) of a signal, and a list of observed chords.
#include <string>
#include <utility>
#include <vector>

#include "dsp/pitch.hpp"

namespace korvane::engine {

struct RankedKey {
    double score = 0.0;
    int root = 0;      // pitch class 0-11
    std::string mode;  // "major" | "minor"
    bool operator==(const RankedKey&) const = default;
};

// The 24 keys ranked by correlation with the dance-music profiles, best first (stable: lower
// root first, major before minor).
std::vector<RankedKey> _rank_key_candidates(const std::vector<double>& vector);

// One count per frame, for the pitch class of the frame's strongest tracked pitch (frames
// without a pitch add nothing).
std::vector<double> _melody_histogram(const dsp::PitchTrack& track);

// The melody histogram of `harmonic` (pitches C2-C7), ranked. ValueError
// "Khong tim thay melody du ro de xac dinh tong." when no frame has a pitch.
std::vector<RankedKey> _melody_key_candidates(const std::vector<float>& harmonic, int sr);

// A chord: (root pitch class, "major" | "minor").
using Chord = std::pair<int, std::string>;

// The 24 keys ranked by how well the chords fit each key's diatonic chords, best first (stable).
std::vector<RankedKey> _chord_key_scores(const std::vector<Chord>& chords);

}  // namespace korvane::engine
