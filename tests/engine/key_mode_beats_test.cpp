// Beat positions on the key frame axis, from a given tempo envelope or from the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "engine/key/mode.hpp"

namespace korvane::engine {
namespace {

constexpr double kClickBpm = 120.0;
constexpr double kSeconds = 30.0;

// An onset envelope with a spike every beat of `bpm` from 0.25 s on, at `hop` samples per frame.
OnsetEnvelope click_envelope(int hop, double bpm = kClickBpm) {
    OnsetEnvelope envelope;
    envelope.hop_length = hop;
    envelope.values.assign(static_cast<size_t>(kSeconds * SAMPLE_RATE / hop), 0.0f);
    for (double t = 0.25; t < kSeconds; t += 60.0 / bpm) {
        const auto frame = static_cast<size_t>(std::lround(t * SAMPLE_RATE / hop));
        if (frame < envelope.values.size()) envelope.values[frame] = 1.0f;
    }
    return envelope;
}

// Short decaying 1 kHz bursts every beat of 120 BPM.
std::vector<float> click_audio() {
    std::vector<float> y(static_cast<size_t>(kSeconds * SAMPLE_RATE), 0.0f);
    const double pi = std::acos(-1.0);
    for (double t = 0.25; t < kSeconds; t += 60.0 / kClickBpm) {
        const auto start = static_cast<size_t>(t * SAMPLE_RATE);
        for (size_t i = 0; i < 1000 && start + i < y.size(); ++i)
            y[start + i] = static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 150.0) *
                                              std::sin(2.0 * pi * 1000.0 * static_cast<double>(i) / SAMPLE_RATE));
    }
    return y;
}

void expect_key_frame_axis(const std::vector<int>& frames) {
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames.front(), 0);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1], frames[i]);
}

// Mean spacing of the key frames, in key frames.
double mean_spacing(const std::vector<int>& frames) {
    return static_cast<double>(frames.back() - frames.front()) / static_cast<double>(frames.size() - 1);
}

double key_frames_per_beat(double bpm) { return 60.0 / bpm * SAMPLE_RATE / KEY_HOP_LENGTH; }

TEST(KeyBeatFramesTest, TempoEnvelopeBeatsLandOnTheClicks) {
    // The hop travels with the envelope: 256 and 512 give the same key frames.
    for (const int hop : {TEMPO_HOP_LENGTH, 512}) {
        const OnsetEnvelope envelope = click_envelope(hop);
        const std::vector<int> frames = _key_beat_frames({}, SAMPLE_RATE, std::nullopt, &envelope);
        expect_key_frame_axis(frames);
        EXPECT_NEAR(mean_spacing(frames), key_frames_per_beat(kClickBpm), 0.1) << hop;
        // Every click time maps to a key frame within one frame of a beat.
        for (double t = 2.25; t < kSeconds - 2.0; t += 60.0 / kClickBpm) {
            const double click = t * SAMPLE_RATE / KEY_HOP_LENGTH;
            const auto nearest = std::min_element(frames.begin(), frames.end(), [&](int a, int b) {
                return std::abs(a - click) < std::abs(b - click);
            });
            EXPECT_LE(std::abs(*nearest - click), 1.0) << "hop " << hop << " click at " << t;
        }
    }
}

TEST(KeyBeatFramesTest, UsableTempoIsFixedOthersAreIgnored) {
    const OnsetEnvelope envelope = click_envelope(TEMPO_HOP_LENGTH);
    const std::vector<int> free = _key_beat_frames({}, SAMPLE_RATE, std::nullopt, &envelope);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double ignored : {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf})
        EXPECT_EQ(_key_beat_frames({}, SAMPLE_RATE, ignored, &envelope), free) << ignored;

    // A fixed 90 BPM places beats at 90 BPM even though the clicks run at 120.
    const std::vector<int> fixed = _key_beat_frames({}, SAMPLE_RATE, 90.0, &envelope);
    expect_key_frame_axis(fixed);
    EXPECT_NEAR(mean_spacing(fixed), key_frames_per_beat(90.0), 0.15);
}

TEST(KeyBeatFramesTest, WithoutEnvelopeTheSamplesAreTrackedAtTheKeyHop) {
    const std::vector<int> frames = _key_beat_frames(click_audio(), SAMPLE_RATE, std::nullopt, nullptr);
    expect_key_frame_axis(frames);
    EXPECT_NEAR(mean_spacing(frames), key_frames_per_beat(kClickBpm), 0.15);
    EXPECT_LE(frames.back(), static_cast<int>(kSeconds * SAMPLE_RATE / KEY_HOP_LENGTH) + 1);
}

TEST(KeyBeatFramesTest, SilenceHasNoBeats) {
    const std::vector<float> silence(static_cast<size_t>(10 * SAMPLE_RATE), 0.0f);
    EXPECT_TRUE(_key_beat_frames(silence, SAMPLE_RATE, std::nullopt, nullptr).empty());
    OnsetEnvelope flat;
    flat.values.assign(800, 0.0f);
    EXPECT_TRUE(_key_beat_frames({}, SAMPLE_RATE, 124.0, &flat).empty());
}

}  // namespace
}  // namespace korvane::engine
