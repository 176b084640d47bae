// Frame power spectra of one window and their aggregation into relative levels and an envelope.
#include <algorithm>
#include <cmath>
#include <complex>

#include "core/error.hpp"
#include "dsp/fft.hpp"
#include "dsp/numeric.hpp"
#include "dsp/window.hpp"
#include "quality/quality.hpp"

namespace korvane::quality {

namespace {

// Floors both a bin's power and the frame's reference, so the logarithm never gets zero and the
// division never has a zero divisor. In a frame of pure silence both sit at the floor, the ratio
// is 1 and every bin reads 0 dB.
constexpr double POWER_FLOOR = 1e-20;
constexpr double SMOOTHING_WIDTH_HZ = 120.0;
constexpr double ENVELOPE_PERCENTILE = 75.0;

}  // namespace

// Samples after the last whole hop are left out: 72000 samples give 1 + 55616 / 4096 = 14 frames,
// the last ending at 69632. A window shorter than the FFT still gets one frame, and so would n =
// 0, so callers must handle empty input first.
long long _frame_count(long long n) {
    return std::max<long long>(1, 1 + std::max<long long>(0, n - QUALITY_FFT_SIZE) / QUALITY_HOP_LENGTH);
}

FramePowers _frame_powers(const PcmWindow& samples) {
    FramePowers out;
    const long long n = static_cast<long long>(samples.rows());
    // Tested before the channel count, so a window with neither rows nor columns is an empty
    // result and not an error.
    if (n == 0) {
        out.powers = dsp::Matrix(0, QUALITY_BINS);
        return out;
    }
    const size_t channels = samples.cols();
    if (channels == 0) throw core::ValueError("Cửa sổ PCM không có kênh audio nào.");

    const long long frames = _frame_count(n);
    const std::vector<float> window = dsp::hann(QUALITY_FFT_SIZE, /*periodic=*/false);
    dsp::RealFft fft(QUALITY_FFT_SIZE);
    std::vector<float> frame(QUALITY_FFT_SIZE);
    std::vector<std::complex<float>> spectrum(QUALITY_BINS);

    // The zeros are the starting value of the per-bin maximum taken over the channels below.
    out.powers = dsp::Matrix(static_cast<size_t>(frames), QUALITY_BINS, 0.0f);
    out.rms.assign(static_cast<size_t>(frames), 0.0);
    out.frame_count = frames;

    // Channels are transformed one by one and merged by maximum, so content in opposite phase
    // cannot cancel as it would in a mixdown.
    for (size_t c = 0; c < channels; ++c) {
        for (long long r = 0; r < frames; ++r) {
            // The frame's samples, zero beyond the end of the window; non-finite samples are silence.
            const long long begin = r * QUALITY_HOP_LENGTH;
            // Falls below the FFT size only in the single frame of a short window; with more
            // frames, each one fits inside the window.
            const long long available = std::min<long long>(QUALITY_FFT_SIZE, n - begin);
            double square_sum = 0.0;
            for (long long i = 0; i < QUALITY_FFT_SIZE; ++i) {
                float v = 0.0f;
                if (i < available) {
                    v = samples(static_cast<size_t>(begin + i), c);
                    // One NaN or infinity would otherwise spread through the transform into the
                    // whole spectrum of the frame.
                    if (!std::isfinite(v)) v = 0.0f;
                }
                square_sum += static_cast<double>(v) * static_cast<double>(v);
                frame[static_cast<size_t>(i)] = v * window[static_cast<size_t>(i)];
            }
            // The divisor stays the full frame length, so padding lowers the value: 10000 samples
            // of constant 0.5 give 0.5 * sqrt(10000 / 16384), about 0.39.
            const double rms = std::sqrt(square_sum / QUALITY_FFT_SIZE);
            double& frame_rms = out.rms[static_cast<size_t>(r)];
            frame_rms = std::max(frame_rms, rms);

            fft.forward(frame.data(), spectrum.data());
            float* power = out.powers.row(static_cast<size_t>(r));
            for (int k = 0; k < QUALITY_BINS; ++k) {
                const float re = spectrum[static_cast<size_t>(k)].real();
                const float im = spectrum[static_cast<size_t>(k)].imag();
                power[k] = std::max(power[k], re * re + im * im);
            }
        }
    }
    return out;
}

FramePowers _frame_powers(const std::vector<float>& samples) {
    PcmWindow column(samples.size(), 1);
    std::copy(samples.begin(), samples.end(), column.data().begin());
    return _frame_powers(column);
}

std::vector<double> _bin_frequencies(long long sample_rate) {
    // Without this check the spacing would come out as 1 / infinity = 0 and every bin would sit at
    // 0 Hz.
    if (sample_rate == 0) throw core::ValueError("float division by zero");
    // k times the bin spacing 1 / (n * (1 / rate)).
    const double spacing = 1.0 / (QUALITY_FFT_SIZE * (1.0 / static_cast<double>(sample_rate)));
    std::vector<double> frequencies(QUALITY_BINS);
    for (int k = 0; k < QUALITY_BINS; ++k) frequencies[static_cast<size_t>(k)] = k * spacing;
    return frequencies;
}

int _smoothing_bins(long long sample_rate) {
    const double bin_width = static_cast<double>(sample_rate) / QUALITY_FFT_SIZE;
    // At 48 kHz a bin is about 2.93 Hz wide, and 120 / 2.93 rounds to 41. At 96 kHz the result is
    // 20, which the next step raises to 21 so the average has a centre bin.
    int bins = std::max(3, static_cast<int>(std::nearbyint(SMOOTHING_WIDTH_HZ / std::max(bin_width, 1e-9))));
    if (bins % 2 == 0) ++bins;
    return bins;
}

AggregatedSpectra _aggregate_spectra(const dsp::Matrix& powers, long long sample_rate) {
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
        // Searching from `lo` keeps the range from running backwards when `high` lies below `low`;
        // such a band simply comes out empty.
        const auto hi = std::upper_bound(lo, f.end(), high);
        return std::pair<size_t, size_t>(lo - f.begin(), hi - f.begin());
    };
    auto [ref_lo, ref_hi] = band_of(REFERENCE_BAND_LOW_HZ, reference_high);
    // Reached when the cap falls below the band's lower end: at a rate of 500 the cap is 187.5 Hz,
    // under 200 Hz, so 100 to 200 Hz is used instead.
    if (ref_lo == ref_hi) std::tie(ref_lo, ref_hi) = band_of(100.0, 0.8 * out.nyquist);

