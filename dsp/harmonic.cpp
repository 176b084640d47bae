#include "dsp/harmonic.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/window.hpp"

namespace korvane::dsp {

namespace {

// Eight float lanes, as two SSE registers on x86-64 and as a plain array elsewhere.
constexpr int LANES = 8;

#if defined(__SSE2__)
struct Lanes {
    __m128 lo, hi;
    static Lanes load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    static Lanes all(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }
    void store(float* p) const {
        _mm_storeu_ps(p, lo);
        _mm_storeu_ps(p + 4, hi);
    }
    friend Lanes min(const Lanes& a, const Lanes& b) { return {_mm_min_ps(a.lo, b.lo), _mm_min_ps(a.hi, b.hi)}; }
    friend Lanes max(const Lanes& a, const Lanes& b) { return {_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)}; }
    // a where a < key, else b (lane by lane).
    friend Lanes below_or(const Lanes& a, const Lanes& key, const Lanes& b) {
        const __m128 mlo = _mm_cmplt_ps(a.lo, key.lo);
        const __m128 mhi = _mm_cmplt_ps(a.hi, key.hi);
        return {_mm_or_ps(_mm_and_ps(mlo, a.lo), _mm_andnot_ps(mlo, b.lo)),
                _mm_or_ps(_mm_and_ps(mhi, a.hi), _mm_andnot_ps(mhi, b.hi))};
    }
};
#else
struct Lanes {
    float v[LANES];
    static Lanes load(const float* p) {
        Lanes r;
        for (int i = 0; i < LANES; ++i) r.v[i] = p[i];
        return r;
    }
    static Lanes all(float x) {
        Lanes r;
        for (float& e : r.v) e = x;
        return r;
    }
    void store(float* p) const {
        for (int i = 0; i < LANES; ++i) p[i] = v[i];
    }
    friend Lanes min(const Lanes& a, const Lanes& b) {
        Lanes r;
        for (int i = 0; i < LANES; ++i) r.v[i] = b.v[i] < a.v[i] ? b.v[i] : a.v[i];
        return r;
    }
    friend Lanes max(const Lanes& a, const Lanes& b) {
        Lanes r;
        for (int i = 0; i < LANES; ++i) r.v[i] = a.v[i] < b.v[i] ? b.v[i] : a.v[i];
        return r;
    }
    friend Lanes below_or(const Lanes& a, const Lanes& key, const Lanes& b) {
        Lanes r;
        for (int i = 0; i < LANES; ++i) r.v[i] = a.v[i] < key.v[i] ? a.v[i] : b.v[i];
        return r;
    }
};
#endif

constexpr int N_FFT = HARMONIC_N_FFT;
constexpr int N_BINS = N_FFT / 2 + 1;

// The per-frame loops, written so that the compiler vectorises them (fixed trip counts, no
// aliasing) or with SSE where it would not.
void multiply_add(const float* __restrict a, const float* __restrict b, float* __restrict out) {
    for (int i = 0; i < N_FFT; ++i) out[i] += a[i] * b[i];
}

// |X| of the N_BINS complex values of `spectrum` (interleaved re, im).
void magnitudes(const float* __restrict spectrum, float* __restrict out) {
    int k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= N_BINS; k += 4) {
        const __m128 a = _mm_loadu_ps(spectrum + 2 * k);
        const __m128 b = _mm_loadu_ps(spectrum + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#endif
    for (; k < N_BINS; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        out[k] = std::sqrt(re * re + im * im);
    }
}

// Soft mask H² / (H² + (margin·P)²) with both terms first divided by the larger one, as the
// conventional implementation evaluates it (one of the two quotients is then exactly 1); 0 where
// both are below the smallest normal float.
inline float soft_mask_one(float h, float p) {
    const float z = std::max(h, p);
    if (!(z >= FLT_MIN)) return 0.0f;
    const float r = std::min(h, p) / z;
    const float rr = r * r;
    return (h >= p ? 1.0f : rr) / (1.0f + rr);
}

// Bins [from, N_BINS).
void soft_mask(const float* __restrict harmonic, const float* __restrict percussive, float margin,
               float* __restrict out, int from) {
    int k = from;
#if defined(__SSE2__)
    const __m128 m = _mm_set1_ps(margin);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 tiny = _mm_set1_ps(FLT_MIN);
    for (; k + 4 <= N_BINS; k += 4) {
        const __m128 h = _mm_loadu_ps(harmonic + k);
        const __m128 p = _mm_mul_ps(_mm_loadu_ps(percussive + k), m);
        const __m128 z = _mm_max_ps(p, h);  // h where equal, like max(h, p)
        const __m128 r = _mm_div_ps(_mm_min_ps(h, p), z);
        const __m128 rr = _mm_mul_ps(r, r);
        const __m128 h_wins = _mm_cmpge_ps(h, p);
        const __m128 num = _mm_or_ps(_mm_and_ps(h_wins, one), _mm_andnot_ps(h_wins, rr));
        const __m128 mask = _mm_div_ps(num, _mm_add_ps(one, rr));
        _mm_storeu_ps(out + k, _mm_and_ps(_mm_cmpge_ps(z, tiny), mask));
    }
#endif
    for (; k < N_BINS; ++k) out[k] = soft_mask_one(harmonic[k], percussive[k] * margin);
}

#if defined(__x86_64__) && defined(__GNUC__)
// soft_mask and apply_mask in one pass, eight bins at a time; returns the bins done.
__attribute__((target("avx2"))) int mask_spectrum_avx2(const float* __restrict harmonic, const float* __restrict percussive,
                                                       float margin, const float* __restrict spectrum, float* __restrict out) {
    const __m256 m = _mm256_set1_ps(margin);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 tiny = _mm256_set1_ps(FLT_MIN);
    int k = 0;
    for (; k + 8 <= N_BINS; k += 8) {
        const __m256 h = _mm256_loadu_ps(harmonic + k);
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(percussive + k), m);
        const __m256 z = _mm256_max_ps(p, h);
        const __m256 r = _mm256_div_ps(_mm256_min_ps(h, p), z);
        const __m256 rr = _mm256_mul_ps(r, r);
        const __m256 num = _mm256_blendv_ps(rr, one, _mm256_cmp_ps(h, p, _CMP_GE_OQ));
        const __m256 mask = _mm256_and_ps(_mm256_cmp_ps(z, tiny, _CMP_GE_OQ), _mm256_div_ps(num, _mm256_add_ps(one, rr)));
        // Each mask value twice, for the real and imaginary part of its bin.
        const __m256 lo = _mm256_unpacklo_ps(mask, mask);  // m0 m0 m1 m1 | m4 m4 m5 m5
        const __m256 hi = _mm256_unpackhi_ps(mask, mask);  // m2 m2 m3 m3 | m6 m6 m7 m7
        const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20);   // bins 0-3
        const __m256 second = _mm256_permute2f128_ps(lo, hi, 0x31);  // bins 4-7
        _mm256_storeu_ps(out + 2 * k, _mm256_mul_ps(_mm256_loadu_ps(spectrum + 2 * k), first));
        _mm256_storeu_ps(out + 2 * k + 8, _mm256_mul_ps(_mm256_loadu_ps(spectrum + 2 * k + 8), second));
    }
    return k;
}
#endif

