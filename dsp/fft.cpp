#include "dsp/fft.hpp"

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::dsp {

// A real transform of length n = 2m runs as one complex transform of length m over the samples
// paired up (even samples real, odd samples imaginary), followed by the split into the even and
// odd halves' spectra. libavutil's complex transform is right for every length (its own real
// transform is not for lengths that are not a multiple of 4) and this way is also faster.
struct RealFft::Plan {
    AVTXContext* context = nullptr;
    av_tx_fn function = nullptr;
};

namespace {

// Below this length a direct DFT is used.
constexpr int kSmallest = 8;

RealFft::Plan* make_plan(int m, bool inverse) {
    auto* plan = new RealFft::Plan;
    const float scale = 1.0f;
    if (av_tx_init(&plan->context, &plan->function, AV_TX_FLOAT_FFT, inverse ? 1 : 0, m, &scale, 0) < 0) {
        delete plan;
        throw core::Error("Khong tao duoc bien doi FFT do dai " + core::format_int(m));
    }
    return plan;
}

void free_plan(RealFft::Plan*& plan) {
    if (plan != nullptr) {
        av_tx_uninit(&plan->context);
        delete plan;
        plan = nullptr;
    }
}

void direct_dft(const float* in, std::complex<float>* out, int n) {
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (int t = 0; t < n; ++t) sum += static_cast<double>(in[t]) * std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
        out[k] = std::complex<float>(static_cast<float>(sum.real()), static_cast<float>(sum.imag()));
    }
}

void direct_inverse(const std::complex<float>* in, float* out, int n) {
    for (int t = 0; t < n; ++t) {
        double sum = in[0].real();
        for (int k = 1; k < n / 2; ++k) {
            sum += 2.0 * (std::complex<double>(in[k]) * std::polar(1.0, 2.0 * std::numbers::pi * k * t / n)).real();
        }
        sum += in[n / 2].real() * ((t % 2 == 0) ? 1.0 : -1.0);
        out[t] = static_cast<float>(sum / n);
    }
}

}  // namespace

RealFft::RealFft(int n) : n_(n) {
    if (n < 2 || n % 2 != 0) throw core::ValueError("FFT length must be even and at least 2");
    if (n < kSmallest) {
        real_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * static_cast<size_t>(n)));
        if (real_buffer_ == nullptr) throw std::bad_alloc();
        return;
    }
    const int m = n / 2;
    try {
        forward_plan_ = make_plan(m, false);
        inverse_plan_ = make_plan(m, true);
        // real_buffer_: m complex values (the paired samples); complex_buffer_: m complex values
        // (their transform) followed by the twiddles exp(-2πi·k/n), k = 0..m−1.
        real_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * 2 * static_cast<size_t>(m)));
        complex_buffer_ = static_cast<float*>(av_malloc(sizeof(float) * 4 * static_cast<size_t>(m)));
        if (real_buffer_ == nullptr || complex_buffer_ == nullptr) throw std::bad_alloc();
        float* twiddle = complex_buffer_ + 2 * m;
        for (int k = 0; k < m; ++k) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
            twiddle[2 * k] = static_cast<float>(std::cos(angle));
            twiddle[2 * k + 1] = static_cast<float>(std::sin(angle));
        }
    } catch (...) {
        free_plan(forward_plan_);
        free_plan(inverse_plan_);
        av_free(real_buffer_);
        av_free(complex_buffer_);
        throw;
    }
}

RealFft::~RealFft() {
    free_plan(forward_plan_);
    free_plan(inverse_plan_);
    av_free(real_buffer_);
    av_free(complex_buffer_);
}

