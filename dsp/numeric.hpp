#pragma once
// Numeric helpers shared by the analysis code, with one fixed set of semantics:
// percentiles interpolate linearly at rank p/100·(n-1), the median is the 50th percentile,
// argmax takes the first maximum, the standard deviation is the population one (divisor n).
// Statistics are computed in double whatever the element type.
#include <cstddef>
#include <span>
#include <vector>

namespace korvane::dsp {

// p-th percentile, p in [0, 100] (ValueError otherwise): linear interpolation between the order
// statistics around the 0-based rank p/100·(n-1), in the same arithmetic as the conventional array
// library. An empty input, or one holding NaN, gives NaN.
double percentile(std::span<const float> values, double p);
double percentile(std::span<const double> values, double p);

// 50th percentile (mean of the two middle values for an even count). NaN when empty.
double median(std::span<const float> values);
double median(std::span<const double> values);

// Index of the first largest value; NaN never wins over a number. 0 for an empty input.
size_t argmax(std::span<const float> values);
size_t argmax(std::span<const double> values);

// Arithmetic mean (double accumulation); NaN when empty.
double mean(std::span<const float> values);
double mean(std::span<const double> values);

// Population standard deviation (divisor n); NaN when empty.
double std_population(std::span<const float> values);
double std_population(std::span<const double> values);

// "Same" 1-D convolution with zero padding: the full convolution of x and kernel, centred and cut
// to max(len x, len kernel) values (the central part starting at (min(len)-1)/2). Accumulates in
// double. Empty when either input is empty.
std::vector<double> convolve_same(std::span<const double> x, std::span<const double> kernel);
std::vector<float> convolve_same(std::span<const float> x, std::span<const float> kernel);

// Replaces NaN, +inf and -inf by 0, in place.
void nan_to_num(std::span<float> values);
void nan_to_num(std::span<double> values);

}  // namespace korvane::dsp