// out[i] /= by[i].
void divide(float* __restrict out, const float* __restrict by, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_div_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(by + i)));
#endif
    for (; i < n; ++i) out[i] /= by[i];
}

// spectrum · mask, bin by bin (interleaved re, im).
void apply_mask(const float* __restrict spectrum, const float* __restrict mask, float* __restrict out, int from) {
    int k = from;
#if defined(__SSE2__)
    for (; k + 4 <= N_BINS; k += 4) {
        const __m128 m = _mm_loadu_ps(mask + k);
        _mm_storeu_ps(out + 2 * k, _mm_mul_ps(_mm_loadu_ps(spectrum + 2 * k), _mm_unpacklo_ps(m, m)));
        _mm_storeu_ps(out + 2 * k + 4, _mm_mul_ps(_mm_loadu_ps(spectrum + 2 * k + 4), _mm_unpackhi_ps(m, m)));
    }
#endif
    for (; k < N_BINS; ++k) {
        out[2 * k] = spectrum[2 * k] * mask[k];
        out[2 * k + 1] = spectrum[2 * k + 1] * mask[k];
    }
}

// Inverse transforms of two frames at once: for a one-sided spectrum X of a real frame, the
// sequence u[k] = Re X[k] + Im X[k], u[N − k] = Re X[k] − Im X[k] (a Hartley-type fold) has the
// forward transform U with N·x[t] = Re U[t] + Im U[t] and N·x[N − t] = Re U[t] − Im U[t], so one
// complex transform of u_a + i·u_b serves both frames. The imaginary parts of bins 0 and N/2 are
// ignored. A frame whose spectrum is all zero comes back exactly zero (the pair would leave
// rounding noise of the other frame in it).
class InversePair {
public:
    InversePair() : pair_(N_FFT), first_(N_BINS), second_(N_BINS) {}

    // x_a, x_b: N_FFT samples each, scaled by 1/N_FFT.
    void inverse(const float* a, const float* b, float* x_a, float* x_b) {
        constexpr int M = N_FFT / 2;
        float* in = pair_.interleaved_input();
        bool live_a = false, live_b = false;
        in[0] = a[0];
        in[1] = b[0];
        in[2 * M] = a[2 * M];
        in[2 * M + 1] = b[2 * M];
        live_a = a[0] != 0.0f || a[2 * M] != 0.0f;
        live_b = b[0] != 0.0f || b[2 * M] != 0.0f;
        int k = 1;
#if defined(__SSE2__)
        __m128 seen_a = _mm_setzero_ps(), seen_b = _mm_setzero_ps();
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        for (; k + 4 <= M; k += 4) {
            const __m128 a0 = _mm_loadu_ps(a + 2 * k), a1 = _mm_loadu_ps(a + 2 * k + 4);
            const __m128 b0 = _mm_loadu_ps(b + 2 * k), b1 = _mm_loadu_ps(b + 2 * k + 4);
            seen_a = _mm_or_ps(seen_a, _mm_and_ps(_mm_or_ps(a0, a1), magnitude));
            seen_b = _mm_or_ps(seen_b, _mm_and_ps(_mm_or_ps(b0, b1), magnitude));
            const __m128 re_a = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)), im_a = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 re_b = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)), im_b = _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 sum_a = _mm_add_ps(re_a, im_a), sum_b = _mm_add_ps(re_b, im_b);
            // u[k ... k+3], interleaved with the second frame.
            _mm_storeu_ps(in + 2 * k, _mm_unpacklo_ps(sum_a, sum_b));
            _mm_storeu_ps(in + 2 * k + 4, _mm_unpackhi_ps(sum_a, sum_b));
            // u[N − k − 3 ... N − k], lowest index first: the differences in reverse order.
            const __m128 diff_a = _mm_shuffle_ps(_mm_sub_ps(re_a, im_a), _mm_sub_ps(re_a, im_a), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 diff_b = _mm_shuffle_ps(_mm_sub_ps(re_b, im_b), _mm_sub_ps(re_b, im_b), _MM_SHUFFLE(0, 1, 2, 3));
            float* back = in + 2 * (N_FFT - k - 3);
            _mm_storeu_ps(back, _mm_unpacklo_ps(diff_a, diff_b));
            _mm_storeu_ps(back + 4, _mm_unpackhi_ps(diff_a, diff_b));
        }
        live_a = live_a || _mm_movemask_ps(_mm_cmpneq_ps(seen_a, _mm_setzero_ps())) != 0;
        live_b = live_b || _mm_movemask_ps(_mm_cmpneq_ps(seen_b, _mm_setzero_ps())) != 0;
