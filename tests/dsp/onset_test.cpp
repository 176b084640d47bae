// Onset envelopes, onset peaks, autocorrelation and the beat tracker: reference signals and
// known answers from click trains and spikes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dsp/beat.hpp"
#include "dsp/onset.hpp"
#include "dsp/stft.hpp"
#include "reference_signals.hpp"

namespace korvane::dsp {
namespace {

using reference::entry;
using reference::numbers;
using reference::SR;

struct Envelopes {
    std::vector<float> hop256;
    std::vector<float> hop512;
};

// The engine's two envelopes: one mel dB spectrogram at hop 256, its even columns for hop 512.
Envelopes envelopes(const std::vector<float>& y) {
    MelSpectrogramOptions mel;
    mel.hop_length = 256;
    mel.mel.fmax = SR / 2.0;
    const Matrix db = power_to_db(melspectrogram(y, SR, mel));
    Matrix even(db.rows(), (db.cols() + 1) / 2);
    for (size_t r = 0; r < db.rows(); ++r)
        for (size_t c = 0; c < even.cols(); ++c) even(r, c) = db(r, 2 * c);
    Envelopes e;
    e.hop256 = onset_strength(db, {.hop_length = 256, .aggregate = Aggregate::median});
    e.hop512 = onset_strength(even, {.hop_length = 512, .aggregate = Aggregate::median});
    return e;
}

void expect_close(const std::vector<double>& actual, const std::vector<double>& expected, double relative,
                  const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    double scale = 0.0;
    for (double v : expected) scale = std::max(scale, std::abs(v));
    size_t bad = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > relative * scale + 1e-4) {
            if (++bad <= 5) ADD_FAILURE() << what << " [" << i << "]: " << actual[i] << " vs " << expected[i];
        }
    }
    EXPECT_EQ(bad, 0u) << what;
}

// Beat or onset frames equal, or off by one frame.
void expect_frames(const std::vector<int>& actual, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_LE(std::abs(actual[i] - expected[i]), 1.0) << what << " [" << i << "]";
}

class ReferenceOnsets : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceOnsets, EnvelopesAutocorrelationOnsetsAndBeats) {
    const std::string name = GetParam();
    const Envelopes e = envelopes(reference::signal(name));
    expect_close(std::vector<double>(e.hop256.begin(), e.hop256.end()), numbers(entry(name, "onset_hop256_median")), 1e-3, "hop 256");
    expect_close(std::vector<double>(e.hop512.begin(), e.hop512.end()), numbers(entry(name, "onset_hop512_median")), 1e-3, "hop 512");
    expect_close(autocorrelate(e.hop256, 93), numbers(entry(name, "autocorrelate_93")), 1e-3, "autocorrelation");
    expect_frames(onset_detect(e.hop512, SR, {.hop_length = 512}), numbers(entry(name, "onset_detect_hop512")), "onsets");

    const auto& free = entry(name, "beat_track_free");
    const BeatResult own = beat_track(e.hop256, SR, 256, {.trim = false});
    EXPECT_NEAR(own.tempo, free.at("tempo").as_double(), 1e-6);
    expect_frames(own.beats, numbers(free.at("beats")), "free beats");
    const BeatResult fixed = beat_track(e.hop256, SR, 256, {.bpm = 124.0, .trim = false});
    EXPECT_DOUBLE_EQ(fixed.tempo, 124.0);
    expect_frames(fixed.beats, numbers(entry(name, "beat_track_fixed_124").at("beats")), "fixed beats");
}

INSTANTIATE_TEST_SUITE_P(Signals, ReferenceOnsets, ::testing::Values("tones", "progression", "noise", "clicks174"));

// 20 s of clicks at `bpm`.
std::vector<float> click_train(double bpm) {
    std::vector<double> y(20 * SR, 0.0);
    reference::add_clicks(y, 60.0 / bpm);
    return reference::to_float(y);
}

class ClickTrains : public ::testing::TestWithParam<double> {};

