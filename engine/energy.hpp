#pragma once
// The 1-10 energy rating and the diagnostic energy timeline.
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/ordered_map.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// (energy 1..10, the 31 named features in their fixed order). `bpm` is 0.0 when the tempo is
// unknown; the onset envelope is the energy envelope, one value per 512 samples (value t belongs
// to sample t * 512). A score that is not finite (NaN samples) fails with core::ValueError.
std::pair<int, core::OrderedMap<double>> calculate_energy(const std::vector<float>& y, int sr, double bpm,
                                                         const OnsetEnvelope& onset_envelope);

// The timeline rows (a JSON array of row objects "start_seconds", "end_seconds", "energy",
// "rms_db", "onset", "low_transient", "high_density"), one per window of `window_seconds` (at
// least 8 frames of 512 samples), each rated 1..10 relative to the track's other windows; empty
// when the signal or the envelope is too short.
core::Json _dynamic_energy_timeline(const std::vector<float>& y, int sr, const OnsetEnvelope& onset_envelope,
                                    double window_seconds = 30.0);

}  // namespace korvane::engine
