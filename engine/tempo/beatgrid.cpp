// Beat-grid evidence: how regular a tracked grid at the master tempo is, and the meter from the
// accent pattern of its beats.
#include <algorithm>
#include <cmath>
#include <exception>

#include "dsp/beat.hpp"
#include "dsp/numeric.hpp"
#include "engine/tempo/tempo.hpp"

namespace korvane::engine {

namespace {

// Confidence never reaches 0 or 1; the lower bound is also what a grid without enough evidence
// reports.
constexpr double MIN_CONFIDENCE = 0.15;
constexpr double MAX_CONFIDENCE = 0.99;

BeatgridEvidence uncertain() { return {MIN_CONFIDENCE, METER_UNCERTAIN}; }

// (strongest phase mean - mean of the other phases) / mean accent, over a cycle of `meter` beats.
double accent_score(const std::vector<double>& accents, int meter) {
    std::vector<double> phase_means;
    // Beats are dealt out to phases in turn. Accents 1.0, 0.2, 0.2, 0.2 repeated over 12 beats
    // give, for meter 4, a strongest mean of 1.0, others of 0.2 and a mean accent of 0.4, so a
    // score of 2.0; for meter 3 all phases average 0.4 and the score is 0.
    for (int phase = 0; phase < meter; ++phase) {
        double sum = 0.0;
        int count = 0;
        for (size_t i = static_cast<size_t>(phase); i < accents.size(); i += static_cast<size_t>(meter)) {
            sum += accents[i];
            ++count;
        }
        phase_means.push_back(count > 0 ? sum / count : 0.0);
    }
    const double strongest = *std::max_element(phase_means.begin(), phase_means.end());
    double total = 0.0;
    for (const double m : phase_means) total += m;
    const double others = (total - strongest) / std::max(1, meter - 1);
    double accent_total = 0.0;
    for (const double a : accents) accent_total += a;
    const double mean_accent = accent_total / static_cast<double>(accents.size());
    // Dividing by the mean accent makes the score independent of the envelope's scale.
    return (strongest - others) / std::max(mean_accent, 1e-9);
}

}  // namespace

BeatgridEvidence _beatgrid_from_beats(std::span<const float> onset, int sr, double bpm, std::span<const int> tracked) {
    const auto n = static_cast<long long>(onset.size());
    std::vector<int> beats;
    // Beats serve as indexes into the envelope further down, so frames outside it are dropped
    // first.
    for (const int b : tracked)
        if (b >= 0 && b < n) beats.push_back(b);
    if (beats.size() < 4) return uncertain();

    // Seconds per beat: 0.5 at 120 BPM.
    const double expected = 60.0 / std::max(bpm, 1e-9);
    std::vector<double> deviations;
    for (size_t i = 1; i < beats.size(); ++i) {
        // At 22050 Hz, 43 frames are 0.499 seconds.
        const double interval = static_cast<double>(beats[i] - beats[i - 1]) * TEMPO_HOP_LENGTH / sr;
        deviations.push_back(std::fabs(interval - expected));
    }
    // The median lets a few missed or doubled beats pass without spoiling the result; the error is
    // a fraction of one beat.
    const double timing_error = dsp::median(deviations) / std::max(expected, 1e-9);
    // An error of 3% of a beat scores 0.75, and 12% or more scores 0.
    const double interval_score = std::clamp(1.0 - timing_error / 0.12, 0.0, 1.0);
    // Grows from 0 at 3 beats to 1 at 27; 15 beats score 0.5.
    const double coverage_score = std::clamp((static_cast<double>(beats.size()) - 3.0) / 24.0, 0.0, 1.0);
    // With the scores 0.75 and 0.5 this gives 0.5625 + 0.125 = 0.6875.
    const double confidence = std::clamp(0.75 * interval_score + 0.25 * coverage_score, MIN_CONFIDENCE, MAX_CONFIDENCE);

    BeatgridEvidence out{confidence, METER_UNCERTAIN};
    // Twelve beats put at least three in each phase of a four-beat cycle; on an irregular grid the
    // phases would mix beats.
    if (beats.size() >= 12 && confidence >= 0.6) {
        std::vector<double> accents;
        accents.reserve(beats.size());
        for (const int b : beats) accents.push_back(onset[static_cast<size_t>(b)]);
        const double three = accent_score(accents, 3);
        const double four = accent_score(accents, 4);
        // A meter must beat the other by 0.1 and also stand out on its own; otherwise it stays
        // uncertain.
        if (four >= three + 0.1 && four >= 0.12)
            out.meter = METER_FOUR;
        else if (three >= four + 0.1 && three >= 0.12)
            out.meter = METER_THREE;
    }
    return out;
}

BeatgridEvidence _beatgrid_evidence(std::span<const float> onset, int sr, double bpm) {
    std::vector<int> beats;
    try {
        dsp::BeatOptions options;
        options.start_bpm = bpm;  // the start tempo of the tracker's own estimate, not a fixed tempo
        options.trim = false;
        beats = dsp::beat_track(onset, sr, TEMPO_HOP_LENGTH, options).beats;
    } catch (const std::exception&) {
        // A failure in the tracker lowers the confidence instead of ending the tempo analysis.
        return uncertain();
    }
    return _beatgrid_from_beats(onset, sr, bpm, beats);
}

}  // namespace korvane::engine
