/*
 * Scores the 24 major and minor keys, either by correlating one pitch-class vector with rotated
 * profiles or by weighing observed chords against the chords of each key. Both rankers add the
 * keys in the same order, root 0 to 11 with major before minor, and pass the list to one stable
 * sort, so that order settles ties. They share no state, and their scores are on different scales.
 */
#include "engine/key/rank.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/error.hpp"
#include "engine/key/profiles.hpp"

namespace korvane::engine {

namespace {

void sort_best_first(std::vector<RankedKey>& ranked) {
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedKey& a, const RankedKey& b) { return a.score > b.score; });
}

struct DiatonicChord {
    int offset;
    const char* mode;
    double weight;
};

constexpr DiatonicChord MAJOR_KEY_CHORDS[] = {
    {0, "major", 2.0}, {2, "minor", 0.7}, {4, "minor", 0.5}, {5, "major", 1.0}, {7, "major", 1.2}, {9, "minor", 0.8},
};
// The fifth degree counts both as a minor and as a major chord.
constexpr DiatonicChord MINOR_KEY_CHORDS[] = {
    {0, "minor", 2.0}, {3, "major", 0.8}, {5, "minor", 1.0},  {7, "minor", 0.7},
    {7, "major", 0.7}, {8, "major", 1.0}, {10, "major", 1.0},
};

}  // namespace

std::vector<RankedKey> _rank_key_candidates(const std::vector<double>& vector) {
    double length = 0.0;
    for (double v : vector) length += v * v;
    // The floor keeps an all-zero vector from dividing by zero; its keys then all score -1.0 and
    // stay in insertion order.
    const double divisor = std::max(std::sqrt(length), 1e-9);
    std::vector<double> normalized(12);
    // The vector must hold at least 12 values.
    for (size_t i = 0; i < 12; ++i) normalized[i] = vector[i] / divisor;

    std::vector<RankedKey> ranked;
    ranked.reserve(24);
    for (int root = 0; root < 12; ++root) {
        ranked.push_back({_profile_score(normalized, BRAW_MAJOR_PROFILE, root), root, "major"});
        ranked.push_back({_profile_score(normalized, BRAW_MINOR_PROFILE, root), root, "minor"});
    }
    sort_best_first(ranked);
    return ranked;
}

std::vector<RankedKey> _chord_key_scores(const std::vector<Chord>& chords) {
    std::map<Chord, int> counts;
    for (const auto& chord : chords) ++counts[chord];
    const auto count = [&](int root, const char* mode) {
        const auto it = counts.find(Chord{root, mode});
        return it == counts.end() ? 0 : it->second;
    };
    std::vector<RankedKey> results;
    results.reserve(24);
    for (int tonic = 0; tonic < 12; ++tonic) {
        double major = 0.0;
        // Two C major chords and one G major chord give C major 2 * 2.0 + 1.2 = 5.2 and G major
        // 2.0 + 2 * 1.0 = 4.0.
        for (const auto& c : MAJOR_KEY_CHORDS) major += count((tonic + c.offset) % 12, c.mode) * c.weight;
        double minor = 0.0;
        for (const auto& c : MINOR_KEY_CHORDS) minor += count((tonic + c.offset) % 12, c.mode) * c.weight;
        results.push_back({major, tonic, "major"});
        results.push_back({minor, tonic, "minor"});
    }
    sort_best_first(results);
    return results;
}

}  // namespace korvane::engine
