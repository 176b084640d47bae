// Local tempo windows, their octave alignment with the master tempo, and the search for one
// lasting tempo change.
#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "dsp/numeric.hpp"
#include "engine/tempo/tempo.hpp"

namespace korvane::engine {

// Picks the half, the value or the double that lies nearest to the reference within 55-220 BPM.
// For 75 against 140 the candidates are 37.5, which is out of range, 75 and 150, and 150 wins.
double _tempo_harmonic_nearest(double value, double reference) {
    const double candidates[3] = {value * 0.5, value, value * 2.0};
    const double floor_reference = std::max(reference, 1e-9);  // a NaN reference stays NaN
    std::optional<double> best;
    double best_distance = 0.0;
    for (const double candidate : candidates) {
        if (!(candidate >= 55.0 && candidate <= 220.0)) continue;
        // Distance in octaves, so half and double the reference are equally far away.
        const double distance = std::fabs(std::log2(candidate / floor_reference));
        // Strictly nearer only: on equal (or undefined) distances the earlier candidate stays.
        if (!best || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    // Reached when the value is below 27.5, above 440 or NaN.
    if (!best) throw core::ValueError("Khong co nhip nao trong khoang 55-220 BPM.");
    return *best;
}

LocalTempoSections _local_tempo_sections(std::span<const float> onset, int sr, double master_bpm) {
    const double frames_per_second = static_cast<double>(sr) / TEMPO_HOP_LENGTH;
    const auto n = static_cast<long long>(onset.size());
    // At 22050 Hz there are about 86.13 frames per second, so a window is 2584 frames and the step
    // 1292.
    const long long window = std::max(8LL, static_cast<long long>(std::nearbyint(TEMPO_SECTION_SECONDS * frames_per_second)));
    const long long step =
        std::max(1LL, static_cast<long long>(std::nearbyint(window * (1.0 - TEMPO_SECTION_OVERLAP))));

    std::vector<long long> starts;
    if (n <= window) {
        starts.push_back(0);
    } else {
        const long long end = std::max(1LL, n - window + 1);
        // For 6000 frames the starts are 0, 1292 and 2584; the tail start 3416 is added so that
        // the end of the track is measured too.
        for (long long start = 0; start < end; start += step) starts.push_back(start);
        const long long tail = std::max(0LL, n - window);
        if (starts.back() != tail) starts.push_back(tail);
    }
    // About 8 seconds, or 689 frames at 22050 Hz. The floor of 16 also means the maximum below
    // never sees an empty section.
    const long long minimum_frames = std::max(16LL, static_cast<long long>(std::nearbyint(8.0 * frames_per_second)));

    LocalTempoSections out;
    for (const long long start : starts) {
        const long long stop = std::min(n, start + window);
        const std::span<const float> section = onset.subspan(static_cast<size_t>(start), static_cast<size_t>(stop - start));
        if (static_cast<long long>(section.size()) < minimum_frames) continue;
        const double peak = *std::max_element(section.begin(), section.end());
        // The negated test rejects a NaN peak as well.
        if (!(peak > 1e-08)) continue;  // a silent window
        double raw;
        try {
            raw = estimate_tempo({}, sr, section);
        } catch (const core::ValueError&) {
            // A window without a stable tempo is left out and does not fail the track.
            continue;
        }
        if (!std::isfinite(raw)) continue;
        // estimate_tempo folds its result into 70-180 BPM, so the unchanged value is always a
        // valid candidate here.
        out.values.push_back(_tempo_harmonic_nearest(raw, master_bpm));
        // The middle of the window in seconds, stored at the same index as its tempo;
        // _tempo_transition relies on that pairing.
        out.centers.push_back((static_cast<double>(start) + 0.5 * static_cast<double>(section.size())) / frames_per_second);
    }
    // Callers need at least one value, so the master tempo stands in, centred on the whole track.
    if (out.values.empty()) {
        out.values = {master_bpm};
        out.centers = {0.5 * static_cast<double>(n) / frames_per_second};
    }
    return out;
}

std::optional<TempoTransition> _tempo_transition(const std::vector<double>& values, const std::vector<double>& centers) {
    const size_t count = values.size();
    if (count < 4) return std::nullopt;
    struct Candidate {
        double score;
        TempoTransition transition;
    };
    std::optional<Candidate> best;
    std::vector<double> deviations;
    // Leaves at least two windows on each side, so one stray window at either end cannot pass for
    // a change.
    for (size_t split = 2; split + 1 < count; ++split) {
        const std::vector<double> before(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(split));
        const std::vector<double> after(values.begin() + static_cast<std::ptrdiff_t>(split), values.end());
        const double first = dsp::median(before);
        const double second = dsp::median(after);
        const double separation = std::fabs(second - first);

        deviations.clear();
        for (const double v : before) deviations.push_back(std::fabs(v - first));
        // The 75th percentile ignores the worst outliers on a side; the two sides are then added
        // up.
        double stability = dsp::percentile(deviations, 75.0);
        deviations.clear();
        for (const double v : after) deviations.push_back(std::fabs(v - second));
        stability += dsp::percentile(deviations, 75.0);

        // A change must span at least 1.5 BPM between two steady sides.
        if (separation < 1.5 || stability > 0.45) continue;
        const double score = separation - stability;
        // Values 120, 120, 128, 128 centred at 15, 30, 45 and 60 seconds split after the second,
        // with score 8 and timestamp 37.5.
        const double timestamp = (centers[split - 1] + centers[split]) * 0.5;
        // On equal scores the earlier split stays.
        if (!best || score > best->score) best = Candidate{score, {first, second, timestamp}};
    }
    if (!best) return std::nullopt;
    return best->transition;
}

}  // namespace korvane::engine
