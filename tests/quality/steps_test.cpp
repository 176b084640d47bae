// The pure steps of the quality measurement, checked against worked numbers.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <limits>

#include "core/error.hpp"
#include "quality/quality.hpp"

using namespace korvane::quality;
using korvane::dsp::Matrix;

namespace {

const std::string EDGE_REASON =
    "Phổ cao suy giảm liên tục dưới ngưỡng; có thể do nguồn nén/chuyển đổi hoặc lọc chủ động.";
const std::string NO_EDGE_REASON = "Phổ âm thanh còn năng lượng trên ngưỡng yêu cầu.";

// F identical rows of per-bin levels.
Matrix rows_of(const std::vector<double>& levels, size_t frames) {
    Matrix m(frames, levels.size());
    for (size_t r = 0; r < frames; ++r)
        for (size_t k = 0; k < levels.size(); ++k) m(r, k) = static_cast<float>(levels[k]);
    return m;
}

// Levels `below` up to (not including) bin `step`, `above` from there on.
std::vector<double> step_levels(long long step, double below, double above) {
    std::vector<double> levels(QUALITY_BINS, below);
    for (long long k = step; k < QUALITY_BINS; ++k) levels[k] = above;
    return levels;
}

}  // namespace

TEST(QualityRecord, DefaultsAreEmptyUnknown) {
    const SpectralQuality q;
    EXPECT_FALSE(q.sample_rate || q.channels || q.duration || q.nyquist_hz || q.spectral_cutoff_hz ||
                 q.high_band_energy_db || q.cutoff_confidence);
    EXPECT_EQ(q.analyzed_frames, 0);
    EXPECT_EQ(q.valid_frames, 0);
    EXPECT_EQ(q.state, "unknown");
    EXPECT_EQ(q.reason, "");
    EXPECT_EQ(q.error, "");
    EXPECT_EQ(QUALITY_ANALYSIS_VERSION, 3);
}

TEST(SampleStarts, WorkedPlacements) {
    struct Case {
        long long total, rate;
        std::vector<long long> starts;
    };
    const std::vector<Case> cases = {
        {0, 44100, {}},
        {100000, 0, {}},
        {20000, 44100, {0}},
        {66150, 44100, {0}},
        {66151, 44100, {0, 1}},
        {100000, 44100, {0, 1925, 11925, 21925, 31925, 33850}},
        {441000, 44100, {0, 33075, 77175, 121275, 165375, 209475, 253575, 297675, 341775, 374850}},
        {100000, 8000, {0, 6808, 16808, 26808, 36808, 46808, 56808, 66808, 76808, 83616}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_sample_starts(c.total, c.rate), c.starts) << c.total << " frames at " << c.rate;
    }
}

TEST(SampleStarts, WindowLength) {
    struct Case {
        long long total, rate, frames;
    };
    for (const Case& c : std::vector<Case>{{1000000, 44100, 66150},
                                           {1000000, 48000, 72000},
                                           {1000000, 8000, 16384},
                                           {1000000, 11025, 16538},  // 16537.5, halves to even
                                           {20000, 44100, 20000}}) {
        EXPECT_EQ(_window_frames(c.total, c.rate), c.frames) << c.rate;
    }
}

TEST(FramePowers, FrameCounts) {
    struct Case {
        long long n, frames;
    };
    for (const Case& c : std::vector<Case>{{1, 1},
                                           {8192, 1},
                                           {16384, 1},
                                           {16385, 1},
                                           {20479, 1},
                                           {20480, 2},
                                           {24576, 3},
                                           {66150, 13},
                                           {72000, 14},
                                           {132300, 29},
                                           {144000, 32},
                                           {288000, 67}}) {
        EXPECT_EQ(_frame_count(c.n), c.frames) << c.n;
    }
    std::vector<float> samples(20480, 0.25f);
    const FramePowers p = _frame_powers(samples);
    EXPECT_EQ(p.frame_count, 2);
    EXPECT_EQ(p.powers.rows(), 2u);
    EXPECT_EQ(p.powers.cols(), static_cast<size_t>(QUALITY_BINS));
    EXPECT_EQ(p.rms.size(), 2u);
}

