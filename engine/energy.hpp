#pragma once
// The 1-10 energy rating and the diagnostic energy timeline.
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/ordered_map.hpp"
#include "engine/records.hpp"

namespace korvane::engine {

// (energy 1..10, the 31 named features in their fixed order).
std::pair<int, core::OrderedMap<double>> calculate_energy(const std::vector<float>& y, int sr, double bpm,
                                                         const OnsetEnvelope& onset_envelope);

// The timeline rows (a JSON array of row objects); empty when the signal is too short.
core::Json _dynamic_energy_timeline(const std::vector<float>& y, int sr, const OnsetEnvelope& onset_envelope,
                                    double window_seconds = 30.0);

}  // namespace korvane::engine
