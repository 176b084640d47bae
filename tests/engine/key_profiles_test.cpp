/*
 * Pins the arithmetic that turns a twelve-bin pitch vector into key candidates, with values worked
 * out in advance. A vector is scored against a rotated key profile, two profile families are
 * blended into 24 candidate scores, softmax makes probabilities of them, and these are summed into
 * the twelve Camelot numbers. The steps share one numbering, root * 2 plus 1 for minor, so a
 * change to it would break the lookup tables as well as the scores.
 */
#include "engine/key/profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::engine {
namespace {

// Moves entry i to (i + by) % 12, which puts the tonic weight p[0] on pitch class `by`. `by` must
// not be negative.
std::vector<double> rotated(const Profile& p, int by) {
    std::vector<double> out(12);
    for (int i = 0; i < 12; ++i) out[static_cast<size_t>((i + by) % 12)] = p[static_cast<size_t>(i)];
    return out;
}

TEST(KeyProfiles, CandidateIndexAndBack) {
    struct Case {
        int root;
        const char* mode;
        int index;
    };
    // Only the exact text "minor" selects the odd index. "Minor" with a capital counts as major,
    // so root 11 gives 22 and not 23.
    const Case cases[] = {{9, "minor", 19}, {0, "major", 0}, {11, "Minor", 22}, {11, "minor", 23},
                          {8, "minor", 17}, {5, "", 10}};
    for (const auto& c : cases) EXPECT_EQ(_candidate_index(c.root, c.mode), c.index) << c.root << c.mode;

    // Every index has to survive the trip to root and mode and back, which shows that the two
    // functions are inverses over all 24 candidates.
    for (int index = 0; index < 24; ++index) {
        const auto [root, mode] = _candidate_from_index(index);
        EXPECT_EQ(root, index / 2);
        EXPECT_EQ(mode, index % 2 ? "minor" : "major");
        EXPECT_EQ(_candidate_index(root, mode), index);
    }
}

TEST(KeyProfiles, ProfileScoreWorkedValues) {
    const std::vector<double> major(MAJOR_PROFILE.begin(), MAJOR_PROFILE.end());
    // The score behaves as a Pearson correlation: a profile against itself gives 1.
    EXPECT_NEAR(_profile_score(major, MAJOR_PROFILE, 0), 1.0, 1e-12);

    const auto on_g = rotated(MAJOR_PROFILE, 7);
    EXPECT_NEAR(_profile_score(on_g, MAJOR_PROFILE, 7), 1.0, 1e-12);
    // 7 and 5 are opposite rotations modulo 12, so code that rotated the profile the wrong way
    // would give 1 for root 5 here and fail.
    EXPECT_NEAR(_profile_score(on_g, MAJOR_PROFILE, 5), 0.0414, 5e-5);

    // Rotation direction: the tonic weight lands on pitch class `root`.
    std::vector<double> one_hot(12, 0.0);
    one_hot[7] = 1.0;
    // With a single pitch sounding, the score depends on one profile entry: entry 0 for root 7 and
    // entry 7, the fifth, for root 0. The tonic weighs more, hence 0.6845 against 0.4076.
    EXPECT_NEAR(_profile_score(one_hot, MAJOR_PROFILE, 7), 0.6845, 5e-5);
    EXPECT_NEAR(_profile_score(one_hot, MAJOR_PROFILE, 0), 0.4076, 5e-5);

    // Scale and offset of the vector do not matter.
    std::vector<double> scaled(12);
    for (size_t i = 0; i < 12; ++i) scaled[i] = 3.5 * on_g[i] + 2.0;
    EXPECT_NEAR(_profile_score(scaled, MAJOR_PROFILE, 7), 1.0, 1e-12);
}

TEST(KeyProfiles, FlatVectorScoresMinusOneEverywhere) {
    // A flat vector has no variance, which leaves a correlation undefined as 0 / 0. The score is
    // then exactly -1, the lowest a correlation can be, whatever the level.
    for (double level : {0.0, 0.25, 7.0}) {
        const std::vector<double> flat(12, level);
        for (const Profile* p : {&MAJOR_PROFILE, &MINOR_PROFILE, &BRAW_MAJOR_PROFILE, &BRAW_MINOR_PROFILE,
                                 &MAJOR_TRIAD_PROFILE, &MINOR_TRIAD_PROFILE})
            for (int root = 0; root < 12; ++root) EXPECT_EQ(_profile_score(flat, *p, root), -1.0);
        const auto scores = _candidate_profile_scores(flat);
        ASSERT_EQ(scores.size(), 24u);
        for (double s : scores) EXPECT_EQ(s, -1.0);
        // Equal scores share the probability evenly, so silence ends as 1/24 per candidate and not
        // as NaN.
        for (double p : _softmax(scores)) EXPECT_NEAR(p, 1.0 / 24.0, 1e-15);
    }
}

TEST(KeyProfiles, CandidateScoresBlendBothFamilies) {
    const std::vector<double> major(MAJOR_PROFILE.begin(), MAJOR_PROFILE.end());
    const auto scores = _candidate_profile_scores(major);
    size_t best = 0;
    for (size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[best]) best = i;
    EXPECT_EQ(best, 0u);
    // The vector is the MAJOR_PROFILE itself, so that family contributes its full 0.35. The other
    // family contributes 0.65 times its own score, which brings the sum to 0.98596.
    EXPECT_NEAR(scores[0], 0.65 * _profile_score(major, BRAW_MAJOR_PROFILE, 0) + 0.35, 1e-12);
    EXPECT_NEAR(scores[0], 0.98596, 5e-5);
    // Minor candidates use the minor profiles of both families.
    EXPECT_DOUBLE_EQ(scores[19], 0.65 * _profile_score(major, BRAW_MINOR_PROFILE, 9) +
                                     0.35 * _profile_score(major, MINOR_PROFILE, 9));
}

TEST(KeyProfiles, Softmax) {
    const auto two = _softmax({0.0, -1.0});
    // The default temperature is about 0.12, as the -41.7 for a gap of 5 below shows. A gap of 1
    // becomes -8.33, and exp(-8.33) is 0.00024.
    EXPECT_NEAR(two[0], 0.99976, 1e-5);
    EXPECT_NEAR(two[1], 0.00024, 1e-5);

    const auto clipped = _softmax({0.0, -5.0});  // -41.7 is clipped to -40
    EXPECT_NEAR(clipped[0], 1.0, 1e-15);
    EXPECT_NEAR(clipped[1], std::exp(-40.0), 1e-30);

    const auto equal = _softmax({0.3, 0.3, 0.3, 0.3});
    for (double p : equal) EXPECT_DOUBLE_EQ(p, 0.25);

    // A temperature of zero or below acts as 1e-6.
    const auto sharp = _softmax({0.0, -1e-6}, 0.0);
    // At 1e-6 the tiny gap of 1e-6 becomes exactly one unit, so the two probabilities differ by a
    // factor of e.
    EXPECT_NEAR(sharp[0] / sharp[1], std::exp(1.0), 1e-9);
    EXPECT_EQ(_softmax({1.0, 2.0}, -3.0), _softmax({1.0, 2.0}, 1e-6));

    // Shift-invariant and summing to 1.
    const auto a = _softmax({0.1, 0.5, -0.2}, 0.3);
    const auto b = _softmax({10.1, 10.5, 9.8}, 0.3);
    double sum = 0.0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-12);
        sum += a[i];
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST(KeyProfiles, CamelotNumberScores) {
    const auto ones = _camelot_number_scores(std::vector<double>(24, 1.0));
    ASSERT_EQ(ones.size(), 12u);
    int n = 1;
    // The entries come in number order from 1 to 12 although the keys are text; sorting them as
    // text would put "10" before "2".
    for (const auto& [number, score] : ones) {
        EXPECT_EQ(number, core::format_int(n++));
        // Each number adds up one minor and one major candidate, so 24 ones give 2 per number.
        EXPECT_EQ(score, 2.0);
    }

    std::vector<double> c_major(24, 0.0);
    c_major[0] = 1.0;
    for (const auto& [number, score] : _camelot_number_scores(c_major)) EXPECT_EQ(score, number == "8" ? 1.0 : 0.0);

    EXPECT_THROW(_camelot_number_scores(std::vector<double>(25, 0.0)), core::ValueError);
}

TEST(KeyProfiles, IndicesForCamelotNumber) {
    // number -> (A candidate, B candidate), the whole wheel.
    const std::pair<int, int> wheel[12] = {{17, 22}, {7, 12}, {21, 2}, {11, 16}, {1, 6},  {15, 20},
                                           {5, 10},  {19, 0}, {9, 14}, {23, 4},  {13, 18}, {3, 8}};
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(_indices_for_camelot_number(core::format_int(n)), wheel[n - 1]) << n;
    // The text has to match exactly: a leading zero, a mode letter or a space raises KeyError, as
    // do numbers beyond 1 to 12.
    for (const char* bad : {"0", "13", "08", "8A", " 8", ""})
        EXPECT_THROW(_indices_for_camelot_number(bad), core::KeyError) << bad;
}

}  // namespace
}  // namespace korvane::engine
