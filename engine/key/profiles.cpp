/*
 * Measures how well a 12-bin chroma vector fits each major and minor key, and converts the results
 * into probabilities and Camelot numbers. Templates are stored relative to the tonic, rotated to
 * each root and correlated with the vector. The scores sit in an interleaved order, major then
 * minor for each root, which the index helpers, the scorer and the Camelot functions all share, so
 * that layout can only change in all of them together.
 */
#include "engine/key/profiles.hpp"

#include <algorithm>
#include <cmath>

#include "core/camelot.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::engine {

// Entry i is the weight i semitones above the root. Correlation removes offset and scale, so these
// tables can be blended with the differently scaled pair below.
const Profile MAJOR_PROFILE = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const Profile MINOR_PROFILE = {6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
const Profile BRAW_MAJOR_PROFILE = {1.0, 0.1573, 0.42, 0.157, 0.5296, 0.3669,
                                    0.1632, 0.7711, 0.1676, 0.3827, 0.2113, 0.2965};
const Profile BRAW_MINOR_PROFILE = {1.0, 0.233, 0.3615, 0.3905, 0.2925, 0.3777,
                                    0.1961, 0.7425, 0.2701, 0.2161, 0.4228, 0.2272};
// The two triads differ only in the third, 4 semitones up for major and 3 for minor.
const Profile MAJOR_TRIAD_PROFILE = {1.0, 0.0, 0.0, 0.0, 0.82, 0.0, 0.0, 0.68, 0.0, 0.0, 0.0, 0.0};
const Profile MINOR_TRIAD_PROFILE = {1.0, 0.0, 0.0, 0.82, 0.0, 0.0, 0.0, 0.68, 0.0, 0.0, 0.0, 0.0};

// Root 9 minor maps to 19, and 19 maps back to root 9, odd and so minor. Text other than "minor"
// counts as major.
int _candidate_index(int root, const std::string& mode) { return 2 * root + (mode == "minor" ? 1 : 0); }

std::pair<int, std::string> _candidate_from_index(int index) {
    return {index / 2, (index % 2 == 1) ? "minor" : "major"};
}

double _profile_score(const double* chroma, const Profile& profile, int root) {
    double rotated[12];
    // For root 9, bin 9 takes entry 0 and bin 4 takes entry 7, the fifth.
    for (int i = 0; i < 12; ++i) rotated[i] = profile[static_cast<size_t>(((i - root) % 12 + 12) % 12)];
    double mean_a = 0.0, mean_b = 0.0;
    for (int i = 0; i < 12; ++i) {
        mean_a += chroma[i];
        mean_b += rotated[i];
    }
    mean_a /= 12.0;
    mean_b /= 12.0;
    double dot = 0.0, norm_a = 0.0, norm_b = 0.0;
    for (int i = 0; i < 12; ++i) {
        const double a = chroma[i] - mean_a;
        const double b = rotated[i] - mean_b;
        dot += a * b;
        norm_a += a * a;
        norm_b += b * b;
    }
    const double denominator = std::sqrt(norm_a) * std::sqrt(norm_b);
    // A flat vector has no shape to correlate; it gets the lowest possible score instead of a
    // division by nearly zero.
    if (denominator < 1e-8) return -1.0;
    return dot / denominator;
}

double _profile_score(const std::vector<double>& chroma, const Profile& profile, int root) {
    return _profile_score(chroma.data(), profile, root);
}

// `v` must point to 12 values. The blend weights sum to 1, so scores stay on the correlation
// scale.
std::vector<double> _candidate_profile_scores(const double* v) {
    std::vector<double> scores(24);
    for (int root = 0; root < 12; ++root) {
        scores[static_cast<size_t>(2 * root)] =
            0.65 * _profile_score(v, BRAW_MAJOR_PROFILE, root) + 0.35 * _profile_score(v, MAJOR_PROFILE, root);
        scores[static_cast<size_t>(2 * root + 1)] =
            0.65 * _profile_score(v, BRAW_MINOR_PROFILE, root) + 0.35 * _profile_score(v, MINOR_PROFILE, root);
    }
    return scores;
}

std::vector<double> _candidate_profile_scores(const std::vector<double>& v) {
    return _candidate_profile_scores(v.data());
}

std::vector<double> _softmax(const std::vector<double>& scores, double temperature) {
    if (scores.empty()) return {};
    const double m = *std::max_element(scores.begin(), scores.end());
    const double t = std::max(temperature, 1e-6);
    std::vector<double> p(scores.size());
    double sum = 0.0;
    for (size_t i = 0; i < scores.size(); ++i) {
        const double scaled = (scores[i] - m) / t;
        // Subtracting the maximum keeps the exponent at or below 0, so nothing overflows, and the
        // limit of -40 leaves distant candidates a tiny non-zero share. Scores 1 and 0 at
        // temperature 0.5 give about 0.88 and 0.12.
        p[i] = std::exp(std::clamp(scaled, -40.0, 0.0));
        sum += p[i];
    }
    const double d = std::max(sum, 1e-12);
    for (double& x : p) x /= d;
    return p;
}

namespace {

std::string number_of(int index) {
    const auto [root, mode] = _candidate_from_index(index);
    std::string code = core::to_camelot(core::NOTE_NAMES[static_cast<size_t>(root)], mode);
    code.pop_back();
    return code;
}

}  // namespace

core::OrderedMap<double> _camelot_number_scores(const std::vector<double>& candidate_scores) {
    // Index 24 and beyond would name a root past B.
    if (candidate_scores.size() > 24) throw core::ValueError("expected at most 24 candidate scores");
    core::OrderedMap<double> out;
    // Every number is present from the start, in order, even when no score reaches it.
    for (int n = 1; n <= 12; ++n) out.set(core::format_int(n), 0.0);
    for (size_t i = 0; i < candidate_scores.size(); ++i) out[number_of(static_cast<int>(i))] += candidate_scores[i];
    return out;
}

std::pair<int, int> _indices_for_camelot_number(const std::string& number) {
    int a = -1, b = -1;
    for (int index = 0; index < 24; ++index) {
        const auto [root, mode] = _candidate_from_index(index);
        const std::string code = core::to_camelot(core::NOTE_NAMES[static_cast<size_t>(root)], mode);
        // The letter picks the slot: A is the minor key, B the major one, and the pair is returned
        // minor first. An unknown number such as "13" fills neither and throws.
        if (code.substr(0, code.size() - 1) == number) (code.back() == 'A' ? a : b) = index;
    }
    if (a < 0) throw core::KeyError("A");
    if (b < 0) throw core::KeyError("B");
    return {a, b};
}

}  // namespace korvane::engine
