// The spectral-bandwidth measurement of one file: decode the sampled windows, pool the loud
// frames, estimate the cutoff and the energy left in the high band.
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "dsp/numeric.hpp"
#include "quality/quality.hpp"

namespace korvane::quality {

namespace {

constexpr size_t MAX_ERROR_CHARACTERS = 240;
constexpr double MIN_RMS_FLOOR = 1e-7;
constexpr double LEVEL_FLOOR = 1e-20;
constexpr double HIGH_BAND_PERCENTILE = 75.0;

// The first `limit` characters (code points) of UTF-8 text.
std::string cut_characters(const std::string& text, size_t limit) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == limit) return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

PcmWindows read_windows(const std::filesystem::path& path) {
    try {
        return _read_pcm_windows(path);
    } catch (const std::exception&) {
        // libsndfile cannot read it: the fallback decoder's outcome (or error) stands alone.
    }
    return _read_fallback_windows(path);
}

SpectralQuality measure(const std::filesystem::path& path) {
    const PcmWindows decoded = read_windows(path);
    if (decoded.sample_rate < MIN_AUDIO_SAMPLE_RATE || decoded.sample_rate > MAX_AUDIO_SAMPLE_RATE) {
        // Nothing derived from such a rate (Nyquist, duration) is worth keeping either.
        return {.channels = decoded.channels, .reason = _implausible_rate_reason(decoded.sample_rate)};
    }
    const double nyquist = static_cast<double>(decoded.sample_rate) / 2.0;

    // A window shorter than one analysis frame is mostly zero padding; its spectrum says nothing
    // about the file, so no verdict is given (not even the sample-rate one).
    size_t longest_window = 0;
    for (const PcmWindow& window : decoded.windows) longest_window = std::max(longest_window, window.rows());
    if (longest_window == 0) {
        return {.sample_rate = decoded.sample_rate,
                .channels = decoded.channels,
                .duration = decoded.duration,
                .nyquist_hz = nyquist,
                .error = "Không có cửa sổ PCM để phân tích."};
    }
    if (longest_window < static_cast<size_t>(QUALITY_FFT_SIZE)) {
        return {.sample_rate = decoded.sample_rate,
                .channels = decoded.channels,
                .duration = decoded.duration,
                .nyquist_hz = nyquist,
                .reason = TOO_SHORT_REASON};
    }

    if (nyquist < QUALITY_CUTOFF_THRESHOLD_HZ) {
        return {.sample_rate = decoded.sample_rate,
                .channels = decoded.channels,
                .duration = decoded.duration,
                .nyquist_hz = nyquist,
                .spectral_cutoff_hz = nyquist,
                .cutoff_confidence = 1.0,
                .state = "valid",
                .reason = _rate_limited_reason(nyquist)};
    }

    // The frames of all windows, pooled in window order.
    long long analyzed_frames = 0;
    for (const PcmWindow& window : decoded.windows) analyzed_frames += _window_frame_count(window);
    dsp::Matrix pooled(static_cast<size_t>(analyzed_frames), QUALITY_BINS);
    std::vector<double> rms(static_cast<size_t>(analyzed_frames));
    {
        FramePowerWorkspace workspace;
        size_t next = 0;
        for (const PcmWindow& window : decoded.windows) {
            _frame_powers_into(window, workspace, pooled.row(next), rms.data() + next);
            next += static_cast<size_t>(_window_frame_count(window));
        }
    }

    // Frames more than 45 dB below the loudest one take no part.
    const double peak_rms = *std::max_element(rms.begin(), rms.end());
    const double rms_floor = std::max(MIN_RMS_FLOOR, peak_rms * std::pow(10.0, -MIN_RMS_DB_BELOW_PEAK / 20.0));
    long long valid_frames = 0;
    for (double value : rms) valid_frames += value >= rms_floor ? 1 : 0;
    if (valid_frames == 0) {
        return {.sample_rate = decoded.sample_rate,
                .channels = decoded.channels,
                .duration = decoded.duration,
                .nyquist_hz = nyquist,
                .analyzed_frames = analyzed_frames,
                .valid_frames = 0,
                .error = "Không có frame audio đủ năng lượng để phân tích."};
    }
    dsp::Matrix passing;
    if (valid_frames == analyzed_frames) {
        passing = std::move(pooled);
    } else {
        passing = dsp::Matrix(static_cast<size_t>(valid_frames), QUALITY_BINS);
        size_t next = 0;
        for (size_t r = 0; r < rms.size(); ++r) {
            if (rms[r] >= rms_floor) std::copy_n(pooled.row(r), QUALITY_BINS, passing.row(next++));
        }
        pooled = dsp::Matrix();
    }

    const AggregatedSpectra spectra = _aggregate_spectra(passing, decoded.sample_rate, ENVELOPE_LOW_HZ);
    const CutoffEstimate estimate = _estimate_cutoff(spectra.frequencies, spectra.frame_db, spectra.envelope, nyquist);

    const std::optional<double> high_band_energy_db = _high_band_energy_db(passing, spectra.frequencies);

    return {.sample_rate = decoded.sample_rate,
            .channels = decoded.channels,
            .duration = decoded.duration,
            .nyquist_hz = nyquist,
            .spectral_cutoff_hz = estimate.cutoff_hz,
            .high_band_energy_db = high_band_energy_db,
            .cutoff_confidence = estimate.confidence,
            .analyzed_frames = analyzed_frames,
            .valid_frames = valid_frames,
            .state = "valid",
            .reason = estimate.reason};
}

}  // namespace

