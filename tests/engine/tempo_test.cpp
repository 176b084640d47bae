// The tempo stages on synthetic onset envelopes: fold, estimate, octave alignment, local windows,
// tempo change, beat-grid evidence and the joined record.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "driver_support.hpp"
#include "engine/energy/energy.hpp"
#include "engine/tempo/tempo.hpp"

namespace korvane::engine {
namespace {

constexpr int SR = SAMPLE_RATE;
// Tempo envelopes have one value per 256 samples, about 86.13 frames a second. The frame counts in
// the tests below convert to seconds with this rate.
constexpr double FPS = SR / 256.0;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Tempo whose beats lie `lag` envelope frames apart. A longer lag is a slower tempo: 40 gives
// 129.20 BPM and 43 gives 120.19.
double lag_bpm(double lag) { return 60.0 * SR / (256.0 * lag); }

// Unit impulses every `period` frames (fractional periods are rounded per impulse).
std::vector<float> impulses(size_t frames, double period, size_t first = 0) {
    std::vector<float> out(frames, 0.0f);
    for (double at = static_cast<double>(first); at < static_cast<double>(frames); at += period)
        out[static_cast<size_t>(std::nearbyint(at))] = 1.0f;
    return out;
}

// Pairs of impulses `gap` frames apart, the pairs 200 frames apart, so that inside the lag range
// only the lag `gap` correlates.
std::vector<float> impulse_pairs(size_t frames, size_t gap) {
    std::vector<float> out(frames, 0.0f);
    // The loop condition keeps both impulses of a pair inside the envelope; a pair that would not
    // fit is left out.
    for (size_t at = 0; at + gap < frames; at += 200) {
        out[at] = 1.0f;
        out[at + gap] = 1.0f;
    }
    return out;
}

TEST(NormalizedTempo, FoldsIntoTheDjRange) {
    const std::vector<std::pair<double, double>> cases = {
        {69.9, 139.8}, {35.0, 70.0}, {70.0, 70.0}, {180.0, 180.0}, {181.0, 90.5},
        {400.0, 100.0}, {0.0, 0.0}, {-12.0, -12.0}, {INF, INF}, {-INF, -INF},
    };
    // Values are doubled or halved until they lie in 70 to 180, both ends included: 400 goes
    // through 200 to 100. Zero, negative and infinite values come back unchanged, since no amount
    // of doubling or halving would bring them into the range.
    for (const auto& [raw, folded] : cases) EXPECT_DOUBLE_EQ(_normalized_tempo(raw), folded) << raw;
    // NaN needs its own check because it compares unequal even to itself.
    EXPECT_TRUE(std::isnan(_normalized_tempo(NaN)));
}

TEST(EstimateTempo, WholeLagPeakWithEqualNeighbours) {
    // Period 40: lags 39 and 41 do not correlate at all, the parabola is symmetric.
    EXPECT_NEAR(estimate_tempo({}, SR, impulses(3000, 40.0)), lag_bpm(40), 1e-6);
    EXPECT_NEAR(lag_bpm(40), 129.20, 0.005);
}

TEST(EstimateTempo, RefinementMovesTowardTheLargerNeighbour) {
    // Periods between whole lags: the refined tempo lies between the whole-lag tempi, on the
    // side of the larger neighbour, and separates close tempi.
    const double faster = estimate_tempo({}, SR, impulses(6000, 39.25));  // mostly lag 39
    const double slower = estimate_tempo({}, SR, impulses(6000, 39.75));  // mostly lag 40
    EXPECT_LT(faster, lag_bpm(39));  // larger neighbour on the longer lag: slower than lag 39
    EXPECT_GT(faster, lag_bpm(39.5));
    EXPECT_GT(slower, lag_bpm(40));  // larger neighbour on the shorter lag: faster than lag 40
    EXPECT_LT(slower, lag_bpm(39.5));
}

TEST(EstimateTempo, PeaksAtTheWindowEdgesUseTheWholeLag) {
    // 29 and 73 are the first and last lags inside 70 to 180 BPM: 28 would be 184.57 BPM and 74
    // would be 69.84. A peak there lacks a neighbour on one side, so no parabola is fitted and the
    // whole-lag tempo comes back exactly.
    EXPECT_DOUBLE_EQ(estimate_tempo({}, SR, impulse_pairs(4000, 29)), lag_bpm(29));  // 178.21
    EXPECT_DOUBLE_EQ(estimate_tempo({}, SR, impulse_pairs(4000, 73)), lag_bpm(73));  // 70.79
}

TEST(EstimateTempo, EnvelopesWithoutAUsablePeakFail) {
    const std::vector<std::vector<float>> cases = {
        std::vector<float>(29, 1.0f),    // no lag reaches the window
        std::vector<float>(2000, 0.0f),  // no onset at all
        {},
    };
    for (const auto& envelope : cases) {
        // The exception is caught by hand so that its text can be compared as well as its type.
        // Callers can rely on this exact message.
        try {
            estimate_tempo({}, SR, envelope);
            ADD_FAILURE() << "no failure for " << envelope.size() << " frames";
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), "Khong tim thay nhip on dinh de tinh BPM.");
        }
    }
}

