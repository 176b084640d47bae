#include "engine/energy/energy.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "dsp/features.hpp"
#include "dsp/numeric.hpp"
#include "dsp/onset.hpp"
#include "dsp/stft.hpp"
#include "engine/energy/score.hpp"

namespace korvane::engine {

namespace {

constexpr int ENERGY_N_FFT = 2048;
constexpr int ENERGY_HOP = 512;
constexpr double BASS_LIMIT_HZ = 250.0;
constexpr double HIGH_LIMIT_HZ = 4000.0;

// max() that keeps its first operand unless the second is strictly greater, so a NaN in front
// survives (the NaN failure of the score depends on it).
double keep_max(double a, double b) { return b > a ? b : a; }

double clip01(double x) {
    if (x < 0.0) return 0.0;
    if (x > 1.0) return 1.0;
    return x;
}

// The p-th percentile of |y| without copying or sorting the signal. The bits of a non-negative
// float order like its value, so a histogram of their top 16 bits finds the buckets that hold the
// two order statistics around the rank; only the values of those buckets are kept and selected.
// Same rank and interpolation as dsp::percentile; NaN when empty or when a sample is NaN.
double abs_percentile(std::span<const float> y, double p) {
    const size_t n = y.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    p = std::clamp(p, 0.0, 100.0);
    const double rank = (p / 100.0) * static_cast<double>(n - 1);
    const double floor_rank = std::floor(rank);
    const size_t lower = std::min(static_cast<size_t>(floor_rank), n - 1);
    const size_t upper = std::min(lower + 1, n - 1);

    constexpr std::uint32_t kMagnitude = 0x7fffffffu;
    constexpr std::uint32_t kInfinity = 0x7f800000u;
    constexpr int kShift = 15;  // 31 magnitude bits, the top 16 pick the bucket
    std::vector<std::uint32_t> counts(std::size_t{1} << 16, 0);
    std::uint32_t worst = 0;  // the largest magnitude bits: above those of infinity only for NaN
    for (const float sample : y) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(sample) & kMagnitude;
        worst = std::max(worst, bits);
        ++counts[bits >> kShift];
    }
    if (worst > kInfinity) return std::numeric_limits<double>::quiet_NaN();

    // The buckets of the two order statistics, and how many values lie below the first.
    size_t below = 0;
    size_t first_bucket = 0;
    while (below + counts[first_bucket] <= lower) below += counts[first_bucket++];
    size_t last_bucket = first_bucket;
    size_t through = below + counts[first_bucket];
    while (through <= upper) through += counts[++last_bucket];

    std::vector<float> kept;
    kept.reserve(through - below);
    for (const float sample : y) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(sample) & kMagnitude;
        const size_t bucket = bits >> kShift;
        if (bucket >= first_bucket && bucket <= last_bucket) kept.push_back(std::bit_cast<float>(bits));
    }
    const auto nth = kept.begin() + static_cast<std::ptrdiff_t>(lower - below);
    std::nth_element(kept.begin(), nth, kept.end());
    const double a = *nth;
    double b = a;
    if (upper != lower) b = *std::min_element(nth + 1, kept.end());
    const double t = rank - floor_rank;
    const double difference = b - a;
    if (t >= 0.5) return b - difference * (1.0 - t);
    return a + difference * t;
}

// The normalised autocorrelation of the envelope at one beat, clipped to [0, 1]; 0.0 when the
// envelope is too short, the tempo unknown or the envelope flat.
double beat_periodicity_of(std::span<const float> envelope, int sr, double bpm) {
    const size_t n = envelope.size();
    if (n <= 4 || !(bpm > 0.0)) return 0.0;
    // The lag stays a double until it is known to fit inside the envelope: a tiny tempo gives an
    // enormous (or infinite) lag.
    double lag = std::nearbyint(sr * 60.0 / (512.0 * bpm));
    if (!(lag >= 1.0)) lag = 1.0;
    if (!(lag < static_cast<double>(n))) return 0.0;
    const size_t beat_lag = static_cast<size_t>(lag);

    const double centre = dsp::median(envelope);
    double first_first = 0.0;
    double second_second = 0.0;
    double first_second = 0.0;
    for (size_t i = 0; i + beat_lag < n; ++i) {
        const double first = static_cast<double>(envelope[i]) - centre;
        const double second = static_cast<double>(envelope[i + beat_lag]) - centre;
        first_first += first * first;
        second_second += second * second;
        first_second += first * second;
    }
    const double denominator = std::sqrt(first_first * second_second);
    if (!(denominator > 1e-12)) return 0.0;
    return clip01(first_second / denominator);
}

// Section activity from loudness and onsets over stretches of about 8 seconds:
// (section_peak, section_contrast).
std::pair<double, double> section_activity(std::span<const float> rms_frame_db, std::span<const float> envelope,
                                           int sr) {
    const size_t common_frames = std::min(rms_frame_db.size(), envelope.size());
    double section_frames_d = std::nearbyint(8.0 * sr / 512.0);
    if (!(section_frames_d >= 8.0)) section_frames_d = 8.0;
    if (common_frames == 0) return {0.0, 0.0};
    const size_t section_frames = section_frames_d > static_cast<double>(common_frames)
                                      ? common_frames
                                      : static_cast<size_t>(section_frames_d);

    const std::span<const float> onsets = envelope.first(common_frames);
    const double onset_scale = keep_max(dsp::percentile(onsets, 90.0), 1e-9);

    std::vector<double> frame_activity(common_frames);
    for (size_t t = 0; t < common_frames; ++t) {
        const double rms_norm = clip01((static_cast<double>(rms_frame_db[t]) + 38.0) / 28.0);
        const double onset_norm = clip01(static_cast<double>(onsets[t]) / onset_scale);
        frame_activity[t] = 0.45 * rms_norm + 0.55 * onset_norm;
    }

    std::vector<double> section_values;
    for (size_t start = 0; start < common_frames; start += section_frames) {
        const size_t stop = std::min(start + section_frames, common_frames);
        if (stop - start < 4) continue;
        section_values.push_back(dsp::mean(std::span<const double>(frame_activity).subspan(start, stop - start)));
    }
    if (section_values.empty()) return {0.0, 0.0};
    const double section_peak = dsp::percentile(section_values, 85.0);
    const double section_floor = dsp::percentile(section_values, 20.0);
    return {section_peak, clip01((section_peak - section_floor) / 0.45)};
}

}  // namespace

