#include "dsp/beat.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/error.hpp"
#include "dsp/numeric.hpp"

namespace korvane::dsp {

namespace {

// Four double lanes in the compiler's vector type; the kernels using them are built for AVX2 and
// for the baseline, and the processor picks one at load time. The helpers are always inlined and
// the kernels take no vector arguments, so no vector crosses the AVX/baseline call boundary the
// compiler warns about (it reports that after reading the whole file, so it stays off to the end).
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(32)));
constexpr size_t kLanes = 4;

[[gnu::always_inline]] inline Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The spectra of the sliding windows of the tempogram. R_t[k] = Σ_{j<L} x[t+j]·e^{−2πi·jk/M} is the
// transform (length M = 2L) of the L values from t on; one step to t + 1 is
//   R_{t+1}[k] = e^{2πi·k/M}·(R_t[k] − x[t] + (−1)^k·x[t+L]),
// since e^{−2πi·Lk/M} = (−1)^k. The periodic Hann window of length L is 0.5 − 0.25·(e^{2πi·2j/M} +
// e^{−2πi·2j/M}), so the windowed spectrum is U[k] = 0.5·R[k] − 0.25·(R[k−2] + R[k+2]).
// Bins 0..L are kept (real and imaginary parts apart), with two more on each side read from the
// symmetry of a real signal's transform. The recursion runs in double; its rounding error stays
// at double precision over any realistic envelope, and a window of zeros resets it to exact zeros.
class SlidingSpectrum {
public:
    explicit SlidingSpectrum(size_t length)
        : length_(length),
          size_(2 * length),
          re_(length + 1 + 2 * kPad + kLanes, 0.0),
          im_(re_.size(), 0.0),
          rotation_re_(re_.size(), 0.0),
          rotation_im_(re_.size(), 0.0) {
        for (size_t k = 0; k <= length_; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size_);
            rotation_re_[kPad + k] = std::cos(angle);
            rotation_im_[kPad + k] = std::sin(angle);
        }
    }

    size_t bins() const { return length_ + 1; }

    // R of the L values from x on, computed directly.
    void reset(const float* x) {
        std::vector<double> cosine(size_), sine(size_);
        for (size_t i = 0; i < size_; ++i) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size_);
            cosine[i] = std::cos(angle);
            sine[i] = std::sin(angle);
        }
        for (size_t k = 0; k <= length_; ++k) {
            double re = 0.0, im = 0.0;
            for (size_t j = 0; j < length_; ++j) {
                const size_t phase = (j * k) % size_;
                re += static_cast<double>(x[j]) * cosine[phase];
                im -= static_cast<double>(x[j]) * sine[phase];
            }
            re_[kPad + k] = re;
            im_[kPad + k] = im;
        }
    }

    void clear() {
        std::fill(re_.begin(), re_.end(), 0.0);
        std::fill(im_.begin(), im_.end(), 0.0);
    }

    // From the window at t to the one at t + 1: `leaving` is x[t], `entering` x[t + L].
    void slide(double leaving, double entering) { slide_bins(re_.data() + kPad, im_.data() + kPad, leaving, entering); }

    // power[k] += scale·|U[k]|² for k = 0..L.
    void add_windowed_power(double scale, double* power) {
        fill_edges();
        add_power(re_.data() + kPad, im_.data() + kPad, scale, power);
    }