TEST(EstimateTempo, AGivenEnvelopeIgnoresTheSignal) {
    const std::vector<float> envelope = impulses(3000, 43.0);
    const std::vector<float> y(44100, 0.3f);
    // The constant signal has no beat of its own, so an exactly equal result shows that the
    // envelope alone was used.
    EXPECT_EQ(estimate_tempo(y, SR, envelope), estimate_tempo({}, SR, envelope));
}

TEST(EstimateTempo, AFlatEnvelopeFollowsThePrior) {
    const double bpm = estimate_tempo({}, SR, std::vector<float>(3000, 1.0f));
    // All lags correlate alike, which leaves the choice to the tempo prior. Whole lags near the
    // centre are 42 (123.05 BPM), 43 (120.19) and 44 (117.45), so a tolerance of 3 allows about
    // one lag either way.
    EXPECT_NEAR(bpm, 120.0, 3.0);
}

TEST(OnsetEnvelopes, OneSpectrogramGivesBothHops) {
    // The two lengths give an odd and an even frame count, 1723 and 1724. Both leave 862
    // even-numbered columns, so the rounding in (frames + 1) / 2 is tested on both sides.
    for (const size_t length : {size_t{22050 * 20}, size_t{22050 * 20 + 256}}) {
        const std::vector<float> y = testing::click_track(static_cast<double>(length) / SR, SR, 120.0);
        ASSERT_EQ(y.size(), length);
        const auto [tempo_onset, energy_onset] = _onset_envelopes(y, SR);
        const size_t frames = 1 + length / 256;
        EXPECT_EQ(tempo_onset.hop_length, 256);
        EXPECT_EQ(energy_onset.hop_length, 512);
        EXPECT_EQ(tempo_onset.values.size(), frames);
        EXPECT_EQ(energy_onset.values.size(), (frames + 1) / 2);  // columns 0, 2, 4, ...
        EXPECT_TRUE(std::all_of(tempo_onset.values.begin(), tempo_onset.values.end(), [](float v) { return v >= 0; }));
        // The clicks are 43.07 frames apart: the envelope carries the tempo, and the estimate of
        // the signal itself agrees.
        EXPECT_NEAR(estimate_tempo({}, SR, tempo_onset.values), 120.0, 1.5);
        EXPECT_NEAR(estimate_tempo(y, SR), estimate_tempo({}, SR, tempo_onset.values), 1.5);
    }
}

