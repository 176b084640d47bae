#include "dsp/chroma.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "dsp/cqt.hpp"
#include "dsp/pitch.hpp"

namespace korvane::dsp {

namespace {

constexpr int N_CHROMA = 12;

enum class Norm { L1, L2, Max };

// Scales every column to unit norm; a column whose norm is below the smallest normal float
// (all zero, in practice) is left as it is.
void normalize_columns(Matrix& m, Norm norm) {
    const size_t rows = m.rows();
    const size_t cols = m.cols();
    std::vector<double> length(cols, 0.0);
    for (size_t r = 0; r < rows; ++r) {
        const float* row = m.row(r);
        for (size_t c = 0; c < cols; ++c) {
            const double v = std::abs(static_cast<double>(row[c]));
            switch (norm) {
                case Norm::L1: length[c] += v; break;
                case Norm::L2: length[c] += v * v; break;
                case Norm::Max: length[c] = std::max(length[c], v); break;
            }
        }
    }
    for (double& l : length) {
        if (norm == Norm::L2) l = std::sqrt(l);
        if (l < FLT_MIN) l = 1.0;
    }
    for (size_t r = 0; r < rows; ++r) {
        float* row = m.row(r);
        for (size_t c = 0; c < cols; ++c) row[c] = static_cast<float>(row[c] / length[c]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_CHROMA_AVX2 1
// a[j] += weight·s[j] for j below count, eight at a time; returns how many it did.
__attribute__((target("avx2"))) size_t add_weighted_avx2(float* a, const float* s, float weight, size_t count) {
    const __m256 w = _mm256_set1_ps(weight);
    size_t j = 0;
    for (; j + 8 <= count; j += 8) _mm256_storeu_ps(a + j, _mm256_add_ps(_mm256_loadu_ps(a + j), _mm256_mul_ps(w, _mm256_loadu_ps(s + j))));
    return j;
}
#endif

// Pitch class (0 = C) of the note nearest to fmin.
int pitch_class_of(double fmin) {
    const double midi = std::fmod(hz_to_midi(fmin), 12.0);
    const double wrapped = midi < 0.0 ? midi + 12.0 : midi;
    return static_cast<int>(std::nearbyint(wrapped)) % N_CHROMA;
}

}  // namespace

Matrix cqt_to_chroma(const Matrix& cqt, int bins_per_octave, std::optional<double> fmin, bool normalize) {
    if (bins_per_octave <= 0 || bins_per_octave % N_CHROMA != 0) {
        throw core::ValueError("bins_per_octave must be a positive multiple of 12");
    }
    const int merge = bins_per_octave / N_CHROMA;
    const int roll = pitch_class_of(fmin.value_or(note_to_hz("C1")));
    Matrix chroma(N_CHROMA, cqt.cols());
    for (size_t b = 0; b < cqt.rows(); ++b) {
        // Each class takes the bins of its semitone centred on its own bin: with three bins per
        // semitone, class 0 takes the bins −1, 0 and +1 of every octave.
        const int within = static_cast<int>((b + static_cast<size_t>(merge / 2)) % static_cast<size_t>(bins_per_octave));
        const int pitch_class = (within / merge + roll) % N_CHROMA;
        float* out = chroma.row(static_cast<size_t>(pitch_class));
        const float* in = cqt.row(b);
        for (size_t t = 0; t < cqt.cols(); ++t) out[t] += in[t];
    }
    if (normalize) normalize_columns(chroma, Norm::Max);
    return chroma;
}

Matrix chroma_cqt(std::span<const float> y, int sr, const ChromaCqtOptions& options) {
    if (options.bins_per_octave <= 0 || options.bins_per_octave % N_CHROMA != 0) {
        throw core::ValueError("bins_per_octave must be a positive multiple of 12");
    }
    if (options.n_octaves <= 0) throw core::ValueError("n_octaves must be positive");
    const Matrix magnitude = cqt_magnitude(y, sr,
                                           CqtOptions{.hop_length = options.hop_length,
                                                      .fmin = options.fmin,
                                                      .n_bins = options.n_octaves * options.bins_per_octave,
                                                      .bins_per_octave = options.bins_per_octave,
                                                      .tuning = options.tuning});
    return cqt_to_chroma(magnitude, options.bins_per_octave, options.fmin, true);
}

Matrix chroma_cens(const Matrix& chroma, int win_len_smooth) {
    if (win_len_smooth < 0) throw core::ValueError("win_len_smooth must be a non-negative number of frames");
    Matrix quantised = chroma;
    normalize_columns(quantised, Norm::L1);
    static constexpr float steps[] = {0.4f, 0.2f, 0.1f, 0.05f};
    for (float& v : quantised.data()) {
        float q = 0.0f;
        for (float step : steps) {
            if (v > step) q += 0.25f;
        }
        v = q;
    }
    Matrix out(quantised.rows(), quantised.cols());
    if (win_len_smooth > 1) {
        // A symmetric Hann of win_len_smooth + 2 points has zero end points: win_len_smooth taps.
        std::vector<double> taps(static_cast<size_t>(win_len_smooth));
        for (int i = 0; i < win_len_smooth; ++i) {
            taps[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 1) / (win_len_smooth + 1));
        }
        double total = 0.0;
        for (double t : taps) total += t;
        for (double& t : taps) t /= total;
        // Taps before the centre; an even window has its centre just after the middle.
        const long long half = (win_len_smooth - 1) / 2;
        const long long n = static_cast<long long>(quantised.cols());
        for (size_t r = 0; r < quantised.rows(); ++r) {
            const float* in = quantised.row(r);
            float* o = out.row(r);
            for (long long t = 0; t < n; ++t) {
                double sum = 0.0;
                const long long lo = std::max(0LL, t - half);
                const long long hi = std::min(n - 1, t - half + static_cast<long long>(taps.size()) - 1);
                for (long long s = lo; s <= hi; ++s) sum += taps[static_cast<size_t>(s - (t - half))] * in[s];
                o[t] = static_cast<float>(sum);
            }
        }
    } else {
        out = quantised;
    }
    normalize_columns(out, Norm::L2);
    return out;
}

Matrix chroma_stft(const Matrix& power, int sr, int n_fft, std::optional<double> tuning) {
    return chroma_stft(power, sr, n_fft, RowRange{}, tuning);
}

Matrix chroma_stft(const Matrix& power, int sr, int n_fft, RowRange band, std::optional<double> tuning) {
    if (sr <= 0) throw core::ValueError("sample rate must be positive");
    if (n_fft < 2 || power.rows() != static_cast<size_t>(n_fft / 2 + 1)) {
        throw core::ValueError("the power spectrogram must have n_fft/2 + 1 rows");
    }
    const double offset =
        tuning ? *tuning : estimate_tuning(power, sr, TuningOptions{.bins_per_octave = N_CHROMA}, band);

    // Filterbank over every FFT bin 0 ... n_fft − 1 (only the first n_fft/2 + 1 are used).
    // Positions in semitones relative to A0 (shifted by the tuning); the 0 Hz bin is placed
    // 1.5 octaves below bin 1.
    const size_t n = static_cast<size_t>(n_fft);
    std::vector<double> position(n);
    const double a440 = 440.0 * std::exp2(offset / N_CHROMA);
    for (size_t k = 1; k < n; ++k) {
        const double f = static_cast<double>(k) * (static_cast<double>(sr) / n_fft);
        position[k] = N_CHROMA * std::log2(f / (a440 / 16.0));
    }
    position[0] = position[1] - 1.5 * N_CHROMA;
    std::vector<double> width(n, 1.0);
    for (size_t k = 0; k + 1 < n; ++k) width[k] = std::max(position[k + 1] - position[k], 1.0);

    const size_t bins = n / 2 + 1;
    std::vector<float> weights(static_cast<size_t>(N_CHROMA) * bins);  // [class][bin], class 0 = C
    for (size_t k = 0; k < bins; ++k) {
        double column[N_CHROMA];
        double norm = 0.0;
        for (int c = 0; c < N_CHROMA; ++c) {
            // Distance from class c (0 = A here) wrapped into [−6, 6).
            double d = position[k] - c + 6.0 + 10.0 * N_CHROMA;
            d = std::fmod(d, static_cast<double>(N_CHROMA));
            if (d < 0) d += N_CHROMA;
            d -= 6.0;
            const double g = 2.0 * d / width[k];
            column[c] = std::exp(-0.5 * g * g);
            norm += column[c] * column[c];
        }
        norm = std::sqrt(norm);
        const double octave = (position[k] / N_CHROMA - 5.0) / 2.0;
        const double octave_weight = std::exp(-0.5 * octave * octave);
        for (int c = 0; c < N_CHROMA; ++c) {
            const int from_c = (c + N_CHROMA - 3) % N_CHROMA;  // A-based class c is C-based c − 3
            const double w = (norm > 0.0 ? column[c] / norm : 0.0) * octave_weight;
            weights[static_cast<size_t>(from_c) * bins + k] = static_cast<float>(w);
        }
    }

    // Per bin, the classes whose weight matters (far below the largest weight a term is lost in
    // float rounding anyway).
    float largest = 0.0f;
    for (float w : weights) largest = std::max(largest, w);
    struct Term {
        int pitch_class;
        float weight;
    };
    std::vector<std::vector<Term>> terms(bins);
    for (size_t k = 0; k < bins; ++k) {
        for (int c = 0; c < N_CHROMA; ++c) {
            const float w = weights[static_cast<size_t>(c) * bins + k];
            if (w > 1e-10f * largest) terms[k].push_back({c, w});
        }
    }

    // Frames in blocks, so that the twelve running sums stay in the cache.
    const size_t frames = power.cols();
    Matrix chroma(N_CHROMA, frames);
    constexpr size_t BLOCK = 512;
    std::vector<float> acc(N_CHROMA * BLOCK);
#if defined(KORVANE_CHROMA_AVX2)
    const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    for (size_t t0 = 0; t0 < frames; t0 += BLOCK) {
        const size_t count = std::min(BLOCK, frames - t0);
        std::fill(acc.begin(), acc.end(), 0.0f);
        // Rows taken as zero would only add zeros.
        for (size_t k = std::min(band.first, bins); k < std::min(band.end, bins); ++k) {
            const float* s = power.row(k) + t0;
            for (const Term& term : terms[k]) {
                float* a = acc.data() + static_cast<size_t>(term.pitch_class) * BLOCK;
                size_t j = 0;
#if defined(KORVANE_CHROMA_AVX2)
                if (avx2) j = add_weighted_avx2(a, s, term.weight, count);
#endif
#if defined(__SSE2__)
                const __m128 w = _mm_set1_ps(term.weight);
                for (; j + 4 <= count; j += 4) _mm_storeu_ps(a + j, _mm_add_ps(_mm_loadu_ps(a + j), _mm_mul_ps(w, _mm_loadu_ps(s + j))));
#endif
                for (; j < count; ++j) a[j] += term.weight * s[j];
            }
        }
        for (int c = 0; c < N_CHROMA; ++c) {
            std::copy(acc.begin() + static_cast<long>(c) * BLOCK, acc.begin() + static_cast<long>(c) * BLOCK + static_cast<long>(count),
                      chroma.row(static_cast<size_t>(c)) + t0);
        }
    }
    normalize_columns(chroma, Norm::Max);
    return chroma;
}

}  // namespace korvane::dsp
