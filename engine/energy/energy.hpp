#pragma once
// The 1-10 energy rating and the diagnostic energy timeline.
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/ordered_map.hpp"
#include "dsp/features.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// The spectral summaries the energy rating and the timeline read: the centred 2048/512 STFT of the
// signal, its low band (below 250 Hz) and high band (above 4 kHz) powers, and the shape flux.
dsp::SpectralSummaryOptions _energy_spectrum_options(int sr);

// (energy 1..10, the 31 named features in their fixed order). `bpm` is 0.0 when the tempo is
// unknown; the onset envelope is the energy envelope, one value per 512 samples (value t belongs
// to sample t * 512). `spectrum`, when given, holds the summaries of `y` with
// _energy_spectrum_options (computed along with the envelope); otherwise they are computed here.
// A score that is not finite (NaN samples) fails with core::ValueError.
std::pair<int, core::OrderedMap<double>> calculate_energy(const std::vector<float>& y, int sr, double bpm,
                                                         const OnsetEnvelope& onset_envelope,
                                                         const dsp::SpectralSummaries* spectrum = nullptr);

// The timeline rows (a JSON array of row objects "start_seconds", "end_seconds", "energy",
// "rms_db", "onset", "low_transient", "high_density"), one per window of `window_seconds` (at
// least 8 frames of 512 samples), each rated 1..10 relative to the track's other windows; empty
// when the signal or the envelope is too short.
// `spectrum` as for calculate_energy (its flux is not read).
core::Json _dynamic_energy_timeline(const std::vector<float>& y, int sr, const OnsetEnvelope& onset_envelope,
                                    double window_seconds = 30.0, const dsp::SpectralSummaries* spectrum = nullptr);

}  // namespace korvane::engine
