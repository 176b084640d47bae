// Constant-Q magnitudes: every octave of the multirate computation on the same scale.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/error.hpp"
#include "dsp/cqt.hpp"
#include "dsp/pitch.hpp"

namespace korvane::dsp {
namespace {

constexpr int SR = 22050;

// A sine at the centre of a bin, of amplitude A, peaks at that bin with about (A/2)·√length,
// length = Q·sr/f: a test of the filter scaling and of each halving of the rate (at 44.1 kHz
// the signal is also halved once before the top octave).
TEST(Cqt, ToneAtABinCentrePeaksThereInEveryOctave) {
    for (const int sr : {SR, 44100}) {
        SCOPED_TRACE(testing::Message() << sr << " Hz");
        const int bpo = 36;
        const double fmin = note_to_hz("C1");
        const double r = std::exp2(1.0 / bpo);
        const double q = (r * r + 1.0) / (r * r - 1.0);
        for (int bin : {5, 40, 77, 110, 150, 190, 230, 250}) {
            SCOPED_TRACE(testing::Message() << "bin " << bin);
            const double f = fmin * std::exp2(static_cast<double>(bin) / bpo);
            const double amplitude = 0.5;
            std::vector<float> y(static_cast<size_t>(4 * sr));
            for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / sr));
            const Matrix c = cqt_magnitude(y, sr, {.hop_length = 2048, .n_bins = 252, .bins_per_octave = bpo, .tuning = 0.0});
            ASSERT_EQ(c.rows(), 252u);
            ASSERT_EQ(c.cols(), 1 + y.size() / 2048);
            const size_t t = c.cols() / 2;
            size_t best = 0;
            for (size_t k = 0; k < c.rows(); ++k) {
                if (c(k, t) > c(best, t)) best = k;
            }
            EXPECT_EQ(best, static_cast<size_t>(bin));
            const double expected = amplitude / 2.0 * std::sqrt(q * sr / f);
            EXPECT_NEAR(c(best, t), expected, 0.02 * expected);
        }
    }
}

TEST(Cqt, TuningShiftsTheBins) {
    // A tone a third of a bin sharp is centred on the bins once the tuning says so.
    const double f = note_to_hz("A4") * std::exp2(0.3 / 36.0);
    std::vector<float> y(2 * SR);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / SR));
    const Matrix plain = cqt_magnitude(y, SR, {.hop_length = 512, .n_bins = 252, .bins_per_octave = 36, .tuning = 0.0});
    const Matrix tuned = cqt_magnitude(y, SR, {.hop_length = 512, .n_bins = 252, .bins_per_octave = 36, .tuning = 0.3});
    const Matrix estimated = cqt_magnitude(y, SR, {.hop_length = 512, .n_bins = 252, .bins_per_octave = 36, .tuning = std::nullopt});
    const size_t a4 = 36 * 3 + 27;  // A4 is 45 semitones above C1
    const size_t t = plain.cols() / 2;
    EXPECT_GT(tuned(a4, t), plain(a4, t));
    EXPECT_NEAR(estimated(a4, t), tuned(a4, t), 0.01 * tuned(a4, t));
}

// Frames are transformed in pairs; a frame that sees only silence must not pick up any of its
// neighbour. Octave o (0 = top) reaches (512 + 24)·2^o input samples around a frame centre (half
// its 1,024-point frame plus the half-band filters' spread); every frame whose reach misses the
// sound is exactly zero in that octave. The sound starts just after frame 86 (paired with 87).
TEST(Cqt, SilenceBesideSoundStaysExactlyZero) {
    const long long onset = 177000, stop = 220500;
    std::vector<float> y(20 * SR, 0.0f);
    for (long long i = onset; i < stop; ++i) y[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / SR));
    const Matrix c = cqt_magnitude(y, SR, {.hop_length = 2048, .n_bins = 252, .bins_per_octave = 36, .tuning = 0.0});
    size_t zero_cells = 0;
    for (size_t k = 0; k < c.rows(); ++k) {
        const long long reach = (512 + 24) << ((251 - k) / 36);
        for (size_t t = 0; t < c.cols(); ++t) {
            const long long centre = static_cast<long long>(t) * 2048;
            if (centre + reach >= onset && centre - reach < stop) continue;
            ASSERT_EQ(c(k, t), 0.0f) << "bin " << k << " frame " << t;
            ++zero_cells;
        }
    }
    EXPECT_GT(zero_cells, 40000u);
    EXPECT_GT(c(36 * 2 + 27, 86 + 1), 0.0f);  // the frame paired with a silent one sounds
    EXPECT_GT(c(36 * 2 + 27, 100), 1.0f);  // A3
}

TEST(Cqt, RefusesWhatItCannotCompute) {
    const std::vector<float> y(4096, 0.0f);
    EXPECT_THROW(cqt_magnitude(y, SR, {.hop_length = 100, .n_bins = 252, .bins_per_octave = 36}), core::ValueError);
    EXPECT_THROW(cqt_magnitude(y, SR, {.hop_length = 512, .n_bins = 400, .bins_per_octave = 36}), core::ValueError);
    EXPECT_THROW(cqt_magnitude(y, SR, {.hop_length = 512, .n_bins = 0}), core::ValueError);
    const Matrix empty = cqt_magnitude(std::vector<float>{}, SR, {.hop_length = 512});
    EXPECT_EQ(empty.cols(), 1u);
}

}  // namespace
}  // namespace korvane::dsp
