#pragma once
// Frame-level features: RMS, spectral centroid, bandwidth and flatness, and a streaming form that
// computes per-frame spectral summaries without holding the spectrogram.
#include <cstddef>
#include <span>
#include <vector>

#include "dsp/matrix.hpp"
#include "dsp/stft.hpp"

namespace korvane::dsp {

// Frame RMS: sqrt of the mean square of each frame of frame_length samples (no window). Centred
// frames are zero-padded by frame_length/2 at both ends, giving 1 + len/hop values; not centred,
// frames start at 0, hop, ... and only whole frames count.
std::vector<float> rms(std::span<const float> y, int frame_length = 2048, int hop_length = 512,
                       bool center = true);

// From a magnitude spectrogram S (n_fft/2 + 1 bins x frames, n_fft = 2·(bins − 1)):
// centroid: Σ f_k·w_k with w the frame's magnitudes scaled to sum 1 (an all-zero frame gives 0);
std::vector<float> spectral_centroid(const Matrix& S, int sr);
// bandwidth: sqrt(Σ w_k·(f_k − centroid)²) with the same weights (p = 2);
std::vector<float> spectral_bandwidth(const Matrix& S, int sr);
// flatness: geometric mean / arithmetic mean of max(S^power, amin) (a silent frame gives 1).
std::vector<float> spectral_flatness(const Matrix& S, double amin = 1e-10, double power = 2.0);

// A band of bins [first_bin, end_bin) whose power a streaming summary sums per frame.
struct PowerBand {
    size_t first_bin = 0;
    size_t end_bin = 0;
};

struct SpectralSummaryOptions {
    StftOptions stft;               // the magnitude spectrogram's framing (default 2048 / 512)
    std::vector<PowerBand> bands;   // extra per-frame band powers
    bool flux = true;               // compute the shape flux
};

// Per-frame summaries of |STFT(y)|, computed frame by frame.
struct SpectralSummaries {
    size_t frames = 0;
    std::vector<float> centroid;     // as spectral_centroid
    std::vector<float> bandwidth;    // as spectral_bandwidth
    std::vector<float> flatness;     // as spectral_flatness (power 2, floor 1e-10)
    std::vector<double> total_power;                // Σ_k |X|² per frame
    std::vector<std::vector<double>> band_power;    // per band of the options, Σ |X|² per frame
    // frames − 1 values: Euclidean distance between neighbouring frames, each frame's magnitudes
    // divided by max(their sum, 1e-12). Empty when flux is off or there is one frame.
    std::vector<double> flux;
};

SpectralSummaries spectral_summaries(std::span<const float> y, int sr, const SpectralSummaryOptions& options = {});

// The same summaries fed one magnitude frame at a time, for a caller that walks the STFT frames
// anyway. ValueError when a band lies outside the n_fft/2 + 1 bins.
class SpectralSummaryAccumulator {
public:
    SpectralSummaryAccumulator(int sr, int n_fft, std::vector<PowerBand> bands, bool flux, size_t expected_frames = 0);
    // The next frame's magnitudes |X| (n_fft/2 + 1 values).
    void add(const float* magnitude);
    // The summaries of the frames added so far; the accumulator is empty afterwards.
    SpectralSummaries finish();

private:
    std::vector<double> frequencies_;
    std::vector<PowerBand> bands_;
    bool flux_;
    SpectralSummaries out_;
    std::vector<float> previous_;   // the last frame's magnitudes (flux)
    double previous_scale_ = 0.0;   // 1 / their sum
};

}  // namespace korvane::dsp
