/*
 * Checks the measurements behind an energy rating on synthetic signals whose level, spectrum or
 * rhythm can be worked out beforehand. The signal and the onset envelope enter
 * _energy_signal_features separately, so a test can keep one plain while it shapes the other.
 * Tests of the signal side go through measure, which supplies a flat envelope; the rhythm and
 * section tests build envelopes frame by frame over a steady sine. The closing tests run
 * calculate_energy as a whole, on bad input and on mixes whose scores must come out in a known
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dsp/features.hpp"
#include "dsp/numeric.hpp"
#include "dsp/onset.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/score.hpp"
#include "energy_signals.hpp"

namespace korvane::engine {
namespace {

using testing::SR;
using testing::groove;
using testing::noise;
using testing::sine;

// Hop-512 frames, with one at sample 0: the 264600 samples of 12 s give 1 + 516 = 517. Envelopes
// of this length line up with the signal's frames.
size_t frame_count(size_t samples) { return 1 + samples / 512; }

OnsetEnvelope constant_envelope(size_t frames, float value) { return {std::vector<float>(frames, value), 512}; }

// The energy envelope as the analysis driver forms it: median over the mel bands at hop 512.
OnsetEnvelope envelope_of(const std::vector<float>& y) {
    dsp::OnsetStrengthOptions options;
    options.hop_length = 512;
    options.aggregate = dsp::Aggregate::median;
    return {dsp::onset_strength(y, SR, options), 512};
}

// The envelope is flat, so results from here tell only about the signal; onset and beat fields
// need a shaped envelope.
EnergySignalFeatures measure(const std::vector<float>& y, double bpm = 120.0) {
    return _energy_signal_features(y, SR, bpm, constant_envelope(frame_count(y.size()), 1.0f));
}

// A steady sine keeps one level: amplitude 0.5 has an RMS of 0.354, or -9.03 dB, in typical and
// loud frames alike, hence no dynamic range. Its crest is a factor of sqrt(2) at any amplitude.
TEST(EnergyFeatures, SineLevelAndCrest) {
    const EnergySignalFeatures f = measure(sine(10.0, 1000.0, 0.5));
    const double level = 20.0 * std::log10(0.5 / std::sqrt(2.0));  // -9.03 dB
    EXPECT_NEAR(f.rms_db, level, 0.01);
    EXPECT_NEAR(f.rms_p90_db, level, 0.01);
    EXPECT_NEAR(f.crest_factor_db, 20.0 * std::log10(std::sqrt(2.0)), 0.02);  // 3.01 dB
    EXPECT_NEAR(f.dynamic_range_db, 0.0, 0.01);
    EXPECT_NEAR(f.centroid, 1000.0, 25.0);
}

// Ten seconds hold 220500 samples, so about 220 lie above the 99.9th percentile and one click
// cannot move it. A crest taken from the maximum would read about 29 dB instead of 3.01.
TEST(EnergyFeatures, OneClickDoesNotRaiseThePeak) {
    std::vector<float> y = sine(10.0, 440.0, 0.05);
    y[y.size() / 2] = 1.0f;
    EXPECT_NEAR(measure(y).crest_factor_db, 3.01, 0.05);
}

TEST(EnergyFeatures, PeakIsTheHighPercentileOfTheMagnitudes) {
    // The peak is selected without sorting the whole signal; it must equal the plain percentile.
    for (const double seconds : {3.0, 1.0, 0.5, 0.0454, 0.0001}) {
        SCOPED_TRACE(seconds);
        const std::vector<float> y = noise(seconds, 0.7, 0x1234567ULL);
        std::vector<float> magnitudes(y.size());
        for (size_t i = 0; i < y.size(); ++i) magnitudes[i] = std::fabs(y[i]);
        const double peak = std::max(dsp::percentile(magnitudes, 99.9), 1e-8);
        const double level = std::max(dsp::median(dsp::rms(y)), 1e-8);
        // The comparison is exact, so the reference must floor both values at 1e-8 and take one
        // log of their ratio; a difference of two logs could differ in the last bits.
        EXPECT_EQ(measure(y).crest_factor_db, 20.0 * std::log10(peak / level));
    }
}

TEST(EnergyFeatures, PeakOfAQuantisedSignalWithTies) {
    // Few distinct magnitudes, many of them equal (and zeros, and negative zeros): the
    // order statistics around the rank still come out exactly.
    for (const int levels : {3, 40}) {
        SCOPED_TRACE(levels);
        std::vector<float> y = noise(2.0, 0.7, 0x2468ACEULL);
        // With 3 levels, 0.4 becomes nearbyint(1.2) / 3 = 1/3 and 0.1 becomes 0, which produces
        // the ties.
        for (float& v : y) v = std::nearbyint(v * static_cast<float>(levels)) / static_cast<float>(levels);
        y[10] = -0.0f;
        std::vector<float> magnitudes(y.size());
        for (size_t i = 0; i < y.size(); ++i) magnitudes[i] = std::fabs(y[i]);
        const double peak = std::max(dsp::percentile(magnitudes, 99.9), 1e-8);
        const double level = std::max(dsp::median(dsp::rms(y)), 1e-8);
        EXPECT_EQ(measure(y).crest_factor_db, 20.0 * std::log10(peak / level));
    }
}

TEST(EnergyFeatures, BandSharesOfTones) {
    const struct {
        double frequency;
        double bass_min, bass_max, high_min, high_max;
    } cases[] = {
        {100.0, 0.99, 1.0, 0.0, 1e-4},
        {1000.0, 0.0, 1e-4, 0.0, 1e-4},
        {6000.0, 0.0, 1e-4, 0.99, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        const EnergySignalFeatures f = measure(sine(5.0, c.frequency, 0.3));
        EXPECT_GE(f.bass_ratio, c.bass_min);
        EXPECT_LE(f.bass_ratio, c.bass_max);
        EXPECT_GE(f.high_ratio, c.high_min);
        EXPECT_LE(f.high_ratio, c.high_max);
    }
}

TEST(EnergyFeatures, WhiteNoiseShape) {
    const EnergySignalFeatures f = measure(noise(10.0, 0.5));
    // Flat magnitudes over 0..sr/2: mean sr/4, spread (sr/2)/sqrt(12); the power of each bin is
    // exponentially distributed, whose geometric/arithmetic mean ratio is exp(-Euler gamma).
    EXPECT_NEAR(f.centroid, SR / 4.0, 150.0);
    EXPECT_NEAR(f.bandwidth, SR / 2.0 / std::sqrt(12.0), 150.0);
    EXPECT_NEAR(f.spectral_flatness, std::exp(-0.5772156649), 0.04);
    EXPECT_GT(f.spectral_flux, 0.0);
}

// Digital silence has no finite level in decibels, so the expected 80 is a limit on the range and
// not a property of the sine.
TEST(EnergyFeatures, HalfSilenceSpansTheWholeRange) {
    std::vector<float> y = sine(10.0, 440.0, 0.5);
    std::fill(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(y.size() / 2), 0.0f);
    EXPECT_NEAR(measure(y).dynamic_range_db, 80.0, 0.5);
}

TEST(EnergyFeatures, SectionsOfTwelveSeconds) {
    // 12 s: 517 frames, sections at 0 and 345. The onsets are silent in the first section and full
    // in the rest, so a kept second section spreads the section values apart.
    const std::vector<float> y = sine(12.0, 440.0, 0.1);
    ASSERT_EQ(frame_count(y.size()), 517u);
    const double spread = 0.65 * 0.55 / 0.45;  // (p85 - p20) of two values 0.55 apart, over 0.45
    // A section needs at least four envelope values: 349 frames leave 349 - 345 = 4 and keep the
    // second section, 348 leave 3 and drop it, and a single section has no contrast.
    const struct {
        size_t envelope_frames;
        double contrast;
    } cases[] = {{517, spread}, {600, spread}, {349, spread}, {348, 0.0}, {345, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.envelope_frames);
        OnsetEnvelope envelope = constant_envelope(c.envelope_frames, 0.0f);
        // Each envelope length must be at least 345, or this start would lie past the end; at
        // exactly 345 nothing is filled.
        std::fill(envelope.values.begin() + 345, envelope.values.end(), 1.0f);
        const EnergySignalFeatures f = _energy_signal_features(y, SR, 120.0, envelope);
        EXPECT_NEAR(f.section_contrast, c.contrast, 0.01);
        EXPECT_GT(f.section_peak, 0.2);
    }
}

TEST(EnergyFeatures, BeatPeriodicity) {
    const std::vector<float> y = sine(10.0, 440.0, 0.1);
    const size_t frames = frame_count(y.size());
    auto pulses = [&](size_t period) {
        OnsetEnvelope e = constant_envelope(frames, 0.0f);
        for (size_t t = 0; t < frames; t += period) e.values[t] = 2.0f;
        return e;
    };
    auto wave = [&](double period) {
        OnsetEnvelope e = constant_envelope(frames, 0.0f);
        for (size_t t = 0; t < frames; ++t)
            e.values[t] = static_cast<float>(1.0 + std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / period));
        return e;
    };
    // The lag is one beat in frames, rounded: 60 / 120 * 22050 / 512 = 21.5 gives 22, and 60 BPM
    // gives 43. Half a period away the wave correlates near -1, which must come out as 0. The
    // vanishing tempo makes a lag far too large for an integer and the smallest one overflows to
    // infinity; both must give 0.
    const struct {
        const char* name;
        OnsetEnvelope envelope;
        double bpm;
        double low, high;
    } cases[] = {
        {"pulses on the beat (lag 22 at 120 BPM)", pulses(22), 120.0, 0.9, 1.0},
        {"pulses one frame past the lag (43 at 60 BPM)", pulses(44), 60.0, 0.0, 0.1},
        {"anti-phase wave: negative correlation", wave(44.0), 120.0, 0.0, 0.0},
        {"no tempo", pulses(22), 0.0, 0.0, 0.0},
        {"four values", {{1.0f, 0.0f, 1.0f, 0.0f}, 512}, 120.0, 0.0, 0.0},
        {"constant", constant_envelope(frames, 3.0f), 120.0, 0.0, 0.0},
        {"vanishing tempo", pulses(22), 1e-300, 0.0, 0.0},
        {"smallest tempo", pulses(22), std::numeric_limits<double>::denorm_min(), 0.0, 0.0},
        {"infinite tempo: lag 1", wave(100.0), std::numeric_limits<double>::infinity(), 0.99, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double periodicity = _energy_signal_features(y, SR, c.bpm, c.envelope).beat_periodicity;
        EXPECT_GE(periodicity, c.low);
        EXPECT_LE(periodicity, c.high);
    }
}

TEST(EnergyFeatures, OnsetDensityCountsPeaks) {
    const std::vector<float> y = sine(10.0, 440.0, 0.1);
    OnsetEnvelope e = constant_envelope(frame_count(y.size()), 0.0f);
    size_t peaks = 0;
    // Pulses at frames 10, 30 and so on to 430, out of 431, make 22 peaks or 2.2 a second. The
    // last one sits on the final frame and must still count.
    for (size_t t = 10; t < e.values.size(); t += 20, ++peaks) e.values[t] = 1.0f;
    EXPECT_NEAR(_energy_signal_features(y, SR, 120.0, e).onset_density, peaks / 10.0, 1e-9);
    // A constant envelope, zero or not, has no onsets.
    EXPECT_EQ(_energy_signal_features(y, SR, 120.0, constant_envelope(e.values.size(), 2.0f)).onset_density, 0.0);
}

TEST(EnergyFeatures, DegenerateInputsFallBack) {
    // Under one hop: a single frame, no flux; no envelope: no onsets, periodicity or sections.
    const EnergySignalFeatures f = _energy_signal_features(noise(0.018, 0.3), SR, 120.0, {{}, 512});
    EXPECT_EQ(f.spectral_flux, 0.0);
    EXPECT_EQ(f.onset, 0.0);
    EXPECT_EQ(f.onset_p95, 0.0);
    EXPECT_EQ(f.onset_density, 0.0);
    EXPECT_EQ(f.beat_periodicity, 0.0);
    EXPECT_EQ(f.section_peak, 0.0);
    EXPECT_EQ(f.section_contrast, 0.0);
    const auto [energy, features] = calculate_energy(noise(0.018, 0.3), SR, 120.0, {{}, 512});
    EXPECT_GE(energy, 1);
    EXPECT_LE(energy, 10);
    EXPECT_EQ(features.size(), 31u);
}

// The envelope is valid, so the failure can only stem from the signal: a single NaN sample must
// raise an error and not yield a rating.
TEST(EnergyFeatures, NaNSampleFails) {
    std::vector<float> y = sine(3.0, 440.0, 0.3);
    y[1000] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(calculate_energy(y, SR, 120.0, constant_envelope(frame_count(y.size()), 1.0f)), core::Error);
}

TEST(EnergyRating, LouderFasterBrighterRateHigher) {
    struct Mix {
        const char* name;
        double bpm, gain, air;
    };
    const Mix base{"base", 110.0, 0.7, 0.05};
    // Each variant changes one field of base, so a higher score can be put down to that field
    // alone.
    const Mix variants[] = {
        {"louder", 110.0, 1.2, 0.05},
        {"faster", 150.0, 0.7, 0.05},
        {"brighter", 110.0, 0.7, 0.3},
    };
    auto score = [](const Mix& m) {
        const std::vector<float> y = groove(20.0, m.bpm, m.gain, m.air);
        const auto [energy, features] = calculate_energy(y, SR, m.bpm, envelope_of(y));
        return std::pair{energy, features.at("energy_score")};
    };
    const auto [base_energy, base_score] = score(base);
    for (const Mix& m : variants) {
        SCOPED_TRACE(m.name);
        const auto [energy, value] = score(m);
        // The score must rise strictly, but the rating is a whole number and may stay put when the
        // rise crosses no rounding boundary.
        EXPECT_GT(value, base_score);
        EXPECT_GE(energy, base_energy);
    }
}

}  // namespace
}  // namespace korvane::engine
