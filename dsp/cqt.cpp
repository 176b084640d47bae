#include "dsp/cqt.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/pitch.hpp"
#include "dsp/window.hpp"

namespace korvane::dsp {

namespace {

// Equivalent noise bandwidth of the Hann window, in bins: how far a filter reaches past its
// centre frequency.
constexpr double HANN_BANDWIDTH = 1.50018310546875;
// Usable share of the band below Nyquist for the early-downsampling decision.
constexpr double RESAMPLE_BANDWIDTH = 0.85;
// Share of each filter's spectral mass (L1) that may be dropped to keep the filters sparse.
constexpr double SPARSITY = 0.01;

#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_CQT_AVX2 1
// The half-band taps for eight outputs at a time (see HalfBand::halve); returns how many outputs
// it did (a multiple of 8).
__attribute__((target("avx2"))) size_t add_taps_avx2(const float* odd, const float* coefficients, float* o,
                                                     size_t count) {
    constexpr int TAPS = 6;
    size_t n = 0;
    for (; n + 8 <= count; n += 8) {
        __m256 acc = _mm256_loadu_ps(o + n);
        for (int q = 0; q < TAPS; ++q) {
            const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(odd + TAPS + q + n), _mm256_loadu_ps(odd + TAPS - q - 1 + n));
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(coefficients[q]), sum));
        }
        _mm256_storeu_ps(o + n, acc);
    }
    return n;
}
#endif

// Halving of the sample rate: a linear-phase half-band low-pass (Kaiser-windowed sinc) with
// output sample n at input sample 2n and zeros outside the signal; the output has ⌈len/2⌉
// samples. The constant-Q filters of every octave lie below a fifth of the rate, so the pass
// band only needs to be flat up to 0.12 of the input rate (ripple below 1e-4); from 0.38 up it
// rejects what would alias into that band (by more than 80 dB).
class HalfBand {
public:
    HalfBand() {
        // Odd taps ±1, ±3, ..., ±(2·TAPS − 1) of 0.5·sinc(m/2); the centre tap is 0.5.
        const double beta = 9.0;
        const double reach = 2.0 * TAPS;  // the window's half length
        auto bessel_i0 = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 64; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
                if (term < 1e-17 * sum) break;
            }
            return sum;
        };
        double total = 0.0;
        for (int q = 0; q < TAPS; ++q) {
            const double m = 2.0 * q + 1.0;
            const double sinc = std::sin(std::numbers::pi * m / 2.0) / (std::numbers::pi * m / 2.0);
            const double ratio = m / reach;
            const double w = bessel_i0(beta * std::sqrt(1.0 - ratio * ratio)) / bessel_i0(beta);
            taps_[q] = 0.5 * sinc * w;
            total += 2.0 * taps_[q];
        }
        // Unit gain at 0 Hz: the odd taps sum to one half.
        for (double& t : taps_) t *= 0.5 / total;
        for (int q = 0; q < TAPS; ++q) coefficients_[q] = static_cast<float>(taps_[q]);
#if defined(KORVANE_CQT_AVX2)
        avx2_ = __builtin_cpu_supports("avx2");