TEST(OnsetPass, SpectrumOfTheEvenFramesIsTheEnergyStagesOwn) {
    // Clicks over noise: a spectrum spread wide enough that its shape does not hang on the
    // transform's rounding (a pure tone's bandwidth is mostly rounding noise).
    std::vector<float> y = testing::click_track(20.0, SR, 124.0);
    unsigned state = 1;
    for (float& v : y) {
        // A fixed linear congruential sequence makes the noise the same on every run. The unsigned
        // arithmetic wraps by definition, so the overflow is intended.
        state = state * 1103515245u + 12345u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2^23 and
        // subtracting 1 maps them to -1 up to 1, and the noise is then scaled to 0.05.
        v += 0.05f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    const dsp::SpectralSummaryOptions options = _energy_spectrum_options(SR);
    // Passing options asks for the energy stage's spectrum in the same pass. The onset envelopes
    // must come out identical to those of the plain call, which the next checks compare exactly.
    const OnsetPass pass = _onset_pass(y, SR, &options);
    const auto [tempo_onset, energy_onset] = _onset_envelopes(y, SR);
    EXPECT_EQ(pass.tempo.values, tempo_onset.values);
    EXPECT_EQ(pass.energy.values, energy_onset.values);

    ASSERT_TRUE(pass.spectrum.has_value());
    const dsp::SpectralSummaries own = dsp::spectral_summaries(y, SR, options);
    const dsp::SpectralSummaries& shared = *pass.spectrum;
    ASSERT_EQ(shared.frames, own.frames);
    ASSERT_EQ(shared.flux.size(), own.flux.size());
    ASSERT_EQ(shared.band_power.size(), own.band_power.size());
    // Relative tolerance of 1e-5, with a small absolute floor so that values at or near zero can
    // still match.
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-5 * std::fabs(b) + 1e-9; };
    for (size_t t = 0; t < own.frames; ++t) {
        EXPECT_TRUE(near(shared.centroid[t], own.centroid[t])) << t;
        EXPECT_TRUE(near(shared.bandwidth[t], own.bandwidth[t])) << t;
        EXPECT_TRUE(near(shared.flatness[t], own.flatness[t])) << t;
        EXPECT_TRUE(near(shared.total_power[t], own.total_power[t])) << t;
        for (size_t b = 0; b < own.band_power.size(); ++b) EXPECT_TRUE(near(shared.band_power[b][t], own.band_power[b][t])) << t;
    }
    for (size_t t = 0; t < own.flux.size(); ++t) EXPECT_TRUE(near(shared.flux[t], own.flux[t])) << t;

    // Without options the spectrum stays empty, so a caller has to test it before use.
    EXPECT_FALSE(_onset_pass(y, SR).spectrum.has_value());
    dsp::SpectralSummaryOptions other = options;
    // The shared spectrum is read from every second 256-sample frame, which amounts to a hop of
    // 512. Options that ask for another hop cannot be served from it and are rejected.
    other.stft.hop_length = 256;
    EXPECT_THROW(_onset_pass(y, SR, &other), core::ValueError);
}

