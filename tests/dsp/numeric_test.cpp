// FFT against a direct DFT, windows, and the numeric helpers' fixed semantics.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/numeric.hpp"
#include "dsp/window.hpp"

namespace korvane::dsp {
namespace {

// Checks the real FFT against a directly summed DFT, and the windows and numeric helpers against
// small tables worked out by hand. The transform tests take their input from this generator, whose
// fixed seed makes each run repeat the same values, from -1 to 1 in steps of 0.0001. The helper
// tests also pin down the edge cases that callers can meet: empty input, NaN, ties and arguments
// out of range.
std::vector<float> test_signal(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    unsigned s = 12345;
    for (auto& v : x) {
        s = s * 1103515245u + 12345u;
        v = static_cast<float>((s >> 8) % 20001) / 10000.0f - 1.0f;
    }
    return x;
}

class FftSizes : public ::testing::TestWithParam<int> {};

TEST_P(FftSizes, ForwardMatchesDirectDftAndInverseRestores) {
    const int n = GetParam();
    const auto x = test_signal(n);
    RealFft fft(n);
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    std::vector<std::complex<float>> spectrum(static_cast<size_t>(fft.bins()));
    fft.forward(x.data(), spectrum.data());
    // The sum of absolute samples is the largest magnitude a bin can reach, so the tolerance grows
    // with length and level.
    double scale = 0.0;
    for (float v : x) scale += std::abs(v);
    // A direct sum costs n steps per bin, so long transforms are only sampled: 16384 checks 33
    // bins, 256 apart, while 30 checks all 16.
    for (int k = 0; k < fft.bins(); k += std::max(1, n / 64)) {
        std::complex<double> sum = 0.0;
        for (int t = 0; t < n; ++t) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) * t / n;
            sum += static_cast<double>(x[static_cast<size_t>(t)]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        EXPECT_NEAR(spectrum[static_cast<size_t>(k)].real(), sum.real(), 1e-5 * scale) << "bin " << k;
        EXPECT_NEAR(spectrum[static_cast<size_t>(k)].imag(), sum.imag(), 1e-5 * scale) << "bin " << k;
    }
    std::vector<float> back(static_cast<size_t>(n));
    const auto kept = spectrum;
    fft.inverse(spectrum.data(), back.data());
    EXPECT_EQ(spectrum, kept) << "inverse must not modify its input";
    // Compared without a factor of n, so the inverse has to include the 1/n scaling itself.
    for (int t = 0; t < n; ++t) EXPECT_NEAR(back[static_cast<size_t>(t)], x[static_cast<size_t>(t)], 1e-5);
}

// Even lengths only, as RealFft refuses odd ones. Several are not powers of two, and 1022 = 2·7·73
// brings in a large prime factor.
INSTANTIATE_TEST_SUITE_P(Lengths, FftSizes, ::testing::Values(2, 4, 6, 8, 10, 30, 640, 1022, 1024, 2048, 4096, 16384));

TEST(Fft, PairMatchesTwoSingleTransforms) {
    for (int n : {8, 30, 2048}) {
        const auto a = test_signal(n);
        auto b = test_signal(n + 7);
        b.resize(static_cast<size_t>(n));
        RealFft single(n);
        RealFftPair pair(n);
        std::vector<std::complex<float>> expected_a(static_cast<size_t>(n / 2 + 1)), expected_b(expected_a.size());
        std::vector<std::complex<float>> got_a(expected_a.size()), got_b(expected_a.size());
        single.forward(a.data(), expected_a.data());
        single.forward(b.data(), expected_b.data());
        for (int t = 0; t < n; ++t) {
            // The pair takes its two signals interleaved, the first at even and the second at odd
            // positions, so the buffer needs 2n floats.
            pair.interleaved_input()[2 * t] = a[static_cast<size_t>(t)];
            pair.interleaved_input()[2 * t + 1] = b[static_cast<size_t>(t)];
        }
        pair.forward(got_a.data(), got_b.data());
        for (size_t k = 0; k < expected_a.size(); ++k) {
            EXPECT_LT(std::abs(got_a[k] - expected_a[k]), 2e-6 * n) << n << " bin " << k;
            EXPECT_LT(std::abs(got_b[k] - expected_b[k]), 2e-6 * n) << n << " bin " << k;
        }
    }
}

TEST(Fft, RejectsOddOrTinyLengths) {
    // 7 fails for being odd, 0 for being too small; 2 is accepted in the list above.
    EXPECT_THROW(RealFft(7), core::ValueError);
    EXPECT_THROW(RealFft(0), core::ValueError);
}

TEST(Window, HannForms) {
    // The periodic form divides the index by n, so its closing zero is left out: index 1 of 8
    // gives 0.5 - 0.5·cos(45°) ≈ 0.146. The symmetric form divides by n - 1 and ends on zero at
    // both sides.
    const auto periodic = hann(8);
    const auto symmetric = hann(5, false);
    const std::vector<float> expected_periodic = {0.0f, 0.14644661f, 0.5f, 0.85355339f, 1.0f, 0.85355339f, 0.5f, 0.14644661f};
    const std::vector<float> expected_symmetric = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
    ASSERT_EQ(periodic.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(periodic[i], expected_periodic[i], 1e-7);
    ASSERT_EQ(symmetric.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(symmetric[i], expected_symmetric[i], 1e-7);
    // The symmetric form of length 16384 sums to 8191.5, the periodic one to 8192.
    double sum_symmetric = 0.0, sum_periodic = 0.0;
    for (float v : hann(16384, false)) sum_symmetric += v;
    for (float v : hann(16384)) sum_periodic += v;
    EXPECT_NEAR(sum_symmetric, 8191.5, 1e-3);
    EXPECT_NEAR(sum_periodic, 8192.0, 1e-3);
}

TEST(Numeric, PercentileTable) {
    const std::vector<double> values = {7.0, 1.0, 3.0, 5.0, 9.0};  // sorted: 1 3 5 7 9
    // Percentiles interpolate linearly at position p/100 · (n - 1) of the sorted values. For p =
    // 10 that is 0.4, giving 1 + 0.4 · 2 = 1.8; for 99.9 it is 3.996, giving 7 + 0.996 · 2 =
    // 8.992.
    const struct {
        double p;
        double expected;
    } cases[] = {{0, 1}, {100, 9}, {50, 5}, {25, 3}, {75, 7}, {10, 1.8}, {90, 8.2}, {62.5, 6}, {99.9, 8.992}};
    for (const auto& c : cases) EXPECT_NEAR(percentile(values, c.p), c.expected, 1e-12) << "p" << c.p;
    const std::vector<float> even = {4.0f, 1.0f, 2.0f, 3.0f};
    EXPECT_DOUBLE_EQ(median(even), 2.5);
    EXPECT_DOUBLE_EQ(median(std::vector<double>{42.0}), 42.0);
    EXPECT_TRUE(std::isnan(median(std::vector<double>{})));
    // One NaN makes the whole result NaN. It has to be handled apart from sorting, since NaN
    // breaks the ordering std::sort relies on.
    EXPECT_TRUE(std::isnan(percentile(std::vector<double>{1.0, std::nan("")}, 50)));
    EXPECT_THROW(percentile(values, 100.5), core::ValueError);
    EXPECT_THROW(percentile(values, -1), core::ValueError);
}

TEST(Numeric, ArgmaxMeanStd) {
    // Among equal maxima the first index wins.
    EXPECT_EQ(argmax(std::vector<double>{1, 5, 2, 5}), 1u);
    EXPECT_EQ(argmax(std::vector<double>{-std::numeric_limits<double>::infinity(), -3}), 1u);
    // Empty input also returns 0, so callers must check the size before using the index.
    EXPECT_EQ(argmax(std::vector<float>{}), 0u);
    const std::vector<float> v = {2, 4, 4, 4, 5, 5, 7, 9};
    EXPECT_DOUBLE_EQ(mean(v), 5.0);
    // Divides by n, not n - 1: the squared deviations sum to 32, and 32 / 8 = 4 has the root 2.
    EXPECT_DOUBLE_EQ(std_population(v), 2.0);
}

TEST(Numeric, ConvolveSameKeepsLongerLengthCentred) {
    const std::vector<double> x = {1, 2, 3, 4, 5};
    EXPECT_EQ(convolve_same(x, std::vector<double>{0, 1, 0}), x);
    // The full result is {1,3,6,9,12,9,5}; the five central values start at (3-1)/2 = 1.
    EXPECT_EQ(convolve_same(x, std::vector<double>{1, 1, 1}), (std::vector<double>{3, 6, 9, 12, 9}));
    // Even kernel: full = {1,3,5,7,9,5}, central part from (2-1)/2 = 0.
    EXPECT_EQ(convolve_same(x, std::vector<double>{1, 1}), (std::vector<double>{1, 3, 5, 7, 9}));
    // Longer kernel than signal: length of the kernel.
    EXPECT_EQ(convolve_same(std::vector<double>{1, 2}, std::vector<double>{1, 0, 0, 1}), (std::vector<double>{1, 2, 0, 1}));
}

TEST(Numeric, NanToNum) {
    std::vector<float> v = {1.0f, std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    nan_to_num(v);
    // Infinities become 0 as well, unlike NumPy's function of the same name, which by default puts
    // in the largest finite values.
    EXPECT_EQ(v, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace korvane::dsp
