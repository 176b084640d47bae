// The track list with a DJ-sized folder: 10,000 files (one short WAV hard-linked under varied
// Vietnamese, German and plain names in 100 folders), made once in a temporary folder.
//
//   bench_tracklist [--benchmark_filter=...] [--dump=FOLDER]
//
// Measures the intake of the whole tree until every row is rendered and the history's save handed
// to the window's writer thread (the dump waits for the write), one keystroke of the search over
// all rows, keystrokes in the shown window that in turns hide most rows and show them all again
// (BM_FilterAlternating), the restore of a 10,000-track history, the store's load and save of it,
// the start of the analysis of every track, and the longest time the event loop
// stays away (max_stall_ms, stalls_over_100ms) while the quality scans of all files run: alone,
// beside the real analysis of every track, and as a first start has it (BM_FirstStart: intake with
// auto-analysis on, a stand-in analysis beside the real scans, until nothing is pending), where
// it also counts the quality scans per file. BM_WindowMemory tells the heap and resident growth of
// a shown window from empty to 10,000 drawn rows (run it alone for a resident size that no
// earlier benchmark inflated).
//
// --dump=FOLDER writes what the user would see and what the program keeps, in a canonical text
// (the temporary folder as {root}, clock-made times replaced, see below), for intake, search,
// restore and first start: every cell's text, tooltip, colours, font, alignment, key and flags and
// every row's visibility (<case>.cells.txt; for a search only which rows show, <case>.rows.txt),
// and the saved history byte for byte (<case>.history.json). Two dumps, one taken before a change
// and one after, are compared with check_same.sh beside this file.
// Runs under the offscreen platform; settings and history live in the temporary folder. Every wait
// for the window turns the event loop inside exec(), as the program does.
#include <QApplication>
#include <QBrush>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "core/models.hpp"
#include "core/numbers.hpp"
#include "core/revision.hpp"
#include "platform/file_signature.hpp"
#include "quality/quality.hpp"
#include "store/history.hpp"
#include "tags/metadata.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/mainwindow/window_access.hpp"
#include "ui/widgets/widgets.hpp"

namespace fs = std::filesystem;
using korvane::mainwindow::MainWindow;
using korvane::mainwindow::WindowAccess;
using korvane::mainwindow::internals;
namespace core = korvane::core;