#endif
        for (; k < M; ++k) {
            const float re_a = a[2 * k], im_a = a[2 * k + 1], re_b = b[2 * k], im_b = b[2 * k + 1];
            live_a = live_a || re_a != 0.0f || im_a != 0.0f;
            live_b = live_b || re_b != 0.0f || im_b != 0.0f;
            in[2 * k] = re_a + im_a;
            in[2 * k + 1] = re_b + im_b;
            in[2 * (N_FFT - k)] = re_a - im_a;
            in[2 * (N_FFT - k) + 1] = re_b - im_b;
        }
        if (!live_a && !live_b) {
            std::fill(x_a, x_a + N_FFT, 0.0f);
            std::fill(x_b, x_b + N_FFT, 0.0f);
            return;
        }
        pair_.forward(first_.data(), second_.data());
        unfold(reinterpret_cast<const float*>(first_.data()), live_a, x_a);
        unfold(reinterpret_cast<const float*>(second_.data()), live_b, x_b);
    }

private:
    static void unfold(const float* u, bool live, float* x) {
        constexpr int M = N_FFT / 2;
        if (!live) {
            std::fill(x, x + N_FFT, 0.0f);
            return;
        }
        const float scale = 1.0f / static_cast<float>(N_FFT);
        x[0] = (u[0] + u[1]) * scale;
        x[M] = (u[2 * M] + u[2 * M + 1]) * scale;
        int t = 1;
#if defined(__SSE2__)
        const __m128 s = _mm_set1_ps(scale);
        for (; t + 4 <= M; t += 4) {
            const __m128 u0 = _mm_loadu_ps(u + 2 * t), u1 = _mm_loadu_ps(u + 2 * t + 4);
            const __m128 re = _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(2, 0, 2, 0)), im = _mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(x + t, _mm_mul_ps(_mm_add_ps(re, im), s));
            const __m128 back = _mm_mul_ps(_mm_sub_ps(re, im), s);
            _mm_storeu_ps(x + N_FFT - t - 3, _mm_shuffle_ps(back, back, _MM_SHUFFLE(0, 1, 2, 3)));
        }
#endif
        for (; t < M; ++t) {
            x[t] = (u[2 * t] + u[2 * t + 1]) * scale;
            x[N_FFT - t] = (u[2 * t] - u[2 * t + 1]) * scale;
        }
    }

    RealFftPair pair_;
    std::vector<std::complex<float>> first_, second_;
};

// Reflected index with the edge sample repeated (d c b a | a b c d | d c b a), any distance.
inline long long reflect(long long i, long long n) {
    const long long period = 2 * n;
    long long m = i % period;
    if (m < 0) m += period;
    return m >= n ? period - 1 - m : m;
}

// Sorted windows of `size` values in each of LANES independent lanes (size vectors of LANES
// floats, lowest first), kept sorted without branches: every update costs a fixed number of
// vector min/max/select steps per position, whatever the data.

// Inserts one value per lane into a window that holds `filled` values so far.
void window_insert(float* window, int filled, const float* in) {
    Lanes* v = reinterpret_cast<Lanes*>(window);
    const Lanes n = Lanes::load(in);
    Lanes prev = Lanes::all(-std::numeric_limits<float>::infinity());
    for (int j = 0; j < filled; ++j) {
        const Lanes s = v[j];
        v[j] = min(s, max(prev, n));
        prev = s;
    }
    v[filled] = max(prev, n);
}