TEST(FramePowers, ConstantFrameUsesSymmetricHann) {
    const FramePowers p = _frame_powers(std::vector<float>(16384, 1.0f));
    ASSERT_EQ(p.frame_count, 1);
    EXPECT_DOUBLE_EQ(p.rms[0], 1.0);
    // The square of the symmetric window's sum, 8191.5 (the periodic form would give 8192^2).
    EXPECT_NEAR(p.powers(0, 0), 8191.5 * 8191.5, 8191.5 * 8191.5 * 1e-5);
}

TEST(FramePowers, ShortWindowIsZeroPadded) {
    std::vector<float> samples(8192);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.01 * i));
    double squares = 0.0;
    for (float v : samples) squares += double(v) * v;
    const FramePowers p = _frame_powers(samples);
    ASSERT_EQ(p.frame_count, 1);
    EXPECT_NEAR(p.rms[0], std::sqrt(squares / 8192) / std::sqrt(2.0), 1e-6);
}

TEST(FramePowers, ChannelsCombineByLargestValue) {
    const size_t n = 20480;
    Matrix mono(n, 1), negated(n, 2), silent_right(n, 2), with_nan(n, 1);
    for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(std::sin(0.37 * i) * 0.5 + std::cos(0.011 * i) * 0.2);
        mono(i, 0) = v;
        negated(i, 0) = v;
        negated(i, 1) = -v;
        silent_right(i, 0) = v;
        with_nan(i, 0) = i % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 89 == 0 ? INFINITY : v);
    }
    Matrix cleaned = with_nan;
    for (float& v : cleaned.data()) if (!std::isfinite(v)) v = 0.0f;

    const FramePowers reference = _frame_powers(mono);
    for (const Matrix* m : {&negated, &silent_right}) {
        const FramePowers p = _frame_powers(*m);
        EXPECT_EQ(p.powers, reference.powers);
        EXPECT_EQ(p.rms, reference.rms);
    }
    std::vector<float> flat(mono.data());
    const FramePowers one_dimensional = _frame_powers(flat);
    EXPECT_EQ(one_dimensional.powers, reference.powers);
    const FramePowers a = _frame_powers(with_nan), b = _frame_powers(cleaned);
    EXPECT_EQ(a.powers, b.powers);
    EXPECT_EQ(a.rms, b.rms);
}

TEST(FramePowers, EmptyAndChannelless) {
    const FramePowers empty = _frame_powers(Matrix(0, 2));
    EXPECT_EQ(empty.frame_count, 0);
    EXPECT_EQ(empty.powers.rows(), 0u);
    EXPECT_EQ(empty.powers.cols(), static_cast<size_t>(QUALITY_BINS));
    EXPECT_TRUE(empty.rms.empty());
    EXPECT_THROW(_frame_powers(Matrix(100, 0)), korvane::core::Error);
    const FramePowers zeros = _frame_powers(Matrix(16384, 2));
    EXPECT_EQ(zeros.rms, std::vector<double>{0.0});
    for (float v : zeros.powers.data()) ASSERT_EQ(v, 0.0f);
}

TEST(Aggregation, SmoothingKernels) {
    struct Case {
        long long rate;
        int bins;
    };
    for (const Case& c : std::vector<Case>{{37000, 53}, {44100, 45}, {48000, 41}, {88200, 23},
                                           {96000, 21}, {176400, 11}, {192000, 11}}) {
        EXPECT_EQ(_smoothing_bins(c.rate), c.bins) << c.rate;
    }
}

