// Time and peak memory of the energy stage on a full-length (360 s) input.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/energy/energy.hpp"

namespace {

using korvane::engine::OnsetEnvelope;
using korvane::engine::SAMPLE_RATE;

std::vector<float> test_signal(double seconds) {
    const size_t n = static_cast<size_t>(seconds * SAMPLE_RATE);
    std::vector<float> y(n);
    // The xorshift steps below need a state other than zero, since zero would stay zero for good.
    // A fixed start also repeats the same signal on each run.
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53 to get a value
        // from 0 to just under 1.
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
        const double t = static_cast<double>(i) / SAMPLE_RATE;
        // A noise burst every half second, faded to about 2% (e^-4) before the next, over a steady
        // 110 Hz tone. The sum stays within 0.4 either way.
        y[i] = static_cast<float>(0.2 * (2.0 * unit - 1.0) * std::exp(-std::fmod(t, 0.5) * 8.0) +
                                  0.2 * std::sin(2.0 * 3.141592653589793 * 110.0 * t));
    }
    return y;
}

OnsetEnvelope test_envelope(size_t samples) {
    // One value per 512 samples plus one. The 512 stored beside the values is the hop and has to
    // agree with this divisor.
    OnsetEnvelope e{std::vector<float>(1 + samples / 512), 512};
    for (size_t t = 0; t < e.values.size(); ++t) e.values[t] = (t % 11 == 0) ? 3.0f : 0.2f;
    return e;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the division. It is the highest value the process has
    // reached, so it never goes down.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_calculate_energy_360s(benchmark::State& state) {
    const std::vector<float> y = test_signal(360.0);
    const OnsetEnvelope envelope = test_envelope(y.size());
    // Read after the inputs are built, so they do not count as growth. Growth appears only where
    // the stage goes beyond the highest memory the process had already used.
    const double before = peak_rss_mb();
    for (auto _ : state) benchmark::DoNotOptimize(korvane::engine::calculate_energy(y, SAMPLE_RATE, 128.0, envelope));
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["peak_rss_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_calculate_energy_360s)->Unit(benchmark::kMillisecond);

void BM_dynamic_energy_timeline_360s(benchmark::State& state) {
    const std::vector<float> y = test_signal(360.0);
    const OnsetEnvelope envelope = test_envelope(y.size());
    const double before = peak_rss_mb();
    for (auto _ : state) benchmark::DoNotOptimize(korvane::engine::_dynamic_energy_timeline(y, SAMPLE_RATE, envelope));
    state.counters["peak_rss_mb"] = peak_rss_mb();
    state.counters["peak_rss_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_dynamic_energy_timeline_360s)->Unit(benchmark::kMillisecond);

}  // namespace