// For each of `count` windows laid out one after another: removes one copy of out[g] (present
// in each lane), inserts in[g], and writes element `rank` to medians[g] (LANES floats each).
void replace_many_generic(float* windows, int count, int size, const float* out, const float* in, int rank,
                          float* medians) {
    for (int g = 0; g < count; ++g) {
        Lanes* v = reinterpret_cast<Lanes*>(windows) + static_cast<size_t>(g) * static_cast<size_t>(size);
        const Lanes o = Lanes::load(out + g * LANES);
        const Lanes n = Lanes::load(in + g * LANES);
        Lanes prev = Lanes::all(-std::numeric_limits<float>::infinity());
        Lanes s = v[0];
        for (int j = 0; j + 1 < size; ++j) {
            const Lanes next = v[j + 1];
            // Element j of the window with `out` taken away: s[j] below the first copy, else s[j+1].
            const Lanes a = below_or(s, o, next);
            v[j] = min(a, max(prev, n));
            prev = a;
            s = next;
        }
        v[size - 1] = max(prev, n);
        v[rank].store(medians + g * LANES);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_HARMONIC_AVX2 1
// SIZE > 0 fixes the window size at compile time (the loop is then unrolled); 0 reads `size`.
template <int SIZE>
__attribute__((target("avx2"))) void replace_many_avx2(float* windows, int count, int size, const float* out,
                                                       const float* in, int rank, float* medians) {
    if constexpr (SIZE > 0) size = SIZE;
    const __m256 lowest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (int g = 0; g < count; ++g) {
        float* v = windows + static_cast<size_t>(g) * static_cast<size_t>(size) * LANES;
        const __m256 o = _mm256_loadu_ps(out + g * LANES);
        const __m256 n = _mm256_loadu_ps(in + g * LANES);
        __m256 prev = lowest;
        __m256 s = _mm256_loadu_ps(v);
#pragma GCC unroll 32
        for (int j = 0; j + 1 < size; ++j) {
            const __m256 next = _mm256_loadu_ps(v + (j + 1) * LANES);
            const __m256 a = _mm256_blendv_ps(next, s, _mm256_cmp_ps(s, o, _CMP_LT_OQ));
            _mm256_storeu_ps(v + j * LANES, _mm256_min_ps(a, _mm256_max_ps(prev, n)));
            prev = a;
            s = next;
        }
        _mm256_storeu_ps(v + (size - 1) * LANES, _mm256_max_ps(prev, n));
        _mm256_storeu_ps(medians + g * LANES, _mm256_loadu_ps(v + rank * LANES));
    }
}
#endif

#if defined(KORVANE_HARMONIC_AVX2)
// The window slid along frequency: for k = 1 ... n − 1, the value of bin source[k − 1] leaves,
// that of bin source[k − 1 + size] enters, and element `rank` goes to medians[k] (values of
// `block` and medians LANES floats each).
template <int SIZE>
__attribute__((target("avx2"))) void slide_avx2(float* window, int size, const float* block, const int* source, int rank,
                                                float* medians, int n) {
    for (int k = 1; k < n; ++k) {
        replace_many_avx2<SIZE>(window, 1, size, block + static_cast<size_t>(source[k - 1]) * LANES,
                                block + static_cast<size_t>(source[k - 1 + size]) * LANES, rank,
                                medians + static_cast<size_t>(k) * LANES);
    }
}

// Two steps of replace_many_avx2 on each window in turn (out_a/in_a to medians_a, then
// out_b/in_b to medians_b), so that a window is read from memory once for both.
template <int SIZE>
__attribute__((target("avx2"))) void replace_two_avx2(float* windows, int count, int size, const float* out_a,
                                                      const float* in_a, float* medians_a, const float* out_b,
                                                      const float* in_b, float* medians_b, int rank) {
    for (int g = 0; g < count; ++g) {
        const size_t at = static_cast<size_t>(g) * LANES;
        float* window = windows + static_cast<size_t>(g) * static_cast<size_t>(SIZE > 0 ? SIZE : size) * LANES;
        replace_many_avx2<SIZE>(window, 1, size, out_a + at, in_a + at, rank, medians_a + at);
        replace_many_avx2<SIZE>(window, 1, size, out_b + at, in_b + at, rank, medians_b + at);
    }
}
#endif

void slide_generic(float* window, int size, const float* block, const int* source, int rank, float* medians, int n) {
    for (int k = 1; k < n; ++k) {
        replace_many_generic(window, 1, size, block + static_cast<size_t>(source[k - 1]) * LANES,
                             block + static_cast<size_t>(source[k - 1 + size]) * LANES, rank,
                             medians + static_cast<size_t>(k) * LANES);
    }
}

void replace_two_generic(float* windows, int count, int size, const float* out_a, const float* in_a, float* medians_a,
                         const float* out_b, const float* in_b, float* medians_b, int rank) {
    for (int g = 0; g < count; ++g) {
        const size_t at = static_cast<size_t>(g) * LANES;
        float* window = windows + static_cast<size_t>(g) * static_cast<size_t>(size) * LANES;
        replace_many_generic(window, 1, size, out_a + at, in_a + at, rank, medians_a + at);
        replace_many_generic(window, 1, size, out_b + at, in_b + at, rank, medians_b + at);
    }
}

// Interleaving of LANES rows of n values: out[k·LANES + lane] = rows[lane][k], and back.
void interleave_generic(const float* const* rows, size_t n, float* out) {
    for (int lane = 0; lane < LANES; ++lane) {
        const float* row = rows[lane];
        for (size_t k = 0; k < n; ++k) out[k * LANES + static_cast<size_t>(lane)] = row[k];
    }
}

void deinterleave_generic(const float* in, size_t n, float* const* rows) {
    for (int lane = 0; lane < LANES; ++lane) {
        float* row = rows[lane];
        for (size_t k = 0; k < n; ++k) row[k] = in[k * LANES + static_cast<size_t>(lane)];
    }
}

#if defined(KORVANE_HARMONIC_AVX2)
// 8 × 8 transposition of r0..r7 in place (each an 8-float row).
#define KORVANE_TRANSPOSE8(r0, r1, r2, r3, r4, r5, r6, r7)                                   \
    do {                                                                                     \
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);       \
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);       \
        const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);       \
        const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);       \
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));                \
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));                \
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));                \
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));                \
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));                \
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));                \
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));                \
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));                \
        r0 = _mm256_permute2f128_ps(u0, u4, 0x20);                                           \
        r1 = _mm256_permute2f128_ps(u1, u5, 0x20);                                           \
        r2 = _mm256_permute2f128_ps(u2, u6, 0x20);                                           \
        r3 = _mm256_permute2f128_ps(u3, u7, 0x20);                                           \
        r4 = _mm256_permute2f128_ps(u0, u4, 0x31);                                           \
        r5 = _mm256_permute2f128_ps(u1, u5, 0x31);                                           \
        r6 = _mm256_permute2f128_ps(u2, u6, 0x31);                                           \
        r7 = _mm256_permute2f128_ps(u3, u7, 0x31);                                           \
    } while (false)

