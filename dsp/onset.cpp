#include "dsp/onset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "dsp/stft.hpp"

namespace korvane::dsp {

namespace {

// Floor division of two positive doubles as the analysis scripts the constants came from
// compute it (a // b on floats).
double float_floordiv(double a, double b) {
    const double mod = std::fmod(a, b);
    const double div = (a - mod) / b;
    double result = std::floor(div);
    if (div - result > 0.5) result += 1.0;
    return result;
}

// Lag and output shift of an onset envelope.
struct EnvelopeLayout {
    size_t lag;
    size_t shift;
};

EnvelopeLayout envelope_layout(const OnsetStrengthOptions& options) {
    if (options.lag < 1) throw core::ValueError("lag must be at least 1");
    if (options.hop_length < 1) throw core::ValueError("hop_length must be positive");
    const size_t lag = static_cast<size_t>(options.lag);
    size_t shift = lag;
    if (options.center) shift += static_cast<size_t>(options.n_fft / (2 * options.hop_length));
    return {lag, shift};
}

// The aggregate over `bands` values of the rectified differences max(0, later − earlier).
// `scratch` holds `bands` floats.
float aggregate_difference(const float* later, const float* earlier, size_t bands, Aggregate aggregate,
                           float* scratch) {
    if (aggregate == Aggregate::mean) {
        double sum = 0.0;
        for (size_t b = 0; b < bands; ++b) sum += std::max(0.0f, later[b] - earlier[b]);
        return static_cast<float>(sum / static_cast<double>(bands));
    }
    // Median in float32, the mean of the two middle values for an even band count. Rectified
    // differences are mostly zeros: only the positive ones are kept, and the order statistics
    // that fall among the zeros are zero.
    size_t positive = 0;
    for (size_t b = 0; b < bands; ++b) {
        const float d = later[b] - earlier[b];
        scratch[positive] = d;
        positive += d > 0.0f ? 1 : 0;
    }
    const size_t zeros = bands - positive;
    const size_t middle = bands / 2;
    // The upper middle value (order statistic `middle`, counted from the smallest).
    float upper = 0.0f;
    if (middle >= zeros) {
        float* nth = scratch + (middle - zeros);
        std::nth_element(scratch, nth, scratch + positive);
        upper = *nth;
    }
    if (bands % 2 == 1) return upper;
    // The lower middle value: zero among the zeros, else the largest positive value in front of
    // the upper one (nth_element leaves only smaller or equal values there).
    float lower = 0.0f;
    if (middle - 1 >= zeros) lower = *std::max_element(scratch, scratch + (middle - zeros));
    return (lower + upper) / 2.0f;
}

template <typename T>
std::vector<double> autocorrelate_of(std::span<const T> x, size_t max_size) {
    const size_t n = x.size();
    const size_t lags = std::min(max_size, n);
    std::vector<double> r(lags, 0.0);
    for (size_t k = 0; k < lags; ++k) {
        double sum = 0.0;
        for (size_t t = 0; t + k < n; ++t) sum += static_cast<double>(x[t]) * static_cast<double>(x[t + k]);
        r[k] = sum;
    }
    return r;
}

}  // namespace

std::vector<float> onset_strength(const Matrix& S, const OnsetStrengthOptions& options) {
    const size_t bands = S.rows();
    const size_t frames = S.cols();
    const EnvelopeLayout layout = envelope_layout(options);
    std::vector<float> envelope(frames, 0.0f);
    if (bands == 0) return envelope;
    // Columns gathered two at a time (frame t and t + lag) so that the bands of one frame are
    // contiguous.
    std::vector<float> earlier(bands), later(bands), scratch(bands);
    for (size_t t = 0; t + layout.lag < frames; ++t) {
        const size_t out = t + layout.shift;
        if (out >= frames) break;
        for (size_t b = 0; b < bands; ++b) {
            const float* row = S.row(b);
            earlier[b] = row[t];
            later[b] = row[t + layout.lag];
        }
        envelope[out] = aggregate_difference(later.data(), earlier.data(), bands, options.aggregate, scratch.data());
    }
    return envelope;
}

std::vector<float> onset_strength_of_frames(const Matrix& frames, const OnsetStrengthOptions& options, size_t step) {
    if (step < 1) throw core::ValueError("step must be at least 1");
    const size_t bands = frames.cols();
    const size_t count = (frames.rows() + step - 1) / step;  // frames 0, step, 2·step, ...
    const EnvelopeLayout layout = envelope_layout(options);
    std::vector<float> envelope(count, 0.0f);
    if (bands == 0) return envelope;
    std::vector<float> scratch(bands);
    for (size_t t = 0; t + layout.lag < count; ++t) {
        const size_t out = t + layout.shift;
        if (out >= count) break;
        envelope[out] = aggregate_difference(frames.row((t + layout.lag) * step), frames.row(t * step), bands,
                                             options.aggregate, scratch.data());
    }
    return envelope;
}

std::vector<float> onset_strength(std::span<const float> y, int sr, const OnsetStrengthOptions& options) {
    MelSpectrogramOptions mel;
    mel.n_fft = options.n_fft;
    mel.hop_length = options.hop_length;
    const Matrix db = power_to_db(melspectrogram(y, sr, mel));
    return onset_strength(db, options);
}

std::vector<int> onset_detect(std::span<const float> onset_envelope, int sr, const OnsetDetectOptions& options) {
    if (options.hop_length < 1) throw core::ValueError("hop_length must be positive");
    const size_t n = onset_envelope.size();
    if (n == 0) return {};
    std::vector<float> x(onset_envelope.begin(), onset_envelope.end());
    for (float v : x) {
        if (!std::isfinite(v)) return {};
    }
    if (options.normalize) {
        const float minimum = *std::min_element(x.begin(), x.end());
        for (float& v : x) v -= minimum;
        const float maximum = *std::max_element(x.begin(), x.end()) + std::numeric_limits<float>::min();
        for (float& v : x) v /= maximum;
    }
    if (std::none_of(x.begin(), x.end(), [](float v) { return v != 0.0f; })) return {};

    const double rate = static_cast<double>(sr);
    const double hop = static_cast<double>(options.hop_length);
    const long long pre_max = static_cast<long long>(float_floordiv(0.03 * rate, hop));
    const long long post_max = static_cast<long long>(float_floordiv(0.00 * rate, hop) + 1);
    const long long pre_avg = static_cast<long long>(float_floordiv(0.10 * rate, hop));
    const long long post_avg = static_cast<long long>(float_floordiv(0.10 * rate, hop) + 1);
    const long long wait = static_cast<long long>(float_floordiv(0.03 * rate, hop));
    const double delta = 0.07;

    // Greedy scan. The maximum window is [n − pre_max, n + post_max) and the mean window
    // [n − pre_avg, n + post_avg), both cut to [0, size): near the ends they hold fewer values and
    // the mean is over the values that remain. After an onset the next `wait` frames are skipped.
    std::vector<int> onsets;
    const long long size = static_cast<long long>(n);
    long long i = 0;
    while (i < size) {
        const long long max_begin = std::max(0LL, i - pre_max);
        const long long max_end = std::min(size, i + post_max);
        float local_max = x[static_cast<size_t>(max_begin)];
        for (long long j = max_begin + 1; j < max_end; ++j) local_max = std::max(local_max, x[static_cast<size_t>(j)]);
        if (x[static_cast<size_t>(i)] != local_max) {
            ++i;
            continue;
        }
        const long long avg_begin = std::max(0LL, i - pre_avg);
        const long long avg_end = std::min(size, i + post_avg);
        double sum = 0.0;
        for (long long j = avg_begin; j < avg_end; ++j) sum += x[static_cast<size_t>(j)];
        const double local_mean = sum / static_cast<double>(avg_end - avg_begin);
        if (static_cast<double>(x[static_cast<size_t>(i)]) < local_mean + delta) {
            ++i;
            continue;
        }
        onsets.push_back(static_cast<int>(i));
        i += wait + 1;
    }
    return onsets;
}

std::vector<double> autocorrelate(std::span<const float> x, size_t max_size) { return autocorrelate_of(x, max_size); }
std::vector<double> autocorrelate(std::span<const double> x, size_t max_size) { return autocorrelate_of(x, max_size); }

}  // namespace korvane::dsp
