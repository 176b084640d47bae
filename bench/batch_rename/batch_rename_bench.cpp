// What one live preview of the batch rename costs for a selection of 100 to 10,000 tracks, against
// the plan of the whole selection that an accepted dialog makes once. A preview plans only the
// rows it shows, so its cost stays flat as the selection grows.
//
//   bench_batch_rename [--benchmark_filter=...]
//
// The tracks are hard links of one short WAV file in a temporary folder, made once per run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/models.hpp"
#include "tags/rename.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/window_access.hpp"

namespace fs = std::filesystem;
using korvane::mainwindow::MainWindow;
using korvane::mainwindow::WindowAccess;
using korvane::mainwindow::internals;
using korvane::mainwindow::TrackPtr;

namespace {

void put_u32(std::ofstream& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::ofstream& out, std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
}

// 0.1 s of silence, 8 kHz mono 16-bit.
void write_wav(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t data = 1600;
    out.write("RIFF", 4);
    put_u32(out, 36 + data);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, 8000);
    put_u32(out, 16000);
    put_u16(out, 2);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data);
    for (std::uint32_t i = 0; i < data; ++i) out.put('\0');
}

struct Library {
    fs::path folder;
    std::vector<TrackPtr> tracks;
    Library() {
        folder = fs::temp_directory_path() / ("korvane-bench-batch-rename-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path source = folder / "source.wav";
        write_wav(source);
        for (int i = 0; i < 10000; ++i) {
            const fs::path file = folder / ("Bài hát số " + std::to_string(i) + ".wav");
            fs::create_hard_link(source, file);
            auto track = std::make_shared<korvane::core::TrackResult>(file);
            track->bpm = 124.0;
            track->camelot = "8A";
            track->musical_key = "A Minor";
            track->energy = 6;
            tracks.push_back(track);
        }
    }
    ~Library() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::vector<TrackPtr> first(size_t count) const { return {tracks.begin(), tracks.begin() + count}; }
};

Library& library() {
    static Library instance;
    return instance;
}

const korvane::tags::BatchRenameSpec SPEC{.mode = "template", .template_ = "{key} - {bpm} - {filename}"};

void BM_Preview(benchmark::State& state) {
    const std::vector<TrackPtr> batch = library().first(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(WindowAccess::_batch_rename_preview(batch, SPEC));
}
BENCHMARK(BM_Preview)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WholePlan(benchmark::State& state) {
    const std::vector<TrackPtr> batch = library().first(static_cast<size_t>(state.range(0)));
    std::vector<korvane::core::TrackResult*> records;
    for (const TrackPtr& track : batch) records.push_back(track.get());
    for (auto _ : state) benchmark::DoNotOptimize(korvane::tags::plan_batch_rename(records, SPEC));
}
BENCHMARK(BM_WholePlan)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
