// Harmonic separation and the chroma forms on 360 s of 22,050 Hz audio (one core), the lengths
// and settings the key detection uses.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <complex>

#include "dsp/chroma.hpp"
#include "dsp/fft.hpp"
#include "dsp/window.hpp"
#include "dsp/cqt.hpp"
#include "dsp/harmonic.hpp"
#include "dsp/pitch.hpp"

namespace {

constexpr int SR = 22050;

// Three detuned harmonic tones changing every two seconds, over a little noise.
const std::vector<float>& track() {
    // Generated once, on the first call. The benchmarks ask for it before their loops start, so
    // this work stays out of the timings.
    static const std::vector<float> y = [] {
        std::vector<float> out(static_cast<size_t>(360) * SR);
        unsigned s = 1;
        for (size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / SR;
            // Counts two-second steps and starts over after seven, so the pattern repeats every 14
            // seconds: at t = 15 the quotient is 7 and the step is 0 again.
            const int step = static_cast<int>(t / 2.0) % 7;
            double v = 0.0;
            for (int n : {0, 4, 7}) {
                // The offsets 0, 4 and 7 semitones form a major chord, and each step moves it up
                // two semitones. The extra 0.002 octave makes all tones 2.4 cents sharp, so the
                // lowest is about 110.15 Hz instead of 110.
                const double f = 110.0 * std::pow(2.0, (n + 2 * step) / 12.0 + 0.002);
                // Four harmonics with amplitudes falling as 1/k. The highest, at step 6 and offset
                // 7, is near 1,319 Hz, far below half the sample rate, so nothing aliases.
                for (int k = 1; k <= 4; ++k) v += 0.1 / k * std::sin(2.0 * std::numbers::pi * f * k * t);
            }
            s = s * 1103515245u + 12345u;
            v += 0.02 * (static_cast<double>(s >> 8) / 8388608.0 - 1.0);
            out[i] = static_cast<float>(v);
        }
        return out;
    }();
    return y;
}

void BM_Harmonic(benchmark::State& state) {
    const auto& y = track();
    // The two values come from the Args pairs in the registration below: hop first, then kernel.
    // Swapping them there would still compile but measure something else.
    const int hop = static_cast<int>(state.range(0));
    const int kernel = static_cast<int>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(korvane::dsp::harmonic(y, 3.0, hop, kernel));
}
BENCHMARK(BM_Harmonic)->Args({640, 23})->Args({512, 31})->Unit(benchmark::kMillisecond);

void BM_ChromaCqt(benchmark::State& state) {
    const auto& y = track();
    for (auto _ : state) {
        benchmark::DoNotOptimize(korvane::dsp::chroma_cqt(y, SR, {.hop_length = 2048, .bins_per_octave = 36}));
    }
}
BENCHMARK(BM_ChromaCqt)->Unit(benchmark::kMillisecond);

void BM_CqtFixedTuning(benchmark::State& state) {
    const auto& y = track();
    for (auto _ : state) {
        // 252 bins at 36 per octave cover seven octaves, with three bins per semitone. Giving the
        // tuning as 0.0 leaves no tuning to be estimated, so that cost is measured separately in
        // BM_EstimateTuning.
        benchmark::DoNotOptimize(korvane::dsp::cqt_magnitude(
            y, SR, {.hop_length = 2048, .n_bins = 252, .bins_per_octave = 36, .tuning = 0.0}));
    }
}
BENCHMARK(BM_CqtFixedTuning)->Unit(benchmark::kMillisecond);

void BM_EstimateTuning(benchmark::State& state) {
    const auto& y = track();
    for (auto _ : state) benchmark::DoNotOptimize(korvane::dsp::estimate_tuning(y, SR, {.bins_per_octave = 36}));
}
BENCHMARK(BM_EstimateTuning)->Unit(benchmark::kMillisecond);

void BM_ChromaCens(benchmark::State& state) {
    // The input chroma is computed once before the loop, so just the CENS step is timed.
    const auto chroma = korvane::dsp::chroma_cqt(track(), SR, {.hop_length = 2048, .bins_per_octave = 36});
    for (auto _ : state) benchmark::DoNotOptimize(korvane::dsp::chroma_cens(chroma));
}
BENCHMARK(BM_ChromaCens)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The track's power spectrogram: 4096-point periodic-Hann frames at hop 2048.
korvane::dsp::Matrix power_like_track() {
    const auto& y = track();
    const int n_fft = 4096;
    // One frame per full hop plus the first: 7,938,000 / 2048 rounds down to 3875, giving 3876
    // columns.
    const size_t frames = 1 + y.size() / 2048;
    korvane::dsp::Matrix s(n_fft / 2 + 1, frames);
    korvane::dsp::RealFft fft(n_fft);
    const auto window = korvane::dsp::hann(n_fft);
    std::vector<float> frame(n_fft);
    std::vector<std::complex<float>> spectrum(n_fft / 2 + 1);
    for (size_t t = 0; t < frames; ++t) {
        for (int i = 0; i < n_fft; ++i) {
            // Frames are centred on t * 2048, so frame 0 covers positions -2048 to 2047. The
            // arithmetic is signed because an unsigned position would wrap around at the start.
            // Positions outside the track become zeros on the next line.
            const long long p = static_cast<long long>(t) * 2048 - n_fft / 2 + i;
            frame[static_cast<size_t>(i)] = p >= 0 && p < static_cast<long long>(y.size()) ? y[static_cast<size_t>(p)] * window[static_cast<size_t>(i)] : 0.0f;
        }
        fft.forward(frame.data(), spectrum.data());
        // std::norm is the squared magnitude, so this is power without a square root. Rows are
        // frequency bins and columns are frames.
        for (size_t k = 0; k < spectrum.size(); ++k) s(k, t) = std::norm(spectrum[k]);
    }
    return s;
}

void BM_ChromaStft(benchmark::State& state) {
    const auto power = power_like_track();
    for (auto _ : state) benchmark::DoNotOptimize(korvane::dsp::chroma_stft(power, SR, 4096));
}
BENCHMARK(BM_ChromaStft)->Unit(benchmark::kMillisecond);

// The bass chroma of the key decision: the 45-500 Hz rows of the same spectrogram, read in place.
void BM_ChromaStftBassBand(benchmark::State& state) {
    const auto power = power_like_track();
    // Adding 1 after rounding down picks the first row above each limit: 45 Hz falls at 8.36 and
    // gives row 9 (48.4 Hz), and 500 Hz falls at 92.88 and gives row 93 (500.6 Hz).
    const korvane::dsp::RowRange band{static_cast<size_t>(45.0 * 4096 / SR) + 1, static_cast<size_t>(500.0 * 4096 / SR) + 1};
    for (auto _ : state) benchmark::DoNotOptimize(korvane::dsp::chroma_stft(power, SR, 4096, band));
}
BENCHMARK(BM_ChromaStftBassBand)->Unit(benchmark::kMillisecond);

}  // namespace