#endif
    }

    std::vector<float> halve(std::span<const float> x) const {
        const size_t n_out = (x.size() + 1) / 2;
        std::vector<float> out(n_out);
        // Chunk by chunk, so that the passes over the taps stay in the cache.
        constexpr size_t CHUNK = 2048;
        float odd[CHUNK + 2 * TAPS];  // x[2n + 1] for n = begin − TAPS ... begin + CHUNK + TAPS − 1
        const long long size = static_cast<long long>(x.size());
        for (size_t begin = 0; begin < n_out; begin += CHUNK) {
            const size_t count = std::min(CHUNK, n_out - begin);
            float* o = out.data() + begin;
            const long long first = 2 * (static_cast<long long>(begin) - TAPS);  // x index of odd[0] − 1
            const size_t span = count + 2 * TAPS;
            size_t j = 0;
#if defined(__SSE2__)
            // Away from the ends: even and odd samples apart, four at a time.
            if (first >= 0 && first + 2 * static_cast<long long>(span) <= size) {
                const float* src = x.data() + first;
                const __m128 half = _mm_set1_ps(0.5f);
                for (; j + 4 <= span; j += 4) {
                    const __m128 a = _mm_loadu_ps(src + 2 * j);
                    const __m128 b = _mm_loadu_ps(src + 2 * j + 4);
                    _mm_storeu_ps(odd + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                    if (j >= TAPS && j + 4 <= TAPS + count) {
                        _mm_storeu_ps(o + (j - TAPS), _mm_mul_ps(half, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
                    } else {
                        for (size_t e = j; e < j + 4; ++e) {
                            if (e >= TAPS && e < TAPS + count) o[e - TAPS] = 0.5f * src[2 * e];
                        }
                    }
                }
            }
#endif
            for (; j < span; ++j) {
                const long long i = first + 2 * static_cast<long long>(j) + 1;
                odd[j] = (i >= 0 && i < size) ? x[static_cast<size_t>(i)] : 0.0f;
                if (j >= TAPS && j < TAPS + count) o[j - TAPS] = 0.5f * x[2 * (begin + j - TAPS)];
            }
            // o[n] += c_q·(x[2n + 2q + 1] + x[2n − 2q − 1]) = c_q·(odd[n + q] + odd[n − q − 1]),
            // q = 0 ... TAPS − 1 in this order.
            size_t n = 0;
#if defined(KORVANE_CQT_AVX2)
            if (avx2_) n = add_taps_avx2(odd, coefficients_, o, count);
#endif
#if defined(__SSE2__)
            for (; n + 4 <= count; n += 4) {
                __m128 acc = _mm_loadu_ps(o + n);
                for (int q = 0; q < TAPS; ++q) {
                    const __m128 sum = _mm_add_ps(_mm_loadu_ps(odd + TAPS + q + n), _mm_loadu_ps(odd + TAPS - q - 1 + n));
                    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(coefficients_[q]), sum));
                }
                _mm_storeu_ps(o + n, acc);
            }
#endif
            for (; n < count; ++n) {
                float acc = o[n];
                for (int q = 0; q < TAPS; ++q) acc += coefficients_[q] * (odd[TAPS + q + n] + odd[TAPS - q - 1 + n]);
                o[n] = acc;
            }
        }
        return out;
    }

    static constexpr int TAPS = 6;

private:
    double taps_[TAPS] = {};
    float coefficients_[TAPS] = {};
    bool avx2_ = false;
};

// One octave's filters in the frequency domain of an n_fft-point frame: for each filter the
// kept (non-negligible) bins as a contiguous range.
struct FilterBank {
    int n_fft = 0;
    struct Filter {
        int first_bin = 0;
        std::vector<std::complex<float>> weights;
        // For bins first_bin + 2j, first_bin + 2j + 1: (re, re, re', re') and (im, im, im', im'),
        // zero-padded to an even count.
        std::vector<float> real_pairs, imag_pairs;
    };
    std::vector<Filter> filters;
};