std::optional<double> _high_band_energy_db(const dsp::Matrix& powers, const std::vector<double>& frequencies) {
    // The reference band here leaves out its upper edge.
    const std::vector<double>& f = frequencies;
    const size_t high_lo = std::lower_bound(f.begin(), f.end(), QUALITY_CUTOFF_THRESHOLD_HZ) - f.begin();
    const size_t ref_lo = std::lower_bound(f.begin(), f.end(), REFERENCE_BAND_LOW_HZ) - f.begin();
    const size_t ref_hi = std::lower_bound(f.begin(), f.end(), REFERENCE_BAND_HIGH_HZ) - f.begin();
    if (high_lo >= f.size() || ref_lo >= ref_hi || powers.rows() == 0) return std::nullopt;
    std::vector<double> levels(powers.rows());
    for (size_t r = 0; r < powers.rows(); ++r) {
        const float* p = powers.row(r);
        const double high = std::max(dsp::mean(std::span<const float>(p + high_lo, p + f.size())), LEVEL_FLOOR);
        const double low = std::max(dsp::mean(std::span<const float>(p + ref_lo, p + ref_hi)), LEVEL_FLOOR);
        levels[r] = 10.0 * std::log10(high / low);
    }
    return dsp::percentile(levels, HIGH_BAND_PERCENTILE);
}

static_assert(QUALITY_FFT_SIZE == 16384, "the text below names the analysis frame length");
const char* const TOO_SHORT_REASON = "Audio quá ngắn để đo phổ (cần ít nhất 16384 mẫu mỗi kênh).";

std::string _implausible_rate_reason(long long sample_rate) {
    return "Sample rate " + core::format_int(sample_rate) + " Hz nằm ngoài dải của file audio (" +
           core::format_int(MIN_AUDIO_SAMPLE_RATE) + "–" + core::format_int(MAX_AUDIO_SAMPLE_RATE) +
           " Hz); không đo phổ.";
}

std::string _cut_error_message(const std::string& message) { return cut_characters(message, MAX_ERROR_CHARACTERS); }

SpectralQuality analyze_spectral_bandwidth(const std::filesystem::path& path) {
    // The existence test stands outside the guarded region: an error of the test itself (a
    // folder that may not be read) reaches the caller.
    if (!std::filesystem::is_regular_file(path)) {
        return {.error = "Không tìm thấy file: " + path.string()};
    }
    try {
        return measure(path);
    } catch (const std::exception& error) {
        return {.error = _cut_error_message(error.what())};
    } catch (...) {
        return {.error = "Lỗi không xác định khi phân tích phổ."};
    }
}

}  // namespace korvane::quality
