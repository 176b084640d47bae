#pragma once
// How far up the spectrum a file's audio really reaches, whatever its container or bitrate says.
// A transcode from a lossy source keeps the encoder's low-pass: above it the spectrum is nearly
// empty in frame after frame. We decode a handful of 1.5 s stretches spread over the file (never
// the whole file), keep the loud frames, and look for that edge. `analyze_spectral_bandwidth` is
// what callers use; the steps below it are declared here for their own tests.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/matrix.hpp"

namespace korvane::quality {

// Bumped whenever the method changes, so results kept from an older method get measured again.
inline constexpr int QUALITY_ANALYSIS_VERSION = 3;
// Where a full-band spectrum has to reach. A file whose sample rate cannot carry it is rated by its
// rate alone; the high-band energy is measured from here up.
inline constexpr double QUALITY_CUTOFF_THRESHOLD_HZ = 18500.0;
inline constexpr int QUALITY_FFT_SIZE = 16384;
inline constexpr int QUALITY_HOP_LENGTH = 4096;
inline constexpr double QUALITY_WINDOW_SECONDS = 1.5;
// Centres of the decoded windows, as fractions of the file length.
inline constexpr std::array<double, 10> QUALITY_SAMPLE_POSITIONS = {0.05, 0.15, 0.25, 0.35, 0.45,
                                                                    0.55, 0.65, 0.75, 0.85, 0.95};
inline constexpr int QUALITY_BINS = QUALITY_FFT_SIZE / 2 + 1;

// Sample rates a real audio file can have. A header outside this range is damaged or hostile, and
// its spectrum would mean nothing: the measurement reports it instead of rating it.
inline constexpr long long MIN_AUDIO_SAMPLE_RATE = 8000;
inline constexpr long long MAX_AUDIO_SAMPLE_RATE = 768000;

// Tuning of the measurement, internal to the module. (A leading underscore before a capital is
// reserved in C++, so these carry none.)
inline constexpr double MIN_RMS_DB_BELOW_PEAK = 45.0;   // frames quieter than this below the loudest drop out
inline constexpr double REFERENCE_BAND_LOW_HZ = 200.0;  // reference band the levels are measured against
inline constexpr double REFERENCE_BAND_HIGH_HZ = 12000.0;
inline constexpr double EDGE_SEARCH_START_HZ = 12000.0;  // lowest frequency of an edge
inline constexpr double PASS_LEVEL_DB = -32.0;           // the band below an edge must reach it
inline constexpr double TAIL_LEVEL_DB = -48.0;           // the band above an edge must stay under it
inline constexpr double MIN_EDGE_DROP_DB = 18.0;
inline constexpr double MIN_EDGE_PERSISTENCE = 0.6;

// What one measurement found. Each outcome names only the fields it knows; the rest stay empty.
// `state` is "valid" when there is a cutoff to judge by, else "unknown", with `error` (the file
// could not be read) or `reason` (it was read but cannot be judged) saying why.
struct SpectralQuality {
    std::optional<long long> sample_rate;
    std::optional<long long> channels;
    std::optional<double> duration;
    std::optional<double> nyquist_hz;
    std::optional<double> spectral_cutoff_hz;
    std::optional<double> high_band_energy_db;  // at and above the threshold, relative to the reference band
    std::optional<double> cutoff_confidence;    // 0..1
    long long analyzed_frames = 0;
    long long valid_frames = 0;
    std::string state = "unknown";
    std::string reason;
    std::string error;