TEST(Aggregation, ReferenceBandEdges) {
    // A single spike of power in bin `bin`: inside the band, the band mean is spike / count and the
    // spike reads 10 log10(count) dB; outside it, the reference is the floor 1e-20.
    struct Case {
        long long rate, bin;
        bool inside;
        int count;
    };
    const std::vector<Case> cases = {
        {44100, 75, true, 4384},   {44100, 74, false, 0},   {44100, 4458, true, 4384},
        {44100, 4459, false, 0},   {48000, 69, true, 4028}, {48000, 4096, true, 4028},
        {48000, 4097, false, 0},   {96000, 35, true, 2014}, {96000, 2048, true, 2014},
        {192000, 18, true, 1007},  {192000, 1024, true, 1007}, {192000, 1025, false, 0},
        {1000, 5000, true, 2868},  // band 200..375 Hz: bins 3277..6144
        {500, 3277, true, 3277},   // no bin in 200..187.5 Hz: 100..200 Hz, bins 3277..6553
    };
    for (const Case& c : cases) {
        Matrix powers(1, QUALITY_BINS, 0.0f);
        powers(0, c.bin) = 1.0f;
        const AggregatedSpectra s = _aggregate_spectra(powers, c.rate);
        const double expected = c.inside ? 10 * std::log10(double(c.count)) : 200.0;
        EXPECT_NEAR(s.frame_db(0, c.bin), expected, 1e-4) << c.rate << " bin " << c.bin;
    }
}

TEST(Aggregation, LevelsAndEnvelope) {
    {
        const AggregatedSpectra s = _aggregate_spectra(Matrix(1, QUALITY_BINS, 0.0f), 44100);
        for (float v : s.frame_db.data()) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(s.frequencies.size(), static_cast<size_t>(QUALITY_BINS));
        EXPECT_NEAR(s.frequencies[1], 44100.0 / 16384, 1e-12);
        EXPECT_EQ(s.frequencies[8192], 22050.0);
        EXPECT_EQ(s.nyquist, 22050.0);
    }
    {
        // Reference 1e4 in every frame; an empty bin reads -240 dB.
        Matrix powers(1, QUALITY_BINS, 1e4f);
        powers(0, 8000) = 0.0f;
        const AggregatedSpectra s = _aggregate_spectra(powers, 44100);
        EXPECT_NEAR(s.frame_db(0, 8000), -240.0, 1e-4);
        EXPECT_NEAR(s.frame_db(0, 100), 0.0, 1e-5);
    }
    {
        // -20 dB outside the reference band (bins 75..4458 at 44.1 kHz). A constant stretch is
        // smoothed to its level except within h = 22 bins of the ends, where the outside counts as
        // 0 dB: bin 0 reads -20 * 23/45. One frame: the envelope is the smoothed row.
        const double level = -20.0;
        Matrix powers(1, QUALITY_BINS, 0.01f);
        for (size_t k = 75; k <= 4458; ++k) powers(0, k) = 1.0f;
        const AggregatedSpectra s = _aggregate_spectra(powers, 44100);
        EXPECT_NEAR(s.envelope[6000], level, 1e-5);
        EXPECT_NEAR(s.envelope[2000], 0.0, 1e-5);
        EXPECT_NEAR(s.envelope[0], level * 23 / 45, 1e-5);
        EXPECT_NEAR(s.envelope[8192], level * 23 / 45, 1e-5);
        EXPECT_NEAR(s.envelope[8170], level, 1e-5);
        EXPECT_NEAR(s.envelope[8171], level * 44 / 45, 1e-5);
    }
    {
        // Four frames reading 0, 10, 20 and 30 dB everywhere: the 75th percentile is 22.5 dB.
        Matrix powers(4, QUALITY_BINS);
        for (size_t r = 0; r < 4; ++r)
            for (size_t k = 0; k < powers.cols(); ++k) powers(r, k) = static_cast<float>(std::pow(10.0, r));
        // Each frame is relative to itself, so give the band a fixed unit level instead.
        for (size_t r = 0; r < 4; ++r)
            for (size_t k = 75; k <= 4458; ++k) powers(r, k) = 1.0f;
        const AggregatedSpectra s = _aggregate_spectra(powers, 44100);
        EXPECT_NEAR(s.envelope[6000], 22.5, 1e-4);
    }
}

