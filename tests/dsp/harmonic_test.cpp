// Harmonic/percussive separation: the stored reference parts and known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/harmonic.hpp"
#include "dsp/window.hpp"
#include "reference_signals.hpp"

namespace korvane::dsp {
namespace {

namespace ref = reference;

// Checks harmonic() against stored samples, against a slow literal version of the same separation,
// and against signals whose steady and click parts are known. The literal version keeps all
// spectra in memory, since its median along time needs frames on both sides of the current one,
// then masks each frame and overlap-adds it. The remaining tests need no second implementation:
// they measure what is left of a sine, of clicks and of silence. The level computed here sums up a
// whole signal in one number and gives 0 for an empty one.
double rms(const std::vector<float>& y) {
    double sum = 0.0;
    for (float v : y) sum += static_cast<double>(v) * v;
    return y.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(y.size()));
}

// The key selects the stored entry; hop and kernel go to harmonic() and have to be the ones that
// entry was stored for.
struct Setting {
    const char* key;
    int hop;
    int kernel;
};

TEST(Harmonic, MatchesReference) {
    const Setting settings[] = {{"harmonic_hop640_k23", 640, 23}, {"harmonic_hop512_k31", 512, 31}};
    for (const char* name : ref::NAMES) {
        const auto y = ref::signal(name);
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(name) + " " + s.key);
            const auto& expected = ref::entry(name, s.key);
            const auto h = harmonic(y, 3.0, s.hop, s.kernel);
            ASSERT_EQ(static_cast<long long>(h.size()), expected.at("length").as_int());
            const auto samples = ref::numbers(expected.at("samples_every_1000"));
            // Rounded up, because index 0 is stored too: 2500 samples give 3 values, at 0, 1000
            // and 2000. Asserting this first keeps h[i * 1000] in range below.
            ASSERT_EQ(samples.size(), (h.size() + 999) / 1000);
            for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(h[i * 1000], samples[i], 2e-5) << "sample " << i * 1000;
            // The overall level catches differences that fall between the sparse samples.
            const double r = expected.at("rms").as_double();
            EXPECT_NEAR(rms(h), r, 1e-4 * r);
        }
    }
}


// The separation written out literally: whole STFT, a sort per median cell, the mask, overlap-add.
std::vector<float> harmonic_by_definition(const std::vector<float>& y, double margin, int hop, int kernel) {
    const int n_fft = 2048;
    const int bins = n_fft / 2 + 1;
    const long long frames = 1 + static_cast<long long>(y.size()) / hop;
    const auto window = hann(n_fft);
    RealFft fft(n_fft);
    std::vector<std::vector<std::complex<float>>> spectra(static_cast<size_t>(frames), std::vector<std::complex<float>>(bins));
    std::vector<float> frame(n_fft);
    for (long long t = 0; t < frames; ++t) {
        for (int i = 0; i < n_fft; ++i) {
            const long long p = t * hop - n_fft / 2 + i;
            frame[static_cast<size_t>(i)] = p >= 0 && p < static_cast<long long>(y.size()) ? y[static_cast<size_t>(p)] * window[static_cast<size_t>(i)] : 0.0f;
        }
        fft.forward(frame.data(), spectra[static_cast<size_t>(t)].data());
    }
    auto mag = [&](long long t, long long k) { return std::abs(spectra[static_cast<size_t>(t)][static_cast<size_t>(k)]); };
    // Mirrors an index with the edge value repeated: -1 becomes 0, and n becomes n - 1. One pass
    // may overshoot the other end when the kernel is longer than the axis, hence the loop: with n
    // = 3, index 7 goes to -2 and then to 1.
    auto reflect = [](long long i, long long n) {
        while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
        return i;
    };
    // Takes its own copy because it sorts. An even count yields the upper of the two middle
    // values, not their mean: 8 values give the fifth smallest.
    auto median_of = [&](std::vector<float> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<float> out(y.size(), 0.0f), norm(y.size(), 0.0f), back(n_fft);
    std::vector<std::complex<float>> masked(bins);
    for (long long t = 0; t < frames; ++t) {
        for (long long k = 0; k < bins; ++k) {
            std::vector<float> along_time, along_freq;
            for (int i = 0; i < kernel; ++i) {
                along_time.push_back(mag(reflect(t - kernel / 2 + i, frames), k));
                along_freq.push_back(mag(t, reflect(k - kernel / 2 + i, bins)));
            }
            const double h = median_of(along_time);
            const double p = margin * median_of(along_freq);
            // Soft mask between 0 and 1. With equal medians and a margin of 2 it is 1 / (1 + 4) =
            // 0.2, so a larger margin demands a clearer lead of the median along time. The first
            // test avoids 0/0 in silence.
            const double mask = h == 0.0 && p == 0.0 ? 0.0 : h * h / (h * h + p * p);
            masked[static_cast<size_t>(k)] = spectra[static_cast<size_t>(t)][static_cast<size_t>(k)] * static_cast<float>(mask);
        }
        fft.inverse(masked.data(), back.data());
        for (int i = 0; i < n_fft; ++i) {
            const long long p = t * hop - n_fft / 2 + i;
            if (p < 0 || p >= static_cast<long long>(y.size())) continue;
            // The window was already applied before the forward transform, so each sample now
            // carries its square. The norm collects those squares and is divided out at the end.
            out[static_cast<size_t>(p)] += back[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
            norm[static_cast<size_t>(p)] += window[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
        }
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // Samples that no frame reaches stay 0 instead of being divided by 0. At hop 3000 the
        // frames centred on 0 and 3000 leave sample 1500 uncovered.
        if (norm[i] > 1e-30f) out[i] /= norm[i];
    }
    return out;
}

// Short signals, hops that do not divide the frame or exceed it, even kernels and kernels longer
// than the signal's frame count (reflected more than once).
TEST(Harmonic, AgreesWithTheDefinition) {
    // Kernel 1 makes both medians the bin's own magnitude, so with margin 2 the mask is 0.2
    // wherever there is signal. Length 1 gives a single frame, and 3000 samples at hop 512 give 6
    // frames for a kernel of 31.
    const struct {
        size_t length;
        int hop;
        int kernel;
    } cases[] = {{30000, 640, 23}, {30000, 512, 31}, {9000, 300, 8}, {3000, 512, 31}, {700, 256, 5}, {1, 512, 3}, {20000, 1000, 1}, {20000, 3000, 3}};
    const auto noise = ref::lcg(30000, 99);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " samples, hop " << c.hop << ", kernel " << c.kernel);
        std::vector<float> y(c.length);
        for (size_t i = 0; i < c.length; ++i) {
            y[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 330.0 * static_cast<double>(i) / ref::SR) + 0.2 * noise[i]);
        }
        const auto expected = harmonic_by_definition(y, 2.0, c.hop, c.kernel);
        const auto got = harmonic(y, 2.0, c.hop, c.kernel);
        ASSERT_EQ(got.size(), expected.size());
        // A hop longer than the frame leaves samples under the windows' far tails only, where the
        // division by the tiny window sums magnifies float rounding: there the check is relative.
        const double tolerance = c.hop > 2048 ? 1e-4 : 1e-5;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], tolerance * std::max(1.0f, std::abs(expected[i]))) << "sample " << i;
        }
    }
}