TEST(TempoHarmonicNearest, PicksTheOctaveNearestTheReference) {
    struct Case {
        double value, reference, expected;
    };
    const std::vector<Case> cases = {
        {64, 124, 128}, {130, 124, 130}, {175, 124, 175}, {176, 124, 88}, {300, 124, 150},
        {30, 124, 60},  {120, 62, 60},   {100, 200, 200}, {100, 0, 100},  {100, -5, 100},
        {200, NaN, 100},  // every distance undefined: the first kept candidate
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(_tempo_harmonic_nearest(c.value, c.reference), c.expected) << c.value << " @ " << c.reference;
    // Half, same and double of 500 are 250, 500 and 1000, all outside the accepted tempo range, so
    // there is nothing to choose from.
    EXPECT_THROW(_tempo_harmonic_nearest(500, 124), core::ValueError);
    EXPECT_THROW(_tempo_harmonic_nearest(NaN, 124), core::ValueError);
}

TEST(LocalTempoSections, WindowLayout) {
    struct Case {
        size_t frames;
        std::vector<double> centers;
    };
    const std::vector<Case> cases = {
        {689, {689 * 0.5 / FPS}},
        {2584, {2584 * 0.5 / FPS}},
        {2585, {1292 / FPS, 1293 / FPS}},
        {10000,
         {1292 / FPS, 2584 / FPS, 3876 / FPS, 5168 / FPS, 6460 / FPS, 7752 / FPS, (7416 + 1292) / FPS}},
    };
    for (const Case& c : cases) {
        // Windows are 2584 frames (30 seconds) and advance by 1292. One frame more than a window
        // already adds a second one, starting at frame 1. For 10000 frames the last start is moved
        // back to 10000 - 2584 = 7416.
        const LocalTempoSections local = _local_tempo_sections(impulses(c.frames, 40.0), SR, 129.0);
        ASSERT_EQ(local.centers.size(), c.centers.size()) << c.frames;
        for (size_t i = 0; i < c.centers.size(); ++i) EXPECT_DOUBLE_EQ(local.centers[i], c.centers[i]) << c.frames;
        for (const double v : local.values) EXPECT_NEAR(v, lag_bpm(40), 1e-6) << c.frames;
    }
    EXPECT_NEAR(_local_tempo_sections(impulses(689, 40.0), SR, 129.0).centers[0], 4.0, 0.001);
    // (31008 - 2584) / 1292 is exactly 22, so there are 23 windows and no extra one at the tail.
    EXPECT_EQ(_local_tempo_sections(impulses(31008, 40.0), SR, 129.0).values.size(), 23u);
}

TEST(LocalTempoSections, UnmeasurableTracksFallBackToTheMaster) {
    struct Case {
        const char* name;
        std::vector<float> envelope;
    };
    const std::vector<Case> cases = {
        {"shorter than eight seconds", impulses(600, 40.0)},
        {"silent at 1e-08", std::vector<float>(3000, 1e-08f)},
        {"no onsets", std::vector<float>(3000, 0.0f)},
    };
    for (const Case& c : cases) {
        const LocalTempoSections local = _local_tempo_sections(c.envelope, SR, 200.0);
        // The fallback returns the master tempo itself, placed at the middle of the track. Later
        // stages therefore receive at least one value and a matching centre.
        EXPECT_EQ(local.values, std::vector<double>{200.0}) << c.name;
        ASSERT_EQ(local.centers.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(local.centers[0], 0.5 * static_cast<double>(c.envelope.size()) / FPS) << c.name;
    }
    EXPECT_NEAR(_local_tempo_sections(impulses(600, 40.0), SR, 200.0).centers[0], 3.483, 0.001);
    // Just above the silence floor the windows are measured (a flat envelope, near 120 BPM,
    // moved to the octave of the master).
    const LocalTempoSections quiet = _local_tempo_sections(std::vector<float>(3000, 1.5e-08f), SR, 200.0);
    // 3000 frames hold a window at 0 and one moved back to 416, hence two values.
    ASSERT_EQ(quiet.values.size(), 2u);
    EXPECT_NEAR(quiet.values[0], 120.0, 3.0);
}

TEST(TempoTransition, FindsOneLastingChange) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::optional<TempoTransition> expected;
    };
    // The list is longer than most of the value lists; value i belongs to centre i, and the
    // surplus centres go unused.
    const std::vector<double> centers = {15, 30, 45, 60, 75, 90};
    const std::vector<Case> cases = {
        {"three values", {120, 120, 128}, std::nullopt},
        {"clear jump", {120, 120, 128, 128}, TempoTransition{120, 128, 37.5}},
        {"jump of 1.0", {120, 120, 121, 121}, std::nullopt},
        {"jump of exactly 1.5", {120, 120, 121.5, 121.5}, TempoTransition{120, 121.5, 37.5}},
        {"best split", {120, 120, 120, 128, 128, 128}, TempoTransition{120, 128, 52.5}},
        {"too unstable", {120, 121, 119, 128, 127, 129}, std::nullopt},
        // Splits 2 and 3 score exactly alike (1.5 - 0.375): the earlier one is reported.
        {"equal scores", {120, 120, 120.75, 121.5, 121.5}, TempoTransition{120, 121.5, 37.5}},
    };
    for (const Case& c : cases) {
        // Both sides of a split need at least two values, so four is the minimum, and the medians
        // have to differ by 1.5 or more. The time reported is midway between the centres around
        // the split: (30 + 45) / 2 = 37.5.
        const std::optional<TempoTransition> found = _tempo_transition(c.values, centers);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        // A case that expects no change ends here, as there is nothing to read from an empty
        // optional.
        if (!found) continue;
        EXPECT_DOUBLE_EQ(found->first, c.expected->first) << c.name;
        EXPECT_DOUBLE_EQ(found->second, c.expected->second) << c.name;
        EXPECT_DOUBLE_EQ(found->timestamp, c.expected->timestamp) << c.name;
    }
}