TEST(Cutoff, RateLimitedReasonTexts) {
    struct Case {
        double nyquist;
        std::string number;
    };
    for (const Case& c : std::vector<Case>{
             {11025.0, "11.025"}, {12000.0, "12"}, {4000.0, "4"}, {16000.0, "16"}, {18499.9, "18.4999"}, {0.1, "0.0001"}}) {
        EXPECT_EQ(_rate_limited_reason(c.nyquist), "Sample rate giới hạn phổ ở " + c.number + " kHz");
    }
    const std::vector<double> frequencies = _bin_frequencies(36999);
    const CutoffEstimate e = _estimate_cutoff(frequencies, Matrix(1, QUALITY_BINS), std::vector<double>(QUALITY_BINS), 18499.9);
    EXPECT_EQ(e.cutoff_hz, 18499.9);
    EXPECT_EQ(e.confidence, 1.0);
    EXPECT_EQ(e.reason, "Sample rate giới hạn phổ ở 18.4999 kHz");
}

TEST(Cutoff, RateLimitedReasonIgnoresTheLocale) {
    // Vietnamese writes a decimal comma; the reason text keeps the point.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_TRUE(std::setlocale(LC_ALL, "vi_VN.UTF-8")) << "vi_VN.UTF-8 missing (scripts/setup.sh makes it)";
    std::locale::global(std::locale("vi_VN.UTF-8"));
    const std::string text = _rate_limited_reason(11025.0);
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "Sample rate giới hạn phổ ở 11.025 kHz");
}

TEST(Cutoff, CrossingScan) {
    const std::vector<double> f = {0, 10, 20, 30, 40, 50};
    struct Case {
        std::vector<double> envelope;
        long long start;
        double expected;
    };
    const std::vector<Case> cases = {
        {{-20, -30, -50, -60, -60, -60}, 2, 15.0},         // -30 -> -50 crosses halfway
        {{-20, -30, -40, -60, -60, -60}, 2, 20.0},         // landing exactly on the level
        {{-20, -20, -20, -20, -20, -20}, 3, 30.0},         // no crossing: the start bin
        {{-50, -50, -50, -50, -50, -50}, 1, 10.0},         // already below: no crossing
        {{-20, -30, -50, -30, -50, -60}, 4, 15.0},         // the first crossing in the scan
        {{-39.9999999999, -40.0, -60, -60, -60, -60}, 0, 0.0},  // flat step under 1e-9: lower bin
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(_crossing_frequency(f, c.envelope, c.start, -40.0), c.expected, 1e-9) << c.start;
    }
    // The scan stops 400 bins above the start and begins 10 below it.
    std::vector<double> wide(1000), env(1000, -20.0);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = double(i);
    for (size_t i = 500; i < env.size(); ++i) env[i] = -60.0;
    EXPECT_NEAR(_crossing_frequency(wide, env, 100, -40.0), 100.0, 1e-9);  // crossing at 500 is out of reach
    EXPECT_NEAR(_crossing_frequency(wide, env, 101, -40.0), 499.5, 1e-9);
    EXPECT_NEAR(_crossing_frequency(wide, env, 510, -40.0), 499.5, 1e-9);
    EXPECT_NEAR(_crossing_frequency(wide, env, 511, -40.0), 511.0, 1e-9);
}

