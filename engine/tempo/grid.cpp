// The tempo grid analysis: global estimate, local windows, tempo change and beat grid joined into
// one TempoAnalysis.
#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "dsp/numeric.hpp"
#include "engine/tempo/tempo.hpp"

namespace korvane::engine {

namespace {

// Builds the common tail of the notes: a confidence of 0.719 is shown as 72%.
std::string grid_suffix(double grid_confidence, const std::string& time_signature) {
    const long long percent = static_cast<long long>(core::round_half_even(grid_confidence * 100.0));
    return " · Grid " + core::format_int(percent) + "% · Meter " + time_signature;
}

// A track whose envelope holds no usable tempo: no grid can be laid and no section measured.
TempoAnalysis no_tempo() {
    constexpr double confidence = 0.15;
    const std::string meter = METER_UNCERTAIN;
    // A BPM of 0.0 and an empty list of local tempos mark the missing tempo; the confidence equals
    // the lower clamp used for measured tracks.
    return TempoAnalysis{0.0,        "Straight", 0.0,
                         0.0,        confidence, meter,
                         std::nullopt, "Straight BPM " + core::format_fixed(0.0, 2) + grid_suffix(confidence, meter),
                         {}};
}

}  // namespace

TempoAnalysis analyze_tempo_grid(std::span<const float> onset, int sr) {
    double master;
    try {
        // The signal can be empty because estimate_tempo reads it only when no envelope is given.
        master = estimate_tempo({}, sr, onset);
    } catch (const core::ValueError&) {
        return no_tempo();
    }
    const LocalTempoSections local = _local_tempo_sections(onset, sr, master);
    // The grid is passed as a callback because the tempo it is measured at is only settled inside
    // _tempo_grid_record.
    return _tempo_grid_record(master, local, [&](double bpm) { return _beatgrid_evidence(onset, sr, bpm); });
}

TempoAnalysis _tempo_grid_record(double master, const LocalTempoSections& local,
                                 const std::function<BeatgridEvidence(double bpm)>& grid_at) {
    std::optional<double> transition_at;
    const std::vector<double>& values = local.values;

    // The local values must not be empty, since the minimum and maximum below are dereferenced;
    // _local_tempo_sections falls back to the master tempo to ensure this.
    const double median = dsp::median(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const double v : values) deviations.push_back(std::fabs(v - median));
    const double mad = dsp::median(deviations);

    // Steady windows close to the master refine it: 128.0 with a median of 128.6 becomes 83.2 +
    // 45.01 = 128.21. Scattered or distant windows leave it alone.
    if (values.size() >= 2 && std::fabs(median - master) <= 1.5 && mad <= 0.5) master = 0.65 * master + 0.35 * median;

    const double minimum = *std::min_element(values.begin(), values.end());
    const double maximum = *std::max_element(values.begin(), values.end());
    const std::optional<TempoTransition> transition = _tempo_transition(values, local.centers);
    // Must follow the blend, so that the beats are compared with the tempo that is reported.
    const BeatgridEvidence grid = grid_at(master);

    // A median deviation of 0.3 BPM gives 0.8, and 1.5 or more gives 0.
    const double local_agreement = std::clamp(1.0 - mad / 1.5, 0.0, 1.0);
    // Grid confidence 0.6875 and agreement 0.8 give 0.495 + 0.224 = 0.719.
    const double grid_confidence = std::clamp(0.72 * grid.confidence + 0.28 * local_agreement, 0.15, 0.99);

    std::string bpm_type;
    std::string note;
    // A lasting change takes precedence over the spread of the values, which it would also widen.
    // The reported BPM remains the master tempo.
    if (transition) {
        transition_at = transition->timestamp;
        bpm_type = "Transition";
        note = "Transition BPM " + core::format_fixed(transition->first, 2) + " → " +
               core::format_fixed(transition->second, 2) + " tại " + core::format_fixed(transition->timestamp, 1) + "s";
    } else if (maximum - minimum <= 0.1) {
        bpm_type = "Straight";
        note = "Straight BPM " + core::format_fixed(master, 2);
    } else {
        bpm_type = "Dynamic";
        note = "Dynamic BPM " + core::format_fixed(minimum, 2) + "–" + core::format_fixed(maximum, 2);
    }
    note += grid_suffix(grid_confidence, grid.meter);

    return TempoAnalysis{master,          bpm_type,   minimum, maximum, grid_confidence, grid.meter,
                         transition_at, std::move(note), values};
}

}  // namespace korvane::engine