// Beats `period` frames apart, and an envelope holding `accents` (repeated) on them.
struct Grid {
    std::vector<int> beats;
    std::vector<float> onset;
};
// The first beat is at frame 5, and the 10 extra frames leave room behind the last one. The
// accents repeat in a cycle over the beats, so {4, 1, 1, 1} stresses the first of every four. The
// accent list must not be empty, since its size is used as a divisor.
Grid regular_grid(int count, int period, std::vector<float> accents = {1.0f}) {
    Grid g;
    g.onset.assign(static_cast<size_t>(count * period + 10), 0.0f);
    for (int i = 0; i < count; ++i) {
        g.beats.push_back(5 + i * period);
        g.onset[static_cast<size_t>(5 + i * period)] = accents[static_cast<size_t>(i) % accents.size()];
    }
    return g;
}

TEST(BeatgridFromBeats, ConfidenceFromTimingAndCoverage) {
    const double bpm = lag_bpm(40);
    Grid four = regular_grid(4, 40);
    Grid outside = four;
    outside.beats.insert(outside.beats.begin(), -3);
    // The size itself is the first index past the end, so this is the nearest beat that still has
    // to be dropped.
    outside.beats.push_back(static_cast<int>(outside.onset.size()));
    outside.beats.push_back(static_cast<int>(outside.onset.size()) + 7);
    Grid three = regular_grid(3, 40);
    Grid full = regular_grid(30, 40);
    Grid off = regular_grid(30, 40);  // every interval 20 % off the expected period
    // 48 frames instead of 40 is the 20 % error. Only the beats are moved; the expected period
    // still follows from the tempo passed to the call.
    for (size_t i = 0; i < off.beats.size(); ++i) off.beats[i] = 5 + static_cast<int>(i) * 48;
    // Resized from the moved beats so that the last one still lies inside the envelope. Otherwise
    // dropped beats would lower the coverage and blur the timing result.
    off.onset.assign(static_cast<size_t>(off.beats.back() + 1), 1.0f);

    struct Case {
        const char* name;
        // A reference, so the grids above have to be complete before the list is built and must
        // outlive it.
        const Grid& grid;
        double confidence;
    };
    const std::vector<Case> cases = {
        {"three beats", three, 0.15},
        {"four beats", four, 0.75 + 0.25 / 24.0},
        {"beats outside dropped", outside, 0.75 + 0.25 / 24.0},
        {"full regular grid", full, 0.99},
        {"20 % timing error", off, 0.25},
    };
    for (const Case& c : cases) {
        const BeatgridEvidence e = _beatgrid_from_beats(c.grid.onset, SR, bpm, c.grid.beats);
        // Timing counts for 0.75 and coverage for 0.25, where coverage is (beats - 3) / 24, at
        // most 1. Four exact beats give 0.75 + 0.25 / 24, and thirty reach the cap of 0.99. A 20 %
        // error wipes out the timing part and leaves 0.25. Three beats are too few to measure and
        // get the floor of 0.15.
        EXPECT_NEAR(e.confidence, c.confidence, 1e-9) << c.name;
        EXPECT_EQ(e.meter, METER_UNCERTAIN) << c.name;
    }
}