__attribute__((target("avx2"))) void interleave_avx2(const float* const* rows, size_t n, float* out) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 r0 = _mm256_loadu_ps(rows[0] + k), r1 = _mm256_loadu_ps(rows[1] + k);
        __m256 r2 = _mm256_loadu_ps(rows[2] + k), r3 = _mm256_loadu_ps(rows[3] + k);
        __m256 r4 = _mm256_loadu_ps(rows[4] + k), r5 = _mm256_loadu_ps(rows[5] + k);
        __m256 r6 = _mm256_loadu_ps(rows[6] + k), r7 = _mm256_loadu_ps(rows[7] + k);
        KORVANE_TRANSPOSE8(r0, r1, r2, r3, r4, r5, r6, r7);
        float* o = out + k * LANES;
        _mm256_storeu_ps(o, r0);
        _mm256_storeu_ps(o + 8, r1);
        _mm256_storeu_ps(o + 16, r2);
        _mm256_storeu_ps(o + 24, r3);
        _mm256_storeu_ps(o + 32, r4);
        _mm256_storeu_ps(o + 40, r5);
        _mm256_storeu_ps(o + 48, r6);
        _mm256_storeu_ps(o + 56, r7);
    }
    for (; k < n; ++k) {
        for (int lane = 0; lane < LANES; ++lane) out[k * LANES + static_cast<size_t>(lane)] = rows[lane][k];
    }
}

__attribute__((target("avx2"))) void deinterleave_avx2(const float* in, size_t n, float* const* rows) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const float* i = in + k * LANES;
        __m256 r0 = _mm256_loadu_ps(i), r1 = _mm256_loadu_ps(i + 8), r2 = _mm256_loadu_ps(i + 16);
        __m256 r3 = _mm256_loadu_ps(i + 24), r4 = _mm256_loadu_ps(i + 32), r5 = _mm256_loadu_ps(i + 40);
        __m256 r6 = _mm256_loadu_ps(i + 48), r7 = _mm256_loadu_ps(i + 56);
        KORVANE_TRANSPOSE8(r0, r1, r2, r3, r4, r5, r6, r7);
        _mm256_storeu_ps(rows[0] + k, r0);
        _mm256_storeu_ps(rows[1] + k, r1);
        _mm256_storeu_ps(rows[2] + k, r2);
        _mm256_storeu_ps(rows[3] + k, r3);
        _mm256_storeu_ps(rows[4] + k, r4);
        _mm256_storeu_ps(rows[5] + k, r5);
        _mm256_storeu_ps(rows[6] + k, r6);
        _mm256_storeu_ps(rows[7] + k, r7);
    }
    for (; k < n; ++k) {
        for (int lane = 0; lane < LANES; ++lane) rows[lane][k] = in[k * LANES + static_cast<size_t>(lane)];
    }
}
#undef KORVANE_TRANSPOSE8
#endif

using Interleave = void (*)(const float* const*, size_t, float*);
using Deinterleave = void (*)(const float*, size_t, float* const*);

using ReplaceMany = void (*)(float*, int, int, const float*, const float*, int, float*);
using ReplaceTwo = void (*)(float*, int, int, const float*, const float*, float*, const float*, const float*, float*, int);

using Slide = void (*)(float*, int, const float*, const int*, int, float*, int);

Slide slide(int size) {
#if defined(KORVANE_HARMONIC_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        switch (size) {
            case 23: return slide_avx2<23>;
            case 31: return slide_avx2<31>;
            default: return slide_avx2<0>;
        }
    }
#endif
    (void)size;
    return slide_generic;
}

ReplaceTwo replace_two(int size) {
#if defined(KORVANE_HARMONIC_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        switch (size) {
            case 23: return replace_two_avx2<23>;
            case 31: return replace_two_avx2<31>;
            default: return replace_two_avx2<0>;
        }
    }
#endif
    (void)size;
    return replace_two_generic;
}

// The update for windows of `size` values on this processor.
ReplaceMany replace_many(int size) {
#if defined(KORVANE_HARMONIC_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        switch (size) {
            case 23: return replace_many_avx2<23>;
            case 31: return replace_many_avx2<31>;
            default: return replace_many_avx2<0>;
        }
    }
#endif
    (void)size;
    return replace_many_generic;
}

struct Slot {
    long long frame = -1;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> magnitude;   // padded to whole lane groups
    std::vector<float> percussive;  // median along frequency
};

