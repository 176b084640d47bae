#pragma once
// The scoring kernel every key stage shares: the 24 key candidates, the six pitch-class profiles
// and the correlation, softmax and Camelot-number helpers.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

using Profile = std::array<double, 12>;

// Indexed by distance from the tonic in semitones: [0] weighs the tonic itself, [7] its fifth.
extern const Profile MAJOR_PROFILE;
extern const Profile MINOR_PROFILE;
extern const Profile BRAW_MAJOR_PROFILE;
extern const Profile BRAW_MINOR_PROFILE;
extern const Profile MAJOR_TRIAD_PROFILE;
extern const Profile MINOR_TRIAD_PROFILE;

// 2 * root, + 1 when mode is exactly "minor".
int _candidate_index(int root, const std::string& mode);
// (root, "major" | "minor").
std::pair<int, std::string> _candidate_from_index(int index);

// Pearson correlation of a 12-bin vector with `profile` rotated onto `root`; -1.0 when either
// centred vector has (nearly) no length. `chroma` points at 12 values.
double _profile_score(const double* chroma, const Profile& profile, int root);
double _profile_score(const std::vector<double>& chroma, const Profile& profile, int root);

// 24 blended scores in candidate-index order (0.65 dance-music profile + 0.35 probe-tone profile).
std::vector<double> _candidate_profile_scores(const double* vector12);
std::vector<double> _candidate_profile_scores(const std::vector<double>& vector12);

std::vector<double> _softmax(const std::vector<double>& scores, double temperature = KEY_SECTION_TEMPERATURE);

// "1".."12" in that order, each the sum of its minor and major candidate scores. More than 24
// scores fail with ValueError.
core::OrderedMap<double> _camelot_number_scores(const std::vector<double>& candidate_scores);

// (index of the minor "A" candidate, index of the major "B" candidate); KeyError for anything
// that is not "1".."12".
std::pair<int, int> _indices_for_camelot_number(const std::string& number);

}  // namespace korvane::engine