TEST(BeatgridFromBeats, MeterFromTheAccentPattern) {
    struct Case {
        int beats;
        std::vector<float> accents;
        const char* meter;
    };
    // The meter needs twelve beats and a clear lead of one pattern over the other. Alternating
    // accents {2, 1} count as 4/4, because a stress on every second beat fits groups of four and
    // not of three.
    const std::vector<Case> cases = {
        {12, {4, 1, 1, 1}, METER_FOUR},
        {12, {4, 1, 1}, METER_THREE},
        {12, {2, 1}, METER_FOUR},
        {12, {1}, METER_UNCERTAIN},
        {12, {1.05f, 1}, METER_UNCERTAIN},  // 4/4 leads by less than 0.12
        {11, {4, 1, 1, 1}, METER_UNCERTAIN},  // too few beats to decide
    };
    for (const Case& c : cases) {
        const Grid g = regular_grid(c.beats, 40, c.accents);
        const BeatgridEvidence e = _beatgrid_from_beats(g.onset, SR, lag_bpm(40), g.beats);
        EXPECT_EQ(e.meter, c.meter) << c.beats << " beats, accents " << c.accents.size();
        if (c.beats == 12) {
            // Twelve beats cover (12 - 3) / 24 = 0.375, so the confidence is 0.75 + 0.25 * 0.375.
            // The accents do not enter into it.
            EXPECT_NEAR(e.confidence, 0.84375, 1e-9);
        }
    }
}

TEST(BeatgridEvidence, TracksARegularClickEnvelope) {
    const Grid g = regular_grid(200, 40, {4, 1, 1, 1});
    // Here the beats are not supplied: the function has to find them in the envelope before it can
    // judge timing and meter.
    const BeatgridEvidence e = _beatgrid_evidence(g.onset, SR, lag_bpm(40));
    EXPECT_GT(e.confidence, 0.9);
    EXPECT_EQ(e.meter, METER_FOUR);
    // Silence holds no beats to track, and the result is the same floor of 0.15 that too few beats
    // receive.
    EXPECT_EQ(_beatgrid_evidence(std::vector<float>(3000, 0.0f), SR, 120.0).confidence, 0.15);
}

// A grid stand-in that records the tempo it was laid at.
struct FakeGrid {
    BeatgridEvidence evidence{0.8, METER_FOUR};
    // Stays empty until the grid function is called, so a test can tell whether the grid was asked
    // for at all.
    std::optional<double> asked;
    std::function<BeatgridEvidence(double)> fn() {
        // The lambda keeps a pointer to this object, so the object has to stay alive and in place
        // for as long as the function is used.
        return [this](double bpm) {
            asked = bpm;
            return evidence;
        };
    }
};

TEST(TempoGridRecord, BlendsWithTheLocalMedianWhenTheyAgree) {
    struct Case {
        const char* name;
        double master;
        std::vector<double> local;
        double expected_bpm;
    };
    const std::vector<Case> cases = {
        {"blend", 127.6, {128.0, 128.1, 127.9, 128.0}, 0.65 * 127.6 + 0.35 * 128.0},
        {"median exactly 1.5 away", 126.5, {128.0, 128.0}, 0.65 * 126.5 + 0.35 * 128.0},
        {"median 1.51 away", 126.49, {128.0, 128.0}, 126.49},
        {"spread exactly 0.5", 128.2, {127.5, 128.0, 128.5}, 0.65 * 128.2 + 0.35 * 128.0},
        {"spread 0.51", 128.2, {127.49, 128.0, 128.51}, 128.2},
        {"one local tempo", 127.6, {128.0}, 127.6},
    };
    for (const Case& c : cases) {
        FakeGrid grid;
        // The local values lie too close together for a tempo change, so their centres do not
        // matter and can all be zero.
        const TempoAnalysis t = _tempo_grid_record(c.master, {c.local, std::vector<double>(c.local.size(), 0.0)}, grid.fn());
        // The master is mixed 0.65 to 0.35 with the local median when there are at least two local
        // tempi, the median is no more than 1.5 away and the interquartile range is at most 0.5.
        // For {127.5, 128, 128.5} the quartiles are 127.75 and 128.25, exactly 0.5 apart. If one
        // condition fails, the master is kept unchanged.
        EXPECT_DOUBLE_EQ(t.bpm, c.expected_bpm) << c.name;
        ASSERT_TRUE(grid.asked) << c.name;
        EXPECT_DOUBLE_EQ(*grid.asked, c.expected_bpm) << c.name;  // the grid is laid at the blended master
        EXPECT_EQ(t.local_bpms, c.local) << c.name;
    }
    EXPECT_NEAR(0.65 * 127.6 + 0.35 * 128.0, 127.74, 1e-9);
}