RealFft::RealFft(RealFft&& other) noexcept
    : n_(std::exchange(other.n_, 0)),
      forward_plan_(std::exchange(other.forward_plan_, nullptr)),
      inverse_plan_(std::exchange(other.inverse_plan_, nullptr)),
      real_buffer_(std::exchange(other.real_buffer_, nullptr)),
      complex_buffer_(std::exchange(other.complex_buffer_, nullptr)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
    if (this != &other) {
        free_plan(forward_plan_);
        free_plan(inverse_plan_);
        av_free(real_buffer_);
        av_free(complex_buffer_);
        n_ = std::exchange(other.n_, 0);
        forward_plan_ = std::exchange(other.forward_plan_, nullptr);
        inverse_plan_ = std::exchange(other.inverse_plan_, nullptr);
        real_buffer_ = std::exchange(other.real_buffer_, nullptr);
        complex_buffer_ = std::exchange(other.complex_buffer_, nullptr);
    }
    return *this;
}

void RealFft::forward(const float* in, std::complex<float>* out) {
    if (n_ < kSmallest) {
        direct_dft(in, out, n_);
        return;
    }
    // The paired samples are the input itself read as m complex values; copy them to the aligned
    // buffer (the transform may also use its input as scratch space).
    std::memcpy(real_buffer_, in, sizeof(float) * static_cast<size_t>(n_));
    forward_buffer(out);
}

void RealFft::forward_buffer(std::complex<float>* out) {
    if (n_ < kSmallest) {
        direct_dft(real_buffer_, out, n_);
        return;
    }
    const size_t m = static_cast<size_t>(n_ / 2);
    forward_plan_->function(forward_plan_->context, complex_buffer_, real_buffer_, sizeof(AVComplexFloat));
    const float* z = complex_buffer_;
    const float* w = complex_buffer_ + 2 * m;
    float* x = reinterpret_cast<float*>(out);
    // X[k] = E[k] + W^k·O[k] with E[k] = (Z[k] + conj Z[m−k]) / 2, O[k] = (Z[k] − conj Z[m−k]) / 2i.
    x[0] = z[0] + z[1];
    x[1] = 0.0f;
    x[2 * m] = z[0] - z[1];
    x[2 * m + 1] = 0.0f;
    size_t k = 1;
#if defined(__SSE2__) || defined(_M_X64)
    // Two bins at a time: lanes (re k, im k, re k+1, im k+1).
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 conjugate = _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    for (; k + 1 < m; k += 2) {
        const __m128 a = _mm_loadu_ps(z + 2 * k);                                    // Z[k], Z[k+1]
        __m128 b = _mm_loadu_ps(z + 2 * (m - k - 1));                                // Z[m−k−1], Z[m−k]
        b = _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 0, 3, 2));                           // Z[m−k], Z[m−k−1]
        b = _mm_xor_ps(b, conjugate);                                                // conj
        const __m128 e = _mm_mul_ps(half, _mm_add_ps(a, b));
        const __m128 d = _mm_mul_ps(half, _mm_sub_ps(a, b));                         // (a − b) / 2
        // O = d / i = (d.im, −d.re)
        const __m128 o = _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1)), conjugate);
        const __m128 tw = _mm_loadu_ps(w + 2 * k);
        const __m128 wr = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 wi = _mm_shuffle_ps(tw, tw, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 o_swapped = _mm_shuffle_ps(o, o, _MM_SHUFFLE(2, 3, 0, 1));    // (o.im, o.re)
        // W·O = (wr·o.re − wi·o.im, wr·o.im + wi·o.re)
        const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
        const __m128 product = _mm_add_ps(_mm_mul_ps(wr, o), _mm_xor_ps(_mm_mul_ps(wi, o_swapped), sign));
        _mm_storeu_ps(x + 2 * k, _mm_add_ps(e, product));
    }
#endif
    for (; k < m; ++k) {
        const float ar = z[2 * k], ai = z[2 * k + 1];
        const float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1];  // conj Z[m−k]
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);  // (a − b) / 2i
        const float wr = w[2 * k], wi = w[2 * k + 1];
        x[2 * k] = er + (wr * orr - wi * oi);
        x[2 * k + 1] = ei + (wr * oi + wi * orr);
    }
}