namespace {

constexpr int FILE_COUNT = 10'000;

// Where --dump writes; unset: nothing is written.
std::optional<fs::path> dump_folder;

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

// The tree, made on first use: 100 folders of 100 links each. The one file behind them has a
// fixed modification time, so that the signatures stored with its measurements are the same in
// every run.
const fs::path& music() {
    static const fs::path folder = [] {
        const fs::path base = root() / "Music";
        fs::create_directories(base);
        const fs::path source = root() / "source.wav";
        write_wav(source);
        const struct timespec fixed[2] = {{1'735'689'600, 0}, {1'735'689'600, 0}};  // 2025-01-01
        ::utimensat(AT_FDCWD, source.c_str(), fixed, 0);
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

// The history of the whole tree, analysed and measured, written once.
const fs::path& stored_history() {
    static const fs::path history = [] {
        const fs::path file = root() / "restore.json";
        std::vector<core::TrackResult> tracks;
        int i = 0;
        for (const auto& entry : fs::recursive_directory_iterator(music()))
            if (entry.is_regular_file()) tracks.push_back(stored_track(entry.path(), i++));
        korvane::store::save_history(file, tracks);
        return file;
    }();
    return history;
}

std::unique_ptr<MainWindow> empty_window(const std::string& name) {
    const fs::path history = root() / (name + ".json");
    fs::remove(history);
    return std::make_unique<MainWindow>(history);
}

void drain(MainWindow& window) {
    window.quality_scans().pool()->clear();
    window.quality_scans().pool()->waitForDone();
    WindowAccess::save_timer(window.history())->stop();
}

// ---------------------------------------------------------------- canonical dumps

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The temporary folder under both of its spellings (as made, and with links resolved, as the
// intake keys files).
std::string without_root(std::string text) {
    std::error_code ignored;
    const std::string resolved = fs::weakly_canonical(root(), ignored).string();
    if (resolved != root().string()) text = replace_all(std::move(text), resolved, "{root}");
    return replace_all(std::move(text), root().string(), "{root}");
}

std::string one_line(const QString& text) {
    std::string out;
    for (const char c : text.toStdString()) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string brush_text(const QVariant& value) {
    if (!value.isValid()) return "-";
    const QBrush brush = value.value<QBrush>();
    std::string text = brush.color().name(QColor::HexArgb).toStdString();
    if (brush.style() != Qt::SolidPattern) text += "/style" + core::format_int(static_cast<int>(brush.style()));
    return text;
}

// What in a case varies from run to run. Times taken from the clock (an intake's records): a
// dump shows them by rank (history) or as {added} (cells, where the text is checked against the
// record). The order of the history's entries after an analysis run: a finished analysis moves
// its record to the end of the list, so the entries come in the order the jobs happened to end,
// and the dump sorts them.
enum class Clock { Fixed, Intake, IntakeAndAnalysis };

// Every cell of every row, in row order; with `rows_only`, only each row's visibility and key.
std::string cells_text(MainWindow& window, Clock clock, bool rows_only = false) {
    std::ostringstream out;
    out << "status\t" << one_line(window.status_label->text()) << "\n";
    out << "search count\t" << one_line(window.search_count_label->text()) << "\n";
    const int rows = window.table->rowCount();
    out << "rows\t" << rows << "\n";
    for (int row = 0; row < rows; ++row) {
        out << "row " << row << (window.table->isRowHidden(row) ? "\thidden" : "\tshown") << "\n";
        QString added;
        if (clock != Clock::Fixed) {
            const QTableWidgetItem* track_cell = window.table->item(row, korvane::mainwindow::TRACK_COLUMN_INDEX);
            const auto track = track_cell ? window.tracks().records().find(track_cell->data(Qt::UserRole).toString()) : nullptr;
            if (track) added = korvane::mainwindow::format_added_date(track->added_at);
        }
        const auto canonical = [&](QString text) {
            if (!added.isEmpty()) text.replace(added, QStringLiteral("{added}"));
            return without_root(one_line(text));
        };
        if (rows_only) {
            const QTableWidgetItem* track_cell = window.table->item(row, korvane::mainwindow::TRACK_COLUMN_INDEX);
            out << "  key=" << (track_cell ? canonical(track_cell->data(Qt::UserRole).toString()) : "-") << "\n";
            continue;
        }
        for (int column = 0; column < window.table->columnCount(); ++column) {
            const QTableWidgetItem* item = window.table->item(row, column);
            out << "  " << column;
            if (!item) {
                out << "\tno item\n";
                continue;
            }
            const QVariant font = item->data(Qt::FontRole);
            const QVariant alignment = item->data(Qt::TextAlignmentRole);
            out << "\ttext=" << canonical(item->text()) << "\ttip=" << canonical(item->toolTip())
                << "\tfg=" << brush_text(item->data(Qt::ForegroundRole)) << "\tbg=" << brush_text(item->data(Qt::BackgroundRole))
                << "\tfont=" << (font.isValid() ? font.value<QFont>().toString().toStdString() : "-")
                << "\talign=" << (alignment.isValid() ? core::format_int(alignment.toInt()) : "-")
                << "\tkey=" << canonical(item->data(Qt::UserRole).toString())
                << "\tcheck=" << (item->data(Qt::CheckStateRole).isValid() ? core::format_int(item->data(Qt::CheckStateRole).toInt()) : "-")
                << "\ticon=" << (item->icon().isNull() ? "none" : "set")
                << "\tflags=" << static_cast<int>(item->flags()) << "\n";
        }
    }
    return out.str();
}

// A line "<indent>"key": value[,]" with the value replaced, or nothing when the line holds no
// such member.
std::optional<std::string> with_value(const std::string& line, const std::string& key, const std::string& value) {
    const std::string member = "\"" + key + "\": ";
    const size_t at = line.find(member);
    if (at == std::string::npos || line.find_first_not_of(' ') != at) return std::nullopt;
    const bool comma = line.back() == ',';
    return line.substr(0, at + member.size()) + value + (comma ? "," : "");
}

// The history file as saved, with its time of saving taken out and, for clock-made records, each
// time added replaced by its rank among them (the order is what the list is sorted by).
std::string history_text(const fs::path& file, Clock clock) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const bool final_newline = !bytes.str().empty() && bytes.str().back() == '\n';
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(bytes, line)) lines.push_back(line);
    const std::string added_key = "\"added_at\": ";
    std::vector<double> times;
    const auto added_value = [&](const std::string& text) -> std::optional<double> {
        const size_t at = text.find(added_key);
        if (at == std::string::npos || text.find_first_not_of(' ') != at) return std::nullopt;
        double value = 0;
        const char* first = text.data() + at + added_key.size();
        if (std::from_chars(first, text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
        return value;
    };
    if (clock != Clock::Fixed)
        for (const std::string& text : lines)
            if (const auto value = added_value(text)) times.push_back(*value);
    std::sort(times.begin(), times.end());
    for (std::string& text : lines) {
        if (const auto saved = with_value(text, "saved_at", "{saved_at}")) text = *saved;
        if (const auto value = added_value(text); value && clock != Clock::Fixed) {
            const auto rank = std::lower_bound(times.begin(), times.end(), *value) - times.begin();
            text = *with_value(text, "added_at", "{rank " + core::format_int(rank) + "}");
        }
        text = without_root(text);
    }
    if (clock == Clock::IntakeAndAnalysis) {
        // Each entry is the block from "    {" to "    }" or "    },"; sorted as text, the comma
        // of the last one taken off.
        std::vector<std::string> entries;
        std::vector<std::string> kept;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] != "    {") {
                kept.push_back(lines[i]);
                continue;
            }
            std::string entry;
            for (; i < lines.size() && lines[i] != "    }" && lines[i] != "    },"; ++i) entry += lines[i] + "\n";
            entries.push_back(entry + "    }");
            if (entries.size() == 1) kept.push_back("{entries}");
        }
        std::sort(entries.begin(), entries.end());
        std::string joined;
        for (size_t i = 0; i < entries.size(); ++i) joined += entries[i] + (i + 1 < entries.size() ? ",\n" : "");
        std::replace(kept.begin(), kept.end(), std::string("{entries}"), joined);
        lines = std::move(kept);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() || final_newline ? "\n" : "");
    return out;
}

void write_dump(const std::string& name, const std::string& text) {
    if (!dump_folder) return;
    fs::create_directories(*dump_folder);
    std::ofstream(*dump_folder / name, std::ios::binary | std::ios::trunc) << text;
}

// The cells and, when the case saved one, the history of a case.
void dump_case(const std::string& name, MainWindow& window, Clock clock) {
    if (!dump_folder) return;
    write_dump(name + ".cells.txt", cells_text(window, clock));
    if (fs::exists(window.history().path())) write_dump(name + ".history.json", history_text(window.history().path(), clock));
}

// ---------------------------------------------------------------- event-loop stalls

// Turns the event loop inside exec(), as the program does, until `done` holds; it is asked every
// few milliseconds. (A loop turned by processEvents() outside any exec() is not the program's:
// Qt holds back deferred deletions there, and they pile up.)
void run_loop_until(const std::function<bool()>& done) {
    if (done()) return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start();
    loop.exec();
}

// A 5 ms timer notes how late it fires; the longest delay is the longest stall.
struct StallWatch {
    QElapsedTimer clock;
    qint64 last = 0, worst = 0, over = 0;
    QTimer tick;

    StallWatch() {
        clock.start();
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - 5);
            over += now - last - 5 > 100;
            last = now;
        });
        tick.start();
        last = clock.elapsed();
    }

    // Turns the event loop until no scan, no analysis and no deferred save is left.
    void until_idle(MainWindow& window) {
        run_loop_until([&window] {
            return WindowAccess::workers(window.quality_scans()).empty() && window.queue().jobs().empty() &&
                   !WindowAccess::save_timer(window.history())->isActive();
        });
        tick.stop();
    }

    void report(benchmark::State& state) const {
        state.counters["max_stall_ms"] = static_cast<double>(worst);
        state.counters["stalls_over_100ms"] = static_cast<double>(over);
        state.counters["seconds"] = clock.elapsed() / 1000.0;
    }
};