TEST(TempoGridRecord, TypeNoteAndGridConfidence) {
    struct Case {
        const char* name;
        double master;
        std::vector<double> local;
        std::vector<double> centers;
        BeatgridEvidence grid;
        const char* type;
        std::string note;
        std::optional<double> transition_at;
        double grid_confidence;
    };
    const std::vector<Case> cases = {
        {"dynamic", 127.6, {128.0, 128.1, 127.9, 128.0}, {15, 30, 45, 60}, {0.8, METER_FOUR}, "Dynamic",
         "Dynamic BPM 127.90–128.10 · Grid 85% · Meter 4/4", std::nullopt, 0.72 * 0.8 + 0.28 * (1.0 - 0.05 / 1.5)},
        {"straight at exactly 0.1", 128.0, {128.0, 128.1}, {15, 30}, {0.5, METER_UNCERTAIN}, "Straight",
         "Straight BPM 128.02 · Grid 63% · Meter Chưa chắc chắn", std::nullopt,
         0.72 * 0.5 + 0.28 * (1.0 - 0.05 / 1.5)},
        {"dynamic at 0.11", 128.0, {128.0, 128.11}, {15, 30}, {0.5, METER_THREE}, "Dynamic",
         "Dynamic BPM 128.00–128.11 · Grid 63% · Meter 3/4", std::nullopt, 0.72 * 0.5 + 0.28 * (1.0 - 0.055 / 1.5)},
        {"transition", 124.0, {124.0, 124.0, 128.0, 128.0}, {15, 30, 96.4, 110}, {0.99, METER_FOUR}, "Transition",
         "Transition BPM 124.00 → 128.00 tại 63.2s · Grid 71% · Meter 4/4", 63.2, 0.72 * 0.99 + 0.28 * 0.0},
        {"one tempo, capped", 128.0, {128.0}, {15}, {0.99, METER_FOUR}, "Straight",
         "Straight BPM 128.00 · Grid 99% · Meter 4/4", std::nullopt, 0.99},
        {"floor", 128.0, {120.0, 128.0, 136.0}, {15, 30, 45}, {0.15, METER_UNCERTAIN}, "Dynamic",
         "Dynamic BPM 120.00–136.00 · Grid 15% · Meter Chưa chắc chắn", std::nullopt, 0.15},
    };
    for (const Case& c : cases) {
        FakeGrid grid;
        grid.evidence = c.grid;
        const TempoAnalysis t = _tempo_grid_record(c.master, {c.local, c.centers}, grid.fn());
        // A lasting change takes precedence and gives "Transition". Otherwise a range of local
        // tempi up to 0.1 is "Straight" and anything wider is "Dynamic".
        EXPECT_EQ(t.bpm_type, c.type) << c.name;
        // The straight note shows the blended master and not a local value: 0.65 * 128.0 + 0.35 *
        // 128.05 = 128.0175, printed as 128.02.
        EXPECT_EQ(t.note, c.note) << c.name;
        EXPECT_EQ(t.time_signature, c.grid.meter) << c.name;
        EXPECT_EQ(t.transition_at.has_value(), c.transition_at.has_value()) << c.name;
        if (t.transition_at && c.transition_at) {
            EXPECT_NEAR(*t.transition_at, *c.transition_at, 1e-9) << c.name;
        }
        // The grid's own confidence counts for 0.72 and tempo stability for 0.28, where stability
        // is 1 minus the interquartile range over 1.5, not below 0. For 124 and 128 the range is
        // 4, so stability is 0. The sum is held between 0.15 and 0.99: the floor case would
        // otherwise give 0.108 and the capped one 0.9928.
        EXPECT_NEAR(t.grid_confidence, c.grid_confidence, 1e-9) << c.name;
        // The limits come from the local tempi alone; the master does not widen them.
        EXPECT_DOUBLE_EQ(t.minimum, *std::min_element(c.local.begin(), c.local.end())) << c.name;
        EXPECT_DOUBLE_EQ(t.maximum, *std::max_element(c.local.begin(), c.local.end())) << c.name;
    }
}