TEST(Cutoff, EdgeEvidenceThresholds) {
    // 44.1 kHz grid; candidate 15 kHz. Below it -30 dB, above it -48 dB (a drop of exactly 18).
    const std::vector<double> f = _bin_frequencies(44100);
    const long long c = 5573;  // about 15000.4 Hz
    auto evidence = [&](double pre, double post, int passing_frames) {
        std::vector<double> envelope = step_levels(c, pre, post);
        Matrix frames = rows_of(envelope, 5);
        for (int t = passing_frames; t < 5; ++t)
            for (size_t k = c; k < frames.cols(); ++k) frames(t, k) = -20.0f;  // these frames show no edge
        return EdgeProbe(f, frames, envelope, 22050.0)(c);
    };
    const EdgeEvidence exact = evidence(-30.0, -48.0, 3);
    EXPECT_TRUE(exact.matched);
    EXPECT_DOUBLE_EQ(exact.persistence, 0.6);
    EXPECT_DOUBLE_EQ(exact.drop, 18.0);
    const EdgeEvidence few = evidence(-30.0, -48.0, 2);
    EXPECT_FALSE(few.matched);
    EXPECT_DOUBLE_EQ(few.persistence, 0.4);
    const EdgeEvidence small_drop = evidence(-32.0, -48.0, 5);
    EXPECT_FALSE(small_drop.matched);
    EXPECT_DOUBLE_EQ(small_drop.drop, 16.0);
    EXPECT_TRUE(evidence(-32.0, -50.0, 5).matched);
    EXPECT_FALSE(evidence(-32.5, -60.0, 5).matched);
    EXPECT_FALSE(evidence(-20.0, -47.9, 5).matched);

    // Too few bins above the candidate (the band is cut at Nyquist): nothing to weigh.
    const std::vector<double> coarse = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200,
                                        1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000};
    std::vector<double> env(coarse.size(), -60.0);
    for (size_t k = 0; k < 12; ++k) env[k] = -10.0;
    Matrix frames = rows_of(env, 2);
    EXPECT_TRUE(EdgeProbe(coarse, frames, env, 2000.0)(12).matched);                           // 1400..2000: 7 bins
    EXPECT_EQ(EdgeProbe(coarse, frames, env, 2000.0)(3), (EdgeEvidence{false, 0.0, 0.0}));   // 0..100 below: 2 bins
    EXPECT_EQ(EdgeProbe(coarse, frames, env, 1600.0)(12), (EdgeEvidence{false, 0.0, 0.0}));  // 1400..1600: 3 bins
    EXPECT_TRUE(EdgeProbe(coarse, frames, env, 1700.0)(12).matched);                           // 4 bins
}

TEST(Cutoff, SmoothedStepNearSixteenKilohertz) {
    // Above the reference band every frame reads -20 dB, dropping to -70 dB in one step at 16 kHz
    // (44.1 kHz).
    const long long step = static_cast<long long>(std::ceil(16000.0 / (44100.0 / 16384)));
    Matrix powers(3, QUALITY_BINS);
    for (size_t r = 0; r < 3; ++r)
        for (long long k = 0; k < QUALITY_BINS; ++k) powers(r, k) = k <= 4458 ? 1.0f : k < step ? 0.01f : 1e-7f;
    const AggregatedSpectra s = _aggregate_spectra(powers, 44100);
    const CutoffEstimate e = _estimate_cutoff(s.frequencies, s.frame_db, s.envelope, s.nyquist);
    EXPECT_EQ(e.reason, EDGE_REASON);
    EXPECT_NEAR(e.confidence, 0.90, 0.02);
    EXPECT_LT(e.cutoff_hz, 16000.0);
    EXPECT_GT(e.cutoff_hz, 15900.0);
}

TEST(Cutoff, ReportsLowestMatchingBinOfTheProbeInterval) {
    // -20 dB up to the edge, a -45 dB shelf of 400 bins, then -70 dB: the first match lies past the
    // -40 dB crossing's scan reach, so the cutoff is the matched bin's own frequency.
    const std::vector<double> f = _bin_frequencies(44100);
    for (long long edge : {4600, 4601, 4603, 5000, 5006}) {
        std::vector<double> levels = step_levels(edge, -20.0, -45.0);
        for (long long k = edge + 400; k < QUALITY_BINS; ++k) levels[k] = -70.0;
        const Matrix frames = rows_of(levels, 2);
        const EdgeProbe probe(f, frames, levels, 22050.0);
        long long lowest = -1;
        for (long long k = 4459; k < QUALITY_BINS && lowest < 0; ++k)
            if (probe(k).matched) lowest = k;
        ASSERT_GT(lowest, edge + 10);
        const CutoffEstimate e = _estimate_cutoff(f, frames, levels, 22050.0);
        EXPECT_EQ(e.cutoff_hz, f[lowest]) << edge;
        EXPECT_EQ(e.confidence, 1.0);
        EXPECT_EQ(e.reason, EDGE_REASON);
    }
}

