// The tempo stage of one five-minute track: onset envelopes from the mel spectrogram, then the
// tempo grid analysis on the tempo envelope.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/records.hpp"
#include "engine/tempo/tempo.hpp"

namespace {

using namespace korvane::engine;

std::vector<float> five_minute_clicks() {
    const size_t n = static_cast<size_t>(300) * SAMPLE_RATE;
    std::vector<float> y(n, 0.0f);
    // One beat at 124 BPM, about 0.484 s, in samples. start keeps its fraction and is cut to a
    // whole index only on writing, so rounding does not build up over the track.
    const double period = 60.0 / 124.0 * SAMPLE_RATE;
    for (double start = 0.0; start < static_cast<double>(n); start += period)
        for (size_t i = 0; i < 600 && static_cast<size_t>(start) + i < n; ++i)
            y[static_cast<size_t>(start) + i] =
                static_cast<float>(0.8 * std::exp(-i / 150.0) * std::sin(2.0 * M_PI * 1000.0 * i / SAMPLE_RATE));
    return y;
}

void BM_OnsetEnvelopes(benchmark::State& state) {
    const std::vector<float> y = five_minute_clicks();
    for (auto _ : state) benchmark::DoNotOptimize(_onset_envelopes(y, SAMPLE_RATE));
}
BENCHMARK(BM_OnsetEnvelopes)->Unit(benchmark::kMillisecond);

void BM_AnalyzeTempoGrid(benchmark::State& state) {
    const std::vector<float> y = five_minute_clicks();
    // Computed once outside the timed loop, so the figure covers the grid analysis alone;
    // DoNotOptimize keeps the compiler from dropping the unused result.
    const auto envelopes = _onset_envelopes(y, SAMPLE_RATE);
    for (auto _ : state) benchmark::DoNotOptimize(analyze_tempo_grid(envelopes.first.values, SAMPLE_RATE));
}
BENCHMARK(BM_AnalyzeTempoGrid)->Unit(benchmark::kMillisecond);

}  // namespace