void RealFft::inverse(const std::complex<float>* in, float* out) {
    if (n_ < kSmallest) {
        direct_inverse(in, out, n_);
        return;
    }
    const size_t m = static_cast<size_t>(n_ / 2);
    const float* x = reinterpret_cast<const float*>(in);
    const float* w = complex_buffer_ + 2 * m;
    float* z = real_buffer_;
    // E[k] = (X[k] + conj X[m−k]) / 2, O[k] = (X[k] − conj X[m−k]) / (2·W^k), Z[k] = E[k] + i·O[k];
    // the imaginary parts of bins 0 and m are ignored.
    for (size_t k = 0; k < m; ++k) {
        const float ar = x[2 * k], ai = k == 0 ? 0.0f : x[2 * k + 1];
        const float br = x[2 * (m - k)], bi = k == 0 ? 0.0f : -x[2 * (m - k) + 1];  // conj X[m−k]
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float wr = w[2 * k], wi = -w[2 * k + 1];  // 1 / W^k = conj W^k
        const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        z[2 * k] = er - oi;
        z[2 * k + 1] = ei + orr;
    }
    inverse_plan_->function(inverse_plan_->context, complex_buffer_, real_buffer_, sizeof(AVComplexFloat));
    const float scale = static_cast<float>(1.0 / static_cast<double>(m));
    for (size_t i = 0; i < 2 * m; ++i) out[i] = complex_buffer_[i] * scale;
}

#if defined(__x86_64__) || defined(_M_X64)
namespace {

// The split of RealFftPair::forward for bins k, k + 1, ... while four fit below `half`, four bins
// at a time; the same arithmetic per bin as the loop there. Returns the first bin not done.
__attribute__((target("avx2"))) size_t split_pair_avx2(const float* z, float* a, float* b, size_t n, size_t half,
                                                         size_t k) {
    const __m256 scale = _mm256_set1_ps(0.5f);
    const __m256 conjugate = _mm256_castsi256_ps(_mm256_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0,
                                                                  static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    for (; k + 3 < half; k += 4) {
        const __m256 p = _mm256_loadu_ps(z + 2 * k);  // Z[k] .. Z[k+3]
        // Z[n−k−3] .. Z[n−k], reversed to Z[n−k] .. Z[n−k−3] (each complex value one 64-bit lane).
        __m256 q = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(z + 2 * (n - k - 3))), _MM_SHUFFLE(0, 1, 2, 3)));
        q = _mm256_xor_ps(q, conjugate);
        _mm256_storeu_ps(a + 2 * k, _mm256_mul_ps(scale, _mm256_add_ps(p, q)));
        const __m256 d = _mm256_mul_ps(scale, _mm256_sub_ps(p, q));
        _mm256_storeu_ps(b + 2 * k, _mm256_xor_ps(_mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1)), conjugate));  // d / i
    }
    return k;
}

bool has_avx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

}  // namespace
#endif

RealFftPair::RealFftPair(int n) : n_(n) {
    if (n < kSmallest || n % 2 != 0) throw core::ValueError("paired FFT length must be even and at least 8");
    try {
        plan_ = make_plan(n, false);
        input_ = static_cast<float*>(av_malloc(sizeof(float) * 2 * static_cast<size_t>(n)));
        output_ = static_cast<float*>(av_malloc(sizeof(float) * 2 * static_cast<size_t>(n)));
        if (input_ == nullptr || output_ == nullptr) throw std::bad_alloc();
    } catch (...) {
        free_plan(plan_);
        av_free(input_);
        av_free(output_);
        throw;
    }
}

RealFftPair::~RealFftPair() {
    free_plan(plan_);
    av_free(input_);
    av_free(output_);
}

RealFftPair::RealFftPair(RealFftPair&& other) noexcept
    : n_(std::exchange(other.n_, 0)),
      plan_(std::exchange(other.plan_, nullptr)),
      input_(std::exchange(other.input_, nullptr)),
      output_(std::exchange(other.output_, nullptr)) {}

