// Speed of a quality scan of a 5-minute file in several containers, of the fallback decoder
// path, and of the spectral steps on their own. The files are made once with sox, flac, lame and
// ffmpeg in a temporary folder (a missing tool aborts the run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/process.hpp"
#include "quality/quality.hpp"

using namespace korvane::quality;

namespace {

// Owns the temporary folder and the four audio files: the constructor makes them and the
// destructor removes them, so the paths are valid only while the object lives.
struct Files {
    std::filesystem::path dir;
    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-quality-bench-XXXXXX").string();
        // mkdtemp() writes the name it chose over the X characters, so the string must be
        // writable, and it holds the real folder name only after this call.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        // Has to run first, since the other three commands read scan.wav. The -R option makes sox
        // produce the same noise each time, so runs compare like with like.
        run({"sox", "-R", "-r", "44100", "-c", "2", "-n", "-b", "16", path("scan.wav"), "synth", "300", "whitenoise",
             "vol", "0.5"});
        run({"flac", "-s", "-f", "-o", path("scan.flac"), path("scan.wav")});
        run({"lame", "--quiet", "-b", "128", path("scan.wav"), path("scan.mp3")});
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path("scan.wav"), "-c:a", "alac", path("scan.m4a")});
    }
    ~Files() {
        std::error_code ignored;
        // The form with an error code does not throw, so a folder that cannot be removed does not
        // end the program from inside a destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    static void run(const std::vector<std::string>& argv) {
        korvane::platform::ProcessOptions options;
        options.timeout_seconds = 300.0;
        const auto result = korvane::platform::run_process(argv, options);
        if (!result.ok()) {
            std::cerr << "fixture command failed: " << argv.front() << "\n" << result.start_error << result.stderr_data;
            std::abort();
        }
    }
};

// The files are made on the first call, not at program start. Benchmarks call this before their
// timed loops, which keeps the encoding out of the results.
const Files& files() {
    static const Files instance;
    return instance;
}

void BM_QualityScan(benchmark::State& state, const char* name) {
    const std::filesystem::path path = files().path(name);
    for (auto _ : state) {
        const SpectralQuality q = analyze_spectral_bandwidth(path);
        // Any state other than "valid" is reported as an error, so a scan that gave up early does
        // not pass for a fast one.
        if (q.state != "valid") state.SkipWithError(q.error.c_str());
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK_CAPTURE(BM_QualityScan, wav_5min, "scan.wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityScan, flac_5min, "scan.flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityScan, mp3_5min, "scan.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QualityScan, fallback_alac_5min, "scan.m4a")->Unit(benchmark::kMillisecond);

void BM_ReadWindows(benchmark::State& state) {
    const std::filesystem::path path = files().path("scan.flac");
    for (auto _ : state) benchmark::DoNotOptimize(_read_pcm_windows(path));
}
BENCHMARK(BM_ReadWindows)->Unit(benchmark::kMillisecond);

void BM_FallbackWindows(benchmark::State& state) {
    const std::filesystem::path path = files().path("scan.m4a");
    for (auto _ : state) benchmark::DoNotOptimize(_read_fallback_windows(path));
}
BENCHMARK(BM_FallbackWindows)->Unit(benchmark::kMillisecond);

struct Pooled {
    // Must equal the rate sox is given above, because the frequencies of the pooled spectra are
    // worked out from it.
    long long rate = 44100;
    korvane::dsp::Matrix powers;
    AggregatedSpectra spectra;
    // Works in two passes: the first computes the powers of each window and counts their rows, so
    // that the matrix can be allocated once at its final size before the rows are copied.
    Pooled() {
        const PcmWindows w = _read_pcm_windows(files().path("scan.flac"));
        std::vector<FramePowers> all;
        size_t rows = 0;
        for (const PcmWindow& window : w.windows) {
            all.push_back(_frame_powers(window));
            rows += all.back().powers.rows();
        }
        powers = korvane::dsp::Matrix(rows, QUALITY_BINS);
        size_t next = 0;
        // next keeps counting across windows, so their rows follow one another in window order.
        // Each source row has to hold QUALITY_BINS values, as that many are copied.
        for (const FramePowers& p : all)
            for (size_t r = 0; r < p.powers.rows(); ++r) std::copy_n(p.powers.row(r), QUALITY_BINS, powers.row(next++));
        spectra = _aggregate_spectra(powers, rate, ENVELOPE_LOW_HZ);
    }
};

const Pooled& pooled() {
    static const Pooled instance;
    return instance;
}

void BM_FramePowers(benchmark::State& state) {
    // Reading the windows stays outside the loop, and one workspace serves all iterations. Index 3
    // needs at least four windows, which is why the length of the test file matters here.
    const PcmWindows w = _read_pcm_windows(files().path("scan.flac"));
    FramePowerWorkspace workspace;
    for (auto _ : state) benchmark::DoNotOptimize(_frame_powers(w.windows[3], workspace));
}
BENCHMARK(BM_FramePowers)->Unit(benchmark::kMillisecond);

void BM_AggregateSpectra(benchmark::State& state) {
    // The first call reads and pools the whole file, so it is made before the loop. Only the
    // aggregation is then timed, over all the windows' rows at once.
    const Pooled& p = pooled();
    for (auto _ : state) benchmark::DoNotOptimize(_aggregate_spectra(p.powers, p.rate, ENVELOPE_LOW_HZ));
}
BENCHMARK(BM_AggregateSpectra)->Unit(benchmark::kMillisecond);

void BM_EstimateCutoff(benchmark::State& state) {
    const Pooled& p = pooled();
    // Uses the spectra already aggregated in Pooled, so the cutoff search is measured apart from
    // the steps before it.
    for (auto _ : state)
        benchmark::DoNotOptimize(_estimate_cutoff(p.spectra.frequencies, p.spectra.frame_db, p.spectra.envelope, p.spectra.nyquist));
}
BENCHMARK(BM_EstimateCutoff)->Unit(benchmark::kMillisecond);

}  // namespace
