// The track list with a DJ-sized folder: 10,000 files (one short WAV hard-linked under varied
// Vietnamese, German and plain names in 100 folders), made once in a temporary folder.
//
//   bench_tracklist [--benchmark_filter=...]
//
// Measures the intake of the whole tree until every row is rendered and the history written, one
// keystroke of the search over all rows, the restore of a 10,000-track history, the start of the
// analysis of every track, and the longest time the event loop stays away while the quality scans
// of all files run (max_stall_ms), alone and beside the analysis of every track.
// Runs under the offscreen platform; settings and history live in the temporary folder.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <thread>
#include <atomic>
#include <chrono>

#include "app/app.hpp"
#include "core/models.hpp"
#include "core/numbers.hpp"
#include "platform/file_signature.hpp"
#include "quality/quality.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace fs = std::filesystem;
using korvane::mainwindow::MainWindow;
namespace core = korvane::core;

namespace {

constexpr int FILE_COUNT = 10'000;

const fs::path& root() {
    static const fs::path path = fs::temp_directory_path() / ("korvane-bench-tracklist-" + korvane::core::format_int(::getpid()));
    return path;
}

void write_wav(const fs::path& path) {
    // 1 s of a square wave, 44.1 kHz mono 16-bit: long enough for the spectral measurement.
    const std::uint32_t samples = 44100, data_bytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.put(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](std::uint16_t v) { out.put(char(v & 0xff)).put(char(v >> 8)); };
    out.write("RIFF", 4);
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
    out.write("data", 4);
    u32(data_bytes);
    for (std::uint32_t i = 0; i < samples; ++i) u16(((i / 25) % 2) ? 8000 : static_cast<std::uint16_t>(-8000));
}

// The tree, made on first use: 100 folders of 100 links each.
const fs::path& music() {
    static const fs::path folder = [] {
        const fs::path base = root() / "Music";
        fs::create_directories(base);
        const fs::path source = root() / "source.wav";
        write_wav(source);
        const char* titles[] = {"Sơn Tùng M-TP - Chạy Ngay Đi (Onionn Remix)", "Straßenfest – Gänseblümchen (Live)",
                                "Đen Vâu - Mang Tiền Về Cho Mẹ", "Fritz Kalkbrenner - Facing the Sun",
                                "Mưa Sài Gòn – Chillout Café", "Über den Wolken (Extended Mix)",
                                "Deep House Session", "Vũ Cát Tường - Vì Yêu Cứ Đâm Đầu"};
        for (int i = 0; i < FILE_COUNT; ++i) {
            std::string number = core::format_int(i);
            number.insert(0, 5 - number.size(), '0');
            const fs::path folder_path = base / ("Crate " + core::format_int(i / 100));
            fs::create_directories(folder_path);
            fs::create_hard_link(source, folder_path / fs::u8path(std::string(titles[i % 8]) + " " + number + ".wav"));
        }
        return base;
    }();
    return folder;
}

// An analysed track with a current quality measurement, as a restored history holds it.
core::TrackResult stored_track(const fs::path& path, int i) {
    core::TrackResult track(path);
    track.bpm = 120.0 + i % 10;
    track.musical_key = "A Minor";
    track.camelot = core::format_int(1 + i % 12) + (i % 2 ? "A" : "B");
    track.energy = 1 + i % 10;
    track.confidence = 0.8;
    track.duration = 245.0;
    track.added_at = 1'765'000'000.0 + i;
    core::AudioQualityInit quality;
    quality.codec = "pcm_s16le";
    quality.state = "valid";
    quality.spectral_cutoff_hz = 11000.0;
    quality.quality_analysis_version = korvane::quality::QUALITY_ANALYSIS_VERSION;
    if (const auto signature = korvane::platform::file_signature(path)) {
        quality.source_size = signature->size;
        quality.source_mtime_ns = signature->mtime_ns;
    }
    track.quality = core::AudioQuality(quality);
    return track;
}

std::unique_ptr<MainWindow> empty_window(const std::string& name) {
    const fs::path history = root() / (name + ".json");
    fs::remove(history);
    return std::make_unique<MainWindow>(history);
}

void drain(MainWindow& window) {
    window.quality_thread_pool->clear();
    window.quality_thread_pool->waitForDone();
    window._history_save_timer->stop();
}

// Intake of the whole tree: walk, 10,000 records and rows, their scans queued, the history saved.
void BM_IntakeAllRows(benchmark::State& state) {
    const QString folder = QString::fromStdString(music().string());
    for (auto _ : state) {
        state.PauseTiming();
        auto window = empty_window("intake");
        state.ResumeTiming();
        window->add_paths({folder});
        state.PauseTiming();
        if (window->table->rowCount() != FILE_COUNT) state.SkipWithError("not every file was added");
        drain(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IntakeAllRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// One keystroke in the search box over 10,000 rows: the whole filter pass.
void BM_FilterKeystroke(benchmark::State& state, const char* needle) {
    auto window = empty_window("filter");
    window->quality_reader = [](const fs::path&) { return core::AudioQuality(); };
    window->add_paths({QString::fromStdString(music().string())});
    drain(*window);
    const QString query = QString::fromUtf8(needle);
    for (auto _ : state) window->filter_tracks(query);
    drain(*window);
}
BENCHMARK_CAPTURE(BM_FilterKeystroke, plain, "kalkbrenner")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, vietnamese, "chạy ngay đi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, german, "gänseblümchen")->Unit(benchmark::kMillisecond);

// Restoring a 10,000-track history: read, rows with their chips, one sort.
void BM_RestoreHistory(benchmark::State& state) {
    const fs::path history = root() / "restore.json";
    {
        std::vector<core::TrackResult> tracks;
        int i = 0;
        for (const auto& entry : fs::recursive_directory_iterator(music()))
            if (entry.is_regular_file()) tracks.push_back(stored_track(entry.path(), i++));
        korvane::store::save_history(history, tracks);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto window = empty_window("restore-empty");
        window->history_path = history;
        state.ResumeTiming();
        window->_restore_history();
        state.PauseTiming();
        if (window->table->rowCount() != FILE_COUNT) state.SkipWithError("not every track came back");
        if (!window->quality_workers.empty()) state.SkipWithError("current measurements were scanned again");
        drain(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestoreHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store's reading of that history alone, the part of the restore before any row.
void BM_LoadHistory(benchmark::State& state) {
    const fs::path history = root() / "restore.json";
    if (!fs::exists(history)) {
        std::vector<core::TrackResult> tracks;
        int i = 0;
        for (const auto& entry : fs::recursive_directory_iterator(music()))
            if (entry.is_regular_file()) tracks.push_back(stored_track(entry.path(), i++));
        korvane::store::save_history(history, tracks);
    }
    for (auto _ : state) benchmark::DoNotOptimize(korvane::store::load_history_file(history).tracks.size());
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writing a 10,000-track history: the copy of the records the window takes, and the store's write.
void BM_SaveHistory(benchmark::State& state) {
    std::vector<core::TrackResult> tracks;
    int i = 0;
    for (const auto& entry : fs::recursive_directory_iterator(music()))
        if (entry.is_regular_file()) tracks.push_back(stored_track(entry.path(), i++));
    const fs::path history = root() / "save.json";
    for (auto _ : state) {
        if (state.range(0) == 0) {
            std::vector<core::TrackResult> copy = tracks;
            benchmark::DoNotOptimize(copy.data());
        } else {
            korvane::store::save_history(history, tracks);
        }
    }
}
BENCHMARK(BM_SaveHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Starting the analysis of 10,000 listed tracks: every row marked, every job handed to the pool.
// The jobs hold until the measurement ends, then finish with an empty result each.
void BM_StartAnalysis(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = empty_window("start");
        window->auto_analyze_check->setChecked(false);
        window->quality_reader = [](const fs::path&) { return core::AudioQuality(); };
        auto gate = std::make_shared<std::atomic<bool>>(false);
        window->analysis_function = [gate](const fs::path& path, const std::function<void(int)>&) {
            while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return core::TrackResult(path);
        };
        window->add_paths({QString::fromStdString(music().string())});
        drain(*window);
        state.ResumeTiming();
        window->analyze_pending();
        state.PauseTiming();
        if (window->active_workers.size() != FILE_COUNT) state.SkipWithError("not every track was started");
        gate->store(true);
        while (!window->active_workers.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        drain(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

// The event loop while the real quality scans of all files run: a 5 ms timer notes how late it
// fires; the longest delay is the longest stall. Ends after the last result and its deferred save.
// Argument 0: the scans alone (auto-analysis off). Argument 1: as a first start has it, the intake
// also starts the analysis of every track (the real engine) beside the scans; stalls_over_100ms
// then counts the start of the 10,000 jobs too.
void BM_EventLoopDuringScans(benchmark::State& state) {
    const bool analyse = state.range(0) != 0;
    for (auto _ : state) {
        auto window = empty_window(analyse ? "scans-analysis" : "scans");
        window->auto_analyze_check->setChecked(analyse);
        window->add_paths({QString::fromStdString(music().string())});
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.elapsed(), worst = 0, over = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - 5);
            over += now - last - 5 > 100;
            last = now;
        });
        tick.start();
        last = clock.elapsed();
        // The analysis starts from a queued call of the intake; it has begun once a job runs.
        while (analyse && window->active_workers.empty() && window->queue_done == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        while (!window->quality_workers.empty() || !window->active_workers.empty() ||
               window->_history_save_timer->isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        state.counters["max_stall_ms"] = static_cast<double>(worst);
        state.counters["stalls_over_100ms"] = static_cast<double>(over);
        state.counters["seconds"] = clock.elapsed() / 1000.0;
        int valid = 0, failed = 0, analysed = 0;
        for (const auto& [key, track] : window->results) {
            valid += track->quality.state == "valid";
            failed += track->quality.state == "error";
            analysed += track->analyzed();
        }
        state.counters["valid_scans"] = valid;
        state.counters["failed_scans"] = failed;
        if (analyse) state.counters["analysed"] = analysed;
        QElapsedTimer save;
        save.start();
        window->_save_history();
        state.counters["history_save_ms"] = static_cast<double>(save.elapsed());
        drain(*window);
    }
}
BENCHMARK(BM_EventLoopDuringScans)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(root());
    const std::string home = root().string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    QApplication application(argc, argv);
    korvane::app::configure_application();  // the program's own style sheet and fonts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(root(), ignored);
    return 0;
}
