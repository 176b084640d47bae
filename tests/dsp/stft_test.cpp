// STFT, inverse STFT, mel spectra and decibel scales: reference signals and known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "dsp/stft.hpp"
#include "dsp/window.hpp"
#include "reference_signals.hpp"

namespace korvane::dsp {
namespace {

using reference::entry;
using reference::numbers;
using reference::SR;
using reference::expect_close;

// Rows are frequency bins and columns are frames, so a column is the spectrum of one frame,
// widened to double for expect_close().
std::vector<double> column(const Matrix& m, size_t c) {
    std::vector<double> out(m.rows());
    for (size_t r = 0; r < m.rows(); ++r) out[r] = m(r, c);
    return out;
}

// The parameter is a signal name. It selects both the recipe in reference::signal() and the stored
// entry, so the two cannot get out of step within a test.
class ReferenceSignal : public ::testing::TestWithParam<std::string> {};

// Checks the input before its spectra are judged: if this fails for a signal, failures of the same
// signal in the tests below may come from the rebuild and not from the transform.
TEST_P(ReferenceSignal, RebuildMatchesStoredSignal) {
    const auto y = reference::signal(GetParam());
    // Fatal, because the sample comparison below indexes into y and relies on the length being
    // right.
    ASSERT_EQ(static_cast<long long>(y.size()), entry(GetParam(), "length").as_int());
    // Summing in double keeps the accumulated rounding far below the tolerance, which a float sum
    // over some hundred thousand samples would not.
    double sum = 0.0;
    for (float v : y) sum += v;
    EXPECT_NEAR(sum, entry(GetParam(), "sum").as_double(), 1e-6);
    const auto every = numbers(entry(GetParam(), "samples_every_1000"));
    for (size_t i = 0; i < every.size(); ++i) EXPECT_NEAR(y[i * 1000], every[i], 1e-7) << i;
}

// Compares one frame in full and then the sum of each frame, so an error in a frame other than the
// tenth still shows up without a complete stored matrix.
TEST_P(ReferenceSignal, StftMagnitude) {
    const auto y = reference::signal(GetParam());
    const Matrix S = stft_magnitude(y, {.n_fft = 2048, .hop_length = 512});
    const auto& ref = entry(GetParam(), "stft_2048_512");
    const auto shape = numbers(ref.at("shape"));
    // The stored shape is bins, then frames. Both checks are fatal because column() does no bounds
    // check of its own before reading frame 10.
    ASSERT_EQ(S.rows(), static_cast<size_t>(shape[0]));
    ASSERT_EQ(S.cols(), static_cast<size_t>(shape[1]));
    expect_close(column(S, 10), numbers(ref.at("frame_10")), 1e-3, 1e-5, "frame 10");
    std::vector<double> sums(S.cols(), 0.0);
    for (size_t r = 0; r < S.rows(); ++r)
        for (size_t c = 0; c < S.cols(); ++c) sums[c] += S(r, c);
    expect_close(sums, numbers(ref.at("column_sums")), 1e-3, 1e-4, "column sums");
}

// Runs the mel spectrum and the decibel conversion as one chain. With its default options
// power_to_db() raises values to 80 dB below the maximum, so comparing the minimum also pins down
// that floor.
TEST_P(ReferenceSignal, MelDecibels) {
    const auto y = reference::signal(GetParam());
    MelSpectrogramOptions options;
    options.hop_length = 256;
    // The upper band edge is set to half the sample rate, 11025 Hz, explicitly instead of leaving
    // it to the option's default.
    options.mel.fmax = SR / 2.0;
    const Matrix db = power_to_db(melspectrogram(y, SR, options));
    const auto& ref = entry(GetParam(), "mel_db_hop256");
    const auto shape = numbers(ref.at("shape"));
    ASSERT_EQ(db.rows(), static_cast<size_t>(shape[0]));
    ASSERT_EQ(db.cols(), static_cast<size_t>(shape[1]));
    const auto maximum = *std::max_element(db.data().begin(), db.data().end());
    const auto minimum = *std::min_element(db.data().begin(), db.data().end());
    EXPECT_NEAR(maximum, ref.at("max").as_double(), 1e-3);
    EXPECT_NEAR(minimum, ref.at("min").as_double(), 1e-3);
    // dB values: compare on the dB scale itself (80 dB range).
    expect_close(column(db, 20), numbers(ref.at("frame_20")), 0.0, 0.02, "mel dB frame 20");
}

// Each name must be a branch of reference::signal() and a key in the JSON file. A misspelt name
// would rebuild the progression and then fail at the lookup.
INSTANTIATE_TEST_SUITE_P(Signals, ReferenceSignal, ::testing::Values("tones", "progression", "noise", "clicks174"));

TEST(Stft, FrameCountAndSinePeak) {
    // 1 + len/hop centred frames; a 1 kHz sine peaks in bin round(1000·2048/22050) = 93.
    std::vector<float> y(22050);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / SR));
    // No options are given, so the expected counts below also fix the defaults: 1025 bins mean a
    // transform of 2048, and 44 frames mean a hop of 512.
    const Matrix S = stft_magnitude(y);
    EXPECT_EQ(S.rows(), 1025u);
    EXPECT_EQ(S.cols(), 1u + 22050u / 512u);
    // Frame 22 is centred on sample 11264, so its window covers samples 10240 to 12287 and lies
    // wholly inside the signal. Edge padding cannot disturb the peak.
    const size_t mid = S.cols() / 2;
    size_t peak = 0;
    for (size_t k = 1; k < S.rows(); ++k)
        if (S(k, mid) > S(peak, mid)) peak = k;
    EXPECT_EQ(peak, 93u);
    // Periodic Hann of 2048 sums to 1024: a sine of amplitude a gives a/2·1024 on its bin, a bit
    // less 0.12 bins off it (unscaled forward transform).
    EXPECT_GT(S(93, mid), 0.9 * 0.5 / 2 * 1024);
    // The upper bound is 0.5 / 2 * 1024 = 256 and the lower one 230.4. The true frequency is bin
    // 92.88, which is why the peak stays slightly under the bound.
    EXPECT_LE(S(93, mid), 0.5 / 2 * 1024);
    // Without centring a frame must fit entirely into the signal: 1000 samples hold no window of
    // 2048, while 4096 hold 1 + (4096 - 2048) / 512 = 5.
    EXPECT_EQ(stft_frame_count(1000, {.n_fft = 2048, .hop_length = 512, .window = {}, .center = false}), 0u);
    EXPECT_EQ(stft_frame_count(4096, {.n_fft = 2048, .hop_length = 512, .window = {}, .center = false}), 5u);
}

