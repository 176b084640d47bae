// Minor-versus-relative-major evidence and root fusion on hand-built chroma.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/key/mode.hpp"

namespace korvane::engine {
namespace {

constexpr size_t kFramesPerBeat = 4;
// Four beats of four frames make 16 frames a bar, so a loop of four bars repeated four times is
// 256 frames and 64 beats long.
constexpr size_t kFramesPerBar = kFramesPerBeat * MODE_BAR_BEATS;

// The root is a pitch class with C as 0, so 9 is A. It must not be negative: the `% 12` in
// make_track would keep the sign, and the cast to size_t would turn it into a huge row index.
struct BarChord {
    int root;
    bool minor;
};

// A track of bars of four beats (four key frames each): the chroma sounds each bar's triad, the
// bass plays `downbeat_bass` on the first beat of every bar and the chord root on the others.
struct Track {
    // Both matrices have twelve pitch-class rows and one column per key frame, and they cover the
    // same frames, so column c of one sounds together with column c of the other.
    dsp::Matrix chroma;
    dsp::Matrix bass;
    // Column numbers of the beats in rising order, four to a bar, the first of each four being the
    // downbeat.
    std::vector<int> beats;
};

// Fills the columns bar by bar and lists the beat frames alongside. `downbeat_bass` is used as a
// row number without reduction, so it has to lie in 0-11. An empty bar list gives matrices without
// columns and no beats.
Track make_track(const std::vector<BarChord>& bars, int downbeat_bass) {
    Track t{dsp::Matrix(12, bars.size() * kFramesPerBar), dsp::Matrix(12, bars.size() * kFramesPerBar), {}};
    for (size_t b = 0; b < bars.size(); ++b) {
        const int third = bars[b].minor ? 3 : 4;
        for (size_t c = b * kFramesPerBar; c < (b + 1) * kFramesPerBar; ++c) {
            // Root, third and fifth wrap round the octave: A minor (9) sounds rows 9, 0 and 4,
            // while E major (4) sounds 4, 8 and 11.
            for (const int step : {0, third, 7}) t.chroma(static_cast<size_t>((bars[b].root + step) % 12), c) = 1.0f;
            // The step of 2 falls on none of the triad steps 0, 3, 4 and 7, so this weaker value
            // cannot overwrite a chord tone set just above.
            t.chroma(static_cast<size_t>((bars[b].root + 2) % 12), c) = 0.1f;  // a little colour
            const bool downbeat_beat = (c - b * kFramesPerBar) < kFramesPerBeat;
            // One bass row is set per column. With A on the downbeats, a D minor bar has row 9 in
            // its first four frames and row 2 in the other twelve.
            t.bass(static_cast<size_t>(downbeat_beat ? downbeat_bass : bars[b].root), c) = 1.0f;
        }
        // Beat marks sit one frame inside the beat, at 1, 5, 9 and 13 in the first bar and at 17
        // in the second, rather than on the frame where the bass changes.
        for (size_t beat = 0; beat < static_cast<size_t>(MODE_BAR_BEATS); ++beat)
            t.beats.push_back(static_cast<int>(b * kFramesPerBar + beat * kFramesPerBeat + 1));
    }
    return t;
}

// Joins copies of the loop end to end, so the last bar of one pass leads into the first bar of the
// next. Zero passes give an empty list.
std::vector<BarChord> repeat(const std::vector<BarChord>& loop, size_t times) {
    std::vector<BarChord> out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), loop.begin(), loop.end());
    return out;
}

const std::vector<BarChord> kAMinorLoop = {{9, true}, {2, true}, {4, false}, {9, true}};    // Am Dm E Am
// This loop and the next hold the same four triads in a different order, so their summed chroma is
// equal. What sets A minor apart from C major is the chord order and the bass note on the
// downbeats.
const std::vector<BarChord> kPopLoopMinor = {{9, true}, {5, false}, {0, false}, {7, false}};  // Am F C G
const std::vector<BarChord> kPopLoopMajor = {{0, false}, {7, false}, {9, true}, {5, false}};  // C G Am F

// Lists the keys in the order the object iterates them, which lets the tests pin the layout of the
// diagnostics as well as their content.
std::vector<std::string> keys_of(const core::Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.as_object()) keys.push_back(key);
    return keys;
}

