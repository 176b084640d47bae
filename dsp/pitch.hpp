#pragma once
// Pitch tracking, tuning estimation and note / frequency / MIDI conversions (A4 = 440 Hz).
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "dsp/matrix.hpp"

namespace korvane::dsp {

// 12·log2(hz/440) + 69 (−inf for 0 Hz).
double hz_to_midi(double hz);
// 440·2^((midi − 69)/12).
double midi_to_hz(double midi);
// Note names: a letter A-G (either case), accidentals among # ♯ 𝄪 b ! ♭ 𝄫 ♮ (any number), an
// optional octave (default 0, may be negative) and optional cents ("+25", "-10"); C4 = 60.
// The result is the nearest whole MIDI number (ties to even), so cents below 50 vanish.
// ValueError for a text that is not a note.
double note_to_midi(std::string_view note);
double note_to_hz(std::string_view note);

struct PiptrackOptions {
    int n_fft = 2048;     // for a signal input; a spectrogram gives its own (2·(rows − 1))
    int hop_length = 0;   // 0: n_fft / 4
    double fmin = 150.0;  // bins with fmin <= f < fmax are searched
    double fmax = 4000.0;
    double threshold = 0.1;  // relative to the frame's largest value (over all bins)
};

// Rows = FFT bins, cols = frames. pitches: interpolated frequency in Hz where a bin holds a
// peak, 0 elsewhere; magnitudes: the interpolated peak value there, 0 elsewhere.
struct PitchTrack {
    Matrix pitches;
    Matrix magnitudes;
};

// Peaks of each frame: bins that are local maxima (greater than the bin below, not smaller than
// the one above) of the spectrum with values at or below threshold·frame maximum set to 0,
// inside [fmin, fmax), refined by parabolic interpolation over the neighbouring bins.
// From a signal: magnitude STFT (centred, zero-padded, periodic Hann) at n_fft / hop_length.
PitchTrack piptrack(std::span<const float> y, int sr, const PiptrackOptions& options = {});
// From a ready spectrogram (magnitude or power), used as it is.
PitchTrack piptrack(const Matrix& spectrogram, int sr, const PiptrackOptions& options = {});

// The tuning offset of a set of frequencies in fractions of a bin of bins_per_octave per octave,
// in [−0.5, 0.5): the deviations from the nearest bin (relative to A440) are histogrammed at
// `resolution` and the left edge of the fullest histogram cell is returned (first on ties).
// Frequencies <= 0 are ignored; none left gives 0.0.
double pitch_tuning(std::span<const double> frequencies, double resolution = 0.01, int bins_per_octave = 12);

struct TuningOptions {
    int n_fft = 2048;  // for a signal input
    double resolution = 0.01;
    int bins_per_octave = 12;
};

// Rows [first, end) of a spectrogram (end is clipped to the row count).
struct RowRange {
    size_t first = 0;
    size_t end = std::numeric_limits<size_t>::max();
};

// Tuning from the piptrack peaks (default piptrack settings) whose magnitude is at least the
// median peak magnitude.
double estimate_tuning(std::span<const float> y, int sr, const TuningOptions& options = {});
double estimate_tuning(const Matrix& spectrogram, int sr, const TuningOptions& options = {});
// The same for the spectrogram with every row outside `rows` taken as zero (no copy is made).
double estimate_tuning(const Matrix& spectrogram, int sr, const TuningOptions& options, RowRange rows);

}  // namespace korvane::dsp