TEST(TempoGridRecord, NoteIgnoresACommaLocale) {
    // Called with a null pointer, setlocale only reports the current locale. The text is copied
    // because the next call may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, "vi_VN.UTF-8")) << "vi_VN.UTF-8 missing (scripts/setup.sh makes it)";
    FakeGrid grid;
    const TempoAnalysis t = _tempo_grid_record(127.6, {{128.0, 128.1, 127.9, 128.0}, {15, 30, 45, 60}}, grid.fn());
    // The locale belongs to the whole process, so it is restored before the check to keep later
    // tests unaffected. Vietnamese writes decimals with a comma, and a note formatted through the
    // locale would read 127,90.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(t.note, "Dynamic BPM 127.90–128.10 · Grid 85% · Meter 4/4");
}

TEST(AnalyzeTempoGrid, SteadyClickEnvelopeIsStraight) {
    // 31008 frames are six minutes, twelve window lengths, which gives the 23 local tempi checked
    // below.
    const TempoAnalysis t = analyze_tempo_grid(impulses(31008, 40.0), SR);
    EXPECT_NEAR(t.bpm, lag_bpm(40), 1e-6);
    EXPECT_EQ(t.bpm_type, "Straight");
    // rfind with position 0 tests for a prefix, which leaves the exact grid percentage open.
    EXPECT_EQ(t.note.rfind("Straight BPM 129.20 · Grid ", 0), 0u) << t.note;
    EXPECT_EQ(t.local_bpms.size(), 23u);
    EXPECT_FALSE(t.transition_at);
    EXPECT_GT(t.grid_confidence, 0.9);
}

TEST(AnalyzeTempoGrid, FindsATempoChange) {
    // Three minutes at lag 43 (120.2 BPM), then three minutes at lag 40 (129.2 BPM).
    std::vector<float> envelope = impulses(15504, 43.0);
    // The last impulse of the first half is at 43 * 360 = 15480. Starting the second half at 15
    // puts its first impulse 39 frames later, so the join leaves no odd gap that could pass for a
    // tempo of its own.
    const std::vector<float> second = impulses(15504, 40.0, 15);
    envelope.insert(envelope.end(), second.begin(), second.end());
    const TempoAnalysis t = analyze_tempo_grid(envelope, SR);
    EXPECT_EQ(t.bpm_type, "Transition");
    ASSERT_TRUE(t.transition_at);
    // The upper-quartile spread lets a side hold a few windows of the other tempo, and equal
    // scores keep the earliest split: the change is reported up to a few windows early.
    EXPECT_LE(*t.transition_at, 15504 / FPS + 15.0);
    EXPECT_GE(*t.transition_at, 15504 / FPS - 45.0);
    EXPECT_EQ(t.note.rfind("Transition BPM 120.19 → 129.20 tại ", 0), 0u) << t.note;
    EXPECT_NEAR(t.minimum, lag_bpm(43), 0.01);
    EXPECT_NEAR(t.maximum, lag_bpm(40), 0.05);  // the window across the change may sit a little off
}

TEST(AnalyzeTempoGrid, NoTempoIsOneConsistentOutcome) {
    const std::vector<std::vector<float>> cases = {std::vector<float>(5000, 0.0f), std::vector<float>(20, 1.0f)};
    for (const auto& envelope : cases) {
        // For these envelopes estimate_tempo throws, the first for lack of onsets and the second
        // because 20 frames are shorter than the smallest lag of 29. The full analysis returns an
        // ordinary record with zero tempo and the lowest confidence instead, so its callers need
        // no exception handling for them.
        const TempoAnalysis t = analyze_tempo_grid(envelope, SR);
        EXPECT_EQ(t.bpm, 0.0);
        EXPECT_EQ(t.minimum, 0.0);
        EXPECT_EQ(t.maximum, 0.0);
        EXPECT_EQ(t.grid_confidence, 0.15);
        EXPECT_EQ(t.time_signature, METER_UNCERTAIN);
        EXPECT_FALSE(t.transition_at);
        EXPECT_EQ(t.note, "Straight BPM 0.00 · Grid 15% · Meter Chưa chắc chắn");
    }
}

}  // namespace
}  // namespace korvane::engine
