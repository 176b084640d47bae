// Cutoff estimation: the lowest persistent spectral edge at or above 12 kHz, or, without one,
// the upper end of the last dense run of energetic bins.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "dsp/numeric.hpp"
#include "quality/quality.hpp"

namespace korvane::quality {

namespace {

// A probe stays at least this far below Nyquist. As the band above it starts 200 Hz higher, at
// least 150 Hz of that band remains.
constexpr double EDGE_NYQUIST_MARGIN_HZ = 350.0;
constexpr double PROBE_SPACING_HZ = 20.0;
// Keeps the divisions by the bin spacing away from zero.
constexpr double MIN_BIN_SPACING_HZ = 1e-9;
// Offsets from the probed frequency. A probe at 16000 Hz compares 15000 to 15800 Hz with 16200 to
// 17500 Hz; the gaps leave the slope itself out of both medians.
constexpr double PRE_BAND_FAR_HZ = 1000.0;
constexpr double PRE_BAND_NEAR_HZ = 200.0;
constexpr double POST_BAND_NEAR_HZ = 200.0;
constexpr double POST_BAND_FAR_HZ = 1500.0;
constexpr long long MIN_BAND_BINS = 4;
constexpr double EDGE_CROSSING_DB = -40.0;
constexpr double RUN_WIDTH_HZ = 300.0;
constexpr long long MIN_RUN_BINS = 5;
constexpr double RUN_FILL = 0.6;
constexpr double MIN_FRAME_SUPPORT = 0.35;

const char* const EDGE_REASON =
    "Phổ cao suy giảm liên tục dưới ngưỡng; có thể do nguồn nén/chuyển đổi hoặc lọc chủ động.";
const char* const NO_EDGE_REASON = "Phổ âm thanh còn năng lượng trên ngưỡng yêu cầu.";

double clamp01(double x) { return std::max(0.0, std::min(1.0, x)); }

// Index range [lo, hi) of the bins with low <= f <= high (frequencies ascend).
std::pair<long long, long long> band(const std::vector<double>& frequencies, double low, double high) {
    const auto lo = std::lower_bound(frequencies.begin(), frequencies.end(), low);
    // Searching from lo makes the range empty, never negative, when high lies below low.
    const auto hi = std::upper_bound(lo, frequencies.end(), high);
    return {lo - frequencies.begin(), hi - frequencies.begin()};
}

// Needs at least two frequencies and takes the spacing as uniform.
double bin_spacing(const std::vector<double>& frequencies) {
    return std::max(frequencies[1] - frequencies[0], MIN_BIN_SPACING_HZ);
}

}  // namespace

std::string _rate_limited_reason(double nyquist) {
    // General short form with six significant digits, as "%g" writes it, without the C locale.
    char buffer[64];
    // to_chars writes no terminating zero, so the string is built up to result.ptr. A Nyquist of
    // 11025 Hz reads "11.025".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, nyquist / 1000.0, std::chars_format::general, 6);
    return "Sample rate giới hạn phổ ở " + std::string(buffer, result.ptr) + " kHz";
}

// Finds the first fall through level_db near `start` and interpolates linearly between the two
// bins. From -30 dB at 15990 Hz to -50 dB at 16000 Hz, a level of -40 dB gives fraction 0.5 and
// 15995 Hz. Without such a fall the frequency of `start` itself is returned.
double _crossing_frequency(const std::vector<double>& frequencies, const std::vector<double>& envelope,
                           long long start, double level_db) {
    const long long count = static_cast<long long>(envelope.size());
    // At least 1, because each step also reads the bin before it.
    const long long first = std::max<long long>(1, start - 10);
    const long long end = std::min(count, start + 400);
    for (long long i = first; i < end; ++i) {
        const double left = envelope[i - 1];
        const double right = envelope[i];
        if (left <= level_db || right > level_db) continue;
        double fraction = std::abs(right - left) < 1e-9 ? 0.0 : (level_db - left) / (right - left);
        fraction = clamp01(fraction);
        return frequencies[i - 1] + fraction * (frequencies[i] - frequencies[i - 1]);
    }
    return frequencies[start];
}

// Half-open bin ranges below and above a probe. ranges() fills the indices and levels() the two
// medians, in that order.
struct EdgeProbe::Bands {
    long long pre_lo, pre_hi, post_lo, post_hi;
    double pre_level, post_level;
};

EdgeProbe::EdgeProbe(const std::vector<double>& frequencies, const dsp::Matrix& frame_db,
                     const std::vector<double>& envelope, double nyquist)
    : frequencies_(frequencies), frame_db_(frame_db), envelope_(envelope), nyquist_(nyquist) {}

bool EdgeProbe::ranges(long long index, Bands& b) const {
    const double c = frequencies_[index];
    std::tie(b.pre_lo, b.pre_hi) = band(frequencies_, c - PRE_BAND_FAR_HZ, c - PRE_BAND_NEAR_HZ);
    std::tie(b.post_lo, b.post_hi) = band(frequencies_, c + POST_BAND_NEAR_HZ, std::min(nyquist_, c + POST_BAND_FAR_HZ));
    return b.pre_hi - b.pre_lo >= MIN_BAND_BINS && b.post_hi - b.post_lo >= MIN_BAND_BINS;
}

void EdgeProbe::levels(Bands& b) const {
    const double* envelope = envelope_.data();
    b.pre_level = dsp::median(std::span<const double>(envelope + b.pre_lo, envelope + b.pre_hi));
    b.post_level = dsp::median(std::span<const double>(envelope + b.post_lo, envelope + b.post_hi));
}

bool EdgeProbe::bands(long long index, Bands& b) const {
    if (!ranges(index, b)) return false;
    levels(b);
    return true;
}

// The share of all frames that are loud below the edge and quiet above it at once. If 6 of 10
// frames are loud below and 4 of those are quiet above, the result is 0.4; frames too quiet below
// still count in the divisor. Needs at least one frame.
double EdgeProbe::persistence(const Bands& b) const {
    const size_t frames = frame_db_.rows();
    size_t both = 0;
    for (size_t t = 0; t < frames; ++t) {
        const float* row = frame_db_.row(t);
        if (dsp::median(std::span<const float>(row + b.pre_lo, row + b.pre_hi)) < PASS_LEVEL_DB) continue;
        if (dsp::median(std::span<const float>(row + b.post_lo, row + b.post_hi)) <= TAIL_LEVEL_DB) ++both;
    }
    return static_cast<double>(both) / static_cast<double>(frames);
}

// Gives the figures behind a verdict, even for a probe that does not match. An index whose bands
// hold too few bins gets the default evidence.
EdgeEvidence EdgeProbe::operator()(long long index) const {
    Bands b{};
    if (!bands(index, b)) return {};
    EdgeEvidence out;
    out.persistence = persistence(b);
    out.drop = b.pre_level - b.post_level;
    out.matched = b.pre_level >= PASS_LEVEL_DB && b.post_level <= TAIL_LEVEL_DB && out.drop >= MIN_EDGE_DROP_DB &&
                  out.persistence >= MIN_EDGE_PERSISTENCE;
    return out;
}

// Applies the same conditions as operator(), cheapest first. Persistence comes last, since it
// takes up to two medians for every frame. A condition changed in one of the two must change in
// the other.
bool EdgeProbe::matches(long long index) const {
    Bands b{};
    if (!ranges(index, b)) return false;
    // A median reaches a level only when at least half of the values (rounded up) do: counting
    // rules most candidates out before any median is taken.
    const double* envelope = envelope_.data();
    // Of 5 values 3 must reach the level, of 8 values 4.
    const auto enough = [](long long count, long long n) { return count >= (n + 1) / 2; };
    long long loud = 0;
    for (long long k = b.pre_lo; k < b.pre_hi; ++k) loud += envelope[k] >= PASS_LEVEL_DB ? 1 : 0;
    if (!enough(loud, b.pre_hi - b.pre_lo)) return false;
    long long quiet = 0;
    for (long long k = b.post_lo; k < b.post_hi; ++k) quiet += envelope[k] <= TAIL_LEVEL_DB ? 1 : 0;
    if (!enough(quiet, b.post_hi - b.post_lo)) return false;
    levels(b);
    const double drop = b.pre_level - b.post_level;
    if (!(b.pre_level >= PASS_LEVEL_DB && b.post_level <= TAIL_LEVEL_DB && drop >= MIN_EDGE_DROP_DB)) return false;
    return persistence(b) >= MIN_EDGE_PERSISTENCE;
}

// Looks for the lowest matching edge first and falls back to the dense run only when no probe
// matches. Past the early return it needs at least two bins, at least one frame, and an envelope
// and frame rows with a value for each bin.
CutoffEstimate _estimate_cutoff(const std::vector<double>& frequencies, const dsp::Matrix& frame_db,
                                const std::vector<double>& envelope, double nyquist) {
    if (nyquist < QUALITY_CUTOFF_THRESHOLD_HZ) return {nyquist, 1.0, _rate_limited_reason(nyquist)};

    const long long bins = static_cast<long long>(frequencies.size());
    const double frequency_step = bin_spacing(frequencies);

    // Edge search over the probe grid, refined inside the interval of the first matching probe.
    const auto [search_lo, search_hi] = band(frequencies, EDGE_SEARCH_START_HZ, nyquist - EDGE_NYQUIST_MARGIN_HZ);
    if (search_lo < search_hi) {
        // At 44100 Hz and 16384 points a bin is about 2.69 Hz wide, so 20 Hz rounds to 7 bins.
        // Bins too wide for the spacing give a step of 1.
        const long long probe_step =
            std::max<long long>(1, static_cast<long long>(std::nearbyint(PROBE_SPACING_HZ / frequency_step)));
        std::vector<long long> probes;
        for (long long p = search_lo; p < search_hi; p += probe_step) probes.push_back(p);
        // The step may jump over the top of the range, so its last bin is added as a probe.
        if (probes.back() != search_hi - 1) probes.push_back(search_hi - 1);

        const EdgeProbe probe(frequencies, frame_db, envelope, nyquist);
        for (long long p : probes) {
            if (!probe.matches(p)) continue;
            // Starts just after the previous probe, which has already failed: with a step of 7 and
            // a match at 107, bins 101 to 107 are tested. Bin 107 matches again at the latest, so
            // this loop always returns.
            const long long refine_start = std::max(search_lo, p - probe_step + 1);
            for (long long r = refine_start; r <= p; ++r) {
                if (!probe.matches(r)) continue;
                // matches() gives only a yes or no, so the persistence and drop are worked out
                // here for the chosen bin.
                const EdgeEvidence evidence = probe(r);
                const double cutoff = _crossing_frequency(frequencies, envelope, r, EDGE_CROSSING_DB);
                // Persistence and drop weigh half each, with 36 dB as a full drop: persistence 0.8
                // and a drop of 18 dB give 0.4 + 0.25 = 0.65. A larger drop can push the sum over
                // 1, hence the clamp.
                const double confidence = clamp01(0.5 * evidence.persistence + (0.5 * evidence.drop) / 36.0);
                return {cutoff, confidence, EDGE_REASON};
            }
        }
    }

    // No edge: the last dense run of energetic bins.
    const size_t frames = frame_db.rows();
    // For each bin, the share of frames in which it reaches the tail level.
    std::vector<double> frame_support(static_cast<size_t>(bins), 0.0);
    {
        std::vector<long long> counts(static_cast<size_t>(bins), 0);
        for (size_t t = 0; t < frames; ++t) {
            const float* row = frame_db.row(t);
            for (long long k = 0; k < bins; ++k) counts[k] += row[k] >= TAIL_LEVEL_DB ? 1 : 0;
        }
        for (long long k = 0; k < bins; ++k)
            frame_support[k] = static_cast<double>(counts[k]) / static_cast<double>(frames);
    }
    std::vector<char> meaningful(static_cast<size_t>(bins), 0);
    long long highest_meaningful = -1;
    for (long long k = 0; k < bins; ++k) {
        meaningful[k] = envelope[k] >= TAIL_LEVEL_DB && frequencies[k] >= EDGE_SEARCH_START_HZ &&
                        frame_support[k] >= MIN_FRAME_SUPPORT;
        if (meaningful[k]) highest_meaningful = k;
    }

    // These values stand when no bin is meaningful: the cutoff is the start of the search range,
    // with no support.
    double cutoff = EDGE_SEARCH_START_HZ;
    double support = 0.0;
    if (highest_meaningful >= 0) {
        // With bins of about 2.69 Hz, 300 Hz is 111 bins, of which 66 (66.6 cut down) must be
        // meaningful.
        const long long run_bins =
            std::max(MIN_RUN_BINS, static_cast<long long>(std::nearbyint(RUN_WIDTH_HZ / frequency_step)));
        const long long needed = static_cast<long long>(static_cast<double>(run_bins) * RUN_FILL);
        // prefix[k] = meaningful bins among 0 .. k-1.
        std::vector<long long> prefix(static_cast<size_t>(bins) + 1, 0);
        for (long long k = 0; k < bins; ++k) prefix[k + 1] = prefix[k] + meaningful[k];
        long long last = -1;
        // Scanning from the top makes the first hit the highest window centre that is dense
        // enough; the centre bin need not be meaningful itself. A window cut off at either end of
        // the spectrum still needs the full count.
        for (long long i = bins - 1; i >= 0; --i) {
            const long long lo = std::clamp<long long>(i - run_bins / 2, 0, bins);
            const long long hi = std::clamp<long long>(i - run_bins / 2 + run_bins, 0, bins);
            if (prefix[hi] - prefix[lo] >= needed) {
                last = i;
                break;
            }
        }
        // Meaningful bins exist but are too scattered for a run, so the highest of them is taken.
        if (last < 0) last = highest_meaningful;
        cutoff = frequencies[last];
        support = frame_support[last];
    }
    long long cutoff_index = std::lower_bound(frequencies.begin(), frequencies.end(), cutoff) - frequencies.begin();
    // The default cutoff may lie above the last bin, where lower_bound returns the end.
    cutoff_index = std::clamp<long long>(cutoff_index, 0, bins - 1);
    // Support 0.8 with an envelope of 5 dB gives 0.4 + 0.36 + 0.075 = 0.835. A negative envelope
    // lowers the result: at -20 dB the last term is -0.3, which leaves 0.46.
    const double confidence = clamp01(0.4 + 0.45 * support + 0.15 * std::min(1.0, envelope[cutoff_index] / 10.0));
    return {cutoff, confidence, NO_EDGE_REASON};
}

}  // namespace korvane::quality
