// Frame RMS and spectral shape features: reference signals, known answers, and the streaming
// summaries agreeing with the whole-matrix forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/features.hpp"
#include "dsp/numeric.hpp"
#include "dsp/stft.hpp"
#include "reference_signals.hpp"

namespace korvane::dsp {
namespace {

using reference::entry;
using reference::numbers;
using reference::SR;
using reference::expect_close;

// Checks frame RMS and spectral shape features in three ways: against stored numbers for named
// signals, against values worked out by hand, and against sums written as plain loops. This
// suite's parameter is a signal name, which picks both the samples and the stored entry to compare
// with. The spectral checks first turn samples into a magnitude matrix S, with bins in rows and
// frames in columns. The streaming test hands the samples straight to spectral_summaries and uses
// S as its yardstick.
class ReferenceFeatures : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceFeatures, RmsAndSpectralShape) {
    const std::string name = GetParam();
    const auto y = reference::signal(name);
    expect_close(rms(y, 2048, 512), numbers(entry(name, "rms_2048_512")), 1e-3, 2e-6, "rms 2048/512");
    expect_close(rms(y, 4096, 2048), numbers(entry(name, "rms_4096_2048")), 1e-3, 2e-6, "rms 4096/2048");
    const Matrix S = stft_magnitude(y);
    expect_close(spectral_centroid(S, SR), numbers(entry(name, "spectral_centroid")), 1e-3, 2e-3, "centroid");
    expect_close(spectral_bandwidth(S, SR), numbers(entry(name, "spectral_bandwidth")), 1e-3, 2e-3, "bandwidth");
    expect_close(spectral_flatness(S), numbers(entry(name, "spectral_flatness")), 1e-3, 2e-6, "flatness");
}

INSTANTIATE_TEST_SUITE_P(Signals, ReferenceFeatures, ::testing::Values("tones", "progression", "noise", "clicks174"));

std::vector<float> sine(double frequency, double amplitude, size_t n) {
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) y[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / SR));
    return y;
}

TEST(Features, SineRmsAndCentroid) {
    const auto y = sine(1000.0, 0.8, 3 * SR);
    const auto r = rms(y);
    ASSERT_EQ(r.size(), 1u + y.size() / 512);
    EXPECT_NEAR(r[r.size() / 2], 0.8 / std::sqrt(2.0), 1e-3);
    // The first centred frame holds only half a frame of signal: mean square halved.
    EXPECT_NEAR(r[0], 0.8 / 2.0, 2e-3);
    const auto centroid = spectral_centroid(stft_magnitude(y), SR);
    EXPECT_NEAR(centroid[centroid.size() / 2], 1000.0, 15.0);
    // Not centred: only whole frames.
    EXPECT_EQ(rms(y, 2048, 512, false).size(), 1u + (y.size() - 2048) / 512);
    // No whole frame fits into 100 samples, so the result is empty. The count formula above cannot
    // cover this case: 100 - 2048 wraps around in size_t.
    EXPECT_TRUE(rms(std::vector<float>(100, 1.0f), 2048, 512, false).empty());
}

TEST(Features, RmsFramesFromTheirDefinition) {
    const auto y = reference::signal("progression");
    // In the last pair the hop does not divide the frame; in the first two it goes in 4 and 2
    // times.
    for (const auto& [frame, hop] : {std::pair{2048, 512}, std::pair{4096, 2048}, std::pair{1000, 300}}) {
        for (const bool center : {true, false}) {
            const std::vector<float> r = rms(y, frame, hop, center);
            const long long pad = center ? frame / 2 : 0;
            for (size_t t = 0; t < r.size(); ++t) {
                double sum = 0.0;
                // Centred frame 0 at 2048/512 runs from -1024 to 1023, so the index has to be
                // signed. Samples outside the signal count as zero.
                for (long long i = static_cast<long long>(t) * hop - pad; i < static_cast<long long>(t) * hop - pad + frame; ++i)
                    if (i >= 0 && i < static_cast<long long>(y.size())) sum += static_cast<double>(y[static_cast<size_t>(i)]) * y[static_cast<size_t>(i)];
                // Divided by the full frame length, padding included, so frames hanging over an
                // edge come out lower.
                const double expected = std::sqrt(sum / frame);
                ASSERT_NEAR(r[t], expected, 1e-6 * expected + 1e-12) << frame << "/" << hop << " frame " << t;
            }
        }
    }
}