private:
    static constexpr size_t kPad = 2;

    __attribute__((target_clones("avx2", "default")))
    void slide_bins(double* re, double* im, double leaving, double entering) const {
        const double* wr = rotation_re_.data() + kPad;
        const double* wi = rotation_im_.data() + kPad;
        // (−1)^k·entering − leaving, for even and odd k.
        const double even = entering - leaving;
        const double odd = -entering - leaving;
        const Lanes step = {even, odd, even, odd};
        const size_t bins = length_ + 1;
        size_t k = 0;
        for (; k + kLanes <= bins; k += kLanes) {
            const Lanes a = load(re + k) + step;
            const Lanes b = load(im + k);
            const Lanes cr = load(wr + k);
            const Lanes ci = load(wi + k);
            store(re + k, a * cr - b * ci);
            store(im + k, a * ci + b * cr);
        }
        for (; k < bins; ++k) {
            const double a = re[k] + (k % 2 == 0 ? even : odd);
            const double b = im[k];
            re[k] = a * wr[k] - b * wi[k];
            im[k] = a * wi[k] + b * wr[k];
        }
    }

    // Bins −2, −1, L + 1 and L + 2 from the kept ones: R[M − k] = conj R[k] for a real signal.
    void fill_edges() {
        const long long m = static_cast<long long>(size_);
        const long long top = static_cast<long long>(length_);
        for (const long long index : {-2LL, -1LL, top + 1, top + 2}) {
            long long folded = ((index % m) + m) % m;
            double sign = 1.0;
            if (folded > top) {
                folded = m - folded;
                sign = -1.0;
            }
            re_[static_cast<size_t>(index + static_cast<long long>(kPad))] = re_[static_cast<size_t>(folded) + kPad];
            im_[static_cast<size_t>(index + static_cast<long long>(kPad))] = sign * im_[static_cast<size_t>(folded) + kPad];
        }
    }

    __attribute__((target_clones("avx2", "default")))
    void add_power(const double* re, const double* im, double scale, double* power) const {
        const Lanes half = {0.5, 0.5, 0.5, 0.5};
        const Lanes quarter = {0.25, 0.25, 0.25, 0.25};
        const Lanes w = {scale, scale, scale, scale};
        const size_t bins = length_ + 1;
        size_t k = 0;
        for (; k + kLanes <= bins; k += kLanes) {
            const Lanes ur = half * load(re + k) - quarter * (load(re + k - 2) + load(re + k + 2));
            const Lanes ui = half * load(im + k) - quarter * (load(im + k - 2) + load(im + k + 2));
            store(power + k, load(power + k) + (ur * ur + ui * ui) * w);
        }
        for (; k < bins; ++k) {
            const double ur = 0.5 * re[k] - 0.25 * (re[k - 2] + re[k + 2]);
            const double ui = 0.5 * im[k] - 0.25 * (im[k - 2] + im[k + 2]);
            power[k] += (ur * ur + ui * ui) * scale;
        }
    }

    size_t length_;  // L
    size_t size_;    // M = 2L
    // Bin k at [kPad + k]; the two bins on each side of 0..L filled by fill_edges, then room for
    // the last group of lanes.
    std::vector<double> re_, im_;
    std::vector<double> rotation_re_, rotation_im_;  // e^{2πi·k/M}
};

