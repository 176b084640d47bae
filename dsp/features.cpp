#include "dsp/features.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "core/error.hpp"

namespace korvane::dsp {

namespace {

constexpr double kTiny = std::numeric_limits<float>::min();  // smallest normal float32

// Sum of squares of x[begin, end) (indices may reach outside x: zeros there).
double sum_of_squares(std::span<const float> x, long long begin, long long end) {
    begin = std::max(begin, 0LL);
    end = std::min(end, static_cast<long long>(x.size()));
    // Four running sums keep the additions independent.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    long long i = begin;
    for (; i + 4 <= end; i += 4) {
        const double a = x[static_cast<size_t>(i)], b = x[static_cast<size_t>(i + 1)];
        const double c = x[static_cast<size_t>(i + 2)], d = x[static_cast<size_t>(i + 3)];
        s0 += a * a;
        s1 += b * b;
        s2 += c * c;
        s3 += d * d;
    }
    for (; i < end; ++i) {
        const double a = x[static_cast<size_t>(i)];
        s0 += a * a;
    }
    return (s0 + s1) + (s2 + s3);
}

// Per-frame kernels on one frame's magnitudes (bins values) and the bin frequencies.
struct FrameShape {
    double centroid = 0.0;
    double bandwidth = 0.0;
};

// The sums below run as independent partial sums (even and odd bins, or four lanes) so that the
// additions need not wait for each other.
FrameShape frame_shape(const float* magnitude, const std::vector<double>& frequencies) {
    const size_t bins = frequencies.size();
    double sum0 = 0.0, sum1 = 0.0, weighted0 = 0.0, weighted1 = 0.0;
    size_t k = 0;
    for (; k + 2 <= bins; k += 2) {
        const double m0 = std::abs(static_cast<double>(magnitude[k]));
        const double m1 = std::abs(static_cast<double>(magnitude[k + 1]));
        sum0 += m0;
        sum1 += m1;
        weighted0 += m0 * frequencies[k];
        weighted1 += m1 * frequencies[k + 1];
    }
    for (; k < bins; ++k) {
        const double m = std::abs(static_cast<double>(magnitude[k]));
        sum0 += m;
        weighted0 += m * frequencies[k];
    }
    const double sum = sum0 + sum1;
    FrameShape shape;
    if (!(sum >= kTiny)) return shape;  // silent frame: weights stay zero
    shape.centroid = (weighted0 + weighted1) / sum;
    const double inverse = 1.0 / sum;
    double spread[4] = {0.0, 0.0, 0.0, 0.0};
    for (k = 0; k + 4 <= bins; k += 4) {
        for (size_t lane = 0; lane < 4; ++lane) {
            const double d = frequencies[k + lane] - shape.centroid;
            spread[lane] += std::abs(static_cast<double>(magnitude[k + lane])) * inverse * (d * d);
        }
    }
    for (; k < bins; ++k) {
        const double d = frequencies[k] - shape.centroid;
        spread[0] += std::abs(static_cast<double>(magnitude[k])) * inverse * (d * d);
    }
    shape.bandwidth = std::sqrt((spread[0] + spread[1]) + (spread[2] + spread[3]));
    return shape;
}

// Geometric over arithmetic mean of max(m^power, amin). The logarithm of the geometric mean is
// taken over products of 16 values at a time (in range for double for any audio magnitude).
double frame_flatness(const float* magnitude, size_t bins, double amin, double power) {
    if (bins == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto value = [&](size_t k) {
        const double m = std::abs(static_cast<double>(magnitude[k]));
        return std::max(amin, power == 2.0 ? m * m : std::pow(m, power));
    };
    double arithmetic0 = 0.0, arithmetic1 = 0.0;
    double log_sum = 0.0;
    double product0 = 1.0, product1 = 1.0;
    int in_product = 0;
    size_t k = 0;
    for (; k + 2 <= bins; k += 2) {
        const double v0 = value(k);
        const double v1 = value(k + 1);
        arithmetic0 += v0;
        arithmetic1 += v1;
        product0 *= v0;
        product1 *= v1;
        if (++in_product == 16) {
            log_sum += std::log(product0) + std::log(product1);
            product0 = 1.0;
            product1 = 1.0;
            in_product = 0;
        }
    }
    for (; k < bins; ++k) {
        const double v = value(k);
        arithmetic0 += v;
        product0 *= v;
    }
    log_sum += std::log(product0) + std::log(product1);
    const double n = static_cast<double>(bins);
    return std::exp(log_sum / n) / ((arithmetic0 + arithmetic1) / n);
}

// The streaming summaries' per-frame sums run in four double lanes (bin k in lane k % 4), written
// with the compiler's vector types: each kernel is built twice, for AVX2 and for the baseline, and
// the processor picks one at load time.
// The helpers are always inlined into the kernels and the kernels take no vector arguments, so no
// call passes a vector across the AVX/baseline boundary whose ABI the compiler warns about.
// (The compiler reports it after the whole file is read, so it stays off to the end of the file.)
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(32)));
using LaneBits = std::uint64_t __attribute__((vector_size(32)));
using FloatLanes = float __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

[[gnu::always_inline]] inline Lanes widen(const float* p) {
    FloatLanes f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, Lanes);
}