    // Levels relative to each frame's mean power in the reference band.
    out.frame_db = dsp::Matrix(frames, QUALITY_BINS);
    for (size_t r = 0; r < frames; ++r) {
        const float* p = powers.row(r);
        // Remains the reference if the second band is empty too.
        double reference = POWER_FLOOR;
        if (ref_lo < ref_hi) reference = std::max(dsp::mean(std::span<const float>(p + ref_lo, p + ref_hi)), POWER_FLOOR);
        float* db = out.frame_db.row(r);
        for (int k = 0; k < QUALITY_BINS; ++k) {
            db[k] = static_cast<float>(10.0 * std::log10(std::max(static_cast<double>(p[k]), POWER_FLOOR) / reference));
        }
    }

    // Moving average along frequency (zero beyond both ends, divisor always the kernel length),
    // then the 75th percentile over frames per bin.
    const int kernel_bins = _smoothing_bins(sample_rate);
    const std::vector<double> kernel(static_cast<size_t>(kernel_bins), 1.0 / kernel_bins);
    std::vector<double> smoothed(frames * QUALITY_BINS);
    std::vector<double> row(QUALITY_BINS);
    for (size_t r = 0; r < frames; ++r) {
        const float* db = out.frame_db.row(r);
        std::copy(db, db + QUALITY_BINS, row.begin());
        // The zeros beyond the ends count as 0 dB and pull the outermost bins towards it: with 41
        // bins and levels of -80 dB throughout, the last bin averages 21 real levels and reads
        // about -41 dB.
        const std::vector<double> averaged = dsp::convolve_same(row, kernel);
        std::copy(averaged.begin(), averaged.end(), smoothed.begin() + static_cast<std::ptrdiff_t>(r * QUALITY_BINS));
    }
    out.envelope.resize(QUALITY_BINS);
    std::vector<double> column(frames);
    for (int k = 0; k < QUALITY_BINS; ++k) {
        // `smoothed` is stored frame after frame, so one bin's values lie QUALITY_BINS apart and
        // are gathered into `column` afresh for each bin.
        for (size_t r = 0; r < frames; ++r) column[r] = smoothed[r * QUALITY_BINS + static_cast<size_t>(k)];
        out.envelope[static_cast<size_t>(k)] = dsp::percentile(column, ENVELOPE_PERCENTILE);
    }
    return out;
}

}  // namespace korvane::quality
