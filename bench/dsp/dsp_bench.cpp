// Speed of the feature-extraction layer on six minutes of 22,050 Hz audio (one core):
// STFT 2048/512, mel spectrogram + dB + onset envelope at hop 256 (band-major and frame-major),
// the beat tracker (own tempo and fixed tempo), frame RMS and the streaming spectral summaries.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/beat.hpp"
#include "dsp/features.hpp"
#include "dsp/fft.hpp"
#include "dsp/onset.hpp"
#include "dsp/stft.hpp"

namespace {

using namespace korvane::dsp;

constexpr int SR = 22050;

// A 124 BPM pattern of kicks and hats over a chord, with some noise.
const std::vector<float>& track() {
    // Built on the first call and then shared. The benchmarks fetch it before their timed loops,
    // so generating the 360 x 22,050 = 7,938,000 samples is not measured.
    static const std::vector<float> y = [] {
        const size_t n = 360 * static_cast<size_t>(SR);
        std::vector<float> out(n);
        unsigned s = 1;
        const double beat = 60.0 / 124.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / SR;
            // Seconds since the last beat, from 0 up to 60 / 124 = 0.484. The kick below restarts
            // from it on each beat.
            const double phase = std::fmod(t, beat);
            // A linear congruential generator that relies on unsigned wrap-around. The fixed seed
            // gives the same samples on each run, which keeps timings comparable.
            s = s * 1103515245u + 12345u;
            // The shift leaves 23 bits, 0 to 8,388,607. Dividing by 4,194,304 gives 0 to just
            // under 2, and subtracting 1 centres the noise on zero.
            const double noise = static_cast<double>(s >> 9) / 4194304.0 - 1.0;
            double v = 0.1 * (std::sin(2 * std::numbers::pi * 220 * t) + std::sin(2 * std::numbers::pi * 277.18 * t));
            v += 0.8 * std::sin(2 * std::numbers::pi * 55 * phase) * std::exp(-phase / 0.08);
            // Adding half a beat to the time puts these 10 ms noise bursts midway between the
            // kicks, which decay over 80 ms.
            v += 0.1 * noise * std::exp(-std::fmod(t + beat / 2, beat) / 0.01);
            out[i] = static_cast<float>(v);
        }
        return out;
    }();
    return y;
}

// Calls track() and runs the mel chain once, so the beat tracker benchmarks time the tracker
// alone. The hop of 256 is set for both the mel spectrogram and the onset step, and must also
// match the hop passed to beat_track().
const std::vector<float>& tempo_envelope() {
    static const std::vector<float> e = [] {
        MelSpectrogramOptions mel;
        mel.hop_length = 256;
        return onset_strength(power_to_db(melspectrogram(track(), SR, mel)), {.hop_length = 256, .aggregate = Aggregate::median});
    }();
    return e;
}