[[gnu::always_inline]] inline Lanes load(const double* p) {
    Lanes d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

[[gnu::always_inline]] inline Lanes broadcast(double v) { return Lanes{v, v, v, v}; }

[[gnu::always_inline]] inline double lane_sum(Lanes v) { return (v[0] + v[1]) + (v[2] + v[3]); }

[[gnu::always_inline]] inline Lanes absolute(Lanes v) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & 0x7fffffffffffffffULL);
}

// The logarithm of a product of positive normal doubles is kept as the product of their
// mantissas (each in [1, 2)) and the sum of their biased exponents, read from the bits: no
// logarithm per value, and no overflow or underflow whatever the magnitudes.
constexpr std::uint64_t kMantissaBits = 0x000fffffffffffffULL;
constexpr std::uint64_t kExponentOfOne = 0x3ff0000000000000ULL;
constexpr long long kExponentBias = 1023;

[[gnu::always_inline]] inline Lanes mantissa(LaneBits bits) { return reinterpret_cast<Lanes>((bits & kMantissaBits) | kExponentOfOne); }

struct FrameSums {
    double sum = 0.0;          // Σ |m|
    double raw_sum = 0.0;      // Σ m
    double weighted = 0.0;     // Σ |m|·f
    double power = 0.0;        // Σ m²
    double floored = 0.0;      // Σ max(m², amin)
    double log_floored = 0.0;  // Σ log(max(m², amin))
};

__attribute__((target_clones("avx2", "default")))
FrameSums frame_sums(const float* m, const double* frequencies, size_t bins, double amin) {
    Lanes sum{}, raw{}, weighted{}, power{}, floored{};
    Lanes product = broadcast(1.0);
    LaneBits exponent{};
    long long factors = 0;  // values multiplied into each lane
    const Lanes floor_value = broadcast(amin);
    // A lane's mantissa product stays below 2^512 before it is folded into the exponent sum.
    constexpr size_t kRun = 512;
    const size_t whole = bins - bins % kLanes;
    size_t k = 0;
    while (k < whole) {
        const size_t run_end = std::min(whole, k + kRun * kLanes);
        for (; k < run_end; k += kLanes) {
            const Lanes r = widen(m + k);
            const Lanes v = absolute(r);
            const Lanes p = r * r;
            const Lanes a = p > floor_value ? p : floor_value;  // max(p, amin); a NaN gives amin
            const LaneBits bits = reinterpret_cast<LaneBits>(a);
            sum += v;
            raw += r;
            weighted += v * load(frequencies + k);
            power += p;
            floored += a;
            exponent += bits >> 52;
            product *= mantissa(bits);
            ++factors;
        }
        const LaneBits bits = reinterpret_cast<LaneBits>(product);
        exponent += (bits >> 52) - static_cast<std::uint64_t>(kExponentBias);
        product = mantissa(bits);
    }
    double log_sum = 0.0;
    for (size_t lane = 0; lane < kLanes; ++lane) {
        const long long e = static_cast<long long>(exponent[lane]) - kExponentBias * factors;
        log_sum += std::log(product[lane]) + static_cast<double>(e) * std::numbers::ln2;
    }
    FrameSums out;
    out.sum = lane_sum(sum);
    out.raw_sum = lane_sum(raw);
    out.weighted = lane_sum(weighted);
    out.power = lane_sum(power);
    out.floored = lane_sum(floored);
    for (; k < bins; ++k) {
        const double r = m[k];
        const double p = r * r;
        const double a = p > amin ? p : amin;
        out.sum += std::fabs(r);
        out.raw_sum += r;
        out.weighted += std::fabs(r) * frequencies[k];
        out.power += p;
        out.floored += a;
        log_sum += std::log(a);
    }
    out.log_floored = log_sum;
    return out;
}

