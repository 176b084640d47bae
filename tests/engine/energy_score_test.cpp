/*
 * Pins the arithmetic that turns measured features into an energy score and a rating from 1 to 10.
 * Hand-set features go through _energy_score_terms, whose results are checked term by term. Those
 * terms then feed _energy_features_record, which rounds them for storage, while the score itself
 * goes to _energy_rating. No audio is involved, so a failure here points at the formula and not at
 * the measurements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "engine/energy/score.hpp"

namespace korvane::engine {
namespace {

using Term = double EnergyScoreTerms::*;

// The pointer to member lets one loop check whichever terms a case names. Tolerance 0 asks for the
// exact double, as for a term that saturates at 1.0 or a value one std::nextafter step away from a
// decimal.
struct TermCheck {
    const char* name;
    Term term;
    double expected;
    double tolerance;  // 0: exact
};

// An energy of 0 marks a case whose record and rating are not checked; ratings start at 1, so the
// mark cannot clash with a real one. The stored values are those after rounding to three places.
struct ScoreCase {
    const char* name;
    EnergySignalFeatures features;
    double bpm;
    std::vector<TermCheck> terms;
    double stored_score;
    double stored_adjustment;
    int energy;
};

// Twelve doubles in a row: swapped arguments still compile, so keep this order in step with the
// calls in score_cases. Fields not passed, such as crest_factor_db, stay as default construction
// leaves them.
EnergySignalFeatures features(double rms_db, double rms_p90_db, double centroid, double onset, double onset_p95,
                              double flux, double density, double bass, double high, double flatness,
                              double periodicity, double contrast) {
    EnergySignalFeatures f;
    f.rms_db = rms_db;
    f.rms_p90_db = rms_p90_db;
    f.centroid = centroid;
    f.onset = onset;
    f.onset_p95 = onset_p95;
    f.spectral_flux = flux;
    f.onset_density = density;
    f.bass_ratio = bass;
    f.high_ratio = high;
    f.spectral_flatness = flatness;
    f.beat_periodicity = periodicity;
    f.section_contrast = contrast;
    return f;
}

// In the first case onset 1.4 over onset_p95 4.0 gives the onset_sustain_ratio of 0.35; with
// silent onsets that division would be 0 / 0, and the expected 0 pins the fallback. A section
// adjustment one step below 0.2925 is stored as 0.292, while 0.1875, an exact tie in binary, is
// stored as 0.188.
const std::vector<ScoreCase>& score_cases() {
    static const std::vector<ScoreCase> cases = {
        {"loud_fast_bright",
         features(-9.0, -6.0, 2700.0, 1.4, 4.0, 0.06, 3.0, 0.5, 0.01, 0.002, 0.6, 0.5),
         140.0,
         {
             {"loudness_norm", &EnergyScoreTerms::loudness_norm, 1.0, 0},
             {"drive_norm", &EnergyScoreTerms::drive_norm, 0.6, 1e-15},
             {"brightness_norm", &EnergyScoreTerms::brightness_norm, 0.54, 1e-15},
             {"activity_norm", &EnergyScoreTerms::activity_norm, std::nextafter(0.4, 0.0), 0},
             {"motion_gate", &EnergyScoreTerms::motion_gate, 1.0, 0},
             {"tempo_norm", &EnergyScoreTerms::tempo_norm, 0.636364, 1e-6},
             {"combined", &EnergyScoreTerms::combined, 0.684636, 1e-6},
             {"speed_drive", &EnergyScoreTerms::speed_drive, 0.25, 1e-15},
             {"sustained_lift", &EnergyScoreTerms::sustained_lift, 1.0, 0},
             {"quiet_low_drive", &EnergyScoreTerms::quiet_low_drive, 0.0, 0},
             {"sustained_groove", &EnergyScoreTerms::sustained_groove, 1.0, 0},
             {"arrangement_lift", &EnergyScoreTerms::arrangement_lift, 1.0, 0},
             {"low_motion_penalty", &EnergyScoreTerms::low_motion_penalty, 0.0, 0},
             {"onset_sustain_ratio", &EnergyScoreTerms::onset_sustain_ratio, 0.35, 1e-15},
             {"section_consensus", &EnergyScoreTerms::section_consensus, 0.695, 1e-15},
             {"section_adjustment", &EnergyScoreTerms::section_adjustment, std::nextafter(0.2925, 0.0), 0},
             {"rhythmic_drive", &EnergyScoreTerms::rhythmic_drive, 0.434286, 1e-6},
             {"quiet_rhythm_rescue", &EnergyScoreTerms::quiet_rhythm_rescue, 0.0, 0},
             {"energy_score", &EnergyScoreTerms::energy_score, 8.679227, 1e-6},
         },
         8.679,
         0.292,
         9},
        {"quiet_strong_rhythm",
         features(-26.0, -22.0, 1800.0, 1.2, 3.0, 0.08, 2.5, 0.4, 0.005, 0.001, 0.7, 0.3),
         122.0,
         {
             {"combined", &EnergyScoreTerms::combined, 0.281273, 1e-6},
             {"quiet_low_drive", &EnergyScoreTerms::quiet_low_drive, 1.0, 0},
             {"arrangement_lift", &EnergyScoreTerms::arrangement_lift, 1.0, 0},
             {"section_consensus", &EnergyScoreTerms::section_consensus, 0.625, 1e-15},
             {"section_adjustment", &EnergyScoreTerms::section_adjustment, 0.1875, 0},
             {"rhythmic_drive", &EnergyScoreTerms::rhythmic_drive, 0.407143, 1e-6},
             {"quiet_rhythm_rescue", &EnergyScoreTerms::quiet_rhythm_rescue, 1.017857, 1e-6},
             {"energy_score", &EnergyScoreTerms::energy_score, 4.086812, 1e-6},
         },
         4.087,
         0.188,
         4},
        {"silent_onsets",
         features(-30.0, -25.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.9, 0.0, 0.01, 0.0, 0.0),
         0.0,
         {
             {"onset_sustain_ratio", &EnergyScoreTerms::onset_sustain_ratio, 0.0, 0},
             {"onset_sustain_norm", &EnergyScoreTerms::onset_sustain_norm, 0.0, 0},
             {"activity_norm", &EnergyScoreTerms::activity_norm, 0.0, 0},
             {"sustained_groove", &EnergyScoreTerms::sustained_groove, 1.0, 0},
             {"arrangement_lift", &EnergyScoreTerms::arrangement_lift, 1.0, 0},
             {"dense_bass", &EnergyScoreTerms::dense_bass, 1.0, 0},
             {"tempo_norm", &EnergyScoreTerms::tempo_norm, 0.0, 0},
             {"speed_drive", &EnergyScoreTerms::speed_drive, 0.0, 0},
             {"low_motion_penalty", &EnergyScoreTerms::low_motion_penalty, 1.0, 0},
         },
         std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::quiet_NaN(),
         0},
    };
    return cases;
}

TEST(EnergyScore, WorkedExamples) {
    for (const ScoreCase& c : score_cases()) {
        SCOPED_TRACE(c.name);
        const EnergyScoreTerms t = _energy_score_terms(c.features, c.bpm);
        for (const TermCheck& check : c.terms) {
            SCOPED_TRACE(check.name);
            if (check.tolerance == 0)
                EXPECT_EQ(t.*check.term, check.expected);
            else
                EXPECT_NEAR(t.*check.term, check.expected, check.tolerance);
        }
        // NaN equals nothing, so without this skip the NaN stored values of silent_onsets would
        // fail the checks below.
        if (c.energy == 0) continue;
        const auto record = _energy_features_record(c.features, t);
        EXPECT_EQ(record.at("energy_score"), c.stored_score);
        EXPECT_EQ(record.at("section_adjustment"), c.stored_adjustment);
        // The rating takes the full score, not the stored one: 2.5000001 rates 3, but rounded to
        // 2.500 first it would be a tie and rate 2.
        EXPECT_EQ(_energy_rating(t.energy_score), c.energy);
    }
}

// The even neighbour wins a tie, so 2.5 gives 2 where rounding half up would give 3. The clamp
// comes after: 0.5 rounds to 0 and is lifted to 1, and 15.3 rounds to 15 and is cut to 10.
TEST(EnergyScore, RatingRoundsTiesToEvenThenClamps) {
    const struct {
        double score;
        int energy;
    } cases[] = {{0.5, 1},  {1.5, 2},  {2.5, 2},   {3.5, 4},  {9.5, 10},     {10.5, 10},
                 {-3.0, 1}, {15.3, 10}, {8.4996, 8}, {2.5000001, 3}, {-0.0, 1}, {6.49, 6}};
    for (const auto& c : cases) EXPECT_EQ(_energy_rating(c.score), c.energy) << c.score;
}

// A clamp alone would turn infinity into a plausible 10, and NaN has no integer value, so the
// rating must refuse them all.
TEST(EnergyScore, NonFiniteScoreFails) {
    for (double score : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(_energy_rating(score), core::ValueError) << score;
    // A NaN input reaches the score through the clamps.
    EnergySignalFeatures f;
    f.rms_db = std::numeric_limits<double>::quiet_NaN();
    // The terms function hands the NaN on instead of throwing, which leaves the refusal to
    // _energy_rating.
    EXPECT_TRUE(std::isnan(_energy_score_terms(f, 120.0).energy_score));
}

TEST(EnergyScore, RecordHasTheThirtyOneKeysInOrder) {
    const std::vector<std::string> keys = {
        "energy_score",      "rms_db",           "rms_p90_db",          "spectral_centroid", "onset_activity",
        "onset_p95",         "bass_ratio",       "high_ratio",          "spectral_flatness", "dynamic_range_db",
        "crest_factor_db",   "spectral_bandwidth", "onset_density",     "spectral_flux",     "beat_periodicity",
        "onset_sustain_ratio", "rhythm_density", "transient",           "bass_activity",     "section_peak",
        "section_contrast",  "speed_drive",      "sustained_lift",      "quiet_low_drive",   "arrangement_lift",
        "motion_gate",       "low_motion_penalty", "section_consensus", "section_adjustment", "rhythmic_drive",
        "quiet_rhythm_rescue"};
    EnergySignalFeatures f;
    f.bass_ratio = 0.1234565;
    f.onset_density = 1.23456;
    EnergyScoreTerms t;
    t.energy_score = 8.4996;
    t.section_adjustment = -0.0004;
    const auto record = _energy_features_record(f, t);
    std::vector<std::string> got;
    // The walk must meet the keys in the listed order, so the record's container has to preserve
    // it; a std::map would put arrangement_lift first.
    for (const auto& [key, value] : record) got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(record.at("energy_score"), 8.5);
    EXPECT_EQ(record.at("section_adjustment"), 0.0);
    // -0.0004 rounds to zero but keeps its sign. Since -0.0 == 0.0 holds, the equality above
    // cannot see that and signbit has to.
    EXPECT_TRUE(std::signbit(record.at("section_adjustment")));
    EXPECT_EQ(record.at("bass_ratio"), 0.123456);  // 6 places of the exact value (just below the tie)
    // The number of places depends on the key: three for the score, six for the bass share, four
    // here.
    EXPECT_EQ(record.at("onset_density"), 1.2346);
}

}  // namespace
}  // namespace korvane::engine