TEST(Cutoff, NoEdgePaths) {
    const std::vector<double> f = _bin_frequencies(44100);
    // Flat full-band levels: the dense run ends at the top bin, and `last` is the highest bin whose
    // run window still holds 60 % meaningful bins. The run window has 111 bins at 44.1 kHz (10 below
    // the top), 102 at 48 kHz (even: it reaches 51 down and 50 up, so 9 below) and 51 at 96 kHz.
    for (const auto& [rate, last] : std::vector<std::pair<long long, size_t>>{{44100, 8182}, {48000, 8183}, {96000, 8188}}) {
        const AggregatedSpectra s = _aggregate_spectra(Matrix(4, QUALITY_BINS, 1.0f), rate);
        const CutoffEstimate e = _estimate_cutoff(s.frequencies, s.frame_db, s.envelope, s.nyquist);
        EXPECT_EQ(e.reason, NO_EDGE_REASON);
        EXPECT_EQ(e.cutoff_hz, s.frequencies[last]) << rate;
        EXPECT_NEAR(e.confidence, 0.85, 1e-12);
    }
    {
        // Low-passed at 11 kHz: the band below every candidate is already quiet, no bin is energetic.
        const long long step = static_cast<long long>(std::ceil(11000.0 / (44100.0 / 16384)));
        const std::vector<double> levels = step_levels(step, -20.0, -70.0);
        const CutoffEstimate e = _estimate_cutoff(f, rows_of(levels, 3), levels, 22050.0);
        EXPECT_EQ(e.reason, NO_EDGE_REASON);
        EXPECT_EQ(e.cutoff_hz, 12000.0);
        EXPECT_EQ(e.confidence, 0.0);
    }
    {
        // Scattered energetic bins that never fill 60 % of a run window: the highest such bin.
        std::vector<double> levels(QUALITY_BINS, -70.0);
        for (long long k = 0; k < 4000; ++k) levels[k] = -20.0;
        for (long long k = 4500; k < 8000; k += 3) levels[k] = -20.0;
        const CutoffEstimate e = _estimate_cutoff(f, rows_of(levels, 2), levels, 22050.0);
        EXPECT_EQ(e.reason, NO_EDGE_REASON);
        EXPECT_EQ(e.cutoff_hz, f[7998]);
        EXPECT_NEAR(e.confidence, 0.4 + 0.45 + 0.15 * -2.0, 1e-12);  // envelope -20 dB at the cutoff
    }
}

TEST(Aggregation, PartialEnvelopeGivesTheSameCutoff) {
    // The measurement computes levels and envelope only from ENVELOPE_LOW_HZ up; the estimation
    // must not notice. Frames of a 16 kHz step, of flat noise-like levels and of a low-passed spectrum.
    const long long step = 5945;  // about 16 kHz at 44.1 kHz
    std::vector<Matrix> inputs;
    for (int shape = 0; shape < 3; ++shape) {
        Matrix powers(5, QUALITY_BINS);
        for (size_t r = 0; r < 5; ++r)
            for (long long k = 0; k < QUALITY_BINS; ++k) {
                const float jitter = 1.0f + 0.5f * static_cast<float>(((k * 7919 + r * 104729) % 1000) / 1000.0);
                const float level = shape == 0 ? (k < step ? 1.0f : 1e-7f) : shape == 1 ? 1.0f : (k < 4000 ? 1.0f : 1e-8f);
                powers(r, k) = level * jitter;
            }
        inputs.push_back(powers);
    }
    for (const Matrix& powers : inputs) {
        const AggregatedSpectra full = _aggregate_spectra(powers, 44100);
        const AggregatedSpectra part = _aggregate_spectra(powers, 44100, ENVELOPE_LOW_HZ);
        for (size_t k = 0; k < full.envelope.size(); ++k) {
            if (full.frequencies[k] >= ENVELOPE_LOW_HZ) {
                ASSERT_NEAR(part.envelope[k], full.envelope[k], 1e-9) << k;  // running sums from another start
                for (size_t r = 0; r < powers.rows(); ++r) ASSERT_EQ(part.frame_db(r, k), full.frame_db(r, k)) << k;
            } else {
                ASSERT_TRUE(std::isnan(part.envelope[k])) << k;
            }
        }
        const CutoffEstimate a = _estimate_cutoff(full.frequencies, full.frame_db, full.envelope, full.nyquist);
        const CutoffEstimate b = _estimate_cutoff(part.frequencies, part.frame_db, part.envelope, part.nyquist);
        EXPECT_NEAR(a.cutoff_hz, b.cutoff_hz, 1e-6);
        EXPECT_NEAR(a.confidence, b.confidence, 1e-9);
        EXPECT_EQ(a.reason, b.reason);
    }
}

