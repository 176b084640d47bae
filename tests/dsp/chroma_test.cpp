// Chroma forms and pitch tracking: the stored reference matrices and known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "dsp/chroma.hpp"
#include "dsp/fft.hpp"
#include "dsp/harmonic.hpp"
#include "dsp/pitch.hpp"
#include "dsp/window.hpp"
#include "reference_signals.hpp"

namespace korvane::dsp {
namespace {

namespace ref = reference;

// |STFT|² with centred, zero-padded, periodic-Hann frames.
Matrix power_spectrogram(const std::vector<float>& y, int n_fft, int hop) {
    // Frames are centred on multiples of the hop, starting at sample 0, so even an empty signal
    // has one frame.
    const size_t frames = 1 + y.size() / static_cast<size_t>(hop);
    const size_t bins = static_cast<size_t>(n_fft / 2 + 1);
    Matrix out(bins, frames);
    RealFft fft(n_fft);
    const auto window = hann(n_fft);
    std::vector<float> frame(static_cast<size_t>(n_fft));
    std::vector<std::complex<float>> spectrum(bins);
    for (size_t t = 0; t < frames; ++t) {
        // The start is signed because early frames begin before the signal: with n_fft 4096, frame
        // 0 starts at sample -2048 and its first half is filled with zeros.
        const long long start = static_cast<long long>(t) * hop - n_fft / 2;
        for (int i = 0; i < n_fft; ++i) {
            const long long p = start + i;
            frame[static_cast<size_t>(i)] = (p >= 0 && p < static_cast<long long>(y.size())) ? y[static_cast<size_t>(p)] * window[static_cast<size_t>(i)] : 0.0f;
        }
        fft.forward(frame.data(), spectrum.data());
        // std::norm gives the squared magnitude, so callers that need magnitudes must take the
        // root themselves.
        for (size_t k = 0; k < bins; ++k) out(k, t) = std::norm(spectrum[k]);
    }
    return out;
}

// Returns the largest absolute difference between corresponding cells. A size mismatch is recorded
// as a test failure, but the loops stop at the smaller size so that neither side is read out of
// range.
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
        // CENS is built from the constant-Q chroma just computed, so an error there can show up in
        // both comparisons; the STFT form takes a separate route from the same harmonic signal.
        const Matrix cens = chroma_cens(cqt);
        const Matrix stft = chroma_stft(power_spectrogram(h, 4096, 2048), ref::SR, 4096);
        EXPECT_LT(worst_difference(cqt, ref::entry(name, "chroma_cqt_hop2048_bpo36")), 0.02);
        // The CENS reference was computed from the signal; it equals the CENS of the constant-Q
        // chroma, since the first step undoes any per-frame scale.
        EXPECT_LT(worst_difference(cens, ref::entry(name, "chroma_cens_hop2048_bpo36")), 0.02);
        EXPECT_LT(worst_difference(stft, ref::entry(name, "chroma_stft_4096_2048")), 0.02);
        const auto pitches = piptrack(h, ref::SR, {.n_fft = 4096, .hop_length = 2048, .fmin = note_to_hz("C2"), .fmax = note_to_hz("C7"), .threshold = 0.15});
        const auto expected = ref::numbers(ref::entry(name, "piptrack_strongest_hz"));
        // Stops the test on a length mismatch, since the loop below indexes the tracked columns by
        // the reference's frame count.
        ASSERT_EQ(pitches.pitches.cols(), expected.size());
        for (size_t t = 0; t < expected.size(); ++t) {
            // Picks the row with the largest magnitude in this frame. The strict comparison keeps
            // the lowest row on a tie, and row 0 if the frame has no peak at all.
            size_t best = 0;
            for (size_t k = 0; k < pitches.magnitudes.rows(); ++k) {
                if (pitches.magnitudes(k, t) > pitches.magnitudes(best, t)) best = k;
            }
            EXPECT_NEAR(pitches.pitches(best, t), expected[t], 0.05) << "frame " << t;
        }
    }
}


