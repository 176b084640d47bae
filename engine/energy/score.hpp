#pragma once
// The arithmetic half of the energy rating: from the measured signal features and the tempo to the
// bounded terms, the unrounded score, the 1-10 rating and the 31-entry features record.
// Private to the energy stage; tests read the intermediate terms through it.
#include <vector>

#include "core/ordered_map.hpp"
#include "dsp/features.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// The whole-track measurements the score is built from (see energy.cpp for how each is taken).
struct EnergySignalFeatures {
    double rms_db = 0.0;
    double rms_p90_db = 0.0;
    double dynamic_range_db = 0.0;
    double crest_factor_db = 0.0;
    double centroid = 0.0;
    double bandwidth = 0.0;
    double onset = 0.0;
    double onset_p95 = 0.0;
    double onset_density = 0.0;
    double beat_periodicity = 0.0;
    double bass_ratio = 0.0;
    double high_ratio = 0.0;
    double spectral_flatness = 0.0;
    double spectral_flux = 0.0;
    double section_peak = 0.0;
    double section_contrast = 0.0;
};

// Measures the whole-track features of mono samples `y` at rate `sr`, with the tempo `bpm`
// (0.0 when unknown) and the onset envelope taken at a hop of 512 samples. The spectral summaries
// of `y` (_energy_spectrum_options) are `spectrum` when given, else one pass over the spectrum
// frames here; only per-frame series are kept.
EnergySignalFeatures _energy_signal_features(const std::vector<float>& y, int sr, double bpm,
                                             const OnsetEnvelope& onset_envelope,
                                             const dsp::SpectralSummaries* spectrum = nullptr);

// Every intermediate term of the score, unrounded.
struct EnergyScoreTerms {
    double loudness_norm = 0.0;
    double drive_norm = 0.0;
    double brightness_norm = 0.0;
    double activity_norm = 0.0;
    double transient_norm = 0.0;
    double motion_gate = 0.0;
    double rhythm_density_norm = 0.0;
    double bass_activity_norm = 0.0;
    double tempo_norm = 0.0;
    double speed_drive = 0.0;
    double sustained_lift = 0.0;
    double quiet_low_drive = 0.0;
    double sustained_groove = 0.0;
    double bright_drive = 0.0;
    double dense_bass = 0.0;
    double arrangement_lift = 0.0;
    double low_motion_penalty = 0.0;
    double combined = 0.0;
    double onset_sustain_ratio = 0.0;
    double onset_sustain_norm = 0.0;
    double section_consensus = 0.0;
    double section_adjustment = 0.0;
    double rhythmic_drive = 0.0;
    double quiet_rhythm_rescue = 0.0;
    double energy_score = 0.0;
};

// The terms for the given features and tempo (beats per minute, 0.0 when unknown). Pure arithmetic
// in a fixed evaluation order; NaN inputs flow through to the score.
EnergyScoreTerms _energy_score_terms(const EnergySignalFeatures& features, double bpm);

// The rating 1..10: the score to the nearest whole number (ties to even), then clamped. A score
// that is not finite fails with core::ValueError.
int _energy_rating(double energy_score);

// The 31 named values in their fixed order, each rounded to its stored number of decimals.
core::OrderedMap<double> _energy_features_record(const EnergySignalFeatures& features,
                                                 const EnergyScoreTerms& terms);

}  // namespace korvane::engine
