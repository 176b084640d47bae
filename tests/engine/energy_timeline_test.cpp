/*
 * Checks how a track is cut into energy windows and how each window is scored from 1 to 10. The
 * tests build samples whose loudness is known, pair them with a hand-made onset envelope and pass
 * both to _dynamic_energy_timeline, then read the JSON rows back. Envelope and samples must agree
 * on 512 samples per frame, which is why envelope lengths usually come from frame_count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/energy/energy.hpp"
#include "energy_signals.hpp"

namespace korvane::engine {
namespace {

using testing::noise;
using testing::SR;
using testing::sine;

// Whole hops plus one: 2 s is 44100 samples, 44100 / 512 is 86 whole hops, so 87 frames.
size_t frame_count(size_t samples) { return 1 + samples / 512; }

OnsetEnvelope constant_envelope(size_t frames, float value) { return {std::vector<float>(frames, value), 512}; }

// Key order is part of the contract, so the keys are collected by iteration instead of being
// looked up. A sine of amplitude 0.3 has an RMS of 0.3 / sqrt(2) = 0.2121, which is -13.468 dB;
// the tolerance leaves room for the partly filled frames at the ends.
TEST(EnergyTimeline, RowsCarryTheSevenKeysInOrder) {
    const std::vector<float> y = sine(2.0, 440.0, 0.3);
    const core::Json rows = _dynamic_energy_timeline(y, SR, constant_envelope(frame_count(y.size()), 1.0f));
    ASSERT_EQ(rows.size(), 1u);
    const core::Json& row = rows.as_array()[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"start_seconds", "end_seconds", "energy", "rms_db", "onset",
                                              "low_transient", "high_density"}));
    // Shorter than one window: every signal is flat, 1 + 9 * 0.5 = 5.5 goes to 6.
    EXPECT_TRUE(row.at("energy").is_int());
    EXPECT_EQ(row.at("energy").as_int(), 6);
    EXPECT_EQ(row.at("start_seconds").as_double(), 0.0);
    EXPECT_EQ(row.at("end_seconds").as_double(), 2.02);  // 87 frames * 512 / 22050 = 2.0201
    EXPECT_NEAR(row.at("rms_db").as_double(), -13.468, 0.01);
    EXPECT_EQ(row.at("onset").as_double(), 1.0);
}

TEST(EnergyTimeline, WindowCountsAndShortWindows) {
    const std::vector<float> y = sine(2.0, 440.0, 0.3);  // 87 frames
    // A window of 0.05 s would be only about 2 frames, so the 8-frame minimum decides. 83 frames
    // are 10 * 8 + 3 and the remainder of 3 is dropped; 84 leave 4, which is enough for an
    // eleventh row.
    const struct {
        const char* name;
        size_t envelope_frames;
        double window_seconds;
        size_t rows;
    } cases[] = {
        {"no envelope", 0, 30.0, 0},
        {"three frames", 3, 30.0, 0},
        {"four frames", 4, 30.0, 1},
        {"windows of at least 8 frames, last of 3 dropped", 83, 0.05, 10},
        {"last window of 4 frames kept", 84, 0.05, 11},
        {"envelope longer than the spectrum", 200, 0.05, 11},  // 87 = 10 * 8 + 7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Json rows = _dynamic_energy_timeline(y, SR, constant_envelope(c.envelope_frames, 1.0f), c.window_seconds);
        ASSERT_TRUE(rows.is_array());
        EXPECT_EQ(rows.size(), c.rows);
        if (c.rows > 1) {
            EXPECT_EQ(rows.as_array()[1].at("start_seconds").as_double(), 0.19);  // 8 * 512 / 22050
        }
    }
    // Fewer than 4 spectrum frames.
    EXPECT_EQ(_dynamic_energy_timeline(sine(0.05, 440.0, 0.3), SR, constant_envelope(100, 1.0f)).size(), 0u);
}

TEST(EnergyTimeline, TwoWindowsSpanTheScale) {
    // One-second windows (43 frames): a quiet steady low tone, then loud white noise with more onsets.
    const size_t half = 43 * 512;
    // One second is 22050 samples, so the resize cuts 34 of them and the tone ends exactly on
    // frame 43.
    std::vector<float> y = sine(1.0, 200.0, 0.02);
    y.resize(half);
    const std::vector<float> loud = noise(2.0, 0.5);
    // Stopping 512 samples short makes up for the extra frame: 43520 / 512 + 1 = 86, two windows
    // of 43.
    y.insert(y.end(), loud.begin(), loud.begin() + static_cast<std::ptrdiff_t>(half - 512));
    ASSERT_EQ(frame_count(y.size()), 86u);
    OnsetEnvelope envelope = constant_envelope(86, 0.1f);
    std::fill(envelope.values.begin() + 43, envelope.values.end(), 1.0f);
    const core::Json rows = _dynamic_energy_timeline(y, SR, envelope, 1.0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.as_array()[0].at("energy").as_int(), 1);
    EXPECT_EQ(rows.as_array()[1].at("energy").as_int(), 10);
}

// Digital silence has no finite level in decibels and no spectral energy to take a share of, so
// both values must come out as fixed numbers.
TEST(EnergyTimeline, SilentWindowIsMinusHundredDecibels) {
    const std::vector<float> y(2 * SR, 0.0f);
    const core::Json rows = _dynamic_energy_timeline(y, SR, constant_envelope(frame_count(y.size()), 0.0f));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.as_array()[0].at("rms_db").as_double(), -100.0);
    EXPECT_EQ(rows.as_array()[0].at("high_density").as_double(), 0.0);
}

TEST(EnergyTimeline, FullLengthTrackHasTwelveRows) {
    // 360 s of noise growing louder and busier window by window.
    const size_t samples = 360 * SR;
    std::vector<float> y = noise(360.0, 1.0);
    ASSERT_EQ(y.size(), samples);
    const size_t frames = frame_count(samples);
    ASSERT_EQ(frames, 15504u);
    OnsetEnvelope envelope = constant_envelope(frames, 0.0f);
    // Integer division makes the gain a staircase, from 0.02 in the first 30 s to 0.24 in the
    // last.
    for (size_t i = 0; i < samples; ++i) y[i] *= static_cast<float>(0.02 * (1 + i / (30 * SR)));
    // 15504 frames / 12 = 1292 per window, so each window holds one constant onset value and its
    // mean is exactly the row number plus one.
    for (size_t t = 0; t < frames; ++t) envelope.values[t] = static_cast<float>(1 + t / 1292);

    const core::Json rows = _dynamic_energy_timeline(y, SR, envelope);
    ASSERT_EQ(rows.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const core::Json& row = rows.as_array()[i];
        EXPECT_EQ(row.at("start_seconds").as_double(), 30.0 * static_cast<double>(i));
        EXPECT_EQ(row.at("end_seconds").as_double(), 30.0 * static_cast<double>(i + 1));
        EXPECT_GE(row.at("energy").as_int(), 1);
        EXPECT_LE(row.at("energy").as_int(), 10);
        EXPECT_EQ(row.at("onset").as_double(), static_cast<double>(i + 1));
    }
    EXPECT_LE(rows.as_array()[0].at("energy").as_int(), 2);
    EXPECT_GE(rows.as_array()[11].at("energy").as_int(), 9);
}

}  // namespace
}  // namespace korvane::engine