class Separator {
public:
    Separator(std::span<const float> y, double margin, int hop, int kernel)
        : y_(y), margin_(static_cast<float>(margin)), hop_(hop), kernel_(kernel),
          n_frames_(1 + static_cast<long long>(y.size()) / hop), n_bins_(HARMONIC_N_FFT / 2 + 1),
          groups_((n_bins_ + LANES - 1) / LANES), fft_(HARMONIC_N_FFT), pair_(HARMONIC_N_FFT), window_(hann(HARMONIC_N_FFT)),
          frame_(HARMONIC_N_FFT), block_(static_cast<size_t>(n_bins_) * LANES),
          freq_window_(static_cast<size_t>(kernel)), time_windows_(static_cast<size_t>(groups_) * static_cast<size_t>(kernel)),
          replace_(replace_many(kernel)), replace_two_(replace_two(kernel)), slide_(slide(kernel)) {
        // Window position i of bin k is bin_index_[k + i] (reflected at both ends).
        block_medians_.resize(static_cast<size_t>(n_bins_) * LANES);
        zeros_.assign(static_cast<size_t>(n_bins_), 0.0f);
        discard_.resize(static_cast<size_t>(n_bins_));
#if defined(KORVANE_HARMONIC_AVX2)
        if (__builtin_cpu_supports("avx2")) {
            avx2_ = true;
            interleave_ = interleave_avx2;
            deinterleave_ = deinterleave_avx2;
        }
#endif
        bin_index_.resize(static_cast<size_t>(n_bins_ + kernel_));
        for (int i = 0; i < n_bins_ + kernel_; ++i) bin_index_[static_cast<size_t>(i)] = static_cast<int>(reflect(i - kernel_ / 2, n_bins_));
        // Frames t − kernel/2 − 1 ... t + kernel − kernel/2 + LANES are alive at frame t.
        const long long ring = std::min<long long>(n_frames_, kernel + 2LL * LANES + 2);
        slots_.resize(static_cast<size_t>(ring));
        for (Slot& s : slots_) {
            s.spectrum.resize(static_cast<size_t>(n_bins_));
            s.magnitude.assign(static_cast<size_t>(groups_) * LANES, 0.0f);
            s.percussive.resize(static_cast<size_t>(n_bins_));
        }
    }

    std::vector<float> run() {
        std::vector<float> out(y_.size(), 0.0f);
        const long long before = kernel_ / 2;  // window of frame t: t - before ... t - before + kernel - 1
        // Medians along time of frames 2i and 2i + 1 (one sweep over the windows serves both).
        std::vector<float> harmonic_rows[2] = {std::vector<float>(static_cast<size_t>(groups_) * LANES),
                                               std::vector<float>(static_cast<size_t>(groups_) * LANES)};
        // Frames are brought back two at a time: the masked spectra of an even frame and the next.
        std::vector<std::complex<float>> masked[2] = {std::vector<std::complex<float>>(static_cast<size_t>(n_bins_)),
                                                      std::vector<std::complex<float>>(static_cast<size_t>(n_bins_))};
        std::vector<float> frame_out[2] = {std::vector<float>(HARMONIC_N_FFT), std::vector<float>(HARMONIC_N_FFT)};
        std::vector<float> mask(static_cast<size_t>(n_bins_));
        const WindowSums sums(window_, hop_, n_frames_);
        long long normalised = 0;  // out[0, normalised) is final

        for (long long t = 0; t < n_frames_; ++t) {
            // Median along time: one window per group of LANES bins. Frame 0 comes from the first
            // windows; then each window takes the steps of frames t and t + 1 in one go while it
            // is in the cache (the steps of a window stay in their order).
            float* windows = reinterpret_cast<float*>(time_windows_.data());
            const size_t stride = static_cast<size_t>(kernel_) * LANES;
            // The magnitudes leaving and entering the windows at the step to frame f.
            struct Step {
                const float* leaving;
                const float* entering;
            };
            const auto step_of = [&](long long f) {
                const float* leaving = slot(reflect(f - 1 - before, n_frames_)).magnitude.data();
                const float* entering = slot(reflect(f - 1 - before + kernel_, n_frames_)).magnitude.data();
                return Step{leaving, entering};
            };
            if (t == 0) {
                for (int i = 0; i < kernel_; ++i) {
                    const Slot& s = slot(reflect(i - before, n_frames_));
                    for (int g = 0; g < groups_; ++g) {
                        window_insert(windows + static_cast<size_t>(g) * stride, i, &s.magnitude[static_cast<size_t>(g) * LANES]);
                    }
                }
                for (int g = 0; g < groups_; ++g) {
                    const float* median = windows + static_cast<size_t>(g) * stride + static_cast<size_t>(kernel_ / 2) * LANES;
                    std::copy(median, median + LANES, &harmonic_rows[0][static_cast<size_t>(g) * LANES]);
                }
                if (n_frames_ > 1) {
                    const Step one = step_of(1);
                    replace_(windows, groups_, kernel_, one.leaving, one.entering, kernel_ / 2, harmonic_rows[1].data());
                }
            } else if (t % 2 == 0) {
                if (t + 1 < n_frames_) {
                    // Frame t + 1's entering frame first: producing it must not push out the others.
                    const Step second = step_of(t + 1);
                    const Step first = step_of(t);
                    replace_two_(windows, groups_, kernel_, first.leaving, first.entering, harmonic_rows[0].data(),
                                 second.leaving, second.entering, harmonic_rows[1].data(), kernel_ / 2);
                } else {
                    const Step only = step_of(t);
                    replace_(windows, groups_, kernel_, only.leaving, only.entering, kernel_ / 2, harmonic_rows[0].data());
                }
            }
            const float* harmonic_row = harmonic_rows[t % 2].data();

            const Slot& current = slot(t);
            const float* spectrum = reinterpret_cast<const float*>(current.spectrum.data());
            float* masked_out = reinterpret_cast<float*>(masked[t % 2].data());
            int done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
            if (avx2_) done = mask_spectrum_avx2(harmonic_row, current.percussive.data(), margin_, spectrum, masked_out);
#endif
            soft_mask(harmonic_row, current.percussive.data(), margin_, mask.data(), done);
            apply_mask(spectrum, mask.data(), masked_out, done);
            if (t % 2 == 0 && t + 1 < n_frames_) continue;
            // Frame t and, when t is odd, frame t − 1 (the last frame of an odd count goes alone).
            const long long first = t % 2 == 0 ? t : t - 1;
            if (first == t) std::fill(masked[1].begin(), masked[1].end(), std::complex<float>{});
            inverse_.inverse(reinterpret_cast<const float*>(masked[0].data()), reinterpret_cast<const float*>(masked[1].data()),
                             frame_out[0].data(), frame_out[1].data());
            for (long long f = first; f <= t; ++f) {
                const float* frame = frame_out[f % 2].data();
                const long long start = f * hop_ - N_FFT / 2;
                if (start >= 0 && start + N_FFT <= static_cast<long long>(out.size())) {
                    multiply_add(frame, window_.data(), out.data() + start);
                } else {
                    const long long lo = std::max<long long>(0, -start);
                    const long long hi = std::min<long long>(N_FFT, static_cast<long long>(out.size()) - start);
                    for (long long i = lo; i < hi; ++i) {
                        out[static_cast<size_t>(start + i)] += frame[static_cast<size_t>(i)] * window_[static_cast<size_t>(i)];
                    }
                }
            }
            // Later frames start at (t + 1)·hop − N_FFT/2 or after: everything before is complete.
            const long long complete = std::clamp<long long>(t * hop_ - N_FFT / 2 + hop_, 0, static_cast<long long>(out.size()));
            if (complete > normalised) {
                sums.apply(out.data(), normalised, complete);
                normalised = complete;
            }
        }
        sums.apply(out.data(), normalised, static_cast<long long>(out.size()));
        return out;
    }

private:
    // The slot holding frame `f`, computing frames (in blocks of LANES) until it is there.
    const Slot& slot(long long f) {
        while (produced_ <= f) produce_block();
        Slot& s = slots_[static_cast<size_t>(f % static_cast<long long>(slots_.size()))];
        if (s.frame != f) throw std::logic_error("harmonic separation: frame left the ring");
        return s;
    }