    bool operator==(const SpectralQuality&) const = default;
};

// One decoded window: rows = frames, columns = channels, float samples at full scale 1.0 (the
// interleaved layout a float read delivers).
using PcmWindow = dsp::Matrix;

struct PcmWindows {
    long long sample_rate = 0;
    long long channels = 0;
    double duration = 0.0;
    std::vector<PcmWindow> windows;
};

// Frames requested per window: min(total, max(FFT size, nearest(rate * 1.5))).
long long _window_frames(long long total_frames, long long sample_rate);

// Start frames of the sampled windows: ascending, without repeats, at most ten.
std::vector<long long> _sample_starts(long long total_frames, long long sample_rate);

// Reads the sampled windows through libsndfile (seeking, never reading between windows).
// Throws core::Error with libsndfile's message when the file cannot be opened, sought or read.
PcmWindows _read_pcm_windows(const std::filesystem::path& path);

// Reads the sampled windows through ffprobe/ffmpeg for files libsndfile cannot read: the first
// 1.5 s, then one 1.5 s block centred on each later sample position (always ten windows).
PcmWindows _read_fallback_windows(const std::filesystem::path& path);

// Block starts in seconds used by the fallback reader for a file of `duration` seconds.
std::vector<double> _fallback_block_starts(double duration);

struct FramePowers {
    dsp::Matrix powers;       // frame_count rows x QUALITY_BINS columns, per-bin max over channels of |X|^2
    std::vector<double> rms;  // per frame, max over channels of the RMS before windowing
    long long frame_count = 0;
};

// Number of analysis frames of a window of n samples.
long long _frame_count(long long n);

// Short-time power spectra of one window (frames x channels). A window with no rows gives the
// empty result; rows without any channel column fail.
FramePowers _frame_powers(const PcmWindow& samples);
// A one-dimensional window is one channel.
FramePowers _frame_powers(const std::vector<float>& samples);

// The analysis window and FFT plan, made once and reused for every window of one measurement
// (one per thread).
struct FramePowerWorkspace {
    FramePowerWorkspace();
    std::vector<float> window;
    dsp::RealFft fft;
};
FramePowers _frame_powers(const PcmWindow& samples, FramePowerWorkspace& workspace);
// Frame count of a window as _frame_powers gives it (0 without rows; rows without a channel fail).
long long _window_frame_count(const PcmWindow& samples);
// Writes the window's power rows (frame count x QUALITY_BINS) and RMS values to the given storage.
void _frame_powers_into(const PcmWindow& samples, FramePowerWorkspace& workspace, float* powers, double* rms);

struct AggregatedSpectra {
    std::vector<double> frequencies;  // QUALITY_BINS centre frequencies, Hz
    dsp::Matrix frame_db;             // F x QUALITY_BINS levels relative to each frame's reference band
    std::vector<double> envelope;     // per bin, 75th percentile over frames of the smoothed levels
    double nyquist = 0.0;
};

// Length of the moving average along frequency (about 120 Hz, odd, at least 3 bins).
int _smoothing_bins(long long sample_rate);
// Bin frequencies of the module's FFT at `sample_rate`.
std::vector<double> _bin_frequencies(long long sample_rate);

// Relative levels and their envelope over the kept power frames (at least one). Only the bins at
// or above `low_hz` are computed (the levels also for the smoothing half-width below it); the
// others hold NaN.
AggregatedSpectra _aggregate_spectra(const dsp::Matrix& powers, long long sample_rate, double low_hz = 0.0);

// The cutoff estimation reads levels and envelope only from 1 kHz below the edge search on (the
// band below the lowest candidate, the crossing scan 10 bins below it, and run windows reaching
// half their width below 12 kHz); the measurement leaves out the bins under this frequency.
inline constexpr double ENVELOPE_LOW_HZ = EDGE_SEARCH_START_HZ - 2000.0;

// Where the envelope first falls through `level_db`, scanning from 10 bins below `start` to
// 399 above it, linearly interpolated; frequencies[start] when it never does.
double _crossing_frequency(const std::vector<double>& frequencies, const std::vector<double>& envelope,
                           long long start, double level_db);

struct EdgeEvidence {
    bool matched = false;
    double persistence = 0.0;
    double drop = 0.0;
    bool operator==(const EdgeEvidence&) const = default;
};

// Evidence of a spectral edge at one bin, bound to the inputs of one cutoff estimation.
class EdgeProbe {
public:
    EdgeProbe(const std::vector<double>& frequencies, const dsp::Matrix& frame_db,
              const std::vector<double>& envelope, double nyquist);
    // Full evidence at bin `index`.
    EdgeEvidence operator()(long long index) const;
    // Whether bin `index` matches; skips the per-frame work when the envelope already rules it out.
    bool matches(long long index) const;

private:
    struct Bands;
    bool ranges(long long index, Bands& out) const;
    void levels(Bands& out) const;
    bool bands(long long index, Bands& out) const;
    double persistence(const Bands& b) const;

    const std::vector<double>& frequencies_;
    const dsp::Matrix& frame_db_;
    const std::vector<double>& envelope_;
    double nyquist_;
};

struct CutoffEstimate {
    double cutoff_hz = 0.0;
    double confidence = 0.0;
    std::string reason;
};

// Where the spectrum stops for good, how sure that is, and the sentence shown to the user.
CutoffEstimate _estimate_cutoff(const std::vector<double>& frequencies, const dsp::Matrix& frame_db,
                                const std::vector<double>& envelope, double nyquist);

// "Sample rate giới hạn phổ ở 11.025 kHz".
std::string _rate_limited_reason(double nyquist);
// Why a file whose header gives a sample rate outside the audio range is not rated.
std::string _implausible_rate_reason(long long sample_rate);
// Why audio shorter than one analysis frame is not rated.
extern const char* const TOO_SHORT_REASON;

// How loud the band from the threshold up is against 200 Hz-12 kHz (12 kHz itself left out), in
// dB: per frame the ratio of the two mean powers, then the upper quartile over the frames. None
// when either band has no bin.
std::optional<double> _high_band_energy_db(const dsp::Matrix& powers, const std::vector<double>& frequencies);

// An error message as the record keeps it: its first 240 characters (not bytes).
std::string _cut_error_message(const std::string& message);

// Measures the spectral bandwidth of the file at `path`. Every failure of decoding or measuring
// comes back inside the record (state "unknown"); only a failing existence test of the path
// itself reaches the caller.
SpectralQuality analyze_spectral_bandwidth(const std::filesystem::path& path);

}  // namespace korvane::quality
