/*
 * Checks two rankings of the 24 keys, one from a pitch vector and one from a list of recognised
 * chords. Both return the full list with the highest score first, and equal scores keep candidate
 * order, by root with major before minor. The tests compare positions, so they depend on that tie
 * rule as much as on the scores.
 */
#include "engine/key/rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvane::engine {
namespace {

TEST(RankKeyCandidates, CMajorScale) {
    const std::vector<double> scale = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    const auto ranked = _rank_key_candidates(scale);
    ASSERT_EQ(ranked.size(), 24u);
    const RankedKey expected[] = {{0.7057, 0, "major"}, {0.6495, 7, "major"}, {0.5894, 9, "minor"},
                                  {0.5714, 5, "major"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(ranked[i].score, expected[i].score, 5e-5) << i;
        EXPECT_EQ(ranked[i].root, expected[i].root) << i;
        EXPECT_EQ(ranked[i].mode, expected[i].mode) << i;
    }
    // A positive factor changes nothing but the last bits.
    std::vector<double> louder(scale);
    for (double& v : louder) v *= 37.0;
    const auto again = _rank_key_candidates(louder);
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_NEAR(again[i].score, ranked[i].score, 1e-12);
        EXPECT_EQ(again[i].root, ranked[i].root);
    }
}

TEST(RankKeyCandidates, ZerosKeepCandidateOrder) {
    // A silent vector scores -1 for every key, so the output order shows the tie rule alone.
    const auto ranked = _rank_key_candidates(std::vector<double>(12, 0.0));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(ranked[static_cast<size_t>(i)], (RankedKey{-1.0, i / 2, i % 2 ? "minor" : "major"}));
}

TEST(ChordKeyScores, Table) {
    const auto none = _chord_key_scores({});
    for (int i = 0; i < 24; ++i) EXPECT_EQ(none[static_cast<size_t>(i)], (RankedKey{0.0, i / 2, i % 2 ? "minor" : "major"}));

    const auto a_minor = _chord_key_scores({{9, "minor"}});
    // A chord scores by its place in a key: A minor is the tonic of A minor (2.0), the fourth
    // degree of E minor (1.0) and the sixth of C major (0.8). The two 0.7 entries are ordered by
    // root. C major has already been listed, so the zeros start with C minor.
    const RankedKey head[] = {{2.0, 9, "minor"}, {1.0, 4, "minor"}, {0.8, 0, "major"},
                              {0.7, 2, "minor"}, {0.7, 7, "major"}, {0.5, 5, "major"}, {0.0, 0, "minor"}};
    for (size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(a_minor[i], head[i]) << i;

    // Repeated chords add up, so three times 2.0 gives 6.0.
    EXPECT_EQ(_chord_key_scores({{9, "minor"}, {9, "minor"}, {9, "minor"}})[0], (RankedKey{6.0, 9, "minor"}));

    // The fifth degree of a minor key counts as a minor and as a major chord.
    const auto fifths = _chord_key_scores({{4, "major"}, {4, "minor"}});
    // Searched for instead of read at a fixed place, because the tonic score of E minor (2.0)
    // ranks above this 1.4. Writing 0.7 + 0.7 matches the accumulated double exactly.
    const auto a = std::find(fifths.begin(), fifths.end(), RankedKey{0.7 + 0.7, 9, "minor"});
    EXPECT_NE(a, fifths.end());

    // Other mode texts and roots outside 0-11 match nothing.
    for (const auto& k : _chord_key_scores({{9, "Major"}, {21, "minor"}, {-3, "major"}})) EXPECT_EQ(k.score, 0.0);
}

}  // namespace
}  // namespace korvane::engine