    void produce_block() {
        const long long first = produced_;
        const int count = static_cast<int>(std::min<long long>(LANES, n_frames_ - first));
        // Two frames at a time through one complex transform; a frame whose samples are all zero
        // gets an exactly zero spectrum (the pair would leave rounding noise of the other in it).
        for (int lane = 0; lane < count; lane += 2) {
            Slot& a = slots_[static_cast<size_t>((first + lane) % static_cast<long long>(slots_.size()))];
            a.frame = first + lane;
            if (lane + 1 == count) {
                window_frame(a.frame, frame_.data(), 1);
                fft_.forward(frame_.data(), a.spectrum.data());
                magnitudes(reinterpret_cast<const float*>(a.spectrum.data()), a.magnitude.data());
                break;
            }
            Slot& b = slots_[static_cast<size_t>((first + lane + 1) % static_cast<long long>(slots_.size()))];
            b.frame = first + lane + 1;
            bool live_a = false, live_b = false;
            window_pair(a.frame, pair_.interleaved_input(), live_a, live_b);
            pair_.forward(a.spectrum.data(), b.spectrum.data());
            if (!live_a) std::fill(a.spectrum.begin(), a.spectrum.end(), std::complex<float>{});
            if (!live_b) std::fill(b.spectrum.begin(), b.spectrum.end(), std::complex<float>{});
            magnitudes(reinterpret_cast<const float*>(a.spectrum.data()), a.magnitude.data());
            magnitudes(reinterpret_cast<const float*>(b.spectrum.data()), b.magnitude.data());
        }
        // The block's magnitudes side by side (lanes past the last frame read zeros).
        std::array<const float*, LANES> rows{};
        for (int lane = 0; lane < LANES; ++lane) {
            rows[static_cast<size_t>(lane)] = lane < count
                ? slots_[static_cast<size_t>((first + lane) % static_cast<long long>(slots_.size()))].magnitude.data()
                : zeros_.data();
        }
        interleave_(rows.data(), static_cast<size_t>(n_bins_), block_.data());
        // Median along frequency, the LANES frames of the block side by side.
        std::array<float*, LANES> percussive{};
        for (int lane = 0; lane < LANES; ++lane) {
            percussive[static_cast<size_t>(lane)] = lane < count
                ? slots_[static_cast<size_t>((first + lane) % static_cast<long long>(slots_.size()))].percussive.data()
                : discard_.data();
        }
        const float* block = block_.data();
        const int* source = bin_index_.data();  // reflected bin of window position k − before
        float* window = reinterpret_cast<float*>(freq_window_.data());
        for (int i = 0; i < kernel_; ++i) window_insert(window, i, block + static_cast<size_t>(source[i]) * LANES);
        float* medians = block_medians_.data();  // bins × LANES
        std::copy(window + (kernel_ / 2) * LANES, window + (kernel_ / 2 + 1) * LANES, medians);
        slide_(window, kernel_, block, source, kernel_ / 2, medians, n_bins_);
        deinterleave_(medians, static_cast<size_t>(n_bins_), percussive.data());
        produced_ = first + count;
    }