// Sums three harmonics per tone with amplitudes 0.2, 0.1 and about 0.067. The third harmonic lies
// on another pitch class, for instance E above an A, so the chroma tests also show that such
// overtones stay weaker than the notes played.
std::vector<float> tones(const std::vector<double>& freqs, double seconds = 3.0) {
    std::vector<float> y(static_cast<size_t>(seconds * ref::SR));
    for (size_t i = 0; i < y.size(); ++i) {
        const double t = static_cast<double>(i) / ref::SR;
        double v = 0.0;
        for (double f : freqs) {
            for (int k = 1; k <= 3; ++k) v += 0.2 / k * std::sin(2.0 * std::numbers::pi * f * k * t);
        }
        y[i] = static_cast<float>(v);
    }
    return y;
}

// Pitch classes sorted by their mean value over the frames, strongest first.
std::vector<int> strongest_classes(const Matrix& chroma, size_t count) {
    // Holds sums, not means: each class is summed over the same number of frames, so dividing
    // would not change the order.
    std::vector<double> mean(12, 0.0);
    for (size_t r = 0; r < 12; ++r) {
        for (size_t c = 0; c < chroma.cols(); ++c) mean[r] += chroma(r, c);
    }
    std::vector<int> order(12);
    for (int i = 0; i < 12; ++i) order[static_cast<size_t>(i)] = i;
    // A stable sort settles equal strengths in favour of the lower class, which keeps the result
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return mean[static_cast<size_t>(a)] > mean[static_cast<size_t>(b)]; });
    order.resize(count);
    // Once the strongest classes are chosen they are put in ascending order, so callers can
    // compare them with a plain list whatever their relative strength.
    std::sort(order.begin(), order.end());
    return order;
}

struct Forms {
    Matrix cqt, cens, stft;
};

// Computes the three forms with the same hop of 2048, so their frames line up. The CENS form
// reuses the constant-Q matrix, while the STFT form starts again from the signal's power
// spectrogram.
Forms all_forms(const std::vector<float>& y) {
    const Matrix cqt = chroma_cqt(y, ref::SR, {.hop_length = 2048, .bins_per_octave = 36});
    return {cqt, chroma_cens(cqt), chroma_stft(power_spectrogram(y, 4096, 2048), ref::SR, 4096)};
}