// Σ_j (x[j]·window[j])² in four lanes (j mod 4), then the lanes summed pairwise.
__attribute__((target_clones("avx2", "default")))
double windowed_energy(const float* x, const double* window, size_t length) {
    Lanes lanes = {0.0, 0.0, 0.0, 0.0};
    size_t j = 0;
    for (; j + kLanes <= length; j += kLanes) {
        float f[kLanes];
        std::memcpy(f, x + j, sizeof f);
        const Lanes v = Lanes{f[0], f[1], f[2], f[3]} * load(window + j);
        lanes += v * v;
    }
    double e0 = lanes[0];
    for (; j < length; ++j) {
        const double v = static_cast<double>(x[j]) * window[j];
        e0 += v * v;
    }
    return (e0 + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

std::vector<double> mean_tempogram(std::span<const float> envelope, size_t win_length) {
    if (win_length < 1) throw core::ValueError("the tempogram window must hold at least one frame");
    const size_t n = envelope.size();
    const size_t pad = win_length / 2;
    std::vector<float> padded(n + 2 * pad, 0.0f);
    const double first = n > 0 ? envelope.front() : 0.0;
    const double last = n > 0 ? envelope.back() : 0.0;
    for (size_t i = 0; i < pad; ++i) {
        // linspace(0, edge, pad, endpoint=False): i·edge/pad, reversed on the right side.
        const double step_left = first / static_cast<double>(pad);
        const double step_right = last / static_cast<double>(pad);
        padded[i] = static_cast<float>(static_cast<double>(i) * step_left);
        padded[n + 2 * pad - 1 - i] = static_cast<float>(static_cast<double>(i) * step_right);
    }
    std::copy(envelope.begin(), envelope.end(), padded.begin() + static_cast<std::ptrdiff_t>(pad));
    // Frame t covers padded[t, t + win_length).

    std::vector<double> window(win_length);  // periodic Hann, in double
    for (size_t j = 0; j < win_length; ++j) {
        window[j] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(win_length));
    }

    // Sum over frames of each frame's windowed power spectrum (transform length 2·win_length, so
    // that the circular autocorrelation equals the plain one for every lag below win_length)
    // divided by its lag-0 autocorrelation, the window's energy.
    SlidingSpectrum spectrum(win_length);
    std::vector<double> power_sum(spectrum.bins() + kLanes, 0.0);
    const double tiny = std::numeric_limits<float>::min();
    size_t nonzero = 0;  // values of the current window that are not 0
    for (size_t j = 0; j < win_length; ++j) nonzero += padded[j] != 0.0f ? 1 : 0;
    bool zeros = nonzero == 0;  // the kept spectrum is exactly zero
    if (!zeros) spectrum.reset(padded.data());
    for (size_t t = 0; t < n; ++t) {
        if (t > 0) {
            const float leaving = padded[t - 1];
            const float entering = padded[t - 1 + win_length];
            nonzero = nonzero - (leaving != 0.0f ? 1 : 0) + (entering != 0.0f ? 1 : 0);
            if (nonzero == 0) {
                if (!zeros) spectrum.clear();
                zeros = true;
            } else if (zeros) {
                spectrum.reset(padded.data() + t);
                zeros = false;
            } else {
                spectrum.slide(leaving, entering);
            }
        }
        if (zeros) continue;  // a silent window contributes zeros
        const double energy = windowed_energy(padded.data() + t, window.data(), win_length);
        if (!(energy >= tiny)) continue;
        spectrum.add_windowed_power(1.0 / energy, power_sum.data());
    }

    // Inverse transform of the summed spectra (in double, only the lags needed).
    std::vector<double> result(win_length, 0.0);
    if (n == 0) return result;
    const size_t n_fft = 2 * win_length;
    const size_t bins = spectrum.bins();
    std::vector<double> cosine(n_fft);
    for (size_t i = 0; i < n_fft; ++i) cosine[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n_fft));
    for (size_t k = 0; k < win_length; ++k) {
        double sum = power_sum[0] + power_sum[bins - 1] * ((k % 2 == 0) ? 1.0 : -1.0);
        for (size_t f = 1; f + 1 < bins; ++f) sum += 2.0 * power_sum[f] * cosine[(f * k) % n_fft];
        result[k] = sum / static_cast<double>(n_fft) / static_cast<double>(n);
    }
    return result;
}

namespace {

// Local maxima: x[i] > x[i−1] and x[i] >= x[i+1], the ends compared with themselves (so the first
// value never is one, the last one can be).
std::vector<bool> local_maxima(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<bool> result(n, false);
    for (size_t i = 0; i < n; ++i) {
        const double before = i == 0 ? x[0] : x[i - 1];
        const double after = i + 1 == n ? x[n - 1] : x[i + 1];
        result[i] = x[i] > before && x[i] >= after;
    }
    return result;
}

}  // namespace