TEST(Features, WhiteNoiseShape) {
    const auto y = reference::signal("noise");
    const Matrix S = stft_magnitude(y);
    // Flat spectrum from 0 to sr/2: centroid sr/4, bandwidth (sr/2)/√12; flatness of exponentially
    // distributed powers exp(−γ) ≈ 0.561.
    EXPECT_NEAR(median(spectral_centroid(S, SR)), SR / 4.0, 150.0);
    EXPECT_NEAR(median(spectral_bandwidth(S, SR)), SR / 2.0 / std::sqrt(12.0), 100.0);
    EXPECT_NEAR(median(spectral_flatness(S)), std::exp(-0.5772156649), 0.03);
}

TEST(Features, SilentFrames) {
    const std::vector<float> y(4096, 0.0f);
    const Matrix S = stft_magnitude(y);
    // A silent frame has no weights to average, which would be 0/0. Centroid and bandwidth must
    // give 0 there, and flatness 1.
    for (float v : spectral_centroid(S, SR)) EXPECT_EQ(v, 0.0f);
    for (float v : spectral_bandwidth(S, SR)) EXPECT_EQ(v, 0.0f);
    for (float v : spectral_flatness(S)) EXPECT_FLOAT_EQ(v, 1.0f);
    for (float v : rms(y)) EXPECT_EQ(v, 0.0f);
}

TEST(Features, StreamingSummariesMatchTheMatrix) {
    const auto y = reference::signal("progression");
    const Matrix S = stft_magnitude(y);
    SpectralSummaryOptions options;
    // Bands are bin ranges with the end left out: 0 to 23, and 372 to 1024, the last bin of a
    // 2048-sample frame.
    options.bands = {{0, 24}, {372, 1025}};
    const SpectralSummaries s = spectral_summaries(y, SR, options);
    ASSERT_EQ(s.frames, S.cols());
    // Exact equality on floats: both forms have to round alike, so reordering a sum in just one of
    // them can fail here.
    EXPECT_EQ(s.centroid, spectral_centroid(S, SR));
    EXPECT_EQ(s.bandwidth, spectral_bandwidth(S, SR));
    EXPECT_EQ(s.flatness, spectral_flatness(S));
    ASSERT_EQ(s.flux.size(), S.cols() - 1);
    ASSERT_EQ(s.band_power.size(), 2u);
    for (size_t t = 0; t < S.cols(); t += 37) {
        double total = 0.0, bass = 0.0, high = 0.0, sum = 0.0, next_sum = 0.0;
        for (size_t k = 0; k < S.rows(); ++k) {
            const double p = static_cast<double>(S(k, t)) * S(k, t);
            total += p;
            if (k < 24) bass += p;
            if (k >= 372) high += p;
            sum += S(k, t);
            if (t + 1 < S.cols()) next_sum += S(k, t + 1);
        }
        EXPECT_NEAR(s.total_power[t], total, 1e-9 * total);
        // The tolerance follows the frame's total, so rounding in a nearly empty band is not
        // judged against that band's own tiny power.
        EXPECT_NEAR(s.band_power[0][t], bass, 1e-9 * total);
        EXPECT_NEAR(s.band_power[1][t], high, 1e-9 * total);
        if (t + 1 < S.cols()) {
            double distance = 0.0;
            for (size_t k = 0; k < S.rows(); ++k) {
                // Each column is first scaled to sum 1, so a pure change of loudness gives no
                // flux: (1, 3) and (2, 6) both become (0.25, 0.75). The floor of 1e-12 keeps a
                // silent column from dividing by zero.
                const double d = S(k, t + 1) / std::max(next_sum, 1e-12) - S(k, t) / std::max(sum, 1e-12);
                distance += d * d;
            }
            EXPECT_NEAR(s.flux[t], std::sqrt(distance), 1e-9);
        }
    }
    // One frame: no flux.
    EXPECT_TRUE(spectral_summaries(std::vector<float>(300, 0.1f), SR).flux.empty());
}

}  // namespace
}  // namespace korvane::dsp
