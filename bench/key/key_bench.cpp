// Time of the key decision on five minutes of rendered chords at the analysis rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/key/decision.hpp"

namespace {

constexpr int SR = 22050;

std::vector<float> chords(double seconds) {
    // I-IV-V-I in D major, a chord per two seconds, struck on every beat, with some noise.
    const int roots[] = {50, 55, 57, 50};
    std::vector<float> y(static_cast<size_t>(seconds * SR), 0.0f);
    unsigned state = 12345u;
    for (size_t i = 0; i < y.size(); ++i) {
        const double t = static_cast<double>(i) / SR;
        const int root = roots[static_cast<size_t>(t / 2.0) % 4];
        const double beat_t = std::fmod(t, 0.5);
        double v = 0.0;
        for (int offset : {0, 4, 7, -12}) {
            const double f = 440.0 * std::pow(2.0, (root + offset - 69) / 12.0);
            for (int k = 1; k <= 4; ++k) v += std::sin(2.0 * M_PI * f * k * t) / k;
        }
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
        y[i] = static_cast<float>(0.1 * v * std::exp(-beat_t / 0.3) + noise);
    }
    return y;
}

void BM_DetectKeyAnalysis(benchmark::State& state) {
    const std::vector<float> y = chords(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        korvane::engine::KeyDecisionOptions options;
        options.allow_deep_fallback = false;
        benchmark::DoNotOptimize(korvane::engine::_detect_key_analysis(y, SR, options));
    }
}
BENCHMARK(BM_DetectKeyAnalysis)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