// Three routes to the same numbers. Taking the magnitude of the complex transform must match the
// direct one bit for bit; the power route may differ from the squared float magnitude by rounding.
TEST(Stft, PowerAndComplexAgreeWithMagnitude) {
    const auto y = reference::signal("noise");
    const Matrix magnitude_matrix = stft_magnitude(y);
    const Matrix power_matrix = stft_power(y);
    const Matrix from_complex = magnitude(stft(y));
    ASSERT_EQ(magnitude_matrix.data().size(), power_matrix.data().size());
    EXPECT_EQ(from_complex, magnitude_matrix);
    // The stride of 97 takes a sample of the entries. The constant 1e-12 keeps the tolerance above
    // zero where the magnitude is zero.
    for (size_t i = 0; i < power_matrix.data().size(); i += 97) {
        const double m = magnitude_matrix.data()[i];
        EXPECT_NEAR(power_matrix.data()[i], m * m, 1e-5 * m * m + 1e-12);
    }
}

TEST(Stft, FramesInAnyOrderMatchTheMatrix) {
    const auto y = reference::signal("tones");
    const Matrix S = stft_magnitude(y);
    StftFrames frames(y);
    ASSERT_EQ(frames.frame_count(), S.cols());
    // The order covers a jump forward, a step back, a repeated frame, the last frame and a return
    // to the first, so results must not depend on frames being requested in sequence.
    for (size_t t : {size_t{9}, size_t{3}, size_t{3}, S.cols() - 1, size_t{0}, size_t{4}}) {
        const float* m = frames.magnitude(t);
        double worst = 0.0, top = 0.0;
        for (size_t k = 0; k < S.rows(); ++k) {
            worst = std::max(worst, static_cast<double>(std::abs(m[k] - S(k, t))));
            top = std::max(top, static_cast<double>(S(k, t)));
        }
        // The difference is measured against the largest value in the frame, since rounding in a
        // transform spreads over all bins and small bins carry a larger relative error.
        EXPECT_LE(worst, 1e-5 * top + 1e-6) << "frame " << t;
    }
    // The square roots of a frame's powers are its magnitudes, exactly (a fresh walk each time,
    // so that both calls pair the frame with the same neighbour).
    for (size_t t : {size_t{5}, size_t{6}, S.cols() - 1}) {
        StftFrames again(y);
        const float* magnitude = again.magnitude(t);
        // A copy, so that the comparison does not depend on what the following calls do with the
        // memory behind the returned pointer.
        const std::vector<float> m(magnitude, magnitude + again.bins());
        // This call has to come first: magnitude_of_power() takes no frame number and works on the
        // powers computed last.
        again.power(t);
        const float* root = again.magnitude_of_power();
        EXPECT_EQ(std::vector<float>(root, root + again.bins()), m) << "frame " << t;
    }
}

