#include "dsp/beat.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/numeric.hpp"

namespace korvane::dsp {

namespace {

// The smallest transform length of the form 2^a or 3·2^a (a ≥ 2) that holds n values.
size_t transform_length(size_t n) {
    size_t p = 4;
    while (p < n) p *= 2;
    const size_t three = (p / 4) * 3;
    return three >= n && three >= 12 ? three : p;
}

// Time mean of the autocorrelation tempogram: for every frame t, the centred window of
// win_length envelope values (the envelope extended at both ends by win_length/2 values ramping
// linearly from 0 to its first/last value), times a periodic Hann window, autocorrelated over
// lags 0..win_length−1 and divided by its lag-0 value (a silent window stays 0).
// The mean of the normalised autocorrelations is the inverse transform of the mean of the
// normalised power spectra, so one forward transform per frame and one inverse at the end do.
std::vector<double> mean_tempogram(std::span<const float> envelope, size_t win_length) {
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

    std::vector<double> window(win_length);  // periodic Hann, in double
    for (size_t j = 0; j < win_length; ++j) {
        window[j] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(win_length));
    }

    const size_t n_fft = transform_length(2 * win_length - 1);
    RealFft fft(static_cast<int>(n_fft));
    std::vector<float> frame(n_fft, 0.0f);
    std::vector<std::complex<float>> spectrum(n_fft / 2 + 1);
    std::vector<double> power_sum(n_fft / 2 + 1, 0.0);
    std::vector<double> windowed(win_length);
    const double tiny = std::numeric_limits<float>::min();
    for (size_t t = 0; t < n; ++t) {
        const float* source = padded.data() + t;
        for (size_t j = 0; j < win_length; ++j) windowed[j] = static_cast<double>(source[j]) * window[j];
        double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
        size_t j = 0;
        for (; j + 4 <= win_length; j += 4) {
            e0 += windowed[j] * windowed[j];
            e1 += windowed[j + 1] * windowed[j + 1];
            e2 += windowed[j + 2] * windowed[j + 2];
            e3 += windowed[j + 3] * windowed[j + 3];
        }
        for (; j < win_length; ++j) e0 += windowed[j] * windowed[j];
        const double energy = (e0 + e1) + (e2 + e3);
        for (j = 0; j < win_length; ++j) frame[j] = static_cast<float>(windowed[j]);
        if (!(energy >= tiny)) continue;  // a silent window contributes zeros
        fft.forward(frame.data(), spectrum.data());
        const double scale = 1.0 / energy;
        for (size_t k = 0; k < spectrum.size(); ++k) {
            const double re = spectrum[k].real();
            const double im = spectrum[k].imag();
            power_sum[k] += (re * re + im * im) * scale;
        }
    }
    // Inverse transform of the summed spectra (in double, only the lags needed).
    std::vector<double> result(win_length, 0.0);
    if (n == 0) return result;
    const size_t bins = power_sum.size();
    std::vector<double> cosine(n_fft);
    for (size_t i = 0; i < n_fft; ++i) cosine[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n_fft));
    for (size_t k = 0; k < win_length; ++k) {
        double sum = power_sum[0] + power_sum[bins - 1] * ((k % 2 == 0) ? 1.0 : -1.0);
        for (size_t f = 1; f + 1 < bins; ++f) sum += 2.0 * power_sum[f] * cosine[(f * k) % n_fft];
        result[k] = sum / static_cast<double>(n_fft) / static_cast<double>(n);
    }
    return result;
}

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
