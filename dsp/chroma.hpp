#pragma once
// Pitch-class profiles (chroma): 12 rows, pitch class 0 = C ... 11 = B, one column per frame.
// Every form normalises each frame by its largest value (L∞) or as stated; a frame that is all
// zero stays all zero.
#include <optional>
#include <span>

#include "dsp/matrix.hpp"
#include "dsp/pitch.hpp"

namespace korvane::dsp {

struct ChromaCqtOptions {
    int hop_length = 512;
    std::optional<double> fmin;  // none: C1
    int bins_per_octave = 36;    // a multiple of 12
    int n_octaves = 7;
    // Deviation from A440 in fractions of a constant-Q bin; none: estimated from the signal.
    std::optional<double> tuning;
};

// Constant-Q chroma: |CQT| of n_octaves·bins_per_octave bins folded onto the 12 pitch classes
// (each class sums the bins of its semitone, centred on the class's own bin), then L∞ per frame.
// 1 + ⌊len/hop⌋ frames, so it lines up with an STFT at the same hop.
Matrix chroma_cqt(std::span<const float> y, int sr, const ChromaCqtOptions& options = {});

// The folding step alone, for a ready |CQT| whose bin 0 is the pitch class of `fmin` (none: C1).
// normalize: apply the per-frame L∞ normalisation.
Matrix cqt_to_chroma(const Matrix& cqt, int bins_per_octave, std::optional<double> fmin = std::nullopt,
                     bool normalize = true);

// Chroma energy normalised statistics (CENS) of a chroma matrix: per-frame L1 normalisation,
// quantisation (thresholds 0.4, 0.2, 0.1, 0.05, each adding 0.25), smoothing along time with a
// normalised Hann window of win_len_smooth non-zero taps (zeros beyond the edges, same length),
// then per-frame L2 normalisation. win_len_smooth 0 or 1 skips the smoothing; negative is a
// ValueError. Any row count; the per-frame scale of the input does not matter.
Matrix chroma_cens(const Matrix& chroma, int win_len_smooth = 41);

// Chroma of a power spectrogram (n_fft/2 + 1 rows, one column per frame): a Gaussian
// log-frequency filterbank (each FFT bin's 12 weights have unit L2 norm, weighted by a Gaussian
// over octaves centred at octave 5 with width 2, base C), then L∞ per frame. tuning is in
// fractions of a semitone; none: estimated from the spectrogram itself.
Matrix chroma_stft(const Matrix& power, int sr, int n_fft, std::optional<double> tuning = std::nullopt);
// The same for the spectrogram with every row outside `bins` taken as zero, tuning included,
// without making that copy.
Matrix chroma_stft(const Matrix& power, int sr, int n_fft, RowRange bins, std::optional<double> tuning = std::nullopt);

}  // namespace korvane::dsp
