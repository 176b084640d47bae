// Speed of the relink matching over a large folder: 10,000 candidate files (one short WAV
// hard-linked under varied Vietnamese, German and English names, with key and BPM suffixes)
// against missing tracks whose names match none of them exactly, so that every track ranks every
// file and reads the durations of its best eight. The longest pause between two progress calls is
// what the window cannot answer for; it is reported as a counter. Made once in a temporary folder
// with sox (a missing tool aborts the run).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "platform/process.hpp"
#include "ui/mainwindow/relink/relink_match.hpp"

namespace fs = std::filesystem;
using namespace korvane::mainwindow;

namespace {

const char* const WORDS[] = {"Đêm",   "Nay",    "Mưa",     "Sài Gòn", "Straße", "Größe",   "Nacht", "Licht",
                             "Night", "Drive",  "Sunrise", "Deep",    "Water",  "Hà Nội",  "Tình",  "Yêu",
                             "Phố",   "Cổ",     "Über",    "Mädchen", "Blue",   "Horizon", "Lost",  "Echo"};
const char* const SUFFIXES[] = {"", " (Extended Mix)", " (Remix)", " [8A 128 BPM]", " - 5B - 124", " (Radio Edit)"};

struct Tree {
    fs::path dir;
    std::vector<fs::path> candidates;
    std::vector<TrackPtr> missing;
    TrackList results;

    Tree() {
        std::string pattern = (fs::temp_directory_path() / "korvane-relink-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        const fs::path source = dir / "source.wav";
        const auto made = korvane::platform::run_process(
            {"sox", "-n", "-r", "8000", "-b", "8", "-c", "1", source.string(), "trim", "0", "30"});
        if (!made.ok()) {
            std::cerr << "sox failed: " << made.start_error << made.stderr_data;
            std::abort();
        }
        const std::size_t word_count = std::size(WORDS);
        for (std::size_t n = 0; n < 10000; ++n) {
            const std::string artist = std::string(WORDS[n % word_count]) + " " + WORDS[(n / 7) % word_count];
            const std::string title = std::string(WORDS[(n / 3) % word_count]) + " " + WORDS[(n / 11) % word_count] +
                                      " " + korvane::core::format_int(static_cast<long long>(n));
            const fs::path folder = dir / "library" / ("folder " + korvane::core::format_int(static_cast<long long>(n % 50)));
            fs::create_directories(folder);
            const fs::path file = folder / (artist + " - " + title + SUFFIXES[n % std::size(SUFFIXES)] + ".wav");
            fs::create_hard_link(source, file);
            candidates.push_back(file);
        }
        for (std::size_t n = 0; n < 50; ++n) {
            // Near names: one word differs, so no signature is shared exactly.
            const std::string name = std::string(WORDS[n % word_count]) + " " + WORDS[(n / 7) % word_count] + " - " +
                                     WORDS[(n / 3) % word_count] + " Mix " + korvane::core::format_int(static_cast<long long>(n * 200)) + ".wav";
            auto track = std::make_shared<korvane::core::TrackResult>(dir / "gone" / name);
            track->duration = 30.0;
            results.set(QString::fromStdString(track->path.native()), track);
            missing.push_back(track);
        }
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

const Tree& tree() {
    static const Tree instance;
    return instance;
}

void BM_FindRelinkMatches(benchmark::State& state) {
    const Tree& t = tree();
    double longest_gap_ms = 0;
    std::size_t matched = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        const RelinkMatches matches =
            _find_relink_matches(t.results, t.missing, t.candidates, [&](std::size_t, std::size_t) {
                const qint64 now = clock.nsecsElapsed();
                longest_gap_ms = std::max(longest_gap_ms, static_cast<double>(now - last) / 1e6);
                last = now;
            });
        matched = matches.size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["longest_gap_ms"] = longest_gap_ms;
    state.counters["matched"] = static_cast<double>(matched);
    state.counters["candidates"] = static_cast<double>(t.candidates.size());
    state.counters["missing"] = static_cast<double>(t.missing.size());
}
BENCHMARK(BM_FindRelinkMatches)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NameScore(benchmark::State& state) {
    const fs::path missing = "/old/Sơn Tùng - Chúng Ta Của Hiện Tại (Extended Mix).mp3";
    const fs::path candidate = "/new/8A - 128 - Son Tung - Chung Ta Cua Hien Tai (Remix) [BPM 128].mp3";
    for (auto _ : state) benchmark::DoNotOptimize(_relink_name_score(missing, candidate));
}
BENCHMARK(BM_NameScore);

}  // namespace