double tempo(std::span<const float> onset_envelope, int sr, int hop_length, const TempoOptions& options) {
    if (!(options.start_bpm > 0)) throw core::ValueError("start_bpm must be strictly positive");
    if (!(options.std_bpm > 0)) throw core::ValueError("std_bpm must be strictly positive");
    if (hop_length < 1 || sr < 1) throw core::ValueError("sr and hop_length must be positive");
    if (std::none_of(onset_envelope.begin(), onset_envelope.end(), [](float v) { return v != 0.0f; })) return 0.0;
    // Window length in frames: whole samples of ac_size seconds, then whole frames.
    const long long samples = static_cast<long long>(options.ac_size * sr);
    if (samples / hop_length < 1) throw core::ValueError("ac_size must cover at least one frame");
    const size_t win_length = static_cast<size_t>(samples / hop_length);
    const std::vector<double> tg = mean_tempogram(onset_envelope, win_length);

    // Tempo of lag k: 60·sr/(hop·k); lag 0 is infinitely fast.
    std::vector<double> scores(win_length, -std::numeric_limits<double>::infinity());
    std::vector<double> bpms(win_length, std::numeric_limits<double>::infinity());
    for (size_t k = 1; k < win_length; ++k) bpms[k] = 60.0 * sr / (static_cast<double>(hop_length) * static_cast<double>(k));
    size_t first_allowed = 0;  // first lag slower than max_tempo
    while (first_allowed < win_length && !(bpms[first_allowed] < options.max_tempo)) ++first_allowed;
    if (first_allowed == win_length) first_allowed = 0;
    for (size_t k = std::max<size_t>(first_allowed, 1); k < win_length; ++k) {
        const double z = (std::log2(bpms[k]) - std::log2(options.start_bpm)) / options.std_bpm;
        const double log_prior = -0.5 * z * z;
        scores[k] = std::log1p(1e6 * tg[k]) + log_prior;
    }
    return bpms[argmax(scores)];
}

