#pragma once
// The one real FFT of the feature-extraction layer, over libavutil's complex transform (av_tx).
// An instance holds its plan and scratch buffers: use one instance per thread (or per call);
// there is no global mutable state, so separate instances may run at the same time.
#include <complex>
#include <cstddef>

namespace korvane::dsp {

class RealFft {
public:
    // n is the transform length; it must be even and at least 2 (ValueError otherwise).
    explicit RealFft(int n);
    ~RealFft();
    RealFft(RealFft&& other) noexcept;
    RealFft& operator=(RealFft&& other) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return n_; }
    // Number of one-sided bins, n/2 + 1.
    int bins() const { return n_ / 2 + 1; }

    // Unscaled forward DFT of n real samples: out[k] = sum_t in[t]·exp(-2πi·k·t/n), k = 0..n/2.
    // `in` is not modified; `in` and `out` may be unaligned.
    void forward(const float* in, std::complex<float>* out);

    // The transform's own aligned input buffer of n floats: fill it, then call forward_buffer, to
    // save the copy that forward makes. Its contents are undefined after any transform.
    float* input_buffer() { return real_buffer_; }
    void forward_buffer(std::complex<float>* out);

    // Inverse of forward, scaled by 1/n (so inverse(forward(x)) == x): n real samples from n/2 + 1
    // bins. The imaginary parts of bins 0 and n/2 are ignored. `in` is not modified.
    void inverse(const std::complex<float>* in, float* out);

    struct Plan;  // the libavutil context of one direction (defined in fft.cpp)

private:
    int n_ = 0;
    Plan* forward_plan_ = nullptr;
    Plan* inverse_plan_ = nullptr;
    float* real_buffer_ = nullptr;      // n floats, aligned
    float* complex_buffer_ = nullptr;   // n + 2 floats (n/2 + 1 complex values), aligned
};

// Two real transforms of the same even length n at once, through one complex transform of length
// n (the first signal as the real part, the second as the imaginary part). Same results as two
// RealFft::forward calls up to float rounding; cheaper per signal. One instance per thread.
class RealFftPair {
public:
    explicit RealFftPair(int n);  // n even, at least 8 (ValueError otherwise)
    ~RealFftPair();
    RealFftPair(RealFftPair&& other) noexcept;
    RealFftPair& operator=(RealFftPair&& other) noexcept;
    RealFftPair(const RealFftPair&) = delete;
    RealFftPair& operator=(const RealFftPair&) = delete;

    int size() const { return n_; }
    // Aligned input of 2n floats: sample t of the first signal at [2t], of the second at [2t + 1].
    float* interleaved_input() { return input_; }
    // The n/2 + 1 bins of each signal. The input's contents are undefined afterwards.
    void forward(std::complex<float>* first, std::complex<float>* second);

private:
    int n_ = 0;
    RealFft::Plan* plan_ = nullptr;
    float* input_ = nullptr;    // 2n floats
    float* output_ = nullptr;   // 2n floats
};

// Fills a RealFftPair input with two frames: a[i]·window[i] at [2i] and b[i]·window[i] at [2i + 1].
// Tells whether each frame holds a value other than zero: the pairing leaves rounding noise of
// one frame in the other's spectrum, so a frame of zeros must be given an exactly zero spectrum.
void window_pair(const float* a, const float* b, const float* window, size_t n, float* out, bool& a_live,
                 bool& b_live);
// The same without a window.
void interleave_pair(const float* a, const float* b, size_t n, float* out, bool& a_live, bool& b_live);

}  // namespace korvane::dsp