// Filters for the normalised centre frequencies `freqs` (cycles per sample at rate `sr`) with
// lengths Q·sr/f: Hann-windowed complex exponentials with unit L1 norm, centred in a frame of the
// next power of two, transformed and thinned to the bins that carry 99 % of each filter's mass.
FilterBank design_filters(const std::vector<double>& freqs, double sr, double q_factor) {
    std::vector<double> lengths(freqs.size());
    double longest = 0.0;
    for (size_t j = 0; j < freqs.size(); ++j) {
        lengths[j] = q_factor * sr / freqs[j];
        longest = std::max(longest, lengths[j]);
    }
    FilterBank bank;
    bank.n_fft = static_cast<int>(std::exp2(std::ceil(std::log2(longest))));
    bank.n_fft = std::max(bank.n_fft, 4);
    const int n_fft = bank.n_fft;
    RealFft fft(n_fft);
    const int bins = n_fft / 2 + 1;
    std::vector<float> re(static_cast<size_t>(n_fft)), im(static_cast<size_t>(n_fft));
    std::vector<std::complex<float>> re_spectrum(static_cast<size_t>(bins)), im_spectrum(static_cast<size_t>(bins));
    std::vector<std::complex<float>> spectrum(static_cast<size_t>(bins));
    std::vector<float> mags(static_cast<size_t>(bins)), sorted(static_cast<size_t>(bins));
    for (size_t j = 0; j < freqs.size(); ++j) {
        // Sample times floor(−L/2) ... floor(L/2) − 1 around the frame centre.
        const long long first = static_cast<long long>(std::floor(-lengths[j] / 2.0));
        const long long stop = static_cast<long long>(std::floor(lengths[j] / 2.0));
        const int count = static_cast<int>(stop - first);
        std::vector<double> window(static_cast<size_t>(count));
        double norm = 0.0;
        for (int i = 0; i < count; ++i) {
            window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / count);
            norm += window[static_cast<size_t>(i)];
        }
        std::fill(re.begin(), re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        const int offset = (n_fft - count) / 2;
        const double omega = 2.0 * std::numbers::pi * freqs[j] / sr;
        for (int i = 0; i < count; ++i) {
            const double angle = static_cast<double>(first + i) * omega;
            const double w = window[static_cast<size_t>(i)] / norm;
            re[static_cast<size_t>(offset + i)] = static_cast<float>(w * std::cos(angle));
            im[static_cast<size_t>(offset + i)] = static_cast<float>(w * std::sin(angle));
        }
        // The transform of the complex filter from the transforms of its two real parts.
        fft.forward(re.data(), re_spectrum.data());
        fft.forward(im.data(), im_spectrum.data());
        double mass = 0.0;
        for (int k = 0; k < bins; ++k) {
            const std::complex<float> r = re_spectrum[static_cast<size_t>(k)];
            const std::complex<float> i = im_spectrum[static_cast<size_t>(k)];
            spectrum[static_cast<size_t>(k)] = {r.real() - i.imag(), r.imag() + i.real()};
            mags[static_cast<size_t>(k)] = std::abs(spectrum[static_cast<size_t>(k)]);
            mass += mags[static_cast<size_t>(k)];
        }
        // Drop the smallest bins while their cumulative share stays below SPARSITY.
        sorted = mags;
        std::sort(sorted.begin(), sorted.end());
        float floor_value = sorted.back();
        double cumulative = 0.0;
        for (float m : sorted) {
            cumulative += static_cast<double>(m) / mass;
            if (!(cumulative < SPARSITY)) {
                floor_value = m;
                break;
            }
        }
        int lo = bins, hi = -1;
        for (int k = 0; k < bins; ++k) {
            if (mags[static_cast<size_t>(k)] >= floor_value) {
                lo = std::min(lo, k);
                hi = k;
            }
        }
        FilterBank::Filter filter;
        if (hi >= lo) {
            filter.first_bin = lo;
            filter.weights.assign(spectrum.begin() + lo, spectrum.begin() + hi + 1);
            for (int k = lo; k <= hi; ++k) {
                if (mags[static_cast<size_t>(k)] < floor_value) filter.weights[static_cast<size_t>(k - lo)] = 0.0f;
            }
        }
        const size_t pairs = (filter.weights.size() + 1) / 2;
        filter.real_pairs.assign(4 * pairs, 0.0f);
        filter.imag_pairs.assign(4 * pairs, 0.0f);
        for (size_t b = 0; b < filter.weights.size(); ++b) {
            const size_t at = 4 * (b / 2) + 2 * (b % 2);
            filter.real_pairs[at] = filter.real_pairs[at + 1] = filter.weights[b].real();
            filter.imag_pairs[at] = filter.imag_pairs[at + 1] = filter.weights[b].imag();
        }
        bank.filters.push_back(std::move(filter));
    }
    return bank;
}

int twos_in(int x) {
    int n = 0;
    while (x > 0 && x % 2 == 0) {
        x /= 2;
        ++n;
    }
    return n;
}

}  // namespace