TEST(Harmonic, KeepsASineAndDropsClicks) {
    const size_t n = 4 * ref::SR;
    std::vector<double> sine(n), mixed(n);
    for (size_t i = 0; i < n; ++i) sine[i] = 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / ref::SR);
    mixed = sine;
    for (size_t i = 5000; i < n; i += 11025) {
        for (int j = 0; j < 40; ++j) mixed[i + j] += (j % 2 == 0 ? 0.9 : -0.9) * std::exp(-j / 8.0);
    }
    const auto h = harmonic(ref::to_float(mixed), 3.0, 640, 23);
    double residual = 0.0, clicks = 0.0, signal = 0.0;
    // Leaves out 2048 samples at each end, where frames reach past the signal. Writing the bound
    // as a sum avoids unsigned subtraction.
    for (size_t i = 2048; i + 2048 < n; ++i) {
        // The residual holds both click energy that stayed and sine energy that was lost, so it is
        // compared with each of them below.
        residual += (h[i] - sine[i]) * (h[i] - sine[i]);
        clicks += (mixed[i] - sine[i]) * (mixed[i] - sine[i]);
        signal += sine[i] * sine[i];
    }
    EXPECT_LT(residual, 0.05 * clicks);  // the clicks are gone
    EXPECT_LT(residual, 0.01 * signal);  // the sine is kept
}

// Frames are brought back in pairs; a silent frame next to a loud one must not pick up any of it:
// every sample that only silent frames cover stays exactly zero, before and after the sound.
TEST(Harmonic, SilenceBesideSoundStaysExactlyZero) {
    const size_t onset = 3 * ref::SR + 123, stop = onset + ref::SR;
    std::vector<float> y(stop + 2 * ref::SR, 0.0f);
    for (size_t i = onset; i < stop; ++i) y[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 330.0 * static_cast<double>(i) / ref::SR));
    for (const auto& [hop, kernel] : {std::pair{640, 23}, std::pair{512, 31}}) {
        SCOPED_TRACE(testing::Message() << "hop " << hop);
        const auto h = harmonic(y, 3.0, hop, kernel);
        // A frame that covers sample i ends no later than i + HARMONIC_N_FFT, so up to this bound
        // it holds only silence. Its medians along time may still see loud neighbours, but the
        // mask then scales a zero spectrum.
        for (size_t i = 0; i + HARMONIC_N_FFT <= onset; ++i) ASSERT_EQ(h[i], 0.0f) << i;
        for (size_t i = stop + HARMONIC_N_FFT; i < h.size(); ++i) ASSERT_EQ(h[i], 0.0f) << i;
        // Guards against an all-zero result, which would pass both loops. The sine's own level is
        // 0.5 / √2 ≈ 0.354.
        EXPECT_GT(rms(std::vector<float>(h.begin() + onset, h.begin() + stop)), 0.3);
    }
}

TEST(Harmonic, SilenceEmptyInputAndBadArguments) {
    const std::vector<float> zeros(5000, 0.0f);
    const auto h = harmonic(zeros, 3.0, 640, 23);
    ASSERT_EQ(h.size(), zeros.size());
    // Comparing with 0 also fails on NaN, which an unguarded 0/0 in the mask would produce.
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(harmonic(std::vector<float>{}, 3.0, 640, 23).empty());
    EXPECT_THROW(harmonic(zeros, 3.0, 0, 23), core::ValueError);
    EXPECT_THROW(harmonic(zeros, 3.0, 512, 0), core::ValueError);
}

}  // namespace
}  // namespace korvane::dsp