// Σ |m|·scale·(f − centre)² (the bandwidth's spread).
__attribute__((target_clones("avx2", "default")))
double frame_spread(const float* m, const double* frequencies, size_t bins, double centre, double scale) {
    Lanes spread{};
    const Lanes c = broadcast(centre);
    const Lanes w = broadcast(scale);
    const size_t whole = bins - bins % kLanes;
    size_t k = 0;
    for (; k < whole; k += kLanes) {
        const Lanes d = load(frequencies + k) - c;
        spread += absolute(widen(m + k)) * w * (d * d);
    }
    double out = lane_sum(spread);
    for (; k < bins; ++k) {
        const double d = frequencies[k] - centre;
        out += std::fabs(static_cast<double>(m[k])) * scale * (d * d);
    }
    return out;
}

// Σ m² over bins [first, end).
__attribute__((target_clones("avx2", "default")))
double band_power(const float* m, size_t first, size_t end) {
    Lanes sum{};
    size_t k = first;
    for (; k + kLanes <= end; k += kLanes) {
        const Lanes v = widen(m + k);
        sum += v * v;
    }
    double out = lane_sum(sum);
    for (; k < end; ++k) out += static_cast<double>(m[k]) * static_cast<double>(m[k]);
    return out;
}

// Σ (m·scale − previous·previous_scale)²: the squared distance of two frames, each divided by
// its sum.
__attribute__((target_clones("avx2", "default")))
double frame_distance(const float* m, double scale, const float* previous, double previous_scale, size_t bins) {
    Lanes distance{};
    const Lanes s = broadcast(scale);
    const Lanes q = broadcast(previous_scale);
    const size_t whole = bins - bins % kLanes;
    size_t k = 0;
    for (; k < whole; k += kLanes) {
        const Lanes d = widen(m + k) * s - widen(previous + k) * q;
        distance += d * d;
    }
    double out = lane_sum(distance);
    for (; k < bins; ++k) {
        const double d = m[k] * scale - previous[k] * previous_scale;
        out += d * d;
    }
    return out;
}

std::vector<double> frequencies_for(const Matrix& S, int sr) {
    if (S.rows() < 2) throw core::ValueError("a spectrogram needs at least two bins");
    return fft_frequencies(sr, 2 * static_cast<int>(S.rows() - 1));
}

template <typename PerFrame>
void for_each_column(const Matrix& S, PerFrame&& per_frame) {
    std::vector<float> column(S.rows());
    for (size_t t = 0; t < S.cols(); ++t) {
        for (size_t k = 0; k < S.rows(); ++k) column[k] = S.row(k)[t];
        per_frame(t, column.data());
    }
}

}  // namespace

std::vector<float> rms(std::span<const float> y, int frame_length, int hop_length, bool center) {
    if (frame_length < 1 || hop_length < 1) throw core::ValueError("frame_length and hop_length must be positive");
    const long long length = static_cast<long long>(y.size());
    const long long frame = frame_length;
    const long long hop = hop_length;
    const long long pad = center ? frame / 2 : 0;
    const long long padded = length + 2 * pad;
    if (padded < frame) return {};
    const size_t frames = static_cast<size_t>(1 + (padded - frame) / hop);
    std::vector<float> out(frames);
    if (frame % hop == 0 && pad % hop == 0) {
        // Frames made of whole hops (2048/512, 4096/2048): each hop's sum of squares once, each
        // frame the sum of its frame/hop hops.
        const size_t per_frame = static_cast<size_t>(frame / hop);
        std::vector<double> block(frames + per_frame - 1);
        for (size_t b = 0; b < block.size(); ++b) {
            const long long start = static_cast<long long>(b) * hop - pad;
            block[b] = sum_of_squares(y, start, start + hop);
        }
        for (size_t t = 0; t < frames; ++t) {
            double sum = 0.0;
            for (size_t b = t; b < t + per_frame; ++b) sum += block[b];
            out[t] = static_cast<float>(std::sqrt(sum / static_cast<double>(frame)));
        }
        return out;
    }
    for (size_t t = 0; t < frames; ++t) {
        const long long start = static_cast<long long>(t) * hop - pad;
        out[t] = static_cast<float>(std::sqrt(sum_of_squares(y, start, start + frame) / static_cast<double>(frame)));
    }
    return out;
}

