#pragma once
// Short-time spectra: STFT and its inverse, frequency tables, mel spectra and decibel scales.
//
// Framing conventions (the tuned constants of the engine assume them):
// - centred frames: the signal is padded with n_fft/2 zeros at both ends, frame t is centred on
//   sample t·hop, and a signal of L samples gives 1 + L/hop frames (integer division);
// - the window defaults to the periodic Hann window of length n_fft; a shorter window is
//   zero-padded on both sides to n_fft (centred);
// - one-sided spectra of n_fft/2 + 1 bins, unscaled forward DFT.
// Spectrograms are float32, rows = bins, cols = frames.
#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/matrix.hpp"

namespace korvane::dsp {

struct StftOptions {
    int n_fft = 2048;
    int hop_length = 512;
    std::vector<float> window;  // empty: periodic Hann of n_fft; otherwise at most n_fft values
    bool center = true;         // false: frames start at 0, t·hop, ... and need n_fft samples
};

// Number of frames of a signal of `length` samples.
size_t stft_frame_count(size_t length, const StftOptions& options = {});

// The frames of an STFT one at a time, so that callers that only need per-frame results never
// hold the whole spectrogram. Frames are transformed two at a time (frame t together with t + 1),
// so walking them in order is cheapest; any order works. Keeps a view of `y`: the signal must
// outlive the object. One object per thread.
class StftFrames {
public:
    explicit StftFrames(std::span<const float> y, const StftOptions& options = {});
    size_t frame_count() const { return frames_; }
    int bins() const { return n_fft_ / 2 + 1; }
    int n_fft() const { return n_fft_; }
    // Complex spectrum of frame t (bins() values). Valid until the next call.
    const std::complex<float>* frame(size_t t);
    // Magnitudes |X| of frame t (bins() values). Valid until the next call.
    const float* magnitude(size_t t);
    // Powers |X|² of frame t (bins() values); their square roots are exactly magnitude(t). Valid
    // until the next call.
    const float* power(size_t t);
    // The square roots, in place, of the powers power() returned last: exactly the magnitudes of
    // that frame. Valid until the next call.
    const float* magnitude_of_power();

private:
    std::span<const float> y_;
    int n_fft_;
    int hop_;
    bool center_;
    size_t frames_;
    // Writes the n_fft windowed samples of frame t to out; false when they are all 0.
    bool load_frame(size_t t, float* out) const;