TEST(HighBand, ReferenceBandEndsBeforeTwelveKilohertz) {
    // 48 kHz: bin 4096 lies exactly on 12 kHz and is no reference bin here. Four frames whose high
    // band sits 0, 10, 20 and 30 dB below a unit reference band: the 75th percentile is -7.5 dB.
    const std::vector<double> f = _bin_frequencies(48000);
    Matrix powers(4, QUALITY_BINS, 0.0f);
    for (size_t r = 0; r < 4; ++r) {
        for (size_t k = 69; k < 4096; ++k) powers(r, k) = 1.0f;
        powers(r, 4096) = 1e6f;
        for (size_t k = 6315; k < QUALITY_BINS; ++k) powers(r, k) = static_cast<float>(std::pow(10.0, -double(r)));
    }
    ASSERT_LT(f[6314], QUALITY_CUTOFF_THRESHOLD_HZ);
    ASSERT_GE(f[6315], QUALITY_CUTOFF_THRESHOLD_HZ);
    EXPECT_NEAR(*_high_band_energy_db(powers, f), -7.5, 1e-5);

    // 37 kHz: the Nyquist bin at 18.5 kHz is the only high bin.
    const std::vector<double> g = _bin_frequencies(37000);
    Matrix one(1, QUALITY_BINS, 1.0f);
    one(0, 8192) = 100.0f;
    EXPECT_NEAR(*_high_band_energy_db(one, g), 20.0, 1e-5);
    // No high bin at all below 37 kHz.
    EXPECT_FALSE(_high_band_energy_db(one, _bin_frequencies(32000)).has_value());
}

TEST(Cutoff, LastSearchBinIsAlwaysProbed) {
    // 44.1 kHz: the search ends at bin 8061 (21697 Hz, the last at or below Nyquist - 350 Hz), off
    // the 7-bin probe grid that starts at bin 4459. With the step at bin 8164 only bin 8061 has
    // more than half of its band above it past the step.
    const std::vector<double> f = _bin_frequencies(44100);
    ASSERT_LE(f[8061], 22050.0 - 350.0);
    ASSERT_GT(f[8062], 22050.0 - 350.0);
    ASSERT_NE((8061 - 4459) % 7, 0);
    const std::vector<double> levels = step_levels(8164, -20.0, -70.0);
    const Matrix frames = rows_of(levels, 2);
    const EdgeProbe probe(f, frames, levels, 22050.0);
    EXPECT_TRUE(probe(8061).matched);
    EXPECT_FALSE(probe(8060).matched);
    const CutoffEstimate e = _estimate_cutoff(f, frames, levels, 22050.0);
    EXPECT_EQ(e.reason, EDGE_REASON);
    EXPECT_NEAR(e.cutoff_hz, f[8163] + 0.4 * (f[8164] - f[8163]), 1e-9);
    EXPECT_EQ(e.confidence, 1.0);
}