RealFftPair& RealFftPair::operator=(RealFftPair&& other) noexcept {
    if (this != &other) {
        free_plan(plan_);
        av_free(input_);
        av_free(output_);
        n_ = std::exchange(other.n_, 0);
        plan_ = std::exchange(other.plan_, nullptr);
        input_ = std::exchange(other.input_, nullptr);
        output_ = std::exchange(other.output_, nullptr);
    }
    return *this;
}

void RealFftPair::forward(std::complex<float>* first, std::complex<float>* second) {
    const size_t n = static_cast<size_t>(n_);
    const size_t half = n / 2;
    plan_->function(plan_->context, output_, input_, sizeof(AVComplexFloat));
    const float* z = output_;
    float* a = reinterpret_cast<float*>(first);
    float* b = reinterpret_cast<float*>(second);
    // With Z the transform of a + i·b: A[k] = (Z[k] + conj Z[n−k]) / 2, B[k] = (Z[k] − conj Z[n−k]) / 2i.
    a[0] = z[0];
    a[1] = 0.0f;
    b[0] = z[1];
    b[1] = 0.0f;
    size_t k = 1;
#if defined(__x86_64__) || defined(_M_X64)
    if (has_avx2()) k = split_pair_avx2(z, a, b, n, half, k);
#endif
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 scale = _mm_set1_ps(0.5f);
    const __m128 conjugate = _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));
    for (; k + 1 < half; k += 2) {
        const __m128 p = _mm_loadu_ps(z + 2 * k);                                 // Z[k], Z[k+1]
        __m128 q = _mm_loadu_ps(z + 2 * (n - k - 1));                             // Z[n−k−1], Z[n−k]
        q = _mm_xor_ps(_mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 3, 2)), conjugate); // conj Z[n−k], conj Z[n−k−1]
        _mm_storeu_ps(a + 2 * k, _mm_mul_ps(scale, _mm_add_ps(p, q)));
        const __m128 d = _mm_mul_ps(scale, _mm_sub_ps(p, q));
        _mm_storeu_ps(b + 2 * k, _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1)), conjugate));  // d / i
    }
#endif
    for (; k <= half; ++k) {
        const float pr = z[2 * k], pi = z[2 * k + 1];
        const float qr = z[2 * (n - k)], qi = -z[2 * (n - k) + 1];
        a[2 * k] = 0.5f * (pr + qr);
        a[2 * k + 1] = 0.5f * (pi + qi);
        const float dr = 0.5f * (pr - qr), di = 0.5f * (pi - qi);
        b[2 * k] = di;
        b[2 * k + 1] = -dr;
    }
    a[2 * half + 1] = 0.0f;
    b[2 * half + 1] = 0.0f;
}

__attribute__((target_clones("avx2", "default")))
void window_pair(const float* a, const float* b, const float* window, size_t n, float* out, bool& a_live,
                 bool& b_live) {
    std::uint32_t a_bits = 0;
    std::uint32_t b_bits = 0;
    for (size_t i = 0; i < n; ++i) {
        const float va = a[i] * window[i];
        const float vb = b[i] * window[i];
        out[2 * i] = va;
        out[2 * i + 1] = vb;
        a_bits |= std::bit_cast<std::uint32_t>(va);
        b_bits |= std::bit_cast<std::uint32_t>(vb);
    }
    // The bits of the values without their signs: -0.0 counts as zero.
    a_live = (a_bits & 0x7fffffffu) != 0;
    b_live = (b_bits & 0x7fffffffu) != 0;
}

__attribute__((target_clones("avx2", "default")))
void interleave_pair(const float* a, const float* b, size_t n, float* out, bool& a_live, bool& b_live) {
    std::uint32_t a_bits = 0;
    std::uint32_t b_bits = 0;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = a[i];
        out[2 * i + 1] = b[i];
        a_bits |= std::bit_cast<std::uint32_t>(a[i]);
        b_bits |= std::bit_cast<std::uint32_t>(b[i]);
    }
    a_live = (a_bits & 0x7fffffffu) != 0;
    b_live = (b_bits & 0x7fffffffu) != 0;
}

}  // namespace korvane::dsp
