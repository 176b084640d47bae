#include "dsp/features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

SpectralSummaries spectral_summaries(std::span<const float> y, int sr, const SpectralSummaryOptions& options) {
    StftFrames frames(y, options.stft);
    const size_t bins = static_cast<size_t>(frames.bins());
    for (const PowerBand& band : options.bands) {
        if (band.first_bin > band.end_bin || band.end_bin > bins) throw core::ValueError("power band outside the spectrum");
    }
    const auto frequencies = fft_frequencies(sr, frames.n_fft());
    const size_t count = frames.frame_count();

    SpectralSummaries out;
    out.frames = count;
    out.centroid.resize(count);
    out.bandwidth.resize(count);
    out.flatness.resize(count);
    out.total_power.resize(count);
    out.band_power.assign(options.bands.size(), std::vector<double>(count, 0.0));
    if (options.flux && count > 1) out.flux.resize(count - 1);

    std::vector<double> previous(bins, 0.0);
    std::vector<double> current(bins, 0.0);
    for (size_t t = 0; t < count; ++t) {
        const float* m = frames.magnitude(t);
        const FrameShape shape = frame_shape(m, frequencies);
        out.centroid[t] = static_cast<float>(shape.centroid);
        out.bandwidth[t] = static_cast<float>(shape.bandwidth);
        out.flatness[t] = static_cast<float>(frame_flatness(m, bins, 1e-10, 2.0));
        double total[4] = {0.0, 0.0, 0.0, 0.0};
        size_t k = 0;
        for (; k + 4 <= bins; k += 4) {
            for (size_t lane = 0; lane < 4; ++lane) {
                const double v = m[k + lane];
                total[lane] += v * v;
            }
        }
        for (; k < bins; ++k) total[0] += static_cast<double>(m[k]) * static_cast<double>(m[k]);
        out.total_power[t] = (total[0] + total[1]) + (total[2] + total[3]);
        for (size_t b = 0; b < options.bands.size(); ++b) {
            double sum = 0.0;
            for (size_t k = options.bands[b].first_bin; k < options.bands[b].end_bin; ++k) {
                sum += static_cast<double>(m[k]) * static_cast<double>(m[k]);
            }
            out.band_power[b][t] = sum;
        }
        if (!out.flux.empty()) {
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            size_t k = 0;
            for (; k + 4 <= bins; k += 4)
                for (size_t lane = 0; lane < 4; ++lane) sum[lane] += m[k + lane];
            for (; k < bins; ++k) sum[0] += m[k];
            const double scale = 1.0 / std::max((sum[0] + sum[1]) + (sum[2] + sum[3]), 1e-12);
            for (k = 0; k < bins; ++k) current[k] = m[k] * scale;
            if (t > 0) {
                double distance[4] = {0.0, 0.0, 0.0, 0.0};
                for (k = 0; k + 4 <= bins; k += 4) {
                    for (size_t lane = 0; lane < 4; ++lane) {
                        const double d = current[k + lane] - previous[k + lane];
                        distance[lane] += d * d;
                    }
                }
                for (; k < bins; ++k) {
                    const double d = current[k] - previous[k];
                    distance[0] += d * d;
                }
                out.flux[t - 1] = std::sqrt((distance[0] + distance[1]) + (distance[2] + distance[3]));
            }
            std::swap(previous, current);
        }
    }
    return out;
}

}  // namespace korvane::dsp