TEST(RelativeModeEvidenceTest, DownbeatBassDecidesTheMode) {
    struct Case {
        const char* name;
        std::vector<BarChord> loop;
        int downbeat_bass;
        bool minor;
    };
    const Case cases[] = {
        {"A minor, i-iv-V-i", kAMinorLoop, 9, true},
        {"A minor, i-VI-III-VII with A on the downbeats", kPopLoopMinor, 9, true},
        {"C major, I-V-vi-IV with C on the downbeats", kPopLoopMajor, 0, false},
    };
    for (const Case& c : cases) {
        const Track t = make_track(repeat(c.loop, 4), c.downbeat_bass);
        // 9 and 0 are the roots of A minor and of its relative C major. The even pair {0.5, 0.5}
        // favours neither mode, so the decision has to come from the chords, the bass and the
        // beats.
        const ModeEvidence e = _relative_mode_evidence(t.chroma, t.bass, t.beats, 9, 0, {0.5, 0.5});
        // The comparison includes equality, so a tie would count as minor.
        EXPECT_EQ(e.minor_evidence >= e.major_evidence, c.minor) << c.name;
        EXPECT_NEAR(e.minor_evidence + e.major_evidence, 1.0, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(e.reliability, 1.0) << c.name;  // 16 bars
        EXPECT_GT(e.agreement, 0.5) << c.name;
        EXPECT_FALSE(e.resolution_conflict) << c.name;
    }
}

TEST(RelativeModeEvidenceTest, NoBeatsFallsBackToTheMeanBass) {
    const Track t = make_track(repeat(kAMinorLoop, 2), 9);
    core::Json diagnostics = core::Json::object();
    const ModeEvidence e = _relative_mode_evidence(t.chroma, t.bass, {}, 9, 0, {0.4, 0.6}, &diagnostics);
    // Without beats there are no bars to count, and the reliability is a fixed 0.25, below the
    // 0.35 that a single bar earns in the next test.
    EXPECT_DOUBLE_EQ(e.reliability, 0.25);
    EXPECT_FALSE(e.resolution_conflict);
    EXPECT_FALSE(e.harmonic_minor_rescue);
    EXPECT_EQ(diagnostics.at("bars").as_int(), 0);
    EXPECT_TRUE(diagnostics.at("resolution_consensus").is_null());
    // The parts that need bars report an even pair, so they push the result toward neither mode.
    for (const char* key : {"cadence", "section", "triad"})
        EXPECT_EQ(diagnostics.at(key), core::Json(core::Json::Array{0.5, 0.5})) << key;
    // Mean bass: A sounds under 40 of every 64 frames, C under none.
    EXPECT_GT(e.minor_evidence, e.major_evidence);

    // A matrix without frames stays neutral instead of producing NaN.
    const ModeEvidence empty = _relative_mode_evidence(dsp::Matrix(12, 0), dsp::Matrix(12, 0), {}, 9, 0, {0.5, 0.5});
    EXPECT_DOUBLE_EQ(empty.minor_evidence, 0.5);
    EXPECT_DOUBLE_EQ(empty.major_evidence, 0.5);
}

TEST(RelativeModeEvidenceTest, ReliabilityGrowsWithTheBars) {
    // The values follow bars / 12, held between 0.35 and 1: four bars would give 0.33 and are
    // raised to 0.35, six give 0.5, and twelve or more give 1.
    const std::pair<size_t, double> cases[] = {{1, 0.35}, {4, 0.35}, {6, 0.5}, {12, 1.0}, {20, 1.0}};
    for (const auto& [bars, reliability] : cases) {
        const Track t = make_track(repeat({{9, true}}, bars), 9);
        // A default-constructed value is accepted as well as an empty object; the call turns it
        // into one that can be read by key.
        core::Json diagnostics;
        const ModeEvidence e = _relative_mode_evidence(t.chroma, t.bass, t.beats, 9, 0, {0.5, 0.5}, &diagnostics);
        EXPECT_EQ(diagnostics.at("bars").as_int(), static_cast<long long>(bars));
        EXPECT_DOUBLE_EQ(e.reliability, reliability) << bars;
    }
}

TEST(RelativeModeEvidenceTest, SameResultWithAndWithoutDiagnostics) {
    const Track t = make_track(repeat(kPopLoopMinor, 3), 0);  // C under the downbeats of a minor loop
    core::Json diagnostics = core::Json::object();
    diagnostics["caller"] = "kept";
    diagnostics["phase"] = 99;  // replaced in place
    const ModeEvidence with = _relative_mode_evidence(t.chroma, t.bass, t.beats, 9, 0, {0.45, 0.55}, &diagnostics);
    const ModeEvidence without = _relative_mode_evidence(t.chroma, t.bass, t.beats, 9, 0, {0.45, 0.55});
    // Exact comparison is meant here: asking for diagnostics must not change a single bit of the
    // result, so both calls have to run the same arithmetic.
    EXPECT_EQ(with.minor_evidence, without.minor_evidence);
    EXPECT_EQ(with.major_evidence, without.major_evidence);
    EXPECT_EQ(with.agreement, without.agreement);
    EXPECT_EQ(with.reliability, without.reliability);
    EXPECT_EQ(with.resolution_conflict, without.resolution_conflict);
    EXPECT_EQ(with.harmonic_minor_rescue, without.harmonic_minor_rescue);

    // The two keys set before the call stay in front, and the call adds its own behind them in
    // this order. Moving an entry in the code that fills them breaks this test even if the values
    // are unchanged.
    const std::vector<std::string> expected = {"caller",
                                               "phase",
                                               "downbeat",
                                               "cadence",
                                               "section",
                                               "triad",
                                               "profile",
                                               "resolution_consensus",
                                               "resolution_consensus_active",
                                               "harmonic_minor_rescue",
                                               "resolution_conflict",
                                               "bars",
                                               "agreement",
                                               "reliability"};
    EXPECT_EQ(keys_of(diagnostics), expected);
    EXPECT_EQ(diagnostics.at("caller").as_string(), "kept");
    EXPECT_EQ(diagnostics.at("phase").as_int(), 0);
    EXPECT_EQ(diagnostics.at("bars").as_int(), 12);
    EXPECT_EQ(diagnostics.at("harmonic_minor_rescue").as_bool(), with.harmonic_minor_rescue);
    EXPECT_EQ(diagnostics.at("resolution_conflict").as_bool(), with.resolution_conflict);
    // The active flag and the value go together: the consensus is null exactly when the flag is
    // false.
    EXPECT_EQ(diagnostics.at("resolution_consensus_active").as_bool(),
              !diagnostics.at("resolution_consensus").is_null());
    EXPECT_EQ(diagnostics.at("agreement").as_double(), with.agreement);
    const auto& profile = diagnostics.at("profile").as_array();
    ASSERT_EQ(profile.size(), 2u);
    EXPECT_NEAR(profile[0].as_double(), 0.45, 1e-12);
}

TEST(RootSignalFusionTest, NoBeatsLeavesBassAndChordsUniform) {
    const Track t = make_track(repeat(kAMinorLoop, 2), 9);
    std::vector<double> profile(24, 1.0);
    // Candidates are numbered root * 2, plus 1 for minor, so A minor is 9 * 2 + 1 = 19. It gets
    // three times the weight of the other 23.
    profile[19] = 3.0;
    core::Json diagnostics;
    const RootFusion fusion = _root_signal_fusion(profile, t.chroma, t.bass, {}, &diagnostics);
    ASSERT_EQ(fusion.probabilities.size(), 24u);
    EXPECT_NEAR(std::accumulate(fusion.probabilities.begin(), fusion.probabilities.end(), 0.0), 1.0, 1e-12);

    const core::Json& entry = diagnostics.at("root_fusion");
    EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"phase", "bars", "signal_agreement", "weights", "winners"}));
    EXPECT_EQ(entry.at("phase").as_int(), 0);
    EXPECT_EQ(entry.at("bars").as_int(), 0);
    const core::Json& weights = entry.at("weights");
    EXPECT_EQ(keys_of(weights), (std::vector<std::string>{"profile", "bass", "chord_cadence", "phrase_edges"}));
    // With no bars the profile carries most of the fusion and bass and chords count for less than
    // in the 16-bar test below. The four shares still add up to 1.
    const double expected_weights[] = {0.746, 0.11, 0.074, 0.07};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(weights.as_object().begin()[static_cast<long>(i)].second.as_double(), expected_weights[i], 1e-12);
    const auto& winners = entry.at("winners").as_array();
    ASSERT_EQ(winners.size(), 4u);
    EXPECT_EQ(winners[0].as_int(), 19);
    // A uniform signal has no peak of its own, so the first index, 0, is reported as its winner. A
    // 0 here can therefore mean "no opinion" as well as C major.
    EXPECT_EQ(winners[1].as_int(), 0);
    EXPECT_EQ(winners[2].as_int(), 0);
}

