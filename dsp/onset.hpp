#pragma once
// Onset strength envelopes, onset peak picking and autocorrelation.
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/matrix.hpp"

namespace korvane::dsp {

enum class Aggregate { mean, median };

struct OnsetStrengthOptions {
    int hop_length = 512;
    int n_fft = 2048;        // only sets the centring shift when a spectrogram is given
    int lag = 1;
    Aggregate aggregate = Aggregate::mean;
    bool center = true;
};

// Onset strength from a ready spectrogram S (bands x frames, used as is, e.g. a mel dB
// spectrogram): per band S[t] − S[t−lag], half-wave rectified, aggregated over the bands, then
// shifted right by lag + n_fft/(2·hop) frames (lag only when not centred) with zeros and cut to
// the column count of S. Float32, one value per column.
std::vector<float> onset_strength(const Matrix& S, const OnsetStrengthOptions& options = {});

// The same for a spectrogram held frame by frame (row t of `frames` holds the bands of frame t, the
// transposed layout), over the frames 0, step, 2·step, ... only: the envelope of the columns
// 0, step, 2·step, ... of the transposed matrix (options.hop_length is the hop of those frames).
std::vector<float> onset_strength_of_frames(const Matrix& frames, const OnsetStrengthOptions& options = {},
                                            size_t step = 1);

// Onset strength of a signal: the same, on the mel dB spectrogram of y (128 bands up to sr/2,
// power_to_db with its defaults) at options.n_fft / options.hop_length.
std::vector<float> onset_strength(std::span<const float> y, int sr, const OnsetStrengthOptions& options = {});

struct OnsetDetectOptions {
    int hop_length = 512;
    bool normalize = true;  // shift to minimum 0 and divide by the maximum first
};

// Onset frames of an onset envelope by peak picking, in increasing order. Frame n is an onset when
//   x[n] == max(x[n − pre_max .. n + post_max − 1]),
//   x[n] >= mean(x[n − pre_avg .. n + post_avg − 1]) + 0.07,
//   n − (previous onset) > wait,
// with pre_max = ⌊0.03·sr/hop⌋, post_max = 1, pre_avg = ⌊0.10·sr/hop⌋, post_avg = pre_avg + 1,
// wait = ⌊0.03·sr/hop⌋. Windows reaching past either end of the envelope are cut to the envelope
// (the maximum and the mean are over the values that exist). An envelope that is empty, constant
// or all zero, or that holds a non-finite value, has no onsets.
std::vector<int> onset_detect(std::span<const float> onset_envelope, int sr,
                              const OnsetDetectOptions& options = {});

// r[k] = Σ_t x[t]·x[t+k] for k < min(max_size, n): no wrap-around, no normalisation.
std::vector<double> autocorrelate(std::span<const float> x, size_t max_size);
std::vector<double> autocorrelate(std::span<const double> x, size_t max_size);

}  // namespace korvane::dsp
