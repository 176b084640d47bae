// The steps of the mode evidence: worked numbers as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "engine/key/mode_steps.hpp"
#include "engine/key/profiles.hpp"

namespace korvane::engine {
namespace {

constexpr double kEps = 1e-9;

// Writes the three chord tones into columns [from, to), stopping early at the matrix edge. Rows
// wrap at 12, so A minor (root 9) fills rows 9, 0 and 4. Earlier content is not cleared:
// overlapping ranges would mix two chords, which is why callers pass ranges that meet but do not
// overlap.
void fill_triad(dsp::Matrix& m, int root, bool minor, size_t from, size_t to, float level = 1.0f) {
    const int third = minor ? 3 : 4;
    for (size_t c = from; c < to && c < m.cols(); ++c)
        for (const int step : {0, third, 7}) m(static_cast<size_t>((root + step) % 12), c) = level;
}

// Unlike fill_triad, the root is used directly as the row, so it must lie in 0..11. Columns
// outside the range stay as they were, which lets the tests leave silent gaps in the bass.
void fill_bass(dsp::Matrix& m, int root, size_t from, size_t to) {
    for (size_t c = from; c < to && c < m.cols(); ++c) m(static_cast<size_t>(root), c) = 1.0f;
}

// The vector is deliberately not normalised to sum 1, so the phase tests can set the mass of each
// beat independently.
BeatVector beat_with(size_t bin, double value) {
    BeatVector b;
    b.values[bin] = value;
    return b;
}

TEST(KeyBeatFramesTest, BeatFramesLandOnTheKeyFrameAxis) {
    struct Case {
        int source_hop;
        std::vector<int> beats;
        std::vector<int> expected;
    };
    // A beat converts as beat x hop / 2048, so 19 at hop 256 is 2.375 and becomes 2. In exact
    // arithmetic 52 gives 6.5 and 60 gives 7.5, which rounding half to even would turn into 6 and
    // 8. The expected 7s pin the floating-point error on either side of the half, so even
    // reordering the operations of the conversion can change these rows.
    const Case cases[] = {
        {2048, {37}, {37}},
        {2048, {0, 5, 37}, {0, 5, 37}},
        {256, {16, 19}, {2}},   // both round to 2, kept once
        {256, {20}, {2}},       // exactly halfway: the even neighbour
        {256, {52}, {7}},       // a hair above the half
        {256, {60}, {7}},       // a hair below the half
        {256, {52, 60}, {7}},
        {256, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(_beat_frames_to_key_frames(c.beats, c.source_hop, 22050), c.expected);
}

TEST(BeatVectorsTest, WindowOfThreeColumnsCutAtTheEdges) {
    // Row 0 holds column index + 1 and row 1 holds 1, so v[0] / v[1] is the window's mean of c + 1.
    dsp::Matrix chroma(12, 100);
    // Dividing row 0 by row 1 cancels the normalisation of the vector, which leaves the window
    // mean readable after scaling.
    for (size_t c = 0; c < 100; ++c) {
        chroma(0, c) = static_cast<float>(c + 1);
        chroma(1, c) = 1.0f;
    }
    const std::vector<BeatVector> vectors = _beat_vectors(chroma, {0, 50, 99, 100, 101});
    ASSERT_EQ(vectors.size(), 4u);
    // Beat 0 sees columns 0 and 1, mean (1 + 2) / 2 = 1.5; beat 50 sees 49 to 51, mean 51; beat 99
    // sees 98 and 99, mean 99.5. Beat 100 lies one past the end but its window still reaches
    // column 99, so it survives with 100. Beat 101 has no column left and is dropped, hence four
    // vectors from five beats.
    const std::pair<int, double> expected[] = {{0, 1.5}, {50, 51.0}, {99, 99.5}, {100, 100.0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(vectors[i].frame, expected[i].first);
        EXPECT_NEAR(vectors[i].values[0] / vectors[i].values[1], expected[i].second, 1e-9);
        EXPECT_NEAR(std::accumulate(vectors[i].values.begin(), vectors[i].values.end(), 0.0), 1.0, 1e-12);
    }
}

TEST(BeatVectorsTest, SilentBeatIsDroppedWithItsFrame) {
    dsp::Matrix chroma(12, 30);
    fill_bass(chroma, 2, 0, 12);
    fill_bass(chroma, 5, 18, 30);
    // The window of beat 15 is columns 14 to 16, inside the silent gap 12 to 17. Each vector
    // carries its own frame because, after such a drop, its index no longer matches the index in
    // the beat list: beat 25 moves from position 2 to 1.
    const std::vector<BeatVector> vectors = _beat_vectors(chroma, {5, 15, 25});
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0].frame, 5);
    EXPECT_EQ(vectors[1].frame, 25);
    EXPECT_DOUBLE_EQ(vectors[1].values[5], 1.0);
    EXPECT_TRUE(_beat_vectors(dsp::Matrix(12, 0), {0, 1}).empty());
}

TEST(SectionDurationsTest, BarWindowsClippedTo7_5And48Seconds) {
    struct Case {
        std::optional<double> bpm;
        double seconds[3];
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The windows are 4, 8 and 16 bars of four beats. At 60 BPM a bar takes 4 s, giving 16, 32 and
    // 64 s, the last cut to 48. At 200 BPM a bar takes 1.2 s, so the first window, 4.8 s, is
    // raised to 7.5 while 9.6 and 19.2 stay. A missing, zero or NaN tempo gives the same lengths
    // as 128 BPM would.
    const Case cases[] = {
        {std::nullopt, {7.5, 15.0, 30.0}}, {0.0, {7.5, 15.0, 30.0}},  {nan, {7.5, 15.0, 30.0}},
        {60.0, {16.0, 32.0, 48.0}},        {200.0, {7.5, 9.6, 19.2}},
    };
    for (const Case& c : cases) {
        const auto windows = _section_durations_seconds(c.bpm);
        ASSERT_EQ(windows.size(), 3u);
        // The order matters as well as the values: each weight belongs to the window at the same
        // position, with the middle length counting most.
        const double weights[3] = {0.2, 0.5, 0.3};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(windows[i].first, weights[i]);
            EXPECT_NEAR(windows[i].second, c.seconds[i], 1e-12);
        }
    }
}

TEST(DownbeatPhaseTest, KeyedAndGenericPhaseChoice) {
    // Keyed: tonic mass on bin 9 (minor root) with major root 0; generic: the largest value.
    struct Case {
        std::vector<double> masses;
        int expected;
    };
    // Vector i belongs to phase i modulo 4, so with five masses phase 0 owns the first and the
    // last. In the final two rows these are 0.2 and 0.6, whose plain mean is 0.4. Phase 0 still
    // beats 0.43, because both scores lean towards the larger value, and then loses to 0.45.
    const Case cases[] = {
        {{}, 0},
        {{0.9, 0.1, 0.1}, 0},             // fewer than four vectors
        {{0.1, 0.2, 0.7, 0.3}, 2},        // one vector per phase
        {{0.4, 0.4, 0.4, 0.4}, 0},        // all equal: the lowest phase
        {{0.1, 0.6, 0.2, 0.6}, 1},        // tie between 1 and 3
        {{0.2, 0.43, 0.1, 0.1, 0.6}, 0},  // phase 0 scores 0.435 (keyed) and 0.44 (generic)
        {{0.2, 0.45, 0.1, 0.1, 0.6}, 1},
    };
    for (const Case& c : cases) {
        // Both selectors get the same masses but in different bins: bin 9 is one of the two roots
        // passed to the keyed choice, while bin 3 shows that the generic choice needs no root.
        std::vector<BeatVector> keyed, generic;
        for (const double m : c.masses) {
            keyed.push_back(beat_with(9, m));
            generic.push_back(beat_with(3, m));
        }
        EXPECT_EQ(_select_downbeat_phase(keyed, 9, 0), c.expected);
        EXPECT_EQ(_generic_downbeat_phase(generic), c.expected);
    }
    // The two scores differ: 0.435 keyed against 0.44 generic for phase 0.
    std::vector<BeatVector> between = {beat_with(9, 0.2), beat_with(9, 0.437), beat_with(9, 0.1), beat_with(9, 0.1),
                                       beat_with(9, 0.6)};
    // Phase 1 holds a single mass of 0.437, which falls between the two scores of phase 0. The
    // keyed choice therefore moves to phase 1 while the generic one stays at 0, so swapping the
    // two scoring formulas would fail here.
    EXPECT_EQ(_select_downbeat_phase(between, 9, 0), 1);
    EXPECT_EQ(_generic_downbeat_phase(between), 0);
    // The keyed mass adds the two roots.
    std::vector<BeatVector> both(4);
    both[2].values[0] = 0.3;
    both[2].values[9] = 0.3;
    both[1].values[9] = 0.5;
    // Phase 2 has 0.3 + 0.3 = 0.6 on the two roots against 0.5 for phase 1. Taking the larger root
    // instead of the sum would compare 0.3 with 0.5 and pick phase 1.
    EXPECT_EQ(_select_downbeat_phase(both, 9, 0), 2);
}

TEST(TriadRankingTest, MajorTriadRanksFirstAndFlatKeepsOrder) {
    PitchVector c_major{};
    c_major[0] = c_major[4] = c_major[7] = 1.0;
    const auto ranked = _rank_triad_candidates(c_major);
    ASSERT_EQ(ranked.size(), 24u);
    // The runners-up each share two notes with C major: E minor has E and G, C minor has C and G,
    // and A minor has C and E.
    const std::tuple<int, const char*, double> top[] = {
        {0, "major", 0.984}, {4, "minor", 0.627}, {0, "minor", 0.554}, {9, "minor", 0.459}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ranked[i].root, std::get<0>(top[i]));
        EXPECT_EQ(ranked[i].mode, std::get<1>(top[i]));
        EXPECT_NEAR(ranked[i].score, std::get<2>(top[i]), 5e-4);
    }
    const auto flat = _rank_triad_candidates(PitchVector{});
    // A flat input gives every candidate -1.0, so only the tie order remains: roots ascending with
    // major before minor. Index 5, for example, is root 2 minor. The flat bar further down depends
    // on this order for its root 0 major.
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(flat[i].score, -1.0);
        EXPECT_EQ(flat[i].root, static_cast<int>(i / 2));
        EXPECT_EQ(flat[i].mode, i % 2 == 0 ? "major" : "minor");
    }
}

TEST(BarObservationsTest, MedianBeatRoundsHalfToEven) {
    struct Case {
        std::vector<int> frames;
        long long expected;
    };
    // The spacings of the first row have median 2.5, which goes down to 2, and those of the second
    // 3.5, which goes up to 4. Two beats on the same frame have spacing 0 but still give 1, so a
    // length built from this value cannot collapse to zero.
    const Case cases[] = {
        {{0, 2, 4, 7, 10}, 2},  // 2, 2, 3, 3
        {{0, 3, 6, 10, 14}, 4},  // 3, 3, 4, 4
        {{0, 9, 19, 31}, 10},    // 9, 10, 12
        {{0, 0}, 1},
    };
    for (const Case& c : cases) {
        std::vector<BeatVector> beats;
        for (const int f : c.frames) beats.push_back({f, {}});
        EXPECT_EQ(_median_beat(beats), c.expected);
    }
}

TEST(BarObservationsTest, BarsRunFromDownbeatToDownbeatAndTheLastForFourBeats) {
    // Beats every 10 frames; bars 0-39 C major, 40-79 A minor, 80-119 G major, F major after.
    dsp::Matrix chroma(12, 200), bass(12, 200, 0.1f);
    fill_triad(chroma, 0, false, 0, 40);
    fill_triad(chroma, 9, true, 40, 80);
    fill_triad(chroma, 7, false, 80, 120);
    fill_triad(chroma, 5, false, 120, 200);
    std::vector<int> beats;
    for (int f = 0; f < 120; f += 10) beats.push_back(f);
    // With phase 0 this would be the thirteenth beat and so a fourth downbeat. If it counted, the
    // third bar would run from 80 to 250 and take in the F major columns. Without it, the bar at
    // 80 has no successor and lasts four median beats of 10 frames, up to 120.
    beats.push_back(250);  // past the matrix: removed first
    const auto bars = _bar_observations(chroma, bass, beats, 0);
    ASSERT_EQ(bars.size(), 3u);
    const std::pair<int, const char*> expected[] = {{0, "major"}, {9, "minor"}, {7, "major"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bars[i].root, expected[i].first);
        EXPECT_EQ(bars[i].mode, expected[i].second);
        EXPECT_DOUBLE_EQ(bars[i].clarity, 1.0);
        EXPECT_NEAR(bars[i].bass[3], 1.0 / 12.0, 1e-12);
    }
    // Phase 1 starts the bars at frames 10, 50 and 90, still three downbeats among twelve beats.
    // Three beats alone do not yield a bar, whatever the chroma holds.
    EXPECT_EQ(_bar_observations(chroma, bass, beats, 1).size(), 3u);
    EXPECT_TRUE(_bar_observations(chroma, bass, {0, 10, 20}, 0).empty());
    EXPECT_TRUE(_bar_observations(chroma, bass, {}, 0).empty());
    // A flat bar: root 0 major with clarity 0.2; a last downbeat on the last column is skipped.
    dsp::Matrix flat(12, 40, 0.5f);
    // The downbeats are beats 0 and 4, at frames 0 and 39. The first bar ends where the second
    // begins, and the second would have only column 39 to itself.
    const auto flat_bars = _bar_observations(flat, bass, {0, 9, 18, 27, 39}, 0);
    ASSERT_EQ(flat_bars.size(), 1u);
    EXPECT_EQ(flat_bars[0].root, 0);
    EXPECT_EQ(flat_bars[0].mode, "major");
    EXPECT_DOUBLE_EQ(flat_bars[0].clarity, 0.2);
}

TEST(BarObservationsTest, BeatsWithoutBassLeaveWithTheirFrames) {
    // Beats every 10 frames; the bass is silent around beats 20 and 30. The kept beats 0, 10, 40,
    // 50, 60, ... give downbeats at frames 0, 60 and 100, and each bar carries its own downbeat's bass.
    dsp::Matrix chroma(12, 140), bass(12, 140);
    fill_triad(chroma, 0, false, 0, 60);
    fill_triad(chroma, 7, false, 60, 100);
    fill_triad(chroma, 2, false, 100, 140);
    // The fills are placed around the three-column beat windows. Columns 12 to 38 stay silent, so
    // beats 20 and 30 (windows 19 to 21 and 29 to 31) vanish while beat 10 (9 to 11) and beat 40
    // (39 to 41) stay. The fills at 59 and 99 begin one column before a downbeat, so its window
    // holds a single bass note and the exact 1.0 below can be reached.
    fill_bass(bass, 0, 0, 12);
    fill_bass(bass, 0, 39, 59);
    fill_bass(bass, 7, 59, 99);
    fill_bass(bass, 2, 99, 140);
    std::vector<int> beats;
    for (int f = 0; f <= 110; f += 10) beats.push_back(f);
    // If the beat frames were not filtered together with the bass vectors, downbeats would be
    // taken at 0, 40 and 80, and bars would be paired with the bass of other beats.
    const auto bars = _bar_observations(chroma, bass, beats, 0);
    ASSERT_EQ(bars.size(), 3u);
    const int roots[] = {0, 7, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bars[i].root, roots[i]);
        EXPECT_DOUBLE_EQ(bars[i].clarity, 1.0);
        EXPECT_DOUBLE_EQ(bars[i].bass[static_cast<size_t>(roots[i])], 1.0) << "bar " << i;
    }
}

