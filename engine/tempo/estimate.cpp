// Onset envelopes and the global tempo estimate from their autocorrelation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "dsp/features.hpp"
#include "dsp/numeric.hpp"
#include "dsp/onset.hpp"
#include "dsp/stft.hpp"
#include "engine/tempo/tempo.hpp"

namespace korvane::engine {

OnsetPass _onset_pass(std::span<const float> y, int sr, const dsp::SpectralSummaryOptions* summaries) {
    const int hop = TEMPO_HOP_LENGTH;
    constexpr int n_fft = 2048;
    dsp::StftOptions stft_options;
    stft_options.n_fft = n_fft;
    stft_options.hop_length = hop;
    dsp::StftFrames frames(y, stft_options);
    const size_t count = frames.frame_count();

    std::optional<dsp::SpectralSummaryAccumulator> accumulator;
    if (summaries != nullptr) {
        const dsp::StftOptions& wanted = summaries->stft;
        if (wanted.n_fft != n_fft || wanted.hop_length != 2 * hop || !wanted.center || !wanted.window.empty())
            throw core::ValueError("the onset pass only summarises the centred 2048/512 STFT");
        accumulator.emplace(sr, n_fft, summaries->bands, summaries->flux, (count + 1) / 2);
    }

    // The mel power spectrogram frame by frame (row t = frame t), then its decibels in place.
    dsp::MelOptions mel_options;
    mel_options.fmax = 0.5 * sr;
    const dsp::MelProjection mel(sr, n_fft, mel_options);
    dsp::Matrix mel_db(count, mel.bands());
    dsp::MelBatch batch(mel, static_cast<size_t>(frames.bins()));
    for (size_t t = 0; t < count; ++t) {
        batch.add(frames.power(t), mel_db.row(t));
        if (accumulator && t % 2 == 0) accumulator->add(frames.magnitude_of_power());
    }
    batch.finish();
    dsp::power_to_db_in_place(mel_db.data());

    dsp::OnsetStrengthOptions onset_options;
    onset_options.hop_length = hop;
    onset_options.aggregate = dsp::Aggregate::median;
    OnsetPass pass;
    pass.tempo = {dsp::onset_strength_of_frames(mel_db, onset_options), hop};
    // The spectrogram at hop 512 is exactly the even frames of the one at hop 256.
    onset_options.hop_length = 2 * hop;
    pass.energy = {dsp::onset_strength_of_frames(mel_db, onset_options, 2), 2 * hop};
    if (accumulator) pass.spectrum = accumulator->finish();
    return pass;
}

std::pair<OnsetEnvelope, OnsetEnvelope> _onset_envelopes(std::span<const float> y, int sr) {
    OnsetPass pass = _onset_pass(y, sr);
    return {std::move(pass.tempo), std::move(pass.energy)};
}

double _normalized_tempo(double raw_tempo) {
    double tempo = raw_tempo;
    if (!std::isfinite(tempo)) return tempo;  // halving an infinity would never end
    while (tempo > 0.0 && tempo < 70.0) tempo *= 2.0;
    while (tempo > 180.0) tempo /= 2.0;
    return tempo;
}

double estimate_tempo(std::span<const float> y, int sr, std::optional<std::span<const float>> onset_envelope) {
    const int hop = TEMPO_HOP_LENGTH;
    std::vector<float> own_onset;
    std::span<const float> onset;
    if (onset_envelope) {
        onset = *onset_envelope;
    } else {
        dsp::OnsetStrengthOptions options;
        options.hop_length = hop;
        options.aggregate = dsp::Aggregate::median;
        own_onset = dsp::onset_strength(y, sr, options);
        onset = own_onset;
    }

    const long long max_lag = (static_cast<long long>(sr) * 60) / (static_cast<long long>(hop) * 55);
    const size_t n = static_cast<size_t>(std::min<long long>(max_lag, static_cast<long long>(onset.size())));
    const std::vector<double> autocorrelation = n > 0 ? dsp::autocorrelate(onset, n) : std::vector<double>{};

    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    std::vector<double> scores(n, minus_infinity);
    for (size_t k = 1; k < n; ++k) {
        const double bpm = 60.0 * sr / (static_cast<double>(hop) * static_cast<double>(k));
        if (!(bpm >= 70.0 && bpm <= 180.0)) continue;
        const double octaves = std::log2(std::max(bpm, 1e-9) / 120.0) / 0.7;
        const double prior = std::exp(-0.5 * octaves * octaves);
        scores[k] = autocorrelation[k] * prior;
    }

    // First largest score; NaN never wins.
    size_t peak = 0;
    double best = minus_infinity;
    for (size_t k = 0; k < n; ++k) {
        if (scores[k] > best) {
            best = scores[k];
            peak = k;
        }
    }
    // A usable peak is interior, finite and above zero: an envelope without onsets (a zero
    // autocorrelation) has no tempo, rather than the fastest tempo of the window.
    if (peak == 0 || peak + 1 >= n || !std::isfinite(best) || !(best > 0.0))
        throw core::ValueError(NO_STABLE_TEMPO_MESSAGE);

    const double previous = scores[peak - 1];
    const double center = scores[peak];
    const double following = scores[peak + 1];
    double offset = 0.0;
    // At the edge of the lag window one neighbour lies outside it: the whole-lag peak stands.
    if (std::isfinite(previous) && std::isfinite(following)) {
        const double denominator = previous - 2.0 * center + following;
        if (std::fabs(denominator) >= 1e-12) offset = 0.5 * (previous - following) / denominator;
    }
    const double interpolated_lag = static_cast<double>(peak) + std::clamp(offset, -0.5, 0.5);
    return _normalized_tempo(60.0 * sr / (static_cast<double>(hop) * interpolated_lag));
}

}  // namespace korvane::engine