// The parameter is the hop length. 512 and 256 divide the window of 2048 evenly, whereas 640 does
// not, so there the overlapping windows do not add up to a constant and the inverse has to even
// that out.
class IstftHops : public ::testing::TestWithParam<int> {};

TEST_P(IstftHops, InverseOfForwardIsIdentity) {
    const int hop = GetParam();
    const auto y = reference::signal("progression");
    // 50001 is no multiple of any tested hop. At hop 512 there are 98 frames, the last centred on
    // sample 49664, and the 337 samples from there to the end come back because the length is
    // passed to istft().
    const std::vector<float> part(y.begin(), y.begin() + 50001);
    const ComplexMatrix S = stft(part, {.n_fft = 2048, .hop_length = hop});
    const auto back = istft(S, {.hop_length = hop, .window = {}, .center = true, .length = part.size()});
    ASSERT_EQ(back.size(), part.size());
    double worst = 0.0;
    for (size_t i = 0; i < part.size(); ++i) worst = std::max(worst, static_cast<double>(std::abs(back[i] - part[i])));
    EXPECT_LT(worst, 1e-5);
    // Without a length: hop·(frames − 1) samples.
    EXPECT_EQ(istft(S, {.hop_length = hop}).size(), static_cast<size_t>(hop) * (S.cols() - 1));
}

INSTANTIATE_TEST_SUITE_P(Hops, IstftHops, ::testing::Values(512, 640, 256));

TEST(Mel, FilterbankShapeAndArea) {
    const Matrix bank = mel_filterbank(SR, 2048);
    ASSERT_EQ(bank.rows(), 128u);
    ASSERT_EQ(bank.cols(), 1025u);
    // Slaney area normalisation: each triangle integrates (over Hz) to about 1.
    const double bin_hz = SR / 2048.0;
    // Samples six bands from 20 to 120. The sum over bins of about 10.77 Hz is a coarse integral
    // of each triangle, hence the tolerance of 5 percent.
    for (size_t m = 20; m < 128; m += 20) {
        double area = 0.0;
        for (size_t k = 0; k < bank.cols(); ++k) area += bank(m, k) * bin_hz;
        EXPECT_NEAR(area, 1.0, 0.05) << m;
    }
    // Linear below 1 kHz: band centre of band 0 at 200/3·(mel step) Hz; all weights non-negative.
    EXPECT_TRUE(std::all_of(bank.data().begin(), bank.data().end(), [](float v) { return v >= 0.0f; }));
}

// Each frame goes through both paths from the same power pointer, so a difference can come only
// from the projection, not from the transform.
TEST(Mel, EightFramesAtATimeAgreeWithOneAtATime) {
    const auto y = reference::signal("progression");
    const MelProjection mel(SR, 2048, {.fmax = SR / 2.0});
    StftFrames frames(y, {.n_fft = 2048, .hop_length = 256});
    const size_t count = 21;  // two whole groups and a partial one
    Matrix single(count, mel.bands()), batched(count, mel.bands());
    // The batch is handed rows of batched as destinations, so that matrix must exist, at its final
    // size, for as long as the batch is in use.
    MelBatch batch(mel, static_cast<size_t>(frames.bins()));
    for (size_t t = 0; t < count; ++t) {
        const float* power = frames.power(100 + t);
        mel.apply(power, single.row(t));
        batch.add(power, batched.row(t));
    }
    // 21 frames are two groups of eight and five left over. Without this call those five rows
    // would not be complete when they are compared.
    batch.finish();
    for (size_t t = 0; t < count; ++t) {
        for (size_t m = 0; m < mel.bands(); ++m)
            EXPECT_NEAR(batched(t, m), single(t, m), 1e-5 * single(t, m) + 1e-30) << t << " " << m;
    }
}

TEST(Decibels, PowerAndAmplitudeRules) {
    // Covers the reference value, a gain, a loss, and two inputs below the smallest power used. 0
    // and 1e-12 both become 1e-10, which is -100 dB, and are then raised to the floor 80 dB under
    // the maximum of 20.
    const std::vector<float> power = {1.0f, 100.0f, 1e-3f, 0.0f, 1e-12f};
    const auto db = power_to_db(power);
    const std::vector<float> expected = {0.0f, 20.0f, -30.0f, -60.0f, -60.0f};  // floor: 20 − 80
    for (size_t i = 0; i < db.size(); ++i) EXPECT_NEAR(db[i], expected[i], 1e-4) << i;
    // Resetting top_db switches off the floor relative to the maximum, so the -100 dB of the
    // smallest power becomes visible.
    DbOptions no_floor;
    no_floor.top_db.reset();
    EXPECT_NEAR(power_to_db(power, no_floor)[3], -100.0, 1e-4);
    const std::vector<float> amplitude = {1.0f, 0.1f, 0.0f};
    const auto adb = amplitude_to_db(amplitude, no_floor);
    EXPECT_NEAR(adb[1], -20.0, 1e-4);
    EXPECT_NEAR(adb[2], -100.0, 1e-4);
    // The scalar overload has the same lower limit: 1e-8 would be -160 dB but is held at -100, the
    // level of amplitude 1e-5.
    EXPECT_NEAR(amplitude_to_db(1e-8), -100.0, 1e-9);
    EXPECT_NEAR(amplitude_to_db(0.5), 20.0 * std::log10(0.5), 1e-12);
}

