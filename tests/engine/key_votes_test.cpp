/*
 * Checks how key evidence is collected over time from chroma matrices. The section votes cut a
 * track into half-overlapping blocks, weight each block by tonal clarity and loudness, and add up
 * its candidate probabilities twice, over the whole track and over the opening sections. The
 * rolling timeline combines several weighted matrices and reports one key per window, with times
 * rounded to two decimals. Most inputs repeat one column, so the expected key is known and the
 * tests can concentrate on block limits, weights and ties.
 */
#include "engine/key/votes.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/key/profiles.hpp"

namespace korvane::engine {
namespace {

// `frames` columns of the same 12-value vector (pitch class r in row r).
dsp::Matrix constant_chroma(const std::vector<double>& v, size_t frames) {
    dsp::Matrix m(12, frames);
    for (size_t r = 0; r < 12; ++r)
        for (size_t c = 0; c < frames; ++c) m(r, c) = static_cast<float>(v[r]);
    return m;
}

// Places the profile's tonic entry on row `root`, giving a vector that matches that key as well as
// possible.
std::vector<double> key_vector(const Profile& profile, int root) {
    std::vector<double> v(12);
    for (int k = 0; k < 12; ++k) v[static_cast<size_t>((root + k) % 12)] = profile[static_cast<size_t>(k)];
    return v;
}

std::vector<double> one_hot(int pitch_class) {
    std::vector<double> v(12, 0.0);
    v[static_cast<size_t>(pitch_class)] = 1.0;
    return v;
}

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(SectionStarts, Grid) {
    struct Case {
        int frame_count, block_frames;
        std::vector<int> starts;
    };
    std::vector<int> every_fourth;
    // A block of 8 moves on by 4, and the last start is 100 - 8 = 92, which already lies on the
    // grid.
    for (int s = 0; s <= 92; s += 4) every_fourth.push_back(s);
    const Case cases[] = {
        {258, 258, {0}},
        {5, 8, {0}},
        {259, 258, {0, 1}},
        {387, 258, {0, 129}},
        {516, 258, {0, 129, 258}},
        {1000, 258, {0, 129, 258, 387, 516, 645, 742}},
        {100, 8, every_fourth},
        {3, 1, {0, 1, 2}},
    };
    // Starts advance by half a block, and a final one at frame_count - block_frames covers the
    // tail: 1000 frames end with 1000 - 258 = 742. Tracks no longer than a block get the single
    // start 0, and a block of one frame still advances by 1.
    for (const auto& c : cases) EXPECT_EQ(_section_starts(c.frame_count, c.block_frames), c.starts) << c.frame_count;
}

TEST(SectionKeyVotes, WeightsFromClarityAndLoudness) {
    std::vector<float> tail_loud(1000, 1.0f);
    // These 26 frames are 2.6 % of the track, too few to move its 90th percentile. The section
    // starting at 645 ends at 902, so the one starting at 742 is alone in containing them.
    for (size_t i = 974; i < 1000; ++i) tail_loud[i] = 100.0f;  // above the 90th percentile, in the last section
    struct Case {
        const char* name;
        std::vector<double> vector;
        size_t frames;
        std::vector<float> rms;
        std::vector<double> weights;
    };
    const Case cases[] = {
        {"clear and as loud as the reference", one_hot(4), 200, std::vector<float>(200, 0.3f), {2.5}},
        {"no loudness series", one_hot(4), 200, {}, {2.5}},
        {"digital silence", one_hot(4), 200, std::vector<float>(200, 0.0f), {0.5}},
        {"silent zero chroma", std::vector<double>(12, 0.0), 200, std::vector<float>(200, 0.0f), {0.0375}},
        {"series shorter than a start", one_hot(4), 516, std::vector<float>(100, 0.0f), {0.5, 2.5, 2.5}},
        {"loud tail", one_hot(4), 1000, tail_loud, {2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 3.0}},
    };
    for (const auto& c : cases) {
        const auto result = _section_key_votes(constant_chroma(c.vector, c.frames), c.rms, 22050);
        ASSERT_EQ(result.weights.size(), c.weights.size()) << c.name;
        // With the same clear vector, loudness moves the weight from 0.5 in silence through 2.5 at
        // the reference to 3.0 for the loud tail. A section with no loudness values gets the 2.5
        // of the reference, as the sections starting at 129 and 258 do for the series of 100
        // values.
        for (size_t i = 0; i < c.weights.size(); ++i) EXPECT_NEAR(result.weights[i], c.weights[i], 1e-12) << c.name;
        EXPECT_EQ(result.tops.size(), c.weights.size()) << c.name;
        // The votes are normalised by the weights, so they sum to 1 even where the total weight is
        // as small as 0.0375.
        EXPECT_NEAR(sum(result.votes), 1.0, 1e-12) << c.name;
        EXPECT_NEAR(sum(result.early_votes), 1.0, 1e-12) << c.name;
    }
}

TEST(SectionKeyVotes, ZeroChromaVotesUniformlyWithTopZero) {
    const auto result = _section_key_votes(constant_chroma(std::vector<double>(12, 0.0), 50), {}, 22050);
    ASSERT_EQ(result.tops, std::vector<int>{0});
    // Equal scores give each candidate 1/24, and the first index wins the tie, so a top of 0 does
    // not prove C major.
    for (double v : result.votes) EXPECT_NEAR(v, 1.0 / 24.0, 1e-15);
}

TEST(SectionKeyVotes, SingleSectionEarlyEqualsGlobal) {
    const auto result = _section_key_votes(constant_chroma(key_vector(MINOR_PROFILE, 9), 258), {}, 22050);
    EXPECT_EQ(result.tops, std::vector<int>{19});
    // With one section both sums run over the same data, so the results must be equal to the last
    // bit.
    EXPECT_EQ(result.votes, result.early_votes);
}

TEST(SectionKeyVotes, EarlyVotesCoverTheFirstFourSections) {
    // C major for frames 0..515, A minor after: sections start at 0, 129, 258, 387, 516, 645, 742.
    dsp::Matrix chroma(12, 1000);
    const auto c_major = key_vector(MAJOR_PROFILE, 0);
    const auto e_minor = key_vector(MINOR_PROFILE, 4);
    // Candidate 9 below is root 4 in minor, the vector written from frame 516 on. Sections
    // starting at 0, 129 and 258 end by frame 515 and hold C major alone. The one at 387 is split
    // evenly, 129 frames of each key, and its top is not checked.
    for (size_t c = 0; c < 1000; ++c)
        for (size_t r = 0; r < 12; ++r) chroma(r, c) = static_cast<float>(c < 516 ? c_major[r] : e_minor[r]);
    const auto result = _section_key_votes(chroma, std::vector<float>(1000, 1.0f), 22050);
    ASSERT_EQ(result.tops.size(), 7u);
    EXPECT_EQ(result.tops[0], 0);
    EXPECT_EQ(result.tops[2], 0);
    EXPECT_EQ(result.tops[4], 9);
    EXPECT_EQ(result.tops[6], 9);
    // Equal weights: the early votes are the mean of the first four section probabilities.
    EXPECT_GT(result.early_votes[0], 0.7);
    EXPECT_LT(result.early_votes[9], 0.3);
    // The whole-track votes add three sections of the second key to the four early ones, which
    // raises its share.
    EXPECT_GT(result.votes[9], result.early_votes[9] + 0.2);
    EXPECT_NEAR(sum(result.votes), 1.0, 1e-12);
}

TEST(RollingKeyTimeline, EmptyInputs) {
    const dsp::Matrix some = constant_chroma(one_hot(0), 400);
    const dsp::Matrix none(12, 0);
    EXPECT_TRUE(_rolling_key_timeline({}, 22050).empty());
    // The timeline runs over the shortest matrix, so a single matrix without frames leaves no rows
    // even though the other has 400.
    EXPECT_TRUE(_rolling_key_timeline({{0.5, &some}, {0.5, &none}}, 22050).empty());
}

TEST(RollingKeyTimeline, WindowsOverTheShortestMatrix) {
    const dsp::Matrix g_sharp_minor = constant_chroma(key_vector(MINOR_PROFILE, 8), 1000);
    const dsp::Matrix shorter = constant_chroma(key_vector(MINOR_PROFILE, 8), 700);
    const auto rows = _rolling_key_timeline({{0.4, &g_sharp_minor}, {0.6, &shorter}}, 22050);
    // 323-frame windows every 161 frames over 700 frames: 0, 161, 322, 377.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].start_seconds, 0.0);
    EXPECT_EQ(rows[0].end_seconds, 30.0);  // 323 * 2048 / 22050 = 29.999...
    EXPECT_EQ(rows[1].start_seconds, 14.95);
    EXPECT_EQ(rows[3].end_seconds, 65.02);  // 700 * 2048 / 22050 = 65.016...
    for (const auto& row : rows) {
        // Root 8 in minor is candidate 17, the A side of Camelot number 1.
        EXPECT_EQ(row.camelot, "1A");
        EXPECT_EQ(row.musical_key, "G# Minor");
        EXPECT_GT(row.profile_margin, 0.0);
        EXPECT_LE(row.profile_margin, 1.0);
    }
}

TEST(RollingKeyTimeline, ShortTrackTiesAndRowForm) {
    const dsp::Matrix flat = constant_chroma(std::vector<double>(12, 0.2), 100);
    const auto rows = _rolling_key_timeline({{1.0, &flat}}, 22050);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].end_seconds, 9.29);  // 100 * 2048 / 22050 = 9.287...
    // All candidates tie on flat chroma, so the best and the runner-up are equal and the margin is
    // 0. The first candidate, C major, supplies the key name.
    EXPECT_EQ(rows[0].profile_margin, 0.0);
    EXPECT_EQ(rows[0].camelot, "8B");
    EXPECT_EQ(to_json(rows[0]), core::parse_json(R"({"start_seconds": 0.0, "end_seconds": 9.29, "camelot": "8B",)"
                                                 R"( "musical_key": "C Major", "profile_margin": 0.0})"));

    const dsp::Matrix c_major = constant_chroma(key_vector(MAJOR_PROFILE, 0), 100);
    // A weight of 0 removes the matrix from the mix, so even a clear C major leaves nothing to
    // tell the candidates apart.
    EXPECT_EQ(_rolling_key_timeline({{0.0, &c_major}}, 22050)[0].profile_margin, 0.0);
}

}  // namespace
}  // namespace korvane::engine
