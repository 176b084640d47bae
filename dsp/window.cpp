/*
 * Fills a Hann window from the cosine formula, one value per loop step.
 */
#include "dsp/window.hpp"

#include <cmath>
#include <numbers>

namespace korvane::dsp {

std::vector<float> hann(int n, bool periodic) {
    if (n <= 0) return {};
    // Must return early: the symmetric divisor n - 1 would be 0 here.
    if (n == 1) return {1.0f};
    const double denominator = periodic ? static_cast<double>(n) : static_cast<double>(n - 1);
    std::vector<float> window(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        window[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / denominator));
    }
    return window;
}

}  // namespace korvane::dsp