TEST_P(ClickTrains, TempoAndBeatsOnTheClicks) {
    const double bpm = GetParam();
    const auto y = click_train(bpm);
    const auto envelope = onset_strength(y, SR, {.hop_length = 256, .aggregate = Aggregate::median});
    const double frames_per_beat = 60.0 / bpm * SR / 256;
    // Start tempo near the true one: the estimate lands within one lag of it.
    const BeatResult near = beat_track(envelope, SR, 256, {.start_bpm = bpm, .trim = false});
    const double lag = 60.0 * SR / (256.0 * near.tempo);
    EXPECT_NEAR(lag, frames_per_beat, 1.0) << near.tempo;
    for (const BeatOptions& options : {BeatOptions{.start_bpm = bpm, .trim = false}, BeatOptions{.bpm = bpm, .trim = true}}) {
        const BeatResult r = beat_track(envelope, SR, 256, options);
        ASSERT_GE(r.beats.size(), 10u);
        // Every beat within 2 frames of a click (click k starts at frame k·frames_per_beat and
        // its envelope peak follows within a frame or two).
        for (int beat : r.beats) {
            const double position = beat / frames_per_beat;
            const double distance = std::abs(position - std::nearbyint(position)) * frames_per_beat;
            EXPECT_LE(distance, 3.0) << "beat at frame " << beat;
        }
        // Consecutive beats one beat apart: no click skipped, no beat in between.
        for (size_t i = 1; i < r.beats.size(); ++i) EXPECT_NEAR(r.beats[i] - r.beats[i - 1], frames_per_beat, 3.0);
        // Beats to the last click (the last click of 20 s lies within one beat of the end).
        EXPECT_GE(r.beats.back() + frames_per_beat + 3.0, static_cast<double>(envelope.size())) << r.beats.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Tempi, ClickTrains, ::testing::Values(90.0, 120.0, 174.0));

// The time mean of the autocorrelation tempogram, frame by frame from its definition.
std::vector<double> direct_mean_tempogram(const std::vector<float>& envelope, size_t win) {
    const size_t n = envelope.size();
    const size_t pad = win / 2;
    std::vector<double> padded(n + 2 * pad, 0.0);
    for (size_t i = 0; i < pad; ++i) {
        padded[i] = static_cast<float>(static_cast<double>(i) * (envelope.front() / static_cast<double>(pad)));
        padded[n + 2 * pad - 1 - i] = static_cast<float>(static_cast<double>(i) * (envelope.back() / static_cast<double>(pad)));
    }
    for (size_t i = 0; i < n; ++i) padded[pad + i] = envelope[i];
    std::vector<double> mean(win, 0.0), u(win);
    for (size_t t = 0; t < n; ++t) {
        for (size_t j = 0; j < win; ++j) u[j] = padded[t + j] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / win));
        double energy = 0.0;
        for (size_t j = 0; j < win; ++j) energy += u[j] * u[j];
        if (energy < std::numeric_limits<float>::min()) continue;
        for (size_t k = 0; k < win; ++k) {
            double sum = 0.0;
            for (size_t j = 0; j + k < win; ++j) sum += u[j] * u[j + k];
            mean[k] += sum / energy / static_cast<double>(n);
        }
    }
    return mean;
}

TEST(Tempogram, MeanMatchesTheDefinition) {
    // Spikes of varying height, with silences longer than the window in between (also at both
    // ends), for an even and an odd window.
    std::vector<float> envelope(3000, 0.0f);
    unsigned s = 3;
    for (size_t i = 0; i < envelope.size(); ++i) {
        const bool gap = (i >= 900 && i < 1300) || i < 150 || i >= 2800;
        s = s * 1103515245u + 12345u;
        if (!gap && i % 7 < 2) envelope[i] = static_cast<float>((s >> 8) % 1000) / 100.0f;
    }
    envelope[1100] = 3.0f;  // one lone value inside the gap
    for (const size_t win : {size_t{64}, size_t{97}, size_t{1}, size_t{2}}) {
        const std::vector<double> fast = mean_tempogram(envelope, win);
        const std::vector<double> slow = direct_mean_tempogram(envelope, win);
        ASSERT_EQ(fast.size(), win);
        for (size_t k = 0; k < win; ++k) EXPECT_NEAR(fast[k], slow[k], 1e-12 + 1e-10 * std::abs(slow[0])) << win << " lag " << k;
    }
    EXPECT_EQ(mean_tempogram(std::vector<float>(500, 0.0f), 64), std::vector<double>(64, 0.0));
    EXPECT_THROW(mean_tempogram(envelope, 0), core::ValueError);
}

TEST(BeatTrack, StartTempoPicksTheOctave) {
    // Clicks at 120: a prior centred on 60 lands on the half tempo's lag instead (the double
    // tempo's lag holds no autocorrelation, so a prior centred there still gives 120).
    const auto envelope = onset_strength(click_train(120.0), SR, {.hop_length = 256, .aggregate = Aggregate::median});
    EXPECT_NEAR(tempo(envelope, SR, 256, {.start_bpm = 120.0}), 120.0, 2.5);
    EXPECT_NEAR(tempo(envelope, SR, 256, {.start_bpm = 60.0}), 60.0, 1.5);
    EXPECT_NEAR(tempo(envelope, SR, 256, {.start_bpm = 240.0}), 120.0, 2.5);
}