BeatResult beat_track(std::span<const float> onset_envelope, int sr, int hop_length, const BeatOptions& options) {
    if (hop_length < 1 || sr < 1) throw core::ValueError("sr and hop_length must be positive");
    if (options.bpm && !(*options.bpm > 0)) throw core::ValueError("bpm must be strictly positive");
    if (!(options.tightness > 0)) throw core::ValueError("tightness must be strictly positive");
    const size_t n = onset_envelope.size();
    BeatResult result;
    if (std::none_of(onset_envelope.begin(), onset_envelope.end(), [](float v) { return v != 0.0f; })) return result;

    const double bpm = options.bpm ? *options.bpm : tempo(onset_envelope, sr, hop_length, {.start_bpm = options.start_bpm});
    result.tempo = bpm;
    const double frame_rate = static_cast<double>(sr) / static_cast<double>(hop_length);
    const double period = std::max(1.0, std::nearbyint(frame_rate * 60.0 / bpm));  // frames per beat

    // Envelope over its (sample) standard deviation.
    double m = 0.0;
    for (float v : onset_envelope) m += v;
    m /= static_cast<double>(n);
    double squares = 0.0;
    for (float v : onset_envelope) squares += (v - m) * (v - m);
    const double deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
    std::vector<double> normalized(n);
    for (size_t i = 0; i < n; ++i) normalized[i] = onset_envelope[i] / (deviation + std::numeric_limits<float>::min());

    // Local score: the envelope convolved with a Gaussian of the beat period.
    const long long half = static_cast<long long>(period);
    std::vector<double> gaussian(static_cast<size_t>(2 * half + 1));
    for (long long j = -half; j <= half; ++j) {
        const double x = static_cast<double>(j) * 32.0 / period;
        gaussian[static_cast<size_t>(j + half)] = std::exp(-0.5 * x * x);
    }
    const std::vector<double> local = convolve_same(normalized, gaussian);

    // Dynamic programme: each frame links to the best earlier beat between 2 periods and half a
    // period back (nearest first among equal scores); the first beat starts once the local score
    // reaches 1% of its maximum.
    const double threshold = 0.01 * *std::max_element(local.begin(), local.end());
    std::vector<double> cumulative(n, 0.0);
    std::vector<long long> backlink(n, -1);
    const long long nearest = static_cast<long long>(std::nearbyint(period / 2.0));
    const long long farthest = static_cast<long long>(2.0 * period);
    const double log_period = std::log(period);
    // Transition penalty by distance to the earlier beat.
    std::vector<double> penalty(static_cast<size_t>(std::max(farthest, nearest)) + 1, 0.0);
    penalty[0] = std::numeric_limits<double>::infinity();  // a beat never links to itself
    for (size_t g = 1; g < penalty.size(); ++g) {
        const double gap = std::log(static_cast<double>(g)) - log_period;
        penalty[g] = options.tightness * gap * gap;
    }
    bool first_beat = true;
    for (long long i = 0; i < static_cast<long long>(n); ++i) {
        double best = -std::numeric_limits<double>::infinity();
        long long best_location = -1;
        for (long long location = i - nearest; location >= i - farthest; --location) {
            if (location < 0) break;
            const double score = cumulative[static_cast<size_t>(location)] - penalty[static_cast<size_t>(i - location)];
            if (score > best) {
                best = score;
                best_location = location;
            }
        }
        const double own = local[static_cast<size_t>(i)];
        cumulative[static_cast<size_t>(i)] = best_location >= 0 ? own + best : own;
        if (first_beat && own < threshold) {
            backlink[static_cast<size_t>(i)] = -1;
        } else {
            backlink[static_cast<size_t>(i)] = best_location;
            first_beat = false;
        }
    }

    // Last beat: the last local maximum of the cumulative score that reaches half the median of
    // all its local maxima.
    const std::vector<bool> maxima = local_maxima(cumulative);
    std::vector<double> peak_values;
    for (size_t i = 0; i < n; ++i)
        if (maxima[i]) peak_values.push_back(cumulative[i]);
    long long tail = static_cast<long long>(n) - 1;
    if (!peak_values.empty()) {
        const double limit = 0.5 * median(peak_values);
        for (long long i = static_cast<long long>(n) - 1; i >= 0; --i) {
            if (maxima[static_cast<size_t>(i)] && cumulative[static_cast<size_t>(i)] >= limit) {
                tail = i;
                break;
            }
        }
    }
    std::vector<bool> beats(n, false);
    for (long long i = tail; i >= 0; i = backlink[static_cast<size_t>(i)]) beats[static_cast<size_t>(i)] = true;

    // Leading and trailing frames whose local score does not exceed the threshold lose their
    // beats: with trim the threshold is half the RMS of the beats' local scores smoothed by a
    // 5-point Hann window, otherwise 0.
    double trim_threshold = 0.0;
    if (options.trim) {
        std::vector<double> beat_scores;
        for (size_t i = 0; i < n; ++i)
            if (beats[i]) beat_scores.push_back(local[i]);
        const double w[5] = {0.0, 0.5, 1.0, 0.5, 0.0};
        const size_t full = beat_scores.size() + 4;
        double energy = 0.0;
        for (size_t i = 0; i < full; ++i) {
            double s = 0.0;
            for (size_t j = 0; j < 5; ++j) {
                if (i >= j && i - j < beat_scores.size()) s += beat_scores[i - j] * w[j];
            }
            energy += s * s;
        }
        trim_threshold = 0.5 * std::sqrt(energy / static_cast<double>(full));
    }
    for (size_t i = 0; i < n && local[i] <= trim_threshold; ++i) beats[i] = false;
    for (long long i = static_cast<long long>(n) - 1; i >= 0 && local[static_cast<size_t>(i)] <= trim_threshold; --i) {
        beats[static_cast<size_t>(i)] = false;
    }
    for (size_t i = 0; i < n; ++i)
        if (beats[i]) result.beats.push_back(static_cast<int>(i));
    return result;
}

}  // namespace korvane::dsp
