/*
 * Checks the melody route to a key at two levels. Hand-built pitch tracks show how frames become a
 * twelve-bin pitch class histogram, and synthesised sine tones then run from samples to a ranking
 * of 24 keys. Silence must end in an error rather than an arbitrary ranking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "engine/key/rank.hpp"

namespace korvane::engine {
namespace {

TEST(MelodyHistogram, StrongestPitchOfEachFrameCounts) {
    dsp::PitchTrack track{dsp::Matrix(4, 5), dsp::Matrix(4, 5)};
    auto put = [&](size_t bin, size_t frame, float hz, float magnitude) {
        track.pitches(bin, frame) = hz;
        track.magnitudes(bin, frame) = magnitude;
    };
    put(1, 0, 440.0f, 1.0f);    // A
    put(0, 1, 261.63f, 0.5f);   // C, stronger than the E beside it
    put(2, 1, 329.63f, 0.4f);
    put(1, 2, 392.0f, 0.3f);    // G and D equally strong: the lower bin wins
    put(3, 2, 587.33f, 0.3f);
    put(2, 4, 27.5f, 2.0f);     // A0 (MIDI 21)
    // frame 3 holds no pitch
    std::vector<double> expected(12, 0.0);
    // Frames 0 and 4 add one each although their magnitudes are 1.0 and 2.0: magnitude picks the
    // pitch within a frame but does not weight its vote. The octave drops out too, as MIDI 69 and
    // 21 both leave 9 modulo 12.
    expected[9] = 2.0;
    expected[0] = 1.0;
    expected[7] = 1.0;
    EXPECT_EQ(_melody_histogram(track), expected);
}

std::vector<float> tones(const std::vector<double>& hz, double seconds, int sr) {
    std::vector<float> y(static_cast<size_t>(seconds * sr), 0.0f);
    const size_t per_note = y.size() / hz.size();
    for (size_t i = 0; i < y.size(); ++i) {
        // The clamp keeps the last tone sounding when the length does not divide evenly by the
        // number of notes.
        const double f = hz[std::min(i / per_note, hz.size() - 1)];
        y[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * f * static_cast<double>(i) / sr));
    }
    return y;
}

TEST(MelodyKeyCandidates, ScaleMelodyRanksItsKey) {
    // A C major scale, one note after the other, C4 .. B4.
    const std::vector<double> scale = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88};
    const auto ranked = _melody_key_candidates(tones(scale, 7.0, 22050), 22050);
    ASSERT_EQ(ranked.size(), 24u);
    EXPECT_EQ(ranked[0].root, 0);
    EXPECT_EQ(ranked[0].mode, "major");
}

TEST(MelodyKeyCandidates, SilenceHasNoMelody) {
    try {
        _melody_key_candidates(std::vector<float>(22050 * 2, 0.0f), 22050);
        FAIL() << "no error";
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Khong tim thay melody du ro de xac dinh tong.");
    }
}

}  // namespace
}  // namespace korvane::engine