dsp::SpectralSummaryOptions _energy_spectrum_options(int sr) {
    const std::vector<double> frequencies = dsp::fft_frequencies(sr, ENERGY_N_FFT);
    dsp::PowerBand bass{0, 0};
    dsp::PowerBand high{frequencies.size(), frequencies.size()};
    for (size_t k = 0; k < frequencies.size(); ++k) {
        if (frequencies[k] < BASS_LIMIT_HZ) bass.end_bin = k + 1;
        if (frequencies[k] > HIGH_LIMIT_HZ && high.first_bin == frequencies.size()) high.first_bin = k;
    }
    dsp::SpectralSummaryOptions options;
    options.stft.n_fft = ENERGY_N_FFT;
    options.stft.hop_length = ENERGY_HOP;
    options.bands = {bass, high};
    options.flux = true;
    return options;
}

EnergySignalFeatures _energy_signal_features(const std::vector<float>& y, int sr, double bpm,
                                             const OnsetEnvelope& onset_envelope,
                                             const dsp::SpectralSummaries* given_spectrum) {
    EnergySignalFeatures f;
    const std::span<const float> samples(y);
    const std::span<const float> envelope(onset_envelope.values);

    // One pass over the spectrum frames (unless the caller made it): shape, band powers and flux
    // per frame.
    std::optional<dsp::SpectralSummaries> own_spectrum;
    if (given_spectrum == nullptr) own_spectrum = dsp::spectral_summaries(samples, sr, _energy_spectrum_options(sr));
    const dsp::SpectralSummaries& spectrum = given_spectrum != nullptr ? *given_spectrum : *own_spectrum;

    // Loudness and dynamics.
    const std::vector<float> rms = dsp::rms(samples, ENERGY_N_FFT, ENERGY_HOP);
    const double rms_median = dsp::median(rms);
    f.rms_db = dsp::amplitude_to_db(keep_max(rms_median, 1e-8));
    f.rms_p90_db = dsp::amplitude_to_db(keep_max(dsp::percentile(rms, 90.0), 1e-8));
    std::vector<float> floored_rms(rms.size());
    for (size_t t = 0; t < rms.size(); ++t) floored_rms[t] = std::isnan(rms[t]) ? rms[t] : std::max(rms[t], 1e-8f);
    const std::vector<float> rms_frame_db = dsp::amplitude_to_db(std::span<const float>(floored_rms));
    f.dynamic_range_db = dsp::percentile(rms_frame_db, 90.0) - dsp::percentile(rms_frame_db, 20.0);
    const double peak_amplitude = keep_max(abs_percentile(samples, 99.9), 1e-8);
    f.crest_factor_db = 20.0 * std::log10(peak_amplitude / keep_max(rms_median, 1e-8));

    // Spectral shape.
    f.centroid = dsp::median(spectrum.centroid);
    f.bandwidth = dsp::median(spectrum.bandwidth);

    // Onset activity.
    const bool has_envelope = !envelope.empty();
    f.onset = has_envelope ? dsp::percentile(envelope, 75.0) : 0.0;
    f.onset_p95 = has_envelope ? dsp::percentile(envelope, 95.0) : 0.0;
    const size_t onset_events = has_envelope ? dsp::onset_detect(envelope, sr, {ENERGY_HOP, true}).size() : 0;
    const double duration_seconds = keep_max(static_cast<double>(y.size()) / sr, 1e-6);
    f.onset_density = static_cast<double>(onset_events) / duration_seconds;

    f.beat_periodicity = beat_periodicity_of(envelope, sr, bpm);

    // Band balance and spectral texture.
    double total_power = 0.0;
    double bass_power = 0.0;
    double high_power = 0.0;
    for (size_t t = 0; t < spectrum.frames; ++t) {
        total_power += spectrum.total_power[t];
        bass_power += spectrum.band_power[0][t];
        high_power += spectrum.band_power[1][t];
    }
    total_power = keep_max(total_power, 1e-12);
    f.bass_ratio = bass_power / total_power;
    f.high_ratio = high_power / total_power;
    f.spectral_flatness = dsp::median(spectrum.flatness);
    f.spectral_flux = spectrum.flux.empty() ? 0.0 : dsp::percentile(spectrum.flux, 75.0);

    // Section activity.
    std::tie(f.section_peak, f.section_contrast) = section_activity(rms_frame_db, envelope, sr);
    return f;
}

std::pair<int, core::OrderedMap<double>> calculate_energy(const std::vector<float>& y, int sr, double bpm,
                                                         const OnsetEnvelope& onset_envelope,
                                                         const dsp::SpectralSummaries* spectrum) {
    const EnergySignalFeatures features = _energy_signal_features(y, sr, bpm, onset_envelope, spectrum);
    const EnergyScoreTerms terms = _energy_score_terms(features, bpm);
    const int energy = _energy_rating(terms.energy_score);
    return {energy, _energy_features_record(features, terms)};
}

}  // namespace korvane::engine