TEST(Chroma, TonesAndTriadsLandOnTheirPitchClasses) {
    // A shift of 30 cents is a frequency ratio of about 1.0175. It is less than half a semitone,
    // so the sharp triad must still land on the same classes as the one in tune.
    const double cents30 = std::pow(2.0, 30.0 / 1200.0);
    const struct {
        const char* what;
        std::vector<double> freqs;
        // Classes count semitones up from C = 0, so E is 4, G is 7 and A is 9. They are listed in
        // ascending order because strongest_classes returns them that way.
        std::vector<int> classes;
    } cases[] = {
        {"A4", {440.0}, {9}},
        {"C major triad", {note_to_hz("C4"), note_to_hz("E4"), note_to_hz("G4")}, {0, 4, 7}},
        {"A minor triad", {note_to_hz("A3"), note_to_hz("C4"), note_to_hz("E4")}, {0, 4, 9}},
        {"C major triad 30 cents sharp", {note_to_hz("C4") * cents30, note_to_hz("E4") * cents30, note_to_hz("G4") * cents30}, {0, 4, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Forms forms = all_forms(tones(c.freqs));
        EXPECT_EQ(strongest_classes(forms.cqt, c.classes.size()), c.classes) << "constant-Q";
        EXPECT_EQ(strongest_classes(forms.cens, c.classes.size()), c.classes) << "CENS";
        EXPECT_EQ(strongest_classes(forms.stft, c.classes.size()), c.classes) << "STFT";
    }
}

TEST(Chroma, EveryFrameIsNormalised) {
    const auto h = harmonic(ref::signal("progression"), 3.0, 640, 23);
    const Forms forms = all_forms(h);
    // CENS is left out here because its frames are scaled to unit L2 norm, not to a peak of 1.
    for (const Matrix* m : {&forms.cqt, &forms.stft}) {
        for (size_t c = 0; c < m->cols(); ++c) {
            float top = 0.0f;
            for (size_t r = 0; r < 12; ++r) top = std::max(top, (*m)(r, c));
            EXPECT_FLOAT_EQ(top, 1.0f) << "frame " << c;
        }
    }
    // CENS: unit L2 norm per frame and smooth along time.
    double largest_step = 0.0;
    for (size_t c = 0; c < forms.cens.cols(); ++c) {
        double norm = 0.0;
        for (size_t r = 0; r < 12; ++r) {
            norm += static_cast<double>(forms.cens(r, c)) * forms.cens(r, c);
            // Compares each cell with the same class one frame earlier, so the first frame has
            // nothing to compare with and is skipped.
            if (c > 0) largest_step = std::max(largest_step, std::abs(static_cast<double>(forms.cens(r, c)) - forms.cens(r, c - 1)));
        }
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5) << "frame " << c;
    }
    EXPECT_LT(largest_step, 0.1);
}

// A band of rows handed as a range gives what the copy with every other row zeroed gives, tuning
// included, down to the last bit.
TEST(Chroma, StftChromaOfABandEqualsTheZeroedCopy) {
    // The lowest tone is about 21 cents sharp, so the tuning estimate has a real deviation to find
    // and the comparison does not rest on zero alone.
    const Matrix power = power_spectrogram(tones({note_to_hz("E2") * 1.012, note_to_hz("B2"), note_to_hz("G#3")}, 4.0), 4096, 2048);
    const struct {
        size_t first, end;
    } bands[] = {{9, 101}, {0, 2049}, {0, 40}, {30, 700}, {2000, 2049}, {50, 50}, {1500, 5000}};
    for (const auto& band : bands) {
        SCOPED_TRACE(testing::Message() << band.first << "-" << band.end);
        Matrix zeroed = power;
        for (size_t r = 0; r < zeroed.rows(); ++r) {
            if (r >= band.first && r < band.end) continue;
            std::fill(zeroed.row(r), zeroed.row(r) + zeroed.cols(), 0.0f);
        }
        // Exact equality is intended: restricting the range must not change the arithmetic, so no
        // tolerance is allowed.
        EXPECT_EQ(estimate_tuning(power, ref::SR, {}, {band.first, band.end}), estimate_tuning(zeroed, ref::SR));
        EXPECT_EQ(chroma_stft(power, ref::SR, 4096, {band.first, band.end}), chroma_stft(zeroed, ref::SR, 4096));
    }
}

// A silent frame has no peak or norm to divide by. Dividing anyway would give NaN, which fails the
// comparison with zero below.
TEST(Chroma, SilenceGivesZeroChroma) {
    const std::vector<float> silence(3 * ref::SR, 0.0f);
    const Forms forms = all_forms(silence);
    for (const Matrix* m : {&forms.cqt, &forms.cens, &forms.stft}) {
        EXPECT_EQ(m->rows(), 12u);
        EXPECT_EQ(m->cols(), 1 + silence.size() / 2048);
        EXPECT_TRUE(std::all_of(m->data().begin(), m->data().end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(Chroma, FoldingTakesEachSemitonesThreeBins) {
    // A constant-Q spectrum with one bin lit at a time: bins 35, 36 and 37 (the upper edge of
    // the first octave, C2 and just above) belong to C; bin 2 to C#; bin 34 to B.
    const struct {
        size_t bin;
        size_t pitch_class;
    } cases[] = {{0, 0}, {1, 0}, {35, 0}, {36, 0}, {37, 0}, {2, 1}, {34, 11}, {28, 9}, {251, 0}};
    // The cases follow ((bin + 1) / 3) mod 12 in whole numbers: bin 34 gives 35 / 3 = 11, and bin
    // 35 gives 12, which wraps to 0. The last bin, 251, gives 84 and wraps to 0 as well.
    for (const auto& c : cases) {
        Matrix cqt(252, 1);
        // Lit with 2 and expected back as 1, which also checks that the folded frame is scaled to
        // its peak.
        cqt(c.bin, 0) = 2.0f;
        const Matrix chroma = cqt_to_chroma(cqt, 36);
        for (size_t r = 0; r < 12; ++r) EXPECT_EQ(chroma(r, 0), r == c.pitch_class ? 1.0f : 0.0f) << "bin " << c.bin << " class " << r;
    }
    // Twenty bins per octave cannot be shared evenly among twelve pitch classes.
    EXPECT_THROW(cqt_to_chroma(Matrix(10, 1), 20), core::ValueError);
}

TEST(Chroma, CensQuantisesEachFrame) {
    // Without smoothing: L1, then 0.25 for each of the thresholds 0.4, 0.2, 0.1, 0.05 passed, then L2.
    const struct {
        std::vector<float> column;
        std::vector<float> expected;
    } cases[] = {
        {{3.0f, 7.0f}, {0.6f, 0.8f}},                            // 0.3 -> 0.75, 0.7 -> 1.0
        {{1.0f, 1.0f}, {0.70710678f, 0.70710678f}},              // 0.5 -> 1.0 each
        {{0.04f, 0.96f}, {0.0f, 1.0f}},                          // below the lowest threshold
        {{0.0f, 0.0f}, {0.0f, 0.0f}},                            // silence stays silent
        {{0.15f, 0.15f, 0.7f}, {0.40824829f, 0.40824829f, 0.81649658f}},  // 0.15 -> 0.5
    };
    for (const auto& c : cases) {
        Matrix m(c.column.size(), 1);
        for (size_t r = 0; r < c.column.size(); ++r) m(r, 0) = c.column[r];
        // A smoothing length of 0 switches averaging off, so the single frame shows the
        // quantisation alone. A negative length is an error, as checked below.
        const Matrix cens = chroma_cens(m, 0);
        for (size_t r = 0; r < c.column.size(); ++r) EXPECT_NEAR(cens(r, 0), c.expected[r], 1e-6) << "row " << r;
    }
    EXPECT_THROW(chroma_cens(Matrix(12, 3), -1), core::ValueError);
}

// Several analyses run at once on the analysis pool: no shared state between calls.
TEST(Chroma, ConcurrentCallsAgree) {
    const auto y = tones({note_to_hz("D4"), note_to_hz("F#4"), note_to_hz("A4")}, 4.0);
    const auto h = harmonic(y, 3.0, 640, 23);
    const Matrix serial = chroma_cqt(h, ref::SR, {.hop_length = 2048, .bins_per_octave = 36});
    // Both vectors get their full size before any thread starts, so elements never move and each
    // thread writes only to its own index without a lock.
    std::vector<std::vector<float>> harmonics(4);
    std::vector<Matrix> chromas(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i) {
        // The index is captured by value; by reference, a thread could see it after the loop had
        // moved on.
        threads.emplace_back([&, i] {
            harmonics[i] = harmonic(y, 3.0, 640, 23);
            chromas[i] = chroma_cqt(harmonics[i], ref::SR, {.hop_length = 2048, .bins_per_octave = 36});
        });
    }
    // All threads are joined before the results are read, and the comparison with the serial run
    // is exact because the inputs are identical.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(harmonics[i], h);
        EXPECT_EQ(chromas[i], serial);
    }
}

TEST(Pitch, NoteAndFrequencyConversions) {
    // The table covers accidentals that cross an octave (B#3 equals C4, 60), Unicode accidentals,
    // and a missing octave, which counts as octave 0. Cents are rounded to the nearest semitone:
    // A4+49 stays at 69 while A4+51 becomes 70.
    const struct {
        const char* note;
        double midi;
    } notes[] = {{"A4", 69}, {"C4", 60}, {"C1", 24}, {"C2", 36}, {"C7", 96}, {"c#4", 61}, {"Db4", 61},
                 {"B#3", 60}, {"E\u266D2", 39}, {"F\U0001D12A3", 55}, {"C", 12}, {"C-1", 0}, {"A4+49", 69}, {"A4+51", 70}};
    for (const auto& n : notes) EXPECT_EQ(note_to_midi(n.note), n.midi) << n.note;
    EXPECT_NEAR(note_to_hz("C1"), 32.70319566257483, 1e-9);
    EXPECT_NEAR(note_to_hz("C7"), 2093.004522404789, 1e-9);
    EXPECT_DOUBLE_EQ(hz_to_midi(440.0), 69.0);
    EXPECT_NEAR(hz_to_midi(261.6255653005986), 60.0, 1e-9);
    EXPECT_DOUBLE_EQ(midi_to_hz(81.0), 880.0);
    // Bad text includes an unknown letter, trailing characters, a sign with no cents after it and
    // an octave without a note.
    for (const char* bad : {"", "H4", "C4x", "C4+", "4", "C+-3"}) EXPECT_THROW(note_to_midi(bad), core::ValueError) << bad;
}

TEST(Pitch, TrackingFindsAToneWithinABin) {
    for (double f : {196.0, 440.0, 1234.5}) {
        const auto y = tones({f}, 2.0);
        const auto track = piptrack(y, ref::SR, {.n_fft = 4096, .hop_length = 2048, .fmin = note_to_hz("C2"), .fmax = note_to_hz("C7"), .threshold = 0.15});
        // The outer two frames at each end are skipped because frames near the ends may reach past
        // the signal. Writing t + 2 < cols avoids the unsigned wraparound that cols - 2 would give
        // for a very short track.
        for (size_t t = 2; t + 2 < track.pitches.cols(); ++t) {
            size_t best = 0;
            for (size_t k = 0; k < track.magnitudes.rows(); ++k) {
                if (track.magnitudes(k, t) > track.magnitudes(best, t)) best = k;
            }
            // The tolerance is half the spacing between FFT bins, so choosing a neighbouring bin
            // without interpolating its peak would not be reliably close enough.
            EXPECT_NEAR(track.pitches(best, t), f, 0.5 * ref::SR / 4096.0) << f << " Hz, frame " << t;
        }
    }
}

TEST(Pitch, TrackingAgreesOnSignalAndSpectrogram) {
    const auto y = tones({note_to_hz("A3"), note_to_hz("C#4") * 1.01, note_to_hz("E4")}, 2.0);
    const PiptrackOptions options{.n_fft = 4096, .hop_length = 2048, .fmin = 100.0, .fmax = 3000.0, .threshold = 0.15};
    Matrix magnitude = power_spectrogram(y, 4096, 2048);
    // The tracker is given magnitudes, so the power values are reduced to their square roots to
    // match what it derives from the signal itself.
    for (float& v : magnitude.data()) v = std::sqrt(v);
    const auto from_signal = piptrack(y, ref::SR, options);
    const auto from_spectrogram = piptrack(magnitude, ref::SR, options);
    EXPECT_EQ(from_signal.pitches, from_spectrogram.pitches);
    EXPECT_EQ(from_signal.magnitudes, from_spectrogram.magnitudes);
    // Two all-zero results would also be equal, so at least one pitch must have been found.
    EXPECT_GT(std::count_if(from_signal.pitches.data().begin(), from_signal.pitches.data().end(), [](float f) { return f > 0.0f; }), 0);
}

TEST(Pitch, TuningOfDetunedTones) {
    // A deviation of d semitones shows as d (12 bins per octave) or 3·d wrapped into [-0.5, 0.5)
    // (36 bins per octave), within the few cents the interpolated peaks are off.
    for (double cents : {-30.0, 0.0, 20.0, 40.0}) {
        const double ratio = std::pow(2.0, cents / 1200.0);
        const auto y = tones({note_to_hz("A3") * ratio, note_to_hz("C#4") * ratio, note_to_hz("E4") * ratio}, 2.0);
        EXPECT_NEAR(estimate_tuning(y, ref::SR), cents / 100.0, 0.03) << cents;
        double third = 3.0 * cents / 100.0;
        // Wraps the deviation to the nearest bin: 20 cents is 0.6 of a bin at 36 per octave, which
        // becomes -0.4 because the next bin is closer. Likewise -30 cents gives -0.9 and wraps to
        // 0.1.
        third -= std::floor(third + 0.5);
        EXPECT_NEAR(estimate_tuning(y, ref::SR, {.bins_per_octave = 36}), third, 0.1) << cents;
    }
    // Zero and negative frequencies have no logarithm and must be ignored. The remaining one is
    // 0.123 semitones sharp and is reported as 0.12, in steps of a hundredth.
    const double frequencies[] = {440.0 * std::pow(2.0, 0.123 / 12.0), 0.0, -3.0};
    EXPECT_NEAR(pitch_tuning(frequencies), 0.12, 1e-9);
    // With no frequencies, or only silence, there is no deviation to measure and the tuning is
    // exactly zero.
    EXPECT_EQ(pitch_tuning(std::span<const double>{}), 0.0);
    EXPECT_EQ(estimate_tuning(std::vector<float>(8192, 0.0f), ref::SR), 0.0);
}

}  // namespace
}  // namespace korvane::dsp