TEST(RootSignalFusionTest, MinorTrackAgreesExceptForTheBass) {
    // With 16 bars the weights are 0.65, 0.15, 0.13 and 0.07; the bass names the major candidate
    // of its root (18 for A), so it cannot agree with A minor (19).
    const Track t = make_track(repeat(kAMinorLoop, 4), 9);
    std::vector<double> profile(24, 1.0);
    profile[19] = 3.0;
    core::Json diagnostics;
    const RootFusion fusion = _root_signal_fusion(profile, t.chroma, t.bass, t.beats, &diagnostics);
    const core::Json& entry = diagnostics.at("root_fusion");
    EXPECT_EQ(entry.at("bars").as_int(), 16);
    const auto& winners = entry.at("winners").as_array();
    EXPECT_EQ(winners[0].as_int(), 19);
    EXPECT_EQ(winners[1].as_int(), 18);
    EXPECT_EQ(winners[2].as_int(), 19);
    EXPECT_EQ(winners[3].as_int(), 19);
    // The fused choice stays on A minor although the bass winner is its parallel major, 18.
    EXPECT_EQ(std::max_element(fusion.probabilities.begin(), fusion.probabilities.end()) - fusion.probabilities.begin(),
              19);
    // The agreement is the summed weight of the signals whose winner equals the fused choice.
    // Profile, chords and phrase edges name 19 and the bass does not, which gives 0.85.
    EXPECT_NEAR(fusion.signal_agreement, 0.65 + 0.13 + 0.07, 1e-12);
    EXPECT_TRUE(entry.at("signal_agreement").is_double());

    const RootFusion without = _root_signal_fusion(profile, t.chroma, t.bass, t.beats, nullptr);
    EXPECT_EQ(without.probabilities, fusion.probabilities);
    EXPECT_EQ(without.signal_agreement, fusion.signal_agreement);
}

