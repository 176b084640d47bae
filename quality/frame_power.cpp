// Frame power spectra of one window and their aggregation into relative levels and an envelope.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/numeric.hpp"
#include "dsp/window.hpp"
#include "quality/quality.hpp"

namespace korvane::quality {

namespace {

constexpr double POWER_FLOOR = 1e-20;
constexpr double SMOOTHING_WIDTH_HZ = 120.0;
constexpr double ENVELOPE_PERCENTILE = 75.0;
// 10 log10(x) written as a multiple of the natural logarithm, which is cheaper per bin.
const float DB_PER_NEPER = static_cast<float>(10.0 / std::numbers::ln10);

}  // namespace

long long _frame_count(long long n) {
    return std::max<long long>(1, 1 + std::max<long long>(0, n - QUALITY_FFT_SIZE) / QUALITY_HOP_LENGTH);
}

FramePowerWorkspace::FramePowerWorkspace()
    : window(dsp::hann(QUALITY_FFT_SIZE, /*periodic=*/false)), fft(QUALITY_FFT_SIZE) {}

FramePowers _frame_powers(const PcmWindow& samples) {
    FramePowerWorkspace workspace;
    return _frame_powers(samples, workspace);
}

long long _window_frame_count(const PcmWindow& samples) {
    if (samples.rows() == 0) return 0;
    if (samples.cols() == 0) throw core::ValueError("Cửa sổ PCM không có kênh audio nào.");
    return _frame_count(static_cast<long long>(samples.rows()));
}

void _frame_powers_into(const PcmWindow& samples, FramePowerWorkspace& workspace, float* powers, double* rms_out) {
    const long long frames = _window_frame_count(samples);
    const long long n = static_cast<long long>(samples.rows());
    const size_t channels = samples.cols();
    const float* window = workspace.window.data();
    std::vector<float> frame(QUALITY_FFT_SIZE);
    std::vector<std::complex<float>> spectrum(QUALITY_BINS);

    const float* data = samples.data().data();
    for (size_t c = 0; c < channels; ++c) {
        for (long long r = 0; r < frames; ++r) {
            // The frame's samples, zero beyond the end of the window; non-finite samples are silence.
            const long long begin = r * QUALITY_HOP_LENGTH;
            const long long available = std::min<long long>(QUALITY_FFT_SIZE, n - begin);
            const float* source = data + static_cast<size_t>(begin) * channels + c;
            double square_sum = 0.0;
            for (long long i = 0; i < available; ++i) {
                float v = source[static_cast<size_t>(i) * channels];
                if (!std::isfinite(v)) v = 0.0f;
                square_sum += static_cast<double>(v) * static_cast<double>(v);
                frame[static_cast<size_t>(i)] = v * window[i];
            }
            std::fill(frame.begin() + available, frame.end(), 0.0f);
            // The zero padding counts: the divisor is always the frame length.
            const double rms = std::sqrt(square_sum / QUALITY_FFT_SIZE);
            rms_out[r] = c == 0 ? rms : std::max(rms_out[r], rms);

            workspace.fft.forward(frame.data(), spectrum.data());
            float* power = powers + static_cast<size_t>(r) * QUALITY_BINS;
            for (int k = 0; k < QUALITY_BINS; ++k) {
                const float re = spectrum[static_cast<size_t>(k)].real();
                const float im = spectrum[static_cast<size_t>(k)].imag();
                const float p = re * re + im * im;
                power[k] = c == 0 ? p : std::max(power[k], p);
            }
        }
    }
}

FramePowers _frame_powers(const PcmWindow& samples, FramePowerWorkspace& workspace) {
    FramePowers out;
    out.frame_count = _window_frame_count(samples);
    out.powers = dsp::Matrix(static_cast<size_t>(out.frame_count), QUALITY_BINS);
    out.rms.assign(static_cast<size_t>(out.frame_count), 0.0);
    _frame_powers_into(samples, workspace, out.powers.data().data(), out.rms.data());
    return out;
}

FramePowers _frame_powers(const std::vector<float>& samples) {
    PcmWindow column(samples.size(), 1);
    std::copy(samples.begin(), samples.end(), column.data().begin());
    return _frame_powers(column);
}

std::vector<double> _bin_frequencies(long long sample_rate) {
    if (sample_rate == 0) throw core::ValueError("float division by zero");
    // k times the bin spacing 1 / (n * (1 / rate)).
    const double spacing = 1.0 / (QUALITY_FFT_SIZE * (1.0 / static_cast<double>(sample_rate)));
    std::vector<double> frequencies(QUALITY_BINS);
    for (int k = 0; k < QUALITY_BINS; ++k) frequencies[static_cast<size_t>(k)] = k * spacing;
    return frequencies;
}

int _smoothing_bins(long long sample_rate) {
    const double bin_width = static_cast<double>(sample_rate) / QUALITY_FFT_SIZE;
    int bins = std::max(3, static_cast<int>(std::nearbyint(SMOOTHING_WIDTH_HZ / std::max(bin_width, 1e-9))));
    if (bins % 2 == 0) ++bins;
    return bins;
}

AggregatedSpectra _aggregate_spectra(const dsp::Matrix& powers, long long sample_rate, double low_hz) {
    const size_t frames = powers.rows();
    if (frames == 0) throw core::ValueError("Không có frame để tổng hợp phổ.");
    if (powers.cols() != static_cast<size_t>(QUALITY_BINS)) throw core::ValueError("Số bin phổ không đúng.");

    AggregatedSpectra out;
    out.frequencies = _bin_frequencies(sample_rate);
    out.nyquist = static_cast<double>(sample_rate) / 2.0;
    const std::vector<double>& f = out.frequencies;

    // Reference band, both ends inclusive, capped at 3/4 of Nyquist.
    const double reference_high = std::min(REFERENCE_BAND_HIGH_HZ, 0.75 * out.nyquist);
    auto band_of = [&](double low, double high) {
        const auto lo = std::lower_bound(f.begin(), f.end(), low);
        const auto hi = std::upper_bound(lo, f.end(), high);
        return std::pair<size_t, size_t>(lo - f.begin(), hi - f.begin());
    };
    auto [ref_lo, ref_hi] = band_of(REFERENCE_BAND_LOW_HZ, reference_high);
    if (ref_lo == ref_hi) std::tie(ref_lo, ref_hi) = band_of(100.0, 0.8 * out.nyquist);

    // Bins computed: the envelope from `low_hz` up, the levels also for the smoothing half-width
    // below it.
    const int kernel_bins = _smoothing_bins(sample_rate);
    const long long half = (kernel_bins - 1) / 2;
    const long long first = std::lower_bound(f.begin(), f.end(), low_hz) - f.begin();
    const long long first_level = std::max<long long>(0, first - half);

    // Levels relative to each frame's mean power in the reference band, in the float precision of
    // the power frames.
    out.frame_db = dsp::Matrix(frames, QUALITY_BINS, first_level > 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
    const float power_floor = static_cast<float>(POWER_FLOOR);
    for (size_t r = 0; r < frames; ++r) {
        const float* p = powers.row(r);
        double reference = POWER_FLOOR;
        if (ref_lo < ref_hi) reference = std::max(dsp::mean(std::span<const float>(p + ref_lo, p + ref_hi)), POWER_FLOOR);
        const float reference_f = static_cast<float>(reference);
        float* db = out.frame_db.row(r);
        for (long long k = first_level; k < QUALITY_BINS; ++k) db[k] = DB_PER_NEPER * std::log(std::max(p[k], power_floor) / reference_f);
    }

    // Moving average along frequency: the mean of `kernel_bins` levels centred on each bin, with
    // positions beyond either end counting as 0 dB (the divisor stays the kernel length), then the
    // envelope: per bin, the 75th percentile over frames of the smoothed levels. Bins are taken a
    // block at a time; each frame keeps the running sum of its levels over the current kernel
    // span (the same values as the direct sums), so the rows are read in order and no second
    // matrix is needed.
    const double weight = 1.0 / kernel_bins;
    out.envelope.assign(QUALITY_BINS, std::numeric_limits<double>::quiet_NaN());
    if (first >= QUALITY_BINS) return out;
    std::vector<double> running(frames, 0.0);
    for (size_t r = 0; r < frames; ++r) {
        const float* db = out.frame_db.row(r);
        const long long lo = std::max<long long>(0, first - half);
        const long long hi = std::min<long long>(QUALITY_BINS, first + half + 1);
        double sum = 0.0;
        for (long long k = lo; k < hi; ++k) sum += static_cast<double>(db[k]);
        running[r] = sum;  // the span of bin `first`
    }
    constexpr long long BLOCK = 16;
    std::vector<double> columns(static_cast<size_t>(BLOCK) * frames);
    for (long long k0 = first; k0 < QUALITY_BINS; k0 += BLOCK) {
        const long long width = std::min<long long>(BLOCK, QUALITY_BINS - k0);
        for (size_t r = 0; r < frames; ++r) {
            const float* db = out.frame_db.row(r);
            double sum = running[r];
            for (long long j = 0; j < width; ++j) {
                const long long k = k0 + j;
                if (k > first) {
                    // Slide the span from bin k - 1 to bin k.
                    if (k + half < QUALITY_BINS) sum += static_cast<double>(db[k + half]);
                    if (k - half - 1 >= 0) sum -= static_cast<double>(db[k - half - 1]);
                }
                columns[static_cast<size_t>(j) * frames + r] = sum * weight;
            }
            running[r] = sum;
        }
        for (long long j = 0; j < width; ++j) {
            out.envelope[static_cast<size_t>(k0 + j)] = dsp::percentile(
                std::span<const double>(columns.data() + static_cast<size_t>(j) * frames, frames), ENVELOPE_PERCENTILE);
        }
    }
    return out;
}

}  // namespace korvane::quality