void BM_Fft2048(benchmark::State& state) {
    RealFft fft(2048);
    std::vector<float> in(2048, 0.25f);
    // A real transform of 2048 points has 2048 / 2 + 1 = 1025 distinct bins. Both buffers are made
    // before the loop, so no allocation is timed.
    std::vector<std::complex<float>> out(1025);
    for (auto _ : state) {
        fft.forward(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Fft2048);

void BM_StftMagnitude_2048_512(benchmark::State& state) {
    const auto& y = track();
    for (auto _ : state) {
        // The matrix is created and freed in each iteration, so its memory cost is part of the
        // time. The streaming variant below avoids that.
        Matrix S = stft_magnitude(y);
        benchmark::DoNotOptimize(S.data().data());
    }
}
BENCHMARK(BM_StftMagnitude_2048_512)->Unit(benchmark::kMillisecond);

// The same transform frame by frame, without materialising the 1025 x 15504 matrix.
void BM_StftMagnitudeStreaming_2048_512(benchmark::State& state) {
    const auto& y = track();
    for (auto _ : state) {
        StftFrames frames(y);
        float sum = 0.0f;
        // One bin of each frame is added up, so each magnitude() result is used at almost no extra
        // cost.
        for (size_t t = 0; t < frames.frame_count(); ++t) sum += frames.magnitude(t)[100];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_StftMagnitudeStreaming_2048_512)->Unit(benchmark::kMillisecond);

void BM_MelOnsetEnvelope_Hop256(benchmark::State& state) {
    const auto& y = track();
    MelSpectrogramOptions mel;
    mel.hop_length = 256;
    for (auto _ : state) {
        const Matrix db = power_to_db(melspectrogram(y, SR, mel));
        auto envelope = onset_strength(db, {.hop_length = 256, .aggregate = Aggregate::median});
        benchmark::DoNotOptimize(envelope.data());
    }
}
BENCHMARK(BM_MelOnsetEnvelope_Hop256)->Unit(benchmark::kMillisecond);

// The same envelope the way the engine computes it: the mel spectra of eight frames at a time
// written frame by frame (no transposition), decibels in place, the envelope from the
// frame-major matrix.
void BM_MelOnsetEnvelopeFrames_Hop256(benchmark::State& state) {
    const auto& y = track();
    // Built before the loop, so setting up the mel projection is not part of the measured time,
    // unlike the frame reader and the batch, which are made anew in each iteration.
    const MelProjection mel(SR, 2048);
    for (auto _ : state) {
        StftFrames frames(y, {.n_fft = 2048, .hop_length = 256});
        // One row per frame and one column per band, so each frame's bands lie next to each other
        // in memory and can be written straight to their row.
        Matrix db(frames.frame_count(), mel.bands());
        MelBatch batch(mel, static_cast<size_t>(frames.bins()));
        for (size_t t = 0; t < frames.frame_count(); ++t) batch.add(frames.power(t), db.row(t));
        // Must come before the decibel step: spectra are handled in groups, so the last frames may
        // still be waiting in the batch until this call writes their rows.
        batch.finish();
        power_to_db_in_place(db.data());
        auto envelope = onset_strength_of_frames(db, {.hop_length = 256, .aggregate = Aggregate::median});
        benchmark::DoNotOptimize(envelope.data());
    }
}
BENCHMARK(BM_MelOnsetEnvelopeFrames_Hop256)->Unit(benchmark::kMillisecond);

void BM_BeatTrack_OwnTempo(benchmark::State& state) {
    const auto& e = tempo_envelope();
    for (auto _ : state) {
        // Here 124 is passed as the starting tempo for the tracker's own search.
        // BM_BeatTrack_FixedTempo passes it as bpm instead, and the other arguments are equal, so
        // the difference between the two is the cost of finding the tempo.
        auto r = beat_track(e, SR, 256, {.start_bpm = 124.0, .trim = false});
        benchmark::DoNotOptimize(r.beats.data());
    }
}
BENCHMARK(BM_BeatTrack_OwnTempo)->Unit(benchmark::kMillisecond);

void BM_BeatTrack_FixedTempo(benchmark::State& state) {
    const auto& e = tempo_envelope();
    for (auto _ : state) {
        auto r = beat_track(e, SR, 256, {.bpm = 124.0, .trim = false});
        benchmark::DoNotOptimize(r.beats.data());
    }
}
BENCHMARK(BM_BeatTrack_FixedTempo)->Unit(benchmark::kMillisecond);

void BM_Rms_2048_512(benchmark::State& state) {
    const auto& y = track();
    for (auto _ : state) {
        auto r = rms(y);
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_Rms_2048_512)->Unit(benchmark::kMillisecond);

void BM_SpectralSummaries_2048_512(benchmark::State& state) {
    const auto& y = track();
    SpectralSummaryOptions options;
    // Bands are given in bins of about 10.77 Hz (22,050 / 2048). Bin 24 is near 258 Hz and bin 372
    // near 4,005 Hz. 1025 is the bin count of a 2048-point transform, so these limits would have
    // to change with the transform size.
    options.bands = {{0, 24}, {372, 1025}};
    for (auto _ : state) {
        auto s = spectral_summaries(y, SR, options);
        benchmark::DoNotOptimize(s.flux.data());
    }
}
BENCHMARK(BM_SpectralSummaries_2048_512)->Unit(benchmark::kMillisecond);

}  // namespace
