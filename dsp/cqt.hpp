#pragma once
// Constant-Q magnitude spectrum.
//
// Bin k has the centre frequency fmin·2^(k/bins_per_octave), with fmin corrected by the tuning
// (fmin·2^(tuning/bins_per_octave)). Each bin is a Hann-windowed complex exponential of length
// Q·sr/f with Q = 1/α, α = (r² − 1)/(r² + 1), r = 2^(1/bins_per_octave), normalised to unit L1
// norm; responses are scaled by 1/√length, so a sine of amplitude A at a bin's centre gives about
// (A/2)·√length there. The spectrum is computed octave by octave from the top: each octave's
// filters run over the signal at the current rate, then the signal is low-passed and halved
// (the rate and hop with it), which keeps the filters short.
//
// Frames are centred at multiples of hop_length; there are 1 + ⌊len/hop_length⌋ of them, the
// STFT's frame count. hop_length must be divisible by 2^(octaves − 1).
#include <optional>
#include <span>

#include "dsp/matrix.hpp"

namespace korvane::dsp {

struct CqtOptions {
    int hop_length = 512;
    std::optional<double> fmin;  // none: C1 (32.703 Hz)
    int n_bins = 84;
    int bins_per_octave = 12;
    // Deviation from A440 in fractions of a bin; none: estimated from the signal with
    // estimate_tuning (dsp/pitch.hpp) at this bins_per_octave.
    std::optional<double> tuning = 0.0;
};

// |CQT|: n_bins rows (lowest frequency first) by 1 + ⌊len/hop⌋ frames. ValueError for bad
// parameters (non-positive sizes, a top bin above the usable band, a hop that cannot be halved
// once per octave).
Matrix cqt_magnitude(std::span<const float> y, int sr, const CqtOptions& options = {});

}  // namespace korvane::dsp
