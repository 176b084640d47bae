#pragma once
// Pieces of the track list tests: a folder of files made for one test, a tiny WAV file of our
// own, records given an analysis, rows selected by number, and a quality reader whose scans the
// test lets finish when it wants.
#include <QItemSelectionModel>
#include <QTableWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/models.hpp"
#include "core/numbers.hpp"
#include "platform/file_signature.hpp"
#include "quality/quality.hpp"
#include "temp_dir.hpp"

namespace korvane::mainwindow::support {

namespace fs = std::filesystem;

// A fresh folder of its own under the system's temporary folder, removed with the object.
struct Folder {
    fs::path path;
    Folder() : path(test_support::make_temp_folder("korvane-tracks")) {}
    ~Folder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path operator/(const std::string& name) const { return path / fs::u8path(name); }
};

// Gives a record an analysis; the key's name stays A Minor whatever the Camelot code.
inline void set_analysis(core::TrackResult& record, double bpm = 128.0, const std::string& camelot = "8A", int energy = 7) {
    record.bpm = bpm;
    record.camelot = camelot;
    record.musical_key = "A Minor";
    record.energy = energy;
}

// Replaces the selection of `table` with the whole rows numbered `rows`.
inline void select_table_rows(QTableWidget& table, const std::vector<int>& rows) {
    table.clearSelection();
    for (int row : rows)
        table.selectionModel()->select(table.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// 0.1 s of silence, 8 kHz mono 16-bit, as a RIFF/WAVE file.
inline void write_wav(const fs::path& path, int extra_samples = 0) {
    fs::create_directories(path.parent_path());
    const std::uint32_t samples = 800 + static_cast<std::uint32_t>(extra_samples);
    const std::uint32_t data_bytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.put(char(v & 0xff)).put(char((v >> 8) & 0xff)).put(char((v >> 16) & 0xff)).put(char(v >> 24)); };
    auto u16 = [&](std::uint16_t v) { out.put(char(v & 0xff)).put(char(v >> 8)); };
    out.write("RIFF", 4);
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    for (std::uint32_t i = 0; i < data_bytes; ++i) out.put('\0');
}

inline void touch_text(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A measured record of the current version for the file as it is now.
inline core::AudioQuality measured_now(const fs::path& path, double cutoff_hz = 20000.0, std::string state = "valid") {
    core::AudioQualityInit init;
    init.codec = "pcm_s16le";
    init.state = std::move(state);
    init.spectral_cutoff_hz = cutoff_hz;
    init.nyquist_hz = 22050.0;
    init.duration = 245.25;
    init.quality_analysis_version = quality::QUALITY_ANALYSIS_VERSION;
    if (const auto signature = platform::file_signature(path)) {
        init.source_size = signature->size;
        init.source_mtime_ns = signature->mtime_ns;
    }
    return core::AudioQuality(init);
}

// A quality reader that holds every scan until the test opens the gate, then measures the file
// with measured_now. Counts the scans it was asked for.
class GatedReader {
public:
    core::AudioQuality operator()(const fs::path& path) {
        calls.fetch_add(1);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
        if (fail) throw std::runtime_error("  không đọc được luồng âm thanh  ");
        return measured_now(path);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace korvane::mainwindow::support