std::vector<float> spectral_centroid(const Matrix& S, int sr) {
    const auto frequencies = frequencies_for(S, sr);
    std::vector<float> out(S.cols());
    for_each_column(S, [&](size_t t, const float* m) { out[t] = static_cast<float>(frame_shape(m, frequencies).centroid); });
    return out;
}

std::vector<float> spectral_bandwidth(const Matrix& S, int sr) {
    const auto frequencies = frequencies_for(S, sr);
    std::vector<float> out(S.cols());
    for_each_column(S, [&](size_t t, const float* m) { out[t] = static_cast<float>(frame_shape(m, frequencies).bandwidth); });
    return out;
}

std::vector<float> spectral_flatness(const Matrix& S, double amin, double power) {
    if (!(amin > 0)) throw core::ValueError("amin must be strictly positive");
    std::vector<float> out(S.cols());
    for_each_column(S, [&](size_t t, const float* m) { out[t] = static_cast<float>(frame_flatness(m, S.rows(), amin, power)); });
    return out;
}

SpectralSummaryAccumulator::SpectralSummaryAccumulator(int sr, int n_fft, std::vector<PowerBand> bands, bool flux,
                                                       size_t expected_frames)
    : frequencies_(fft_frequencies(sr, n_fft)), bands_(std::move(bands)), flux_(flux) {
    const size_t bins = frequencies_.size();
    for (const PowerBand& band : bands_) {
        if (band.first_bin > band.end_bin || band.end_bin > bins) throw core::ValueError("power band outside the spectrum");
    }
    out_.centroid.reserve(expected_frames);
    out_.bandwidth.reserve(expected_frames);
    out_.flatness.reserve(expected_frames);
    out_.total_power.reserve(expected_frames);
    out_.band_power.resize(bands_.size());
    for (auto& power : out_.band_power) power.reserve(expected_frames);
    if (flux_) {
        out_.flux.reserve(expected_frames);
        previous_.assign(bins, 0.0f);
    }
}

void SpectralSummaryAccumulator::add(const float* m) {
    const size_t bins = frequencies_.size();
    const FrameSums sums = frame_sums(m, frequencies_.data(), bins, 1e-10);
    double centroid = 0.0;
    double bandwidth = 0.0;
    if (sums.sum >= kTiny) {  // a silent frame's weights stay zero
        centroid = sums.weighted / sums.sum;
        bandwidth = std::sqrt(frame_spread(m, frequencies_.data(), bins, centroid, 1.0 / sums.sum));
    }
    out_.centroid.push_back(static_cast<float>(centroid));
    out_.bandwidth.push_back(static_cast<float>(bandwidth));
    const double n = static_cast<double>(bins);
    const double flatness = bins == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : std::exp(sums.log_floored / n) / (sums.floored / n);
    out_.flatness.push_back(static_cast<float>(flatness));
    out_.total_power.push_back(sums.power);
    for (size_t b = 0; b < bands_.size(); ++b) out_.band_power[b].push_back(band_power(m, bands_[b].first_bin, bands_[b].end_bin));
    if (flux_) {
        const double scale = 1.0 / std::max(sums.raw_sum, 1e-12);
        if (out_.frames > 0) out_.flux.push_back(std::sqrt(frame_distance(m, scale, previous_.data(), previous_scale_, bins)));
        std::copy(m, m + bins, previous_.begin());
        previous_scale_ = scale;
    }
    ++out_.frames;
}

SpectralSummaries SpectralSummaryAccumulator::finish() {
    SpectralSummaries out = std::move(out_);
    out_ = SpectralSummaries();
    out_.band_power.resize(bands_.size());
    return out;
}

SpectralSummaries spectral_summaries(std::span<const float> y, int sr, const SpectralSummaryOptions& options) {
    StftFrames frames(y, options.stft);
    const size_t count = frames.frame_count();
    SpectralSummaryAccumulator accumulator(sr, frames.n_fft(), options.bands, options.flux, count);
    for (size_t t = 0; t < count; ++t) accumulator.add(frames.magnitude(t));
    return accumulator.finish();
}

}  // namespace korvane::dsp
