// The diagnostic energy timeline: consecutive windows of a track, each rated 1-10 relative to the
// track's other windows from loudness, onsets, low-band transients and high-band share.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "dsp/features.hpp"
#include "dsp/numeric.hpp"
#include "dsp/stft.hpp"
#include "engine/energy/energy.hpp"

namespace korvane::engine {

namespace {

constexpr int TIMELINE_N_FFT = 2048;
constexpr int TIMELINE_HOP = 512;

// One window's measurements, unrounded.
struct WindowMeasurement {
    double start_seconds;
    double end_seconds;
    double rms_db;
    double onset;
    double low_transient;
    double high_density;
};

// Each window's value of one signal, scaled between the 10th and 90th percentile of that signal
// over all windows and clamped to [0, 1]; 0.5 everywhere for a flat signal.
std::vector<double> normalize(const std::vector<WindowMeasurement>& rows, double WindowMeasurement::*field) {
    std::vector<double> values;
    values.reserve(rows.size());
    for (const WindowMeasurement& row : rows) values.push_back(row.*field);
    const double low_value = dsp::percentile(values, 10.0);
    const double high_value = dsp::percentile(values, 90.0);
    std::vector<double> out(values.size(), 0.5);
    if (high_value - low_value <= 1e-9) return out;
    for (size_t i = 0; i < values.size(); ++i) out[i] = std::clamp((values[i] - low_value) / (high_value - low_value), 0.0, 1.0);
    return out;
}

}  // namespace

core::Json _dynamic_energy_timeline(const std::vector<float>& y, int sr, const OnsetEnvelope& onset_envelope,
                                    double window_seconds, const dsp::SpectralSummaries* given_spectrum) {
    core::Json timeline = core::Json::array();
    const std::span<const float> samples(y);

    // The energy stage's summaries (low band below 250 Hz, high band above 4 kHz); the flux is
    // not needed here.
    std::optional<dsp::SpectralSummaries> own_spectrum;
    if (given_spectrum == nullptr) {
        dsp::SpectralSummaryOptions options = _energy_spectrum_options(sr);
        options.flux = false;
        own_spectrum = dsp::spectral_summaries(samples, sr, options);
    }
    const dsp::SpectralSummaries& spectrum = given_spectrum != nullptr ? *given_spectrum : *own_spectrum;
    const std::vector<float> rms = dsp::rms(samples, TIMELINE_N_FFT, TIMELINE_HOP);
    const std::vector<float>& envelope = onset_envelope.values;

    const size_t frame_count = std::min({rms.size(), envelope.size(), spectrum.frames});
    if (frame_count == 0) return timeline;

    const std::vector<double>& low_power = spectrum.band_power[0];
    const std::vector<double>& high_power = spectrum.band_power[1];
    const double low_median =
        std::max(dsp::median(std::span<const double>(low_power).first(frame_count)), 1e-12);
    std::vector<double> transient(frame_count, 0.0);
    std::vector<double> share(frame_count);
    for (size_t t = 0; t < frame_count; ++t) {
        if (t > 0) transient[t] = std::fabs(low_power[t] / low_median - low_power[t - 1] / low_median);
        share[t] = high_power[t] / (spectrum.total_power[t] + 1e-12);
    }

    // The window length in frames; kept a double until it is known to fit (a window longer than
    // the track is one window).
    double block = std::nearbyint(window_seconds * sr / 512.0);
    if (!(block >= 8.0)) block = 8.0;
    const size_t block_frames = block > static_cast<double>(frame_count) ? frame_count : static_cast<size_t>(block);

    std::vector<WindowMeasurement> rows;
    for (size_t start = 0; start < frame_count; start += block_frames) {
        const size_t stop = std::min(start + block_frames, frame_count);
        const size_t count = stop - start;
        if (count < 4) continue;
        const double rms_value = std::max(dsp::median(std::span<const float>(rms).subspan(start, count)), 1e-9);
        WindowMeasurement m;
        m.start_seconds = static_cast<double>(start * TIMELINE_HOP) / sr;
        m.end_seconds = static_cast<double>(stop * TIMELINE_HOP) / sr;
        m.rms_db = dsp::amplitude_to_db(rms_value, 1.0, 1e-5);
        m.onset = dsp::percentile(std::span<const float>(envelope).subspan(start, count), 75.0);
        m.low_transient = dsp::percentile(std::span<const double>(transient).subspan(start, count), 75.0);
        m.high_density = dsp::mean(std::span<const double>(share).subspan(start, count));
        rows.push_back(m);
    }
    if (rows.empty()) return timeline;

    const std::vector<double> loudness = normalize(rows, &WindowMeasurement::rms_db);
    const std::vector<double> onset = normalize(rows, &WindowMeasurement::onset);
    const std::vector<double> low_transient = normalize(rows, &WindowMeasurement::low_transient);
    const std::vector<double> high_density = normalize(rows, &WindowMeasurement::high_density);

    for (size_t i = 0; i < rows.size(); ++i) {
        const double normalized = 0.3 * loudness[i] + 0.25 * onset[i] + 0.3 * low_transient[i] + 0.15 * high_density[i];
        const double level = std::nearbyint(1.0 + 9.0 * normalized);
        // Only a NaN in the signal or the envelope gets here without a number.
        if (!std::isfinite(level)) throw core::ValueError("Khong tinh duoc muc nang luong theo thoi gian.");
        const int energy = static_cast<int>(std::clamp(level, 1.0, 10.0));
        core::Json row = core::Json::object();
        row["start_seconds"] = core::round_to(rows[i].start_seconds, 2);
        row["end_seconds"] = core::round_to(rows[i].end_seconds, 2);
        row["energy"] = energy;
        row["rms_db"] = core::round_to(rows[i].rms_db, 3);
        row["onset"] = core::round_to(rows[i].onset, 3);
        row["low_transient"] = core::round_to(rows[i].low_transient, 6);
        row["high_density"] = core::round_to(rows[i].high_density, 6);
        timeline.push_back(std::move(row));
    }
    return timeline;
}

}  // namespace korvane::engine