Matrix cqt_magnitude(std::span<const float> y, int sr, const CqtOptions& options) {
    if (sr <= 0) throw core::ValueError("sample rate must be positive");
    if (options.hop_length <= 0) throw core::ValueError("hop_length must be positive");
    if (options.n_bins <= 0) throw core::ValueError("n_bins must be positive");
    if (options.bins_per_octave <= 0) throw core::ValueError("bins_per_octave must be positive");
    const int bpo = options.bins_per_octave;
    const int n_bins = options.n_bins;
    const int n_octaves = (n_bins + bpo - 1) / bpo;
    const int n_filters = std::min(bpo, n_bins);
    double fmin = options.fmin.value_or(note_to_hz("C1"));
    if (!(fmin > 0.0)) throw core::ValueError("fmin must be positive");
    const double tuning = options.tuning ? *options.tuning
                                         : estimate_tuning(y, sr, TuningOptions{.bins_per_octave = bpo});
    fmin *= std::exp2(tuning / bpo);

    // Centre frequencies: octave by octave, fmin·2^octave·2^(j/bpo).
    std::vector<double> freqs(static_cast<size_t>(n_bins));
    for (int k = 0; k < n_bins; ++k) freqs[static_cast<size_t>(k)] = fmin * std::exp2(k / bpo) * std::exp2(static_cast<double>(k % bpo) / bpo);
    const double r = std::exp2(1.0 / bpo);
    const double alpha = (r * r - 1.0) / (r * r + 1.0);
    const double q_factor = 1.0 / alpha;
    const double nyquist = sr / 2.0;
    const double cutoff = *std::max_element(freqs.begin(), freqs.end()) * (1.0 + 0.5 * HANN_BANDWIDTH / q_factor);
    if (cutoff > nyquist) throw core::ValueError("the constant-Q filters reach beyond the Nyquist frequency");

    // Early halvings when even the top octave lies far below Nyquist.
    int early = std::max(0, static_cast<int>(std::ceil(std::log2(RESAMPLE_BANDWIDTH * nyquist / cutoff))) - 1 - 1);
    early = std::min(early, std::max(0, twos_in(options.hop_length) - n_octaves + 1));
    if (twos_in(options.hop_length) - early < n_octaves - 1) {
        throw core::ValueError("hop_length must be divisible by 2^(octaves - 1) for the constant-Q spectrum");
    }

    // The signal at the current rate: the input itself until the first halving.
    std::vector<float> halved;
    std::span<const float> signal = y;
    const HalfBand halfband;
    double rate = sr;
    int hop = options.hop_length;
    for (int i = 0; i < early; ++i) {
        halved = halfband.halve(signal);
        signal = halved;
        rate /= 2.0;
        hop /= 2;
    }

    // The top octave's filters; every lower octave, after halving the rate, sees the same
    // normalised frequencies and reuses them.
    std::vector<double> top(freqs.end() - n_filters, freqs.end());
    const FilterBank bank = design_filters(top, rate, q_factor);
    const int n_fft = bank.n_fft;
    const int bins = n_fft / 2 + 1;

    // Frames of the input at the requested hop; every octave (halved or not) has at least as many.
    const size_t n_frames = 1 + y.size() / static_cast<size_t>(options.hop_length);
    Matrix out(static_cast<size_t>(n_bins), n_frames);
    RealFft fft(n_fft);
    // Transforms of two frames at once need eight points or more.
    std::optional<RealFftPair> pair;
    if (n_fft >= 8) pair.emplace(n_fft);
    std::vector<float> frame(static_cast<size_t>(n_fft));
    std::vector<std::complex<float>> spectrum(static_cast<size_t>(bins)), second(static_cast<size_t>(bins));

    for (int octave = 0; octave < n_octaves; ++octave) {
        // Bins of this octave, highest octave first; the lowest may be partial.
        const int hi = n_bins - n_filters * octave;
        const int lo = std::max(0, hi - n_filters);
        // sqrt(length at the original rate) / n_fft turns the unit-norm responses into the
        // length-scaled magnitudes.
        std::vector<double> scale(static_cast<size_t>(hi - lo));
        for (int k = lo; k < hi; ++k) {
            scale[static_cast<size_t>(k - lo)] = std::sqrt(q_factor * sr / freqs[static_cast<size_t>(k)]) / n_fft;
        }
        const long long size = static_cast<long long>(signal.size());
        const auto respond = [&](size_t t, const std::complex<float>* frame_spectrum) {
            const float* d_all = reinterpret_cast<const float*>(frame_spectrum);
            for (int k = lo; k < hi; ++k) {
                const auto& filter = bank.filters[static_cast<size_t>(k - lo + (n_filters - (hi - lo)))];
                const size_t n_weights = filter.weights.size();
                const float* d = d_all + 2 * static_cast<size_t>(filter.first_bin);
                float acc_re = 0.0f, acc_im = 0.0f;
                size_t b = 0;
#if defined(__SSE2__)
                // Two bins at a time: (wr·dr, wr·di) and (wi·di, wi·dr) summed apart.
                __m128 direct = _mm_setzero_ps(), crossed = _mm_setzero_ps();
                for (; b + 2 <= n_weights; b += 2) {
                    const __m128 dv = _mm_loadu_ps(d + 2 * b);
                    const __m128 swapped = _mm_shuffle_ps(dv, dv, _MM_SHUFFLE(2, 3, 0, 1));
                    direct = _mm_add_ps(direct, _mm_mul_ps(_mm_loadu_ps(&filter.real_pairs[2 * b]), dv));
                    crossed = _mm_add_ps(crossed, _mm_mul_ps(_mm_loadu_ps(&filter.imag_pairs[2 * b]), swapped));
                }
                float p[4], q[4];
                _mm_storeu_ps(p, direct);
                _mm_storeu_ps(q, crossed);
                acc_re = (p[0] + p[2]) - (q[0] + q[2]);
                acc_im = (p[1] + p[3]) + (q[1] + q[3]);
#endif
                for (; b < n_weights; ++b) {
                    const std::complex<float> w = filter.weights[b];
                    acc_re += w.real() * d[2 * b] - w.imag() * d[2 * b + 1];
                    acc_im += w.real() * d[2 * b + 1] + w.imag() * d[2 * b];
                }
                const double magnitude = std::sqrt(static_cast<double>(acc_re) * acc_re + static_cast<double>(acc_im) * acc_im);
                out(static_cast<size_t>(k), t) = static_cast<float>(magnitude * scale[static_cast<size_t>(k - lo)]);
            }
        };
        // Samples of frame t (zero outside the signal) to out[0], out[stride], ...; whether any
        // of them is not zero.
        const auto load = [&](size_t t, float* to, int stride) {
            const long long start = static_cast<long long>(t) * hop - n_fft / 2;
            bool live = false;
            if (start >= 0 && start + n_fft <= size) {
                const float* x = signal.data() + start;
                for (int i = 0; i < n_fft; ++i) {
                    to[static_cast<size_t>(i) * static_cast<size_t>(stride)] = x[i];
                    live = live || x[i] != 0.0f;
                }
            } else {
                for (int i = 0; i < n_fft; ++i) {
                    const long long p = start + i;
                    const float v = (p >= 0 && p < size) ? signal[static_cast<size_t>(p)] : 0.0f;
                    to[static_cast<size_t>(i) * static_cast<size_t>(stride)] = v;
                    live = live || v != 0.0f;
                }
            }
            return live;
        };
        // Two frames at a time through one complex transform; a frame of zeros keeps an exactly
        // zero spectrum (the pair would leave rounding noise of the other frame in it).
        size_t t = 0;
        for (; pair && t + 1 < n_frames; t += 2) {
            float* in = pair->interleaved_input();
            bool live_a = false, live_b = false;
            const long long start = static_cast<long long>(t) * hop - n_fft / 2;
            if (start >= 0 && start + hop + n_fft <= size && n_fft % 4 == 0) {
                interleave_pair(signal.data() + start, signal.data() + start + hop, static_cast<size_t>(n_fft), in, live_a,
                                live_b);
            } else {
                live_a = load(t, in, 2);
                live_b = load(t + 1, in + 1, 2);
            }
            pair->forward(spectrum.data(), second.data());
            if (!live_a) std::fill(spectrum.begin(), spectrum.end(), std::complex<float>{});
            if (!live_b) std::fill(second.begin(), second.end(), std::complex<float>{});
            respond(t, spectrum.data());
            respond(t + 1, second.data());
        }
        for (; t < n_frames; ++t) {
            load(t, frame.data(), 1);
            fft.forward(frame.data(), spectrum.data());
            respond(t, spectrum.data());
        }
        if (octave + 1 < n_octaves) {
            halved = halfband.halve(signal);
            signal = halved;
            hop /= 2;
        }
    }
    return out;
}

}  // namespace korvane::dsp