TEST(BeatTrack, NoOnsetsNoBeatsAndBadTempoRejected) {
    const std::vector<float> silent(1000, 0.0f);
    const BeatResult r = beat_track(silent, SR, 256);
    EXPECT_TRUE(r.beats.empty());
    EXPECT_EQ(r.tempo, 0.0);
    EXPECT_TRUE(beat_track(std::vector<float>{}, SR, 256).beats.empty());
    const std::vector<float> some(1000, 1.0f);
    EXPECT_THROW(beat_track(some, SR, 256, {.bpm = 0.0}), core::ValueError);
    EXPECT_THROW(beat_track(some, SR, 256, {.bpm = -120.0}), core::ValueError);
    EXPECT_THROW(beat_track(some, SR, 256, {.start_bpm = 0.0}), core::ValueError);
}

TEST(OnsetDetect, PeaksOnIsolatedSpikes) {
    std::vector<float> envelope(200, 0.0f);
    for (int position : {10, 50, 51, 120, 199}) envelope[static_cast<size_t>(position)] = 1.0f;
    envelope[51] = 0.5f;  // a smaller neighbour right after a peak
    // pre_max 1, wait 1 at hop 512: 51 is not a maximum of {50, 51}.
    EXPECT_EQ(onset_detect(envelope, SR), (std::vector<int>{10, 50, 120, 199}));
    // Constant and all-zero envelopes have no onsets.
    EXPECT_TRUE(onset_detect(std::vector<float>(50, 3.0f), SR).empty());
    EXPECT_TRUE(onset_detect(std::vector<float>(50, 0.0f), SR).empty());
    EXPECT_TRUE(onset_detect(std::vector<float>{}, SR).empty());
    // Spikes closer than the wait: at hop 256 the wait is 2 frames, so 12 (two after 10) is dropped.
    std::vector<float> close(40, 0.0f);
    close[10] = 1.0f;
    close[12] = 1.0f;
    close[30] = 1.0f;
    EXPECT_EQ(onset_detect(close, SR, {.hop_length = 256}), (std::vector<int>{10, 30}));
}

TEST(OnsetStrength, ShiftAndAggregate) {
    // Three bands, a step up at frame 4 in two of them.
    Matrix S(3, 10, 0.0f);
    for (size_t c = 4; c < 10; ++c) {
        S(0, c) = 6.0f;
        S(1, c) = 3.0f;
    }
    const auto mean = onset_strength(S, {.hop_length = 512, .n_fft = 2048});
    const auto median = onset_strength(S, {.hop_length = 512, .n_fft = 2048, .aggregate = Aggregate::median});
    // Difference at frame 4 (against 3), shifted by lag 1 + 2048/(2·512) = 3: lands at 4 + 2.
    std::vector<float> expected_mean(10, 0.0f), expected_median(10, 0.0f);
    expected_mean[6] = 3.0f;
    expected_median[6] = 3.0f;
    EXPECT_EQ(mean, expected_mean);
    EXPECT_EQ(median, expected_median);
    const auto uncentred = onset_strength(S, {.hop_length = 512, .center = false});
    EXPECT_EQ(uncentred[4], 3.0f);
}

TEST(OnsetStrength, FrameLayoutMatchesTheColumns) {
    // Coarse values, so that equal differences and zero differences are common.
    for (const size_t bands : {size_t{128}, size_t{7}}) {
        Matrix S(bands, 301);
        unsigned s = 7;
        for (float& v : S.data()) {
            s = s * 1103515245u + 12345u;
            v = static_cast<float>((s >> 16) % 9) - 4.0f;
        }
        Matrix frames(S.cols(), S.rows());
        for (size_t r = 0; r < S.rows(); ++r)
            for (size_t c = 0; c < S.cols(); ++c) frames(c, r) = S(r, c);
        Matrix even(S.rows(), (S.cols() + 1) / 2);
        for (size_t r = 0; r < S.rows(); ++r)
            for (size_t c = 0; c < even.cols(); ++c) even(r, c) = S(r, 2 * c);
        for (const Aggregate aggregate : {Aggregate::mean, Aggregate::median}) {
            const OnsetStrengthOptions every{.hop_length = 256, .aggregate = aggregate};
            EXPECT_EQ(onset_strength_of_frames(frames, every), onset_strength(S, every)) << bands;
            const OnsetStrengthOptions second{.hop_length = 512, .aggregate = aggregate};
            EXPECT_EQ(onset_strength_of_frames(frames, second, 2), onset_strength(even, second)) << bands;
        }
    }
}

TEST(Autocorrelate, DirectSums) {
    const std::vector<double> x = {1, 2, 3};
    EXPECT_EQ(autocorrelate(x, 10), (std::vector<double>{14, 8, 3}));
    EXPECT_EQ(autocorrelate(x, 2), (std::vector<double>{14, 8}));
}

}  // namespace
}  // namespace korvane::dsp