    // Windowed samples of frame f (zero outside the signal) to out[0], out[stride], ...; whether
    // any of them is not zero.
    bool window_frame(long long f, float* out, int stride) const {
        const long long start = f * hop_ - N_FFT / 2;
        const long long size = static_cast<long long>(y_.size());
        const float* w = window_.data();
        bool live = false;
        if (start >= 0 && start + N_FFT <= size) {
            const float* x = y_.data() + start;
            for (int i = 0; i < N_FFT; ++i) {
                const float v = x[i] * w[i];
                out[static_cast<size_t>(i) * static_cast<size_t>(stride)] = v;
                live = live || v != 0.0f;
            }
        } else {
            for (int i = 0; i < N_FFT; ++i) {
                const long long p = start + i;
                const float v = (p >= 0 && p < size) ? y_[static_cast<size_t>(p)] * w[i] : 0.0f;
                out[static_cast<size_t>(i) * static_cast<size_t>(stride)] = v;
                live = live || v != 0.0f;
            }
        }
        return live;
    }

    // Frames f and f + 1 interleaved (window_frame with stride 2 for both), in one pass away
    // from the ends.
    void window_pair(long long f, float* out, bool& live_a, bool& live_b) const {
        const long long start = f * hop_ - N_FFT / 2;
        if (start < 0 || start + hop_ + N_FFT > static_cast<long long>(y_.size())) {
            live_a = window_frame(f, out, 2);
            live_b = window_frame(f + 1, out + 1, 2);
            return;
        }
        const float* xa = y_.data() + start;
        dsp::window_pair(xa, xa + hop_, window_.data(), N_FFT, out, live_a, live_b);
    }

    // Division by the summed squared windows of the frames covering each sample (where that sum
    // is not vanishingly small), range by range as samples become complete.
    class WindowSums {
    public:
        WindowSums(const std::vector<float>& window, int hop, long long n_frames) : hop_(hop), n_frames_(n_frames) {
            square_.resize(window.size());
            for (size_t i = 0; i < window.size(); ++i) square_[i] = window[i] * window[i];
            // Away from both ends every frame that could cover a sample exists, so the sum only
            // depends on the position within the hop.
            const long long n = N_FFT;
            interior_lo_ = n - 1;
            interior_hi_ = (n_frames - 1) * hop;
            const long long base = ((n + hop) / hop) * hop;
            has_interior_ = base + hop <= interior_hi_;
            periodic_.assign(static_cast<size_t>(hop), 1.0f);
            if (has_interior_) {
                for (long long r = 0; r < hop; ++r) {
                    const float sum = direct(base + r);
                    periodic_[static_cast<size_t>(r)] = sum > FLT_MIN ? sum : 1.0f;
                }
            }
        }

        // Normalises out[from, to); output sample i sits at padded position i + N_FFT/2.
        // Whole hops that start at a multiple of the hop inside the interior take the periodic sums.
        void apply(float* out, long long from, long long to) const {
            while (from < to) {
                const long long p = from + N_FFT / 2;
                if (to - from >= hop_ && p % hop_ == 0 && has_interior_ && p >= interior_lo_ && p + hop_ - 1 <= interior_hi_) {
                    divide(out + from, periodic_.data(), static_cast<size_t>(hop_));
                    from += hop_;
                    continue;
                }
                const long long stop = std::min(to, (p / hop_ + 1) * hop_ - N_FFT / 2);
                for (; from < stop; ++from) {
                    const float sum = direct(from + N_FFT / 2);
                    if (sum > FLT_MIN) out[from] /= sum;
                }
            }
        }

    private:
        float direct(long long p) const {
            const long long n = N_FFT;
            const long long t_lo = p >= n ? (p - n) / hop_ + 1 : 0;
            const long long t_hi = std::min(n_frames_ - 1, p / hop_);
            float sum = 0.0f;
            for (long long t = t_lo; t <= t_hi; ++t) sum += square_[static_cast<size_t>(p - t * hop_)];
            return sum;
        }

        long long hop_;
        long long n_frames_;
        std::vector<float> square_;
        std::vector<float> periodic_;
        long long interior_lo_ = 0;
        long long interior_hi_ = 0;
        bool has_interior_ = false;
    };

    std::span<const float> y_;
    float margin_;
    int hop_;
    int kernel_;
    long long n_frames_;
    int n_bins_;
    int groups_;
    RealFft fft_;
    RealFftPair pair_;
    InversePair inverse_;
    std::vector<float> window_;
    std::vector<float> frame_;
    std::vector<float> block_;  // bins × LANES, the frames of one block interleaved
    std::vector<Lanes> freq_window_;   // one sorted window along frequency
    std::vector<Lanes> time_windows_;  // groups_ sorted windows along time
    ReplaceMany replace_;
    ReplaceTwo replace_two_;
    Slide slide_;
    std::vector<int> bin_index_;
    std::vector<float> block_medians_;
    std::vector<float> zeros_;    // a row of zeros for the lanes past the last frame
    std::vector<float> discard_;  // where their medians go
    bool avx2_ = false;
    Interleave interleave_ = interleave_generic;
    Deinterleave deinterleave_ = deinterleave_generic;
    std::vector<Slot> slots_;
    long long produced_ = 0;
};

}  // namespace

std::vector<float> harmonic(std::span<const float> y, double margin, int hop_length, int kernel_size) {
    if (hop_length <= 0) throw core::ValueError("hop_length must be positive");
    if (kernel_size < 1) throw core::ValueError("kernel_size must be at least 1");
    if (!std::isfinite(margin)) throw core::ValueError("margin must be finite");
    if (y.empty()) return {};
    return Separator(y, margin, hop_length, kernel_size).run();
}

}  // namespace korvane::dsp