TEST(CadenceScoreTest, WorkedScores) {
    struct Case {
        std::vector<Chord> chords;
        int tonic;
        const char* mode;
        double expected;
    };
    // The chord before the tonic adds a bonus by root motion, scaled by clarity. G major to C
    // major at 0.8 gives 0.15 + 1.2 x 0.8 + 1.55 x 0.8 = 2.35; with G minor the factor 1.55 falls
    // to 1.2 and the score to 2.07. An approach from a semitone below earns 0.45 in major only,
    // while the whole-tone approach from G to A earns it in minor but not from 10 to 0 in major.
    const Case cases[] = {
        {{}, 0, "major", 0.15},
        {{{2, "minor", 1.0}, {5, "major", 1.0}}, 0, "major", 0.15},
        {{{0, "minor", 1.0}}, 0, "major", 0.15},  // the tonic root in the other mode earns nothing
        {{{0, "major", 0.5}}, 0, "major", 0.875},
        {{{0, "major", 1.0}, {0, "major", 1.0}}, 0, "major", 2.8},
        {{{7, "major", 1.0}, {0, "major", 0.8}}, 0, "major", 2.35},
        {{{7, "minor", 1.0}, {0, "major", 0.8}}, 0, "major", 2.07},
        {{{5, "major", 0.6}, {7, "major", 0.9}, {0, "major", 1.0}}, 0, "major", 2.745},
        {{{7, "major", 0.5}, {9, "minor", 1.0}}, 9, "minor", 0.15 + 1.2 + 0.45 * 0.5},
        {{{7, "minor", 0.5}, {7, "major", 1.0}}, 7, "major", 0.15 + 1.2},  // G minor before G: interval 0
        {{{11, "major", 0.4}, {0, "major", 1.0}}, 0, "major", 0.15 + 1.2 + 0.45 * 0.4},
        {{{11, "major", 0.4}, {0, "minor", 1.0}}, 0, "minor", 0.15 + 1.2},
        {{{10, "major", 0.4}, {0, "major", 1.0}}, 0, "major", 0.15 + 1.2},
        {{{5, "minor", 0.3}, {0, "major", 1.0}}, 0, "major", 0.15 + 1.2 + 0.75 * 0.3},
        // Neither first nor among the last two: presence and root motion only.
        {{{7, "major", 1.0}, {0, "major", 0.5}, {4, "minor", 1.0}, {4, "minor", 1.0}},
         0,
         "major",
         0.15 + 0.65 * 0.5 + 1.55 * 0.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(_cadence_score(c.chords, c.tonic, c.mode), c.expected, kEps);
}

TEST(PairProbabilitiesTest, ClipNormaliseAndNeutral) {
    struct Case {
        double a, b, minor, major;
    };
    // Negative scores are clipped to 0 before dividing by the sum, so (-1, 2) becomes (0, 1). The
    // pair is neutral while the clipped sum is at most 1e-12: a sum of exactly 1e-12 still gives
    // an even split, and so does 6e-13 + 3e-13, but 2e-12 is divided normally.
    const Case cases[] = {
        {3, 1, 0.75, 0.25},   {-1, 2, 0.0, 1.0},     {0, 0, 0.5, 0.5},    {-2, -5, 0.5, 0.5},
        {1e-12, 0, 0.5, 0.5}, {2e-12, 0, 1.0, 0.0},  {6e-13, 3e-13, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        const auto [m, j] = _pair_probabilities(c.a, c.b);
        EXPECT_NEAR(m, c.minor, kEps);
        EXPECT_NEAR(j, c.major, kEps);
    }
    // NaN passes through instead of turning into the neutral pair, so bad input stays visible in
    // the result.
    EXPECT_TRUE(std::isnan(_pair_probabilities(std::nan(""), 1.0).first));
}

TEST(SectionModeScoresTest, SectionVotes) {
    EXPECT_EQ(_section_mode_scores({}, 9, 0), ModePair(0.0, 0.0));

    BarObservation one{9, "minor", 0.4, {}};
    one.bass[9] = 0.2;
    one.bass[0] = 0.2;
    auto [minor, major] = _section_mode_scores({one}, 9, 0);
    // The two votes add up to 0.6425, the weight of this section, split 0.725 to 0.275. The bass
    // is even between the two roots, so the lean towards minor comes from the chord alone.
    EXPECT_NEAR(minor, 0.4658125, kEps);
    EXPECT_NEAR(major, 0.1766875, kEps);

    // All evidence on the minor side: one full vote from each of two sections (8 + 1 bars).
    BarObservation sided{9, "minor", 0.7, {}};
    sided.bass[9] = 0.5;
    // Sections hold eight bars, and the ninth bar forms a section by itself. It votes with the
    // same weight as the full one because strength depends on the evidence and not on the number
    // of bars.
    std::tie(minor, major) = _section_mode_scores(std::vector<BarObservation>(9, sided), 9, 0);
    EXPECT_NEAR(minor, 2.0, kEps);
    EXPECT_NEAR(major, 0.0, kEps);

    // No evidence at all: an even vote of weight 0.35; a major chord on the minor root adds nothing.
    BarObservation none{4, "major", 1.0, {}};
    none.bass[4] = 1.0;
    BarObservation wrong_mode{9, "major", 1.0, {}};
    std::tie(minor, major) = _section_mode_scores({none, wrong_mode}, 9, 0);
    EXPECT_NEAR(minor, 0.175, kEps);
    EXPECT_NEAR(major, 0.175, kEps);
}

TEST(WeightedPairVoteTest, WorkedVotes) {
    struct Case {
        std::vector<ModeComponent> components;
        double minor, major, agreement;
    };
    // Weights are normalised by their sum, and a total weight of 0 gives the neutral pair with
    // agreement 0. Agreement is the weight share of the larger camp, which need not be the winning
    // mode. In the last row minor gets 0.7 x 0.51 = 0.357 and loses, yet 0.7 of the weight leans
    // minor, so agreement is 0.7. An undecided component joins neither camp: the pair (1, 0) and
    // (0, 0) gives only 0.5.
    const Case cases[] = {
        {{}, 0.5, 0.5, 0.0},
        {{{0.0, 1, 0}, {0.0, 0, 1}}, 0.5, 0.5, 0.0},
        {{{1.0, 3, 1}}, 0.75, 0.25, 1.0},
        {{{0.6, 1, 0}, {0.4, 0, 1}}, 0.6, 0.4, 0.6},
        {{{0.5, 1, 0}, {0.5, 0, 1}}, 0.5, 0.5, 0.5},
        {{{1.0, 1, 0}, {1.0, 0, 0}}, 0.75, 0.25, 0.5},
        {{{1.0, -0.2, 0.4}}, 0.0, 1.0, 1.0},
        {{{0.4, 0.51, 0.49}, {0.3, 0.51, 0.49}, {0.3, 0, 1}}, 0.357, 0.643, 0.7},
    };
    for (const Case& c : cases) {
        const PairVote v = _weighted_pair_vote(c.components);
        EXPECT_NEAR(v.minor, c.minor, kEps);
        EXPECT_NEAR(v.major, c.major, kEps);
        EXPECT_NEAR(v.agreement, c.agreement, kEps);
    }
}

TEST(ResolutionConsensusTest, AllThreeMustLeanClearly) {
    struct Case {
        ModePair cadence, triad, profile;
        std::optional<ModePair> expected;
    };
    // On success the result is the plain mean, here (0.6 + 0.53 + 0.65) / 3 = 1.78 / 3. A triad
    // lean of 0.52 blocks the vote although the profile is at 0.9, and so does a tied cadence. The
    // third row is refused although its weakest lean, 0.55, exceeds the accepted 0.53, so one
    // shared minimum for all three inputs would not reproduce this table.
    const Case cases[] = {
        {{0.6, 0.4}, {0.53, 0.47}, {0.65, 0.35}, ModePair{1.78 / 3.0, 1.22 / 3.0}},
        {{0.6, 0.4}, {0.52, 0.48}, {0.9, 0.1}, std::nullopt},
        {{0.55, 0.45}, {0.55, 0.45}, {0.6, 0.4}, std::nullopt},
        {{0.5, 0.5}, {0.9, 0.1}, {0.9, 0.1}, std::nullopt},
        {{0.3, 0.7}, {0.4, 0.6}, {0.35, 0.65}, ModePair{0.35, 0.65}},
    };
    for (const Case& c : cases) {
        const auto got = _resolution_consensus_vote(c.cadence, c.triad, c.profile);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->first, c.expected->first, kEps);
        EXPECT_NEAR(got->second, c.expected->second, kEps);
    }
}

TEST(HarmonicMinorRescueTest, ReVoteMovesMajorBackToMinor) {
    struct Case {
        ModePair primary, profile;
        RescueResult expected;
    };
    const ModePair downbeat{0.45, 0.55}, cadence{0.8, 0.2}, section{0.45, 0.55}, triad{0.9, 0.1};
    // Cadence and triad favour minor while the other inputs favour major. The second row shows the
    // rescue overturning a narrow major result of 0.5095. When it stays inactive, the primary pair
    // comes back unchanged with agreement 0, so callers must look at the active flag before using
    // the agreement.
    const Case cases[] = {
        {{0.5, 0.5}, {0.4, 0.6}, {0.5, 0.5, 0.0, false}},  // a tie stays with minor
        {{0.4905, 0.5095}, {0.4, 0.6}, {0.6, 0.4, 0.6, true}},
        {{0.4905, 0.5095}, {0.25, 0.75}, {0.4905, 0.5095, 0.0, false}},  // profile minor below 0.3
    };
    for (const Case& c : cases) {
        const RescueResult r = _harmonic_minor_rescue(c.primary, downbeat, cadence, section, triad, c.profile);
        EXPECT_NEAR(r.minor, c.expected.minor, kEps);
        EXPECT_NEAR(r.major, c.expected.major, kEps);
        EXPECT_NEAR(r.agreement, c.expected.agreement, kEps);
        EXPECT_EQ(r.active, c.expected.active);
    }
    // A re-vote favouring major leaves the primary evidence.
    const RescueResult r = _harmonic_minor_rescue({0.3, 0.7}, {0.1, 0.9}, {0.4, 0.6}, {0.1, 0.9}, {0.6, 0.4},
                                                  {0.6, 0.4});
    EXPECT_FALSE(r.active);
    EXPECT_NEAR(r.minor, 0.3, kEps);
}

TEST(ModeVoteTest, PrimaryVoteRescueAndConsensusTogether) {
    // The combination the relative mode evidence runs, on already-normalised evidence.
    struct Case {
        ModePair downbeat, cadence, section, triad, profile;
        double primary_minor, primary_agreement;
        RescueResult final_vote;
        bool consensus;
    };
    const Case cases[] = {
        {{0.45, 0.55}, {0.8, 0.2}, {0.45, 0.55}, {0.9, 0.1}, {0.4, 0.6}, 0.4905, 0.89, {0.6, 0.4, 0.6, true}, false},
        {{0.1, 0.9}, {0.6, 0.4}, {0.1, 0.9}, {0.6, 0.4}, {0.6, 0.4}, 0.175, 0.85, {0.175, 0.825, 0.0, false}, true},
    };
    for (const Case& c : cases) {
        // The weights sum to 1, with 0.65 on the downbeat. For the first row minor is 0.2925 +
        // 0.056 + 0.09 + 0.036 + 0.016 = 0.4905, and agreement is 0.65 + 0.2 + 0.04 = 0.89, the
        // three components that lean major.
        const PairVote primary = _weighted_pair_vote({{0.65, c.downbeat.first, c.downbeat.second},
                                                      {0.07, c.cadence.first, c.cadence.second},
                                                      {0.2, c.section.first, c.section.second},
                                                      {0.04, c.triad.first, c.triad.second},
                                                      {0.04, c.profile.first, c.profile.second}});
        EXPECT_NEAR(primary.minor, c.primary_minor, kEps);
        EXPECT_NEAR(primary.agreement, c.primary_agreement, kEps);
        const RescueResult r = _harmonic_minor_rescue({primary.minor, primary.major}, c.downbeat, c.cadence,
                                                      c.section, c.triad, c.profile);
        EXPECT_NEAR(r.minor, c.final_vote.minor, kEps);
        EXPECT_NEAR(r.major, c.final_vote.major, kEps);
        EXPECT_EQ(r.active, c.final_vote.active);
        if (r.active) {
            EXPECT_NEAR(r.agreement, c.final_vote.agreement, kEps);
        }
        // The consensus is independent of the weighted vote and can oppose it. In the second row
        // the primary vote is 0.825 for major, yet cadence, triad and profile all stand at 0.6 for
        // minor and form a consensus.
        EXPECT_EQ(_resolution_consensus_vote(c.cadence, c.triad, c.profile).has_value(), c.consensus);
    }
}

TEST(WeightedChordScoresTest, DiatonicFitPlusCadence) {
    for (const double p : _weighted_chord_scores({})) EXPECT_NEAR(p, 1.0 / 24.0, 1e-15);

    // One bar of clarity 1.0: the chord support of every candidate that lists the chord (the rest
    // -0.1), plus 0.75 x cadence (1.6 for the chord's own key, 0.15 for the others).
    struct Case {
        int root;
        const char* mode;
        std::vector<std::pair<int, double>> supports;  // (candidate index, support); the first is the tonic
    };
    // A candidate index is 2 x root, plus 1 for minor, so 14 is G major and 19 is A minor. The
    // same chord supports several keys: C major is worth 1.8 in its own key, 1.0 in F major (index
    // 10) and 0.85 in G major.
    const Case cases[] = {
        {0, "major", {{0, 1.8}, {10, 1.0}, {14, 0.85}, {9, 0.75}, {5, 0.75}, {19, 0.65}, {11, 0.55}}},
        {9, "minor", {{19, 1.8}, {9, 0.85}, {5, 0.55}, {0, 0.65}, {14, 0.55}, {10, 0.5}}},
        {7, "major", {{14, 1.8}, {4, 0.85}, {0, 1.0}, {9, 0.65}, {1, 0.55}, {23, 0.75}, {19, 0.75}}},
    };
    for (const Case& c : cases) {
        std::vector<double> raw(24, -0.1);
        for (const auto& [index, support] : c.supports) raw[static_cast<size_t>(index)] = support;
        const size_t tonic = static_cast<size_t>(c.supports.front().first);
        // For the C major bar this gives candidate 0 a raw score of 1.8 + 0.75 x 1.6 = 3.0, and a
        // key that does not list the chord -0.1 + 0.1125 = 0.0125.
        for (size_t i = 0; i < 24; ++i) raw[i] += 0.75 * (i == tonic ? 1.6 : 0.15);
        const double mean = std::accumulate(raw.begin(), raw.end(), 0.0) / 24.0;
        double variance = 0.0;
        for (const double r : raw) variance += (r - mean) * (r - mean);
        // The temperature follows the spread of the raw scores, using the population deviation
        // (divided by 24, not 23). For the C major bar the deviation is about 0.668 and the
        // temperature about 0.94. The floor of 0.35 matters when all scores are equal, since the
        // deviation is then 0 and cannot serve as a divisor.
        const double temperature = std::max(0.35, 1.4 * std::sqrt(variance / 24.0));
        const std::vector<double> expected = _softmax(raw, temperature);
        const std::vector<double> got = _weighted_chord_scores({{c.root, c.mode, 1.0, {}}});
        ASSERT_EQ(got.size(), 24u);
        for (size_t i = 0; i < 24; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << c.root << c.mode << " " << i;
    }

    // A bar of clarity 0 weighs nothing, not even the -0.1 of a foreign chord.
    EXPECT_EQ(_weighted_chord_scores({{7, "minor", 0.6, {}}, {1, "major", 0.0, {}}}),
              _weighted_chord_scores({{7, "minor", 0.6, {}}}));
    // Equal raw scores give equal probabilities: a chord mode no table lists weighs -0.1 everywhere.
    const auto odd = _weighted_chord_scores({{3, "diminished", 1.0, {}}});
    for (const double p : odd) EXPECT_NEAR(p, 1.0 / 24.0, 1e-15);
}

TEST(PhraseEdgesTest, WindowColumnsByTrackLength) {
    // The window is a quarter of the columns, rounded down and held within 8 to 129: 35 gives 8,
    // 36 gives 9, 515 gives 128 and 516 reaches the cap. For tracks shorter than 8 columns the
    // result exceeds the track length, down to 8 for an empty one, so it cannot be used as a
    // column count without clipping.
    const std::pair<size_t, long long> cases[] = {{0, 8},    {8, 8},     {9, 8},     {16, 8},    {35, 8},
                                                  {36, 9},   {100, 25},  {515, 128}, {516, 129}, {5000, 129}};
    for (const auto& [columns, frames] : cases) EXPECT_EQ(_phrase_edge_frames(columns), frames) << columns;
}

}  // namespace
}  // namespace korvane::engine
