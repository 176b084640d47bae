// Chroma forms and pitch tracking: the stored reference matrices and known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "dsp/chroma.hpp"
#include "dsp/fft.hpp"
#include "dsp/harmonic.hpp"
#include "dsp/pitch.hpp"
#include "dsp/window.hpp"
#include "tests/dsp/chroma_reference.hpp"

namespace korvane::dsp {
namespace {

namespace ref = chroma_reference;

// |STFT|² with centred, zero-padded, periodic-Hann frames.
Matrix power_spectrogram(const std::vector<float>& y, int n_fft, int hop) {
    const size_t frames = 1 + y.size() / static_cast<size_t>(hop);
    const size_t bins = static_cast<size_t>(n_fft / 2 + 1);
    Matrix out(bins, frames);
    RealFft fft(n_fft);
    const auto window = hann(n_fft);
    std::vector<float> frame(static_cast<size_t>(n_fft));
    std::vector<std::complex<float>> spectrum(bins);
    for (size_t t = 0; t < frames; ++t) {
        const long long start = static_cast<long long>(t) * hop - n_fft / 2;
        for (int i = 0; i < n_fft; ++i) {
            const long long p = start + i;
            frame[static_cast<size_t>(i)] = (p >= 0 && p < static_cast<long long>(y.size())) ? y[static_cast<size_t>(p)] * window[static_cast<size_t>(i)] : 0.0f;
        }
        fft.forward(frame.data(), spectrum.data());
        for (size_t k = 0; k < bins; ++k) out(k, t) = std::norm(spectrum[k]);
    }
    return out;
}

double worst_difference(const Matrix& m, const core::Json& expected) {
    const auto& rows = expected.as_array();
    EXPECT_EQ(m.rows(), rows.size());
    double worst = 0.0;
    for (size_t r = 0; r < rows.size() && r < m.rows(); ++r) {
        const auto values = ref::numbers(rows[r]);
        EXPECT_EQ(m.cols(), values.size());
        for (size_t c = 0; c < values.size() && c < m.cols(); ++c) worst = std::max(worst, std::abs(m(r, c) - values[c]));
    }
    return worst;
}

// Every form from the harmonic part (hop 640, kernel 23) of each reference signal.
TEST(Chroma, MatchesReference) {
    for (const char* name : ref::NAMES) {
        SCOPED_TRACE(name);
        const auto h = harmonic(ref::signal(name), 3.0, 640, 23);
        const Matrix cqt = chroma_cqt(h, ref::SR, {.hop_length = 2048, .bins_per_octave = 36});
        const Matrix cens = chroma_cens(cqt);
        const Matrix stft = chroma_stft(power_spectrogram(h, 4096, 2048), ref::SR, 4096);
        EXPECT_LT(worst_difference(cqt, ref::entry(name, "chroma_cqt_hop2048_bpo36")), 0.02);
        // The CENS reference was computed from the signal; it equals the CENS of the constant-Q
        // chroma, since the first step undoes any per-frame scale.
        EXPECT_LT(worst_difference(cens, ref::entry(name, "chroma_cens_hop2048_bpo36")), 0.02);
        EXPECT_LT(worst_difference(stft, ref::entry(name, "chroma_stft_4096_2048")), 0.02);
        const auto pitches = piptrack(h, ref::SR, {.n_fft = 4096, .hop_length = 2048, .fmin = note_to_hz("C2"), .fmax = note_to_hz("C7"), .threshold = 0.15});
        const auto expected = ref::numbers(ref::entry(name, "piptrack_strongest_hz"));
        ASSERT_EQ(pitches.pitches.cols(), expected.size());
        for (size_t t = 0; t < expected.size(); ++t) {
            size_t best = 0;
            for (size_t k = 0; k < pitches.magnitudes.rows(); ++k) {
                if (pitches.magnitudes(k, t) > pitches.magnitudes(best, t)) best = k;
            }
            EXPECT_NEAR(pitches.pitches(best, t), expected[t], 0.05) << "frame " << t;
        }
    }
}

}  // namespace
}  // namespace korvane::dsp
