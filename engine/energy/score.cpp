/*
 * Turns whole-track measurements and a tempo into an energy score, a whole rating and a record of
 * named values. Measurements are first ramped into 0 to 1 terms, which are then blended, gated and
 * summed into one unrounded score. calculate_energy runs the three steps in order: terms, rating
 * from the unrounded score, then the record, which rounds features and terms for output. Nothing
 * here keeps state, so equal inputs give equal results.
 */
#include "engine/energy/score.hpp"

#include <cmath>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::engine {

namespace {

// Clamp to [0, 1]; a NaN stays NaN.
double unit(double x) {
    if (x < 0.0) return 0.0;
    if (x > 1.0) return 1.0;
    return x;
}

// First operand kept unless a later one is strictly greater (a NaN after the first is dropped).
double first_max(double a, double b, double c) {
    double kept = a;
    if (b > kept) kept = b;
    if (c > kept) kept = c;
    return kept;
}

// Same NaN rule as first_max: a NaN in `a` is kept, a NaN in `b` is dropped, so operand order
// matters.
double first_min(double a, double b) { return b < a ? b : a; }

}  // namespace

EnergyScoreTerms _energy_score_terms(const EnergySignalFeatures& f, double bpm) {
    EnergyScoreTerms t;

    // Normalisations and the motion gate.
    t.loudness_norm = unit((f.rms_db + 38.0) / 28.0);
    // Each ramp is (value - start) / width: here -12 dB gives 0, -7 dB gives 0.5 and -2 dB or
    // louder gives 1.
    t.drive_norm = unit((f.rms_p90_db + 12.0) / 10.0);
    t.brightness_norm = unit(f.centroid / 5000.0);
    t.activity_norm = unit(f.onset / 3.5);
    t.transient_norm = unit(f.spectral_flux / 0.42);
    // Must precede rhythm_density_norm, which it scales, so detected onsets count little in a
    // track with weak motion. An activity_norm of 0.4 alone opens it fully (2.5 * 0.4 = 1).
    t.motion_gate = unit(2.5 * t.activity_norm + 2.0 * t.transient_norm + 0.6 * t.brightness_norm);
    t.rhythm_density_norm = unit(f.onset_density / 3.5) * t.motion_gate;
    t.bass_activity_norm = unit((f.bass_ratio - 0.35) / 0.55);
    // An unknown tempo (0.0) falls below the ramp and adds nothing, here and in speed_drive.
    t.tempo_norm = unit((bpm - 70.0) / 110.0);

    // Lifts and penalties.
    t.speed_drive = unit((bpm - 135.0) / 10.0) * unit((f.centroid - 2400.0) / 600.0);
    // The product needs both conditions: louder than -11 dB and onset above 0.6. quiet_low_drive
    // starts below -11 dB, so the two are never both non-zero.
    t.sustained_lift = unit((f.rms_db + 11.0) / 2.0) * unit((f.onset - 0.6) / 0.4);
    t.quiet_low_drive = unit((-f.rms_db - 11.0) / 3.0) * unit((-f.rms_p90_db - 7.0) / 3.0);
    // A falling ramp: a 95th percentile of 7.2 or less gives 1, 8.4 or more gives 0.
    t.sustained_groove = unit((8.4 - f.onset_p95) / 1.2);
    t.bright_drive = unit((f.high_ratio - 0.022) / 0.004);
    t.dense_bass = first_min(unit((f.bass_ratio - 0.8) / 0.04), unit((f.spectral_flatness - 0.004) / 0.004));
    t.arrangement_lift = first_max(t.sustained_groove, t.bright_drive, t.dense_bass);
    t.low_motion_penalty = unit((0.18 - f.onset) / 0.18) * unit((0.03 - f.spectral_flux) / 0.03) *
                           unit((800.0 - f.centroid) / 650.0);

    // The base blend (weights sum to 1; not clamped).
    t.combined = 0.3 * t.loudness_norm + 0.3 * t.drive_norm + 0.15 * t.brightness_norm + 0.15 * t.activity_norm +
                 0.1 * t.tempo_norm;

    // Section consensus.
    t.onset_sustain_ratio = f.onset / (f.onset_p95 > 1e-06 ? f.onset_p95 : 1e-06);
    t.onset_sustain_norm = unit((t.onset_sustain_ratio - 0.04) / 0.1);
    t.section_consensus =
        unit(0.45 * f.section_contrast + 0.35 * t.onset_sustain_norm + 0.2 * f.beat_periodicity);
    // Centred on a consensus of 0.5, so it moves the score by -0.75 to +0.75.
    t.section_adjustment = 1.5 * (t.section_consensus - 0.5);

    // The quiet-rhythm rescue.
    t.rhythmic_drive = unit(0.4 * t.activity_norm + 0.3 * t.transient_norm + 0.2 * t.rhythm_density_norm +
                            0.1 * f.beat_periodicity);
    // Starts below -14 dB and is full at -26 dB. At -20 dB with a rhythmic_drive of 0.6 it adds
    // 2.5 * 0.5 * 0.6 = 0.75.
    t.quiet_rhythm_rescue = 2.5 * unit((-f.rms_db - 14.0) / 12.0) * t.rhythmic_drive;

    // The blend alone spans 0.5 to 9.5; the adjustments can push the sum outside 1 to 10, which
    // _energy_rating clamps.
    t.energy_score = 0.5 + 9 * t.combined + 1.1 * t.speed_drive + 0.8 * t.sustained_lift - 0.8 * t.quiet_low_drive +
                     0.65 * t.arrangement_lift + t.section_adjustment + t.quiet_rhythm_rescue -
                     2.0 * t.low_motion_penalty;
    return t;
}

