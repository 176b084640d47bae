#pragma once
// Harmonic/percussive separation by median filtering of the magnitude spectrogram.
//
// The signal is framed as the STFT of the layer (centred frames, zero padding of n_fft/2 at both
// ends, periodic Hann, n_fft 2048). The harmonic enhancement H is a median filter of
// `kernel_size` frames along time, the percussive enhancement P one of `kernel_size` bins along
// frequency, both with reflected edges (d c b a | a b c d | d c b a). The harmonic part keeps
// each STFT cell scaled by the soft mask M = H² / (H² + (margin·P)²) (0 where both are 0) and is
// brought back by the inverse STFT with window-square normalisation, cut to the input length.
#include <span>
#include <vector>

namespace korvane::dsp {

inline constexpr int HARMONIC_N_FFT = 2048;

// Harmonic component of `y`, same length. hop_length must be positive and kernel_size at least
// 1 (ValueError otherwise); margin >= 1 keeps more of the signal out of the harmonic part the
// larger it is. Sliding-window medians, so the cost does not grow with the kernel's sort.
std::vector<float> harmonic(std::span<const float> y, double margin = 1.0, int hop_length = 512,
                            int kernel_size = 31);

}  // namespace korvane::dsp