    std::vector<float> window_;
    RealFft fft_;
    std::optional<RealFftPair> pair_;  // frames are transformed two at a time where possible
    std::vector<std::complex<float>> spectrum_;
    std::vector<std::complex<float>> next_spectrum_;  // frame `cached_`, already transformed
    std::vector<float> scratch_;                      // two windowed frames before pairing
    size_t cached_ = static_cast<size_t>(-1);
    std::vector<float> magnitude_;
};

// Complex STFT, (n_fft/2 + 1) x frames.
ComplexMatrix stft(std::span<const float> y, const StftOptions& options = {});
// |STFT|, without holding the complex matrix.
Matrix stft_magnitude(std::span<const float> y, const StftOptions& options = {});
// |STFT|^power (power 2: the power spectrogram).
Matrix stft_power(std::span<const float> y, const StftOptions& options = {}, double power = 2.0);
// Element-wise magnitude of a complex spectrogram.
Matrix magnitude(const ComplexMatrix& S);

struct IstftOptions {
    int hop_length = 512;
    std::vector<float> window;      // empty: periodic Hann of n_fft = 2·(rows − 1)
    bool center = true;
    std::optional<size_t> length;   // output length; absent: as many samples as the frames cover
};

// Inverse STFT by overlap-add of the windowed inverse transforms, divided sample by sample by the
// sum of the squared windows where that sum is not tiny (any hop works, also one that does not
// divide n_fft). With `length` the output is cut or zero-filled to exactly that many samples.
std::vector<float> istft(const ComplexMatrix& S, const IstftOptions& options = {});

// Bin frequencies k·sr/n_fft for k = 0..n_fft/2.
std::vector<double> fft_frequencies(int sr, int n_fft);
// Time in seconds of a frame index: frame·hop/sr.
double frames_to_time(long long frame, int sr, int hop_length = 512);
std::vector<double> frames_to_time(std::span<const int> frames, int sr, int hop_length = 512);

struct MelOptions {
    int n_mels = 128;
    double fmin = 0.0;
    std::optional<double> fmax;  // absent: sr / 2
};

// Mel filter bank, n_mels x (n_fft/2 + 1): triangular filters on the Slaney mel scale (linear
// below 1 kHz, logarithmic above) with Slaney area normalisation (each filter scaled by
// 2 / its bandwidth in Hz).
Matrix mel_filterbank(int sr, int n_fft, const MelOptions& options = {});

struct MelSpectrogramOptions {
    int n_fft = 2048;
    int hop_length = 512;
    double power = 2.0;  // exponent of the magnitude before the filter bank
    MelOptions mel;
};

// A mel filter bank applied one frame at a time: each band sums only its run of nonzero weights.
class MelProjection {
public:
    MelProjection(int sr, int n_fft, const MelOptions& options = {});
    size_t bands() const { return first_.size(); }
    // out[m] = Σ_k bank(m, k)·power[k] over the n_fft/2 + 1 values of one frame, m < bands().
    void apply(const float* power, float* out) const;

private:
    friend class MelBatch;
    std::vector<size_t> first_;   // first nonzero bin of each band
    std::vector<size_t> offset_;  // start of each band's weights in weights_ (one more entry at the end)
    std::vector<float> weights_;
};

// A mel projection of a run of frames, eight at a time: each band's weights are read once for the
// eight frames side by side (each band a plain sum over its bins in order, so the results agree
// with MelProjection::apply up to float rounding). Hand the frames' powers over in order with
// add(); a frame's bands are in its output row once its group of eight is complete, and all of
// them after finish(). The projection must outlive the batch.
class MelBatch {
public:
    static constexpr size_t kFrames = 8;
    MelBatch(const MelProjection& mel, size_t bins);
    // The n_fft/2 + 1 powers of the next frame (copied), and where its bands() values go.
    void add(const float* power, float* out);
    void finish();

private:
    const MelProjection& mel_;
    size_t bins_;
    std::vector<float> powers_;  // bin k of the group's frame j at [k·kFrames + j]
    float* out_[kFrames] = {};
    size_t count_ = 0;
};

// Mel spectrogram of a signal, n_mels x frames, computed frame by frame (no full STFT is held).
Matrix melspectrogram(std::span<const float> y, int sr, const MelSpectrogramOptions& options = {});
// Mel spectrogram from a ready (power) spectrogram of n_fft/2 + 1 rows.
Matrix melspectrogram(const Matrix& S, int sr, const MelOptions& options = {});

struct DbOptions {
    double ref = 1.0;
    std::optional<double> amin;      // absent: 1e-10 for power, 1e-5 for amplitude
    std::optional<double> top_db = 80.0;  // absent: no floor
};

// 10·log10(max(S, amin)) − 10·log10(max(amin, ref)), then floored at (maximum of the whole input
// − top_db).
Matrix power_to_db(const Matrix& S, const DbOptions& options = {});
std::vector<float> power_to_db(std::span<const float> S, const DbOptions& options = {});
// The same, replacing the values (of any layout: the floor is the maximum of all of them).
void power_to_db_in_place(std::span<float> S, const DbOptions& options = {});
// 20·log10 of amplitudes: power_to_db(S², ref², amin²), amin 1e-5 by default.
Matrix amplitude_to_db(const Matrix& S, const DbOptions& options = {});
std::vector<float> amplitude_to_db(std::span<const float> S, const DbOptions& options = {});
// One value: 20·log10(max(|value|, amin)) − 20·log10(max(amin, ref)) (a single value is its own
// maximum, so the top_db floor never applies). In double.
double amplitude_to_db(double value, double ref = 1.0, double amin = 1e-5);

}  // namespace korvane::dsp