int _energy_rating(double energy_score) {
    // Tested before the clamp because a NaN fails both range checks and would reach the integer
    // cast, which is undefined for it.
    if (!std::isfinite(energy_score)) throw core::ValueError("Khong tinh duoc muc nang luong cua file.");
    const double rounded = std::nearbyint(energy_score);
    if (rounded < 1.0) return 1;
    if (rounded > 10.0) return 10;
    return static_cast<int>(rounded);
}

// Rounded values are for reading only: a score of 7.4996 is rated 7 but stored as 7.5. Some
// entries, such as dynamic_range_db and bass_activity, do not enter the score.
core::OrderedMap<double> _energy_features_record(const EnergySignalFeatures& f, const EnergyScoreTerms& t) {
    using core::round_to;
    core::OrderedMap<double> r;
    r.set("energy_score", round_to(t.energy_score, 3));
    r.set("rms_db", round_to(f.rms_db, 3));
    r.set("rms_p90_db", round_to(f.rms_p90_db, 3));
    r.set("spectral_centroid", round_to(f.centroid, 3));
    r.set("onset_activity", round_to(f.onset, 3));
    r.set("onset_p95", round_to(f.onset_p95, 3));
    r.set("bass_ratio", round_to(f.bass_ratio, 6));
    r.set("high_ratio", round_to(f.high_ratio, 6));
    r.set("spectral_flatness", round_to(f.spectral_flatness, 6));
    r.set("dynamic_range_db", round_to(f.dynamic_range_db, 3));
    r.set("crest_factor_db", round_to(f.crest_factor_db, 3));
    r.set("spectral_bandwidth", round_to(f.bandwidth, 3));
    r.set("onset_density", round_to(f.onset_density, 4));
    r.set("spectral_flux", round_to(f.spectral_flux, 6));
    r.set("beat_periodicity", round_to(f.beat_periodicity, 4));
    r.set("onset_sustain_ratio", round_to(t.onset_sustain_ratio, 6));
    r.set("rhythm_density", round_to(t.rhythm_density_norm, 3));
    r.set("transient", round_to(t.transient_norm, 3));
    r.set("bass_activity", round_to(t.bass_activity_norm, 3));
    r.set("section_peak", round_to(f.section_peak, 3));
    r.set("section_contrast", round_to(f.section_contrast, 3));
    r.set("speed_drive", round_to(t.speed_drive, 3));
    r.set("sustained_lift", round_to(t.sustained_lift, 3));
    r.set("quiet_low_drive", round_to(t.quiet_low_drive, 3));
    r.set("arrangement_lift", round_to(t.arrangement_lift, 3));
    r.set("motion_gate", round_to(t.motion_gate, 3));
    r.set("low_motion_penalty", round_to(t.low_motion_penalty, 3));
    r.set("section_consensus", round_to(t.section_consensus, 3));
    r.set("section_adjustment", round_to(t.section_adjustment, 3));
    r.set("rhythmic_drive", round_to(t.rhythmic_drive, 3));
    r.set("quiet_rhythm_rescue", round_to(t.quiet_rhythm_rescue, 3));
    return r;
}

}  // namespace korvane::engine
