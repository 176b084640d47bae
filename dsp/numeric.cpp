/*
 * Computes order statistics, moments, "same" convolution and non-finite clean-up over spans of
 * float or double. Each algorithm is written once as a template private to this translation unit,
 * and the exported overloads at the end forward to it. Sums and interpolation run in double even
 * for float input. No state is kept between calls, and only the NaN clean-up writes to the
 * caller's data; the percentile code reorders a private copy.
 */
#include "dsp/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace korvane::dsp {

namespace {

template <typename T>
double percentile_of(std::span<const T> values, double p) {
    const size_t n = values.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> sorted(values.begin(), values.end());
    for (const double v : sorted) {
        // A NaN would break the strict ordering that the selection below relies on, so it ends the
        // call here. This return and the empty one come before the range check on p, so such
        // inputs give NaN whatever p is.
        if (std::isnan(v)) return std::numeric_limits<double>::quiet_NaN();
    }
    const auto nan_last = [](double a, double b) { return a < b; };
    // Written as a negated range test so that a NaN p also throws.
    if (!(p >= 0.0 && p <= 100.0)) throw core::ValueError("percentile must be between 0 and 100");
    // For {4, 1, 3, 2} and p = 50 the rank is 1.5, so lower = 1, upper = 2 and t = 0.5; a = 2, b =
    // 3 and the result is 3 - 1 * 0.5 = 2.5.
    const double rank = (p / 100.0) * static_cast<double>(n - 1);
    const double floor_rank = std::floor(rank);
    const size_t lower = std::min(static_cast<size_t>(floor_rank), n - 1);
    const size_t upper = std::min(lower + 1, n - 1);
    // A partial selection replaces a full sort: afterwards nothing behind position lower is
    // smaller than it, so the minimum of that tail is the next order statistic.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(lower), sorted.end(), nan_last);
    const double a = sorted[lower];
    double b = a;
    // At p = 100 or with a single value both ranks coincide, there is no tail to search, and b
    // stays equal to a.
    if (upper != lower) {
        b = *std::min_element(sorted.begin() + static_cast<std::ptrdiff_t>(upper), sorted.end(), nan_last);
    }
    const double t = rank - floor_rank;
    // Linear interpolation written as the array library does it: from the lower value for
    // t < 0.5, back from the upper value otherwise.
    const double difference = b - a;
    if (t >= 0.5) return b - difference * (1.0 - t);
    return a + difference * t;
}

template <typename T>
size_t argmax_of(std::span<const T> values) {
    size_t best = 0;
    bool found = false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) continue;
        // The found flag lets the first number win even when element 0 is NaN, since comparing
        // against NaN is false. The strict comparison keeps the earliest of equal maxima; if all
        // are NaN the result is 0.
        if (!found || values[i] > values[best]) {
            best = i;
            found = true;
        }
    }
    return best;
}

template <typename T>
double mean_of(std::span<const T> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for (const T v : values) sum += static_cast<double>(v);
    return sum / static_cast<double>(values.size());
}

template <typename T>
double std_of(std::span<const T> values) {
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double m = mean_of(values);
    double sum = 0.0;
    for (const T v : values) {
        const double d = static_cast<double>(v) - m;
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(values.size()));
}

template <typename T>
std::vector<T> convolve_same_of(std::span<const T> x, std::span<const T> kernel) {
    // Also protects the unsigned "length - 1" terms below from wrapping.
    if (x.empty() || kernel.empty()) return {};
    const size_t nx = x.size();
    const size_t nk = kernel.size();
    const size_t out_size = std::max(nx, nk);
    const size_t offset = (std::min(nx, nk) - 1) / 2;  // start of the central part of the full result
    std::vector<T> out(out_size);
    // With nx = 5 and nk = 3 the offset is 1: i = 0 sums x[0]*kernel[1] + x[1]*kernel[0], and i =
    // 4 sums x[3]*kernel[2] + x[4]*kernel[1].
    for (size_t i = 0; i < out_size; ++i) {
        const size_t full = i + offset;  // index into the full convolution (length nx + nk - 1)
        // full = a + b with a < nx, b < nk
        const size_t a_begin = full >= nk - 1 ? full - (nk - 1) : 0;
        const size_t a_end = std::min(full + 1, nx);
        double sum = 0.0;
        for (size_t a = a_begin; a < a_end; ++a) sum += static_cast<double>(x[a]) * static_cast<double>(kernel[full - a]);
        out[i] = static_cast<T>(sum);
    }
    return out;
}

template <typename T>
void nan_to_num_of(std::span<T> values) {
    for (T& v : values) {
        if (!std::isfinite(v)) v = T(0);
    }
}

}  // namespace

double percentile(std::span<const float> values, double p) { return percentile_of(values, p); }
double percentile(std::span<const double> values, double p) { return percentile_of(values, p); }
double median(std::span<const float> values) { return percentile_of(values, 50.0); }
double median(std::span<const double> values) { return percentile_of(values, 50.0); }
size_t argmax(std::span<const float> values) { return argmax_of(values); }
size_t argmax(std::span<const double> values) { return argmax_of(values); }
double mean(std::span<const float> values) { return mean_of(values); }
double mean(std::span<const double> values) { return mean_of(values); }
double std_population(std::span<const float> values) { return std_of(values); }
double std_population(std::span<const double> values) { return std_of(values); }
std::vector<double> convolve_same(std::span<const double> x, std::span<const double> kernel) {
    return convolve_same_of(x, kernel);
}
std::vector<float> convolve_same(std::span<const float> x, std::span<const float> kernel) {
    return convolve_same_of(x, kernel);
}
void nan_to_num(std::span<float> values) { nan_to_num_of(values); }
void nan_to_num(std::span<double> values) { nan_to_num_of(values); }

}  // namespace korvane::dsp