TEST(RootSignalFusionTest, NoAgreeingSignalGivesTheWholeNumberZero) {
    // Eight frames (no phrase edges), two beats (bass only, no bars). The profile leans to 5, the
    // bass to root 1 (winner 2), and the fused choice is 3, which no signal names.
    dsp::Matrix chroma(12, 8, 0.2f), bass(12, 8);
    // Row 1 leads row 2 by 0.5 to 0.4, so the bass backs root 1, whose candidates are 2 and 3, a
    // little more than root 2, whose candidates are 4 and 5.
    for (size_t c = 0; c < 8; ++c) {
        bass(1, c) = 0.5f;
        bass(2, c) = 0.4f;
        bass(3, c) = 0.1f;
    }
    std::vector<double> profile(24, 1.0);
    // Candidate 3 is a close second to 5 in the profile, 1.5 against 1.6, and also has the
    // strongest bass root. Together these lift it above both winners, though it comes first in
    // neither signal.
    profile[3] = 1.5;
    profile[5] = 1.6;
    core::Json diagnostics;
    const RootFusion fusion = _root_signal_fusion(profile, chroma, bass, {2, 5}, &diagnostics);
    const core::Json& entry = diagnostics.at("root_fusion");
    const auto& winners = entry.at("winners").as_array();
    EXPECT_EQ(winners[0].as_int(), 5);
    EXPECT_EQ(winners[1].as_int(), 2);
    EXPECT_EQ(winners[2].as_int(), 0);
    EXPECT_EQ(winners[3].as_int(), 0);
    EXPECT_EQ(std::max_element(fusion.probabilities.begin(), fusion.probabilities.end()) - fusion.probabilities.begin(),
              3);
    EXPECT_EQ(fusion.signal_agreement, 0.0);
    // When nothing agrees, the diagnostics hold the integer 0 instead of 0.0, while the struct
    // field remains a double. Any other agreement is written as a double, as the test above
    // checks.
    EXPECT_TRUE(entry.at("signal_agreement").is_int());
    EXPECT_EQ(entry.at("signal_agreement").as_int(), 0);
}

}  // namespace
}  // namespace korvane::engine
