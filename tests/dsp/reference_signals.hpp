/*
 * Rebuilds short synthetic audio signals from closed formulas and a seeded generator, so that
 * tests can compare DSP output with numbers stored in a JSON file. signal() picks a recipe by
 * name, sums its parts in double and narrows to float once at the end. add_clicks(), note(), hz()
 * and lcg() are the building blocks it mixes. entry() looks up the stored values for the same
 * name, numbers() unpacks them, and expect_close() compares them with a tolerance tied to the
 * largest expected value.
 */
#pragma once
// The four reference signals of tests/data/dsp-reference.json, rebuilt sample for sample
// (computed in double, then converted to float32), and access to the stored entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace korvane::dsp::reference {

inline constexpr int SR = 22050;

inline const core::Json& data() {
    // A function-local static: the file is read and parsed on the first call, and later calls,
    // also from other threads, get the same object. References handed out by entry() therefore
    // stay valid until the program ends.
    static const core::Json json = [] {
        std::ifstream in(std::string(KORVANE_TEST_DATA_DIR) + "/dsp-reference.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return core::parse_json(text.str());
    }();
    return json;
}

inline const core::Json& entry(const std::string& signal, const std::string& key) {
    return data().at("signals").at(signal).at(key);
}

inline std::vector<double> numbers(const core::Json& array) {
    std::vector<double> out;
    for (const auto& v : array.as_array()) out.push_back(v.as_double());
    return out;
}

inline std::vector<double> lcg(size_t n, long long seed) {
    std::vector<double> out(n);
    // Unsigned 64-bit state keeps the step exact: the multiplier is below 2^31 and so is the
    // state, so the product cannot overflow. The first output is already one step past the seed:
    // 777 gives state 585382158, which maps to about -0.4548. Outputs lie in [-1, 1).
    unsigned long long s = static_cast<unsigned long long>(seed);
    for (size_t i = 0; i < n; ++i) {
        s = (1103515245ULL * s + 12345ULL) % 2147483648ULL;
        out[i] = static_cast<double>(s) / 2147483648.0 * 2.0 - 1.0;
    }
    return out;
}

inline void add_clicks(std::vector<double>& y, double period) {
    const size_t n = y.size();
    // 0.03 * 22050 is 661.5, and nearbyint rounds a tie to the even neighbour under the default
    // mode, so a click has 662 samples.
    const long long length = static_cast<long long>(std::nearbyint(0.03 * SR));
    std::vector<double> c(static_cast<size_t>(length));
    for (long long j = 0; j < length; ++j) {
        c[static_cast<size_t>(j)] = 0.8 * std::sin(2.0 * std::numbers::pi * 2000.0 * static_cast<double>(j) / SR) *
                                    std::exp(-(static_cast<double>(j) / SR) / 0.005);
    }
    // Each start is computed from k instead of by adding up rounded steps, so the rounding error
    // never grows. With period 60/174 the starts are 0, 7603, 15207. The period must be positive,
    // or start would not reach n and the loop would not end. A click that runs past the end is cut
    // off.
    for (long long k = 0;; ++k) {
        const long long start = static_cast<long long>(std::nearbyint(static_cast<double>(k) * period * SR));
        if (start >= static_cast<long long>(n)) break;
        for (long long j = 0; j < length && start + j < static_cast<long long>(n); ++j) y[static_cast<size_t>(start + j)] += c[static_cast<size_t>(j)];
    }
}

inline double note(double f, double t, double amp) {
    double sum = 0.0;
    for (int k = 1; k <= 6; ++k) sum += amp * (0.5 / k) * std::sin(2.0 * std::numbers::pi * f * k * t);
    return sum;
}

// Dividing by 12.0 keeps the fraction of an octave: 69 gives 440 Hz, 57 gives 220 Hz.
inline double hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

inline std::vector<float> to_float(const std::vector<double>& y) {
    return std::vector<float>(y.begin(), y.end());
}

// A name that matches none of the branches falls through to the progression recipe instead of
// failing.
inline std::vector<float> signal(const std::string& name) {
    const double pi2 = 2.0 * std::numbers::pi;
    if (name == "tones") {
        std::vector<double> y(8 * SR);
        for (size_t i = 0; i < y.size(); ++i) {
            const double t = static_cast<double>(i) / SR;
            y[i] = 0.15 * (std::sin(pi2 * 220.0 * t) + std::sin(pi2 * 261.6255653005986 * t) + std::sin(pi2 * 329.6275569128699 * t));
        }
        add_clicks(y, 0.5);
        return to_float(y);
    }
    if (name == "noise") {
        auto y = lcg(4 * SR, 777);
        for (double& v : y) v *= 0.5;
        return to_float(y);
    }
    if (name == "clicks174") {
        std::vector<double> y(10 * SR, 0.0);
        add_clicks(y, 60.0 / 174.0);
        return to_float(y);
    }
    // progression
    const size_t n = 16 * SR;
    const long long N = static_cast<long long>(n);
    std::vector<double> y(n, 0.0);
    const double beat = 60.0 / 124.0;
    struct Chord {
        int root;
        int notes[3];
    };
    const Chord chords[] = {{57, {57, 60, 64}}, {53, {53, 57, 60}}, {48, {48, 52, 55}}, {55, {55, 59, 62}}};
    for (int i = 0; i < 8; ++i) {
        const Chord& chord = chords[i % 4];
        // A chord lasts four beats, about 42677.4 samples, and both edges are rounded from the
        // exact position so neighbours meet without gap or overlap. The eighth ends at sample
        // 341419; the rest of the 352800 samples holds just the kick and hat sounds.
        const long long a = static_cast<long long>(std::nearbyint(4.0 * i * beat * SR));
        const long long b = std::min(N, static_cast<long long>(std::nearbyint(4.0 * (i + 1) * beat * SR)));
        for (long long s = a; s < b; ++s) {
            // Time counts from the start of the signal, not of the chord, so the phase does not
            // restart at a chord change.
            const double t = static_cast<double>(s) / SR;
            double v = 0.0;
            for (int m : chord.notes) v += note(hz(m), t, 0.08);
            v += note(hz(chord.root - 12), t, 0.12);
            y[static_cast<size_t>(s)] += v;
        }
    }
    const auto noise = lcg(n, 12345);
    for (long long k = 0;; ++k) {
        const long long a = static_cast<long long>(std::nearbyint(static_cast<double>(k) * beat * SR));
        if (a >= N) break;
        // 6615 samples are 0.3 s, less than a beat, so kicks do not overlap. The last one starts
        // at 352089 and is cut to 711 samples.
        const long long kick = std::min(N - a, 6615LL);
        for (long long j = 0; j < kick; ++j) {
            const double tau = static_cast<double>(j) / SR;
            y[static_cast<size_t>(a + j)] += 0.9 * std::sin(pi2 * 55.0 * tau) * std::exp(-tau / 0.08);
        }
        const long long h = static_cast<long long>(std::nearbyint((static_cast<double>(k) + 0.5) * beat * SR));
        if (h < N) {
            const long long hat = std::min(N - h, 1102LL);
            for (long long j = 0; j < hat; ++j) {
                const double tau = static_cast<double>(j) / SR;
                // The noise is read at the absolute position, so each hat gets a different stretch
                // of it.
                y[static_cast<size_t>(h + j)] += 0.2 * noise[static_cast<size_t>(h + j)] * std::exp(-tau / 0.01);
            }
        }
    }
    return to_float(y);
}

// Every |actual − expected| within `relative` of the largest expected magnitude plus `absolute`
// (the rounding of the stored numbers); reports the first few misses.
template <class Actual>
void expect_close(const std::vector<Actual>& actual, const std::vector<double>& expected, double relative,
                  double absolute, const std::string& what) {
    // A fatal assertion in a helper leaves just the helper; the calling test goes on after a size
    // mismatch.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // One tolerance serves the whole vector: with a largest magnitude of 200, relative 1e-3 and
    // absolute 1e-5 allow 0.20001 everywhere, also on entries near zero.
    double scale = 0.0;
    for (double v : expected) scale = std::max(scale, std::abs(v));
    size_t bad = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(static_cast<double>(actual[i]) - expected[i]) > relative * scale + absolute) {
            if (++bad <= 5) ADD_FAILURE() << what << " [" << i << "]: " << actual[i] << " vs " << expected[i];
        }
    }
    EXPECT_EQ(bad, 0u) << what;
}

inline const char* const NAMES[] = {"tones", "progression", "noise", "clicks174"};

}  // namespace korvane::dsp::reference
