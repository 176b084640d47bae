#pragma once
// Small synthetic signals for the energy tests, generated in double and stored as float32.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace korvane::engine::testing {

inline constexpr int SR = 22050;

inline std::vector<float> sine(double seconds, double frequency, double amplitude, int sr = SR) {
    const size_t n = static_cast<size_t>(seconds * sr);
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i)
        y[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sr));
    return y;
}

// Uniform white noise in [-amplitude, amplitude] from a fixed xorshift generator.
inline std::vector<float> noise(double seconds, double amplitude, uint64_t seed = 0x9e3779b97f4a7c15ULL, int sr = SR) {
    const size_t n = static_cast<size_t>(seconds * sr);
    std::vector<float> y(n);
    uint64_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        y[i] = static_cast<float>(amplitude * (2.0 * unit - 1.0));
    }
    return y;
}

// A small dance-like mix, scaled by `gain`: a decaying 60 Hz kick on every beat, a dull noise bed
// (white noise smoothed over 8 samples) whose level steps every sixteenth note, a two-note pad and
// a steady bright hiss of level `air` (the first difference of white noise).
inline std::vector<float> groove(double seconds, double bpm, double gain, double air, int sr = SR) {
    const size_t n = static_cast<size_t>(seconds * sr);
    std::vector<float> y(n);
    const std::vector<float> hiss = noise(seconds, 1.0, 0x2545f4914f6cdd1dULL, sr);
    const std::vector<float> steps = noise(seconds, 1.0, 0x5851f42d4c957f2dULL, sr);
    const double beat = 60.0 / bpm;
    double smooth = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sr;
        const double since_beat = std::fmod(t, beat);
        const double kick = std::exp(-since_beat * 30.0) * std::sin(2.0 * std::numbers::pi * 60.0 * since_beat);
        smooth += (hiss[i] - (i >= 8 ? hiss[i - 8] : 0.0f)) / 8.0;
        const size_t sixteenth = static_cast<size_t>(t / (beat / 4.0));
        const double bed = 0.3 * (0.5 + 0.5 * std::fabs(steps[sixteenth % steps.size()])) * smooth;
        const double pad = 0.15 * (std::sin(2.0 * std::numbers::pi * 220.0 * t) + std::sin(2.0 * std::numbers::pi * 330.0 * t));
        const double bright = air * 0.5 * (hiss[(i * 7 + 3) % n] - hiss[(i * 7 + 10) % n]);
        y[i] = static_cast<float>(gain * (0.8 * kick + bed + pad + bright));
    }
    return y;
}

}  // namespace korvane::engine::testing