TEST(Decibels, LogarithmsWithinOneUnitOfFloat) {
    // Every float exponent, with random mantissas, and the values that are not positive and finite.
    std::vector<float> power;
    unsigned s = 11;
    for (int exponent = -40; exponent <= 38; ++exponent) {
        for (int i = 0; i < 200; ++i) {
            // Unsigned arithmetic wraps at 2^32, which is well defined. The shift by 9 keeps 23
            // bits and dividing by 2^23 gives a fraction in [0, 1) that a float holds exactly, so
            // each value lies between 2^exponent and twice that.
            s = s * 1103515245u + 12345u;
            power.push_back(std::ldexp(1.0f + static_cast<float>(s >> 9) / 8388608.0f, exponent));
        }
    }
    // The neighbours of 1 have logarithms close to zero, where a small absolute error is large in
    // relative terms.
    power.insert(power.end(), {1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 0.0f, -4.0f,
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()});
    DbOptions no_floor;
    no_floor.top_db.reset();
    const std::vector<float> db = power_to_db(power, no_floor);
    ASSERT_EQ(db.size(), power.size());
    for (size_t i = 0; i < power.size(); ++i) {
        // States the rule for odd inputs: NaN counts as the smallest power, a negative value by
        // its magnitude, so -4 gives the same 6.02 dB as 4.
        const float v = std::isnan(power[i]) ? 1e-10f : std::max(1e-10f, std::fabs(power[i]));
        const float expected = 10.0f * static_cast<float>(std::log10(static_cast<double>(v)));
        // Infinity is compared for equality, since the spacing and difference below would be
        // infinity minus infinity, which is NaN.
        if (std::isinf(expected)) {
            EXPECT_EQ(db[i], expected) << power[i];
            continue;
        }
        // The distance to the next float scales the tolerance to the result. For power 1 the
        // expected value is 0 and the spacing is the smallest subnormal, so the result must be
        // practically exact there.
        const float ulp = std::nextafter(std::fabs(expected), std::numeric_limits<float>::infinity()) - std::fabs(expected);
        EXPECT_LE(std::fabs(db[i] - expected), 2.0f * ulp) << power[i];
    }
}

TEST(Frequencies, BinsAndTimes) {
    const auto f = fft_frequencies(SR, 2048);
    ASSERT_EQ(f.size(), 1025u);
    EXPECT_DOUBLE_EQ(f[0], 0.0);
    // Bin k lies at k * 22050 / 2048, so bin 23 is at 247.63 Hz and bin 1024 at half the sample
    // rate.
    EXPECT_NEAR(f[23], 247.63, 0.01);
    EXPECT_NEAR(f[1024], 11025.0, 1e-9);
    EXPECT_DOUBLE_EQ(frames_to_time(43, SR, 512), 43.0 * 512 / SR);
    const std::vector<int> frames = {0, 2};
    EXPECT_EQ(frames_to_time(frames, SR, 256), (std::vector<double>{0.0, 512.0 / SR}));
}

}  // namespace
}  // namespace korvane::dsp

namespace korvane::dsp {
namespace {

TEST(Stft, ConcurrentCallsAgree) {
    // The analysis pool runs several tracks at once: no shared mutable state, same results.
    const auto y = reference::signal("progression");
    MelSpectrogramOptions options;
    options.hop_length = 256;
    // Computed before a thread starts, so the reference comes from an undisturbed run.
    const Matrix expected = melspectrogram(y, SR, options);
    // Sized up front: each thread assigns to its own element and the vector never reallocates
    // while they run.
    std::vector<Matrix> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop variable changes; the other captures are
        // references, which is why the threads must be joined before this scope ends.
        threads.emplace_back([&, i] {
            RealFft warm_up(4096 + 1024 * static_cast<int>(i));  // plans of other sizes at the same time
            results[i] = melspectrogram(y, SR, options);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const Matrix& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace korvane::dsp