// Intake of the whole tree: walk, 10,000 records and rows, their scans queued, the history's
// records copied for the writer thread.
void BM_IntakeAllRows(benchmark::State& state) {
    const QString folder = QString::fromStdString(music().string());
    bool dumped = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = empty_window("intake");
        state.ResumeTiming();
        window->add_paths({folder});
        state.PauseTiming();
        if (window->table->rowCount() != FILE_COUNT) state.SkipWithError("not every file was added");
        // The intake hands its save to the window's writer thread.
        if (WindowAccess::writer_pool(window->history())) WindowAccess::writer_pool(window->history())->waitForDone();
        if (!dumped) dump_case("intake", *window, Clock::Intake);
        dumped = true;
        drain(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IntakeAllRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// One keystroke in the search box over 10,000 rows: the whole filter pass.
void BM_FilterKeystroke(benchmark::State& state, const char* needle) {
    auto window = empty_window("filter");
    window->quality_scans().reader() = [](const fs::path&) { return core::AudioQuality(); };
    window->add_paths({QString::fromStdString(music().string())});
    drain(*window);
    const QString query = QString::fromUtf8(needle);
    for (auto _ : state) window->filter_tracks(query);
    if (dump_folder) write_dump("filter-" + std::string(needle) + ".rows.txt", cells_text(*window, Clock::Intake, true));
    drain(*window);
}
BENCHMARK_CAPTURE(BM_FilterKeystroke, plain, "kalkbrenner")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, vietnamese, "chạy ngay đi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterKeystroke, german, "gänseblümchen")->Unit(benchmark::kMillisecond);

// Turns the event loop, inside exec() as the program does, until what is posted and every timer
// due at once have run (twice: what they post runs too), then paints the table's rows.
void settle_shown(MainWindow& window) {
    for (int turn = 0; turn < 2; ++turn) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
    window.table->viewport()->repaint();
}

// Keystrokes in the search box of the shown window over 10,000 rows, each until the window has
// settled, alternating the first letter of a search (it hides three rows in four) and the
// backspace that shows every row again, so that every keystroke changes the visibility of most
// rows; the time is that of one keystroke.
void BM_FilterAlternating(benchmark::State& state) {
    auto window = empty_window("alternate");
    window->auto_analyze_check->setChecked(false);
    window->quality_scans().reader() = [](const fs::path&) { return core::AudioQuality(); };
    window->resize(1280, 790);
    window->show();
    window->add_paths({QString::fromStdString(music().string())});
    // Every scan ends and is taken in first: a result taken in while a search is typed runs a
    // filter pass of its own.
    run_loop_until([&window] { return WindowAccess::workers(window->quality_scans()).empty(); });
    WindowAccess::save_timer(window->history())->stop();
    settle_shown(*window);
    const QString queries[] = {QStringLiteral("k"), QString()};
    long long keystrokes = 0;
    for (auto _ : state) {
        window->search_input->setText(queries[keystrokes++ % 2]);
        settle_shown(*window);
    }
    window->search_input->clear();
    drain(*window);
    window->hide();
}
BENCHMARK(BM_FilterAlternating)->Unit(benchmark::kMillisecond);

// Restoring a 10,000-track history: read, rows with their chips, one sort.
void BM_RestoreHistory(benchmark::State& state) {
    const fs::path& history = stored_history();
    bool dumped = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = empty_window("restore-empty");
        WindowAccess::set_path(window->history(), history);
        state.ResumeTiming();
        internals(*window)._restore_history();
        state.PauseTiming();
        if (window->table->rowCount() != FILE_COUNT) state.SkipWithError("not every track came back");
        if (!WindowAccess::workers(window->quality_scans()).empty()) state.SkipWithError("current measurements were scanned again");
        if (!dumped && dump_folder) {
            // The restore itself writes nothing; the list it made is saved to a file of its own.
            WindowAccess::set_path(window->history(), root() / "restore-saved.json");
            internals(*window)._save_history();
            dump_case("restore", *window, Clock::Fixed);
        }
        dumped = true;
        drain(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestoreHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store's reading of that history alone, the part of the restore before any row.
void BM_LoadHistory(benchmark::State& state) {
    const fs::path& history = stored_history();
    for (auto _ : state) benchmark::DoNotOptimize(korvane::store::load_history_file(history).tracks.size());
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writing a 10,000-track history. Argument 0: the copy of the records that the window hands to its
// writer thread (_history_records, on the window's thread); argument 1: the store's write.
void BM_SaveHistory(benchmark::State& state) {
    if (state.range(0) == 0) {
        auto window = empty_window("save");
        WindowAccess::set_path(window->history(), stored_history());
        internals(*window)._restore_history();
        for (auto _ : state) benchmark::DoNotOptimize(internals(*window)._history_records().data());
        drain(*window);
        return;
    }
    std::vector<core::TrackResult> tracks;
    int i = 0;
    for (const auto& entry : fs::recursive_directory_iterator(music()))
        if (entry.is_regular_file()) tracks.push_back(stored_track(entry.path(), i++));
    const fs::path history = root() / "save.json";
    for (auto _ : state) korvane::store::save_history(history, tracks);
}
BENCHMARK(BM_SaveHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Starting the analysis of 10,000 listed tracks: every row marked, every job handed to the pool.
// The jobs hold until the measurement ends, then finish with an empty result each.
void BM_StartAnalysis(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = empty_window("start");
        window->auto_analyze_check->setChecked(false);
        window->quality_scans().reader() = [](const fs::path&) { return core::AudioQuality(); };
        auto gate = std::make_shared<std::atomic<bool>>(false);
        window->queue().analysis_function() = [gate](const fs::path& path, const std::function<void(int)>&) {
            while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return core::TrackResult(path);
        };
        window->add_paths({QString::fromStdString(music().string())});
        drain(*window);
        state.ResumeTiming();
        window->analyze_pending();
        state.PauseTiming();
        if (window->queue().jobs().size() != FILE_COUNT) state.SkipWithError("not every track was started");
        gate->store(true);
        run_loop_until([&window] { return window->queue().jobs().empty(); });
        drain(*window);
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

// The event loop while the real quality scans of all files run, until the last result and its
// deferred save. Argument 0: the scans alone (auto-analysis off). Argument 1: the intake also
// starts the analysis of every track (the real engine) beside the scans; stalls_over_100ms then
// counts the start of the 10,000 jobs too.
void BM_EventLoopDuringScans(benchmark::State& state) {
    const bool analyse = state.range(0) != 0;
    for (auto _ : state) {
        auto window = empty_window(analyse ? "scans-analysis" : "scans");
        window->auto_analyze_check->setChecked(analyse);
        window->add_paths({QString::fromStdString(music().string())});
        StallWatch watch;
        // The analysis starts from a queued call of the intake; it has begun once a job runs.
        if (analyse) run_loop_until([&window] { return !window->queue().jobs().empty() || window->queue().done() != 0; });
        watch.until_idle(*window);
        watch.report(state);
        int valid = 0, failed = 0, analysed = 0;
        for (const auto& [key, track] : window->tracks().records()) {
            valid += track->quality.state == "valid";
            failed += track->quality.state == "error";
            analysed += track->analyzed();
        }
        state.counters["valid_scans"] = valid;
        state.counters["failed_scans"] = failed;
        if (analyse) state.counters["analysed"] = analysed;
        QElapsedTimer save;
        save.start();
        internals(*window)._save_history();
        state.counters["history_save_ms"] = static_cast<double>(save.elapsed());
        drain(*window);
    }
}
BENCHMARK(BM_EventLoopDuringScans)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// Work time of one stand-in analysis: off the user-interface thread, it only paces the reports.
constexpr auto STAND_IN_ANALYSIS_TIME = std::chrono::milliseconds(5);

// An analysis of a fixed result per file name, reporting progress as the engine does.
core::TrackResult stand_in_analysis(const fs::path& path, const std::function<void(int)>& progress) {
    for (const int percent : {5, 20, 45}) progress(percent);
    std::this_thread::sleep_for(STAND_IN_ANALYSIS_TIME);
    for (const int percent : {75, 95}) progress(percent);
    const std::size_t h = std::hash<std::string>{}(path.filename().string());
    core::TrackResult result(path);
    result.original_path = path;
    result.status = core::TrackStatus::Analyzed;
    result.bpm = 120.0 + static_cast<double>(h % 10);
    result.bpm_type = "Ổn định";
    result.bpm_min = *result.bpm;
    result.bpm_max = *result.bpm;
    result.grid_confidence = 0.9;
    result.time_signature = "4/4";
    result.musical_key = "A Minor";
    result.camelot = core::format_int(1 + static_cast<long long>(h % 12)) + ((h / 12) % 2 ? "A" : "B");
    result.energy = 1 + static_cast<int>(h % 10);
    result.duration = 1.0;
    result.confidence = 0.8;
    result.analysis_revision = std::string(core::ANALYSIS_REVISION);
    result.features.set("energy_score", 5.5);
    return result;
}

// How often the quality reader measured each file; called from the quality pool's threads.
class ScanCounter {
public:
    void note(const fs::path& path) {
        const std::lock_guard lock(mutex_);
        ++counts_[path.string()];
    }
    void report(benchmark::State& state, int files) const {
        const std::lock_guard lock(mutex_);
        long long total = 0, twice = 0, most = 0;
        for (const auto& [path, count] : counts_) {
            total += count;
            twice += count > 1;
            most = std::max<long long>(most, count);
        }
        state.counters["scans_per_file"] = static_cast<double>(total) / files;
        state.counters["files_scanned_again"] = static_cast<double>(twice);
        state.counters["most_scans_of_a_file"] = static_cast<double>(most);
        state.counters["files_not_scanned"] = static_cast<double>(files - static_cast<long long>(counts_.size()));
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, int> counts_;
};

// A first start: the whole tree dropped on an empty window with auto-analysis on, so the
// stand-in analysis of every track runs beside the real quality scans, until nothing is pending
// (every scan, every analysis and every deferred save done). The stall counters cover the intake's
// aftermath, the start of the 10,000 jobs and every result taken in; the scan counters tell how
// often the window measured each file.
void BM_FirstStart(benchmark::State& state) {
    bool dumped = false;
    for (auto _ : state) {
        auto window = empty_window("first-start");
        auto counter = std::make_shared<ScanCounter>();
        window->quality_scans().reader() = [counter](const fs::path& path) {
            counter->note(path);
            return korvane::tags::read_audio_quality(path);
        };
        window->queue().analysis_function() = stand_in_analysis;
        window->auto_fix_check->setChecked(false);  // the links share one file: no tag writes
        window->auto_analyze_check->setChecked(true);
        window->add_paths({QString::fromStdString(music().string())});
        StallWatch watch;
        run_loop_until([&window] { return !window->queue().jobs().empty() || window->queue().done() != 0; });
        watch.until_idle(*window);
        if (WindowAccess::writer_pool(window->history())) WindowAccess::writer_pool(window->history())->waitForDone();
        watch.report(state);
        counter->report(state, FILE_COUNT);
        int analysed = 0, valid = 0;
        for (const auto& [key, track] : window->tracks().records()) {
            analysed += track->analyzed();
            valid += track->quality.state == "valid";
        }
        state.counters["analysed"] = analysed;
        state.counters["valid_scans"] = valid;
        if (!dumped) dump_case("first-start", *window, Clock::IntakeAndAnalysis);
        dumped = true;
        drain(*window);
    }
}
BENCHMARK(BM_FirstStart)->Unit(benchmark::kSecond)->Iterations(1);

// Bytes of the heap in use (small blocks and mapped ones) and the resident set.
struct MemoryUse {
    double heap_mb;
    double resident_mb;
};

MemoryUse memory_use() {
    const struct mallinfo2 info = ::mallinfo2();
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return {static_cast<double>(info.uordblks + info.hblkhd) / 1e6,
            static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6};
}

// The window's memory with 10,000 rows drawn, against the same window shown empty: the heap in
// use, and the resident set, which also keeps what the heap could not give back. Argument 0:
// the rows of an intake (scans withdrawn); argument 1: the rows of a restored, analysed history.
void BM_WindowMemory(benchmark::State& state) {
    const bool restore = state.range(0) != 0;
    if (restore) stored_history();
    else music();
    for (auto _ : state) {
        auto window = empty_window("memory");
        window->quality_scans().reader() = [](const fs::path&) { return core::AudioQuality(); };
        window->resize(1280, 790);
        window->show();
        settle_shown(*window);
        // What the benchmark itself freed (the stored history made above) goes back first; what
        // the rows' making leaves behind stays in the count, as it does in the program.
        ::malloc_trim(0);
        const MemoryUse empty = memory_use();
        if (restore) {
            WindowAccess::set_path(window->history(), stored_history());
            internals(*window)._restore_history();
        } else {
            window->add_paths({QString::fromStdString(music().string())});
        }
        drain(*window);
        settle_shown(*window);
        const MemoryUse full = memory_use();
        if (window->table->rowCount() != FILE_COUNT) state.SkipWithError("not every row is there");
        state.counters["heap_growth_mb"] = full.heap_mb - empty.heap_mb;
        state.counters["resident_growth_mb"] = full.resident_mb - empty.resident_mb;
        state.counters["resident_mb"] = full.resident_mb;
        state.counters["empty_resident_mb"] = empty.resident_mb;
        window->hide();
    }
}
BENCHMARK(BM_WindowMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Our own flag first; the rest belongs to the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--dump=", 0) == 0) dump_folder = fs::absolute(argument.substr(7));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    if (dump_folder) ::setenv("TZ", "UTC", 1);  // dates in the cells read the same everywhere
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
