#pragma once
// Pieces of the analysis-queue tests: an analysis the test steers (results, failures, jobs held
// until released), audio fixtures made by the Debian encoders, mutagen as the independent reader
// of what the tag writer wrote, and a window set up with them.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/models.hpp"
#include "platform/process.hpp"
#include "support.hpp"
#include "temp_dir.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow::support {

// Analyses by file stem: a stem listed in `failures` fails with its message, every other one
// gives an analysed record (key, BPM and energy of `values`, by stem or the default). While
// `held` is set a job waits until its stem, or everything, is released.
class FakeAnalysis {
public:
    struct Values {
        double bpm = 128.0;
        std::string camelot = "8A";
        std::string musical_key = "A Minor";
        int energy = 7;
    };

    core::TrackResult operator()(const fs::path& path, const std::function<void(int)>& progress) {
        const std::string stem = path.stem().string();
        {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_ || all_released_ || released_.count(stem) > 0; });
        }
        progress(5);
        progress(100);
        Values values;
        std::string failure;
        {
            std::lock_guard lock(mutex_);
            if (const auto it = failures.find(stem); it != failures.end()) failure = it->second;
            if (const auto it = by_stem.find(stem); it != by_stem.end()) values = it->second;
            ++finished_;
        }
        if (!failure.empty()) throw core::Error(failure);
        core::TrackResult result(path);
        result.bpm = values.bpm;
        result.camelot = values.camelot;
        result.musical_key = values.musical_key;
        result.energy = values.energy;
        result.confidence = 0.8;
        result.status = core::TrackStatus::Analyzed;
        return result;
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release(const std::string& stem) {
        std::lock_guard lock(mutex_);
        released_.insert(stem);
        changed_.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        all_released_ = true;
        changed_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

    // Set before the jobs start.
    std::map<std::string, std::string> failures;
    std::map<std::string, Values> by_stem;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool all_released_ = false;
    std::set<std::string> released_;
    int started_ = 0;
    int finished_ = 0;
};

// Runs a program the tests need; a missing program or a failure fails loudly.
inline std::string run_tool(const std::vector<std::string>& argv) {
    const auto r = platform::run_process(argv, {.timeout_seconds = 120});
    if (!r.started)
        throw std::runtime_error("cannot start " + argv[0] + " (install it: bash scripts/setup.sh): " + r.start_error);
    if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.stderr_data);
    return r.stdout_data;
}

// A one-second MP3 tone without tags, made once per test program and copied.
inline fs::path mp3_copy(const fs::path& destination) {
    static const test_support::TempDir dir("korvane-queue-mp3");
    static const fs::path pristine = [] {
        const fs::path wav = dir / "tone.wav";
        const fs::path mp3 = dir / "tone.mp3";
        run_tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "1", "sine", "440"});
        run_tool({"lame", "--silent", "--noreplaygain", wav.string(), mp3.string()});
        return mp3;
    }();
    fs::create_directories(destination.parent_path());
    fs::copy_file(pristine, destination, fs::copy_options::overwrite_existing);
    return destination;
}

// The first text of an ID3 frame as mutagen reads it ("" when absent), e.g. "TKEY" or
// "COMM:VantorixLiteEnergy:eng".
inline std::string id3_text(const fs::path& file, const std::string& frame) {
    const std::string script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "tags = ID3(sys.argv[1])\n"
        "frame = tags.get(sys.argv[2])\n"
        "sys.stdout.write(str(frame.text[0]) if frame is not None and frame.text else '')\n";
    return run_tool({"/usr/bin/python3", "-c", script, file.string(), frame});
}

// A window whose jobs run `analysis` and whose quality scans measure at once.
class QueueTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        window->queue().analysis_function() = [analysis = analysis](const fs::path& path, const std::function<void(int)>& progress) {
            return (*analysis)(path, progress);
        };
        window->quality_scans().reader() = [](const fs::path& path) { return measured_now(path); };
        window->auto_analyze_check->setChecked(false);
    }
    void TearDown() override {
        analysis->release_all();
        window->queue().pool()->waitForDone();
        window->quality_scans().pool()->waitForDone();
        window.reset();
        WindowTest::TearDown();
    }
    // Adds the files through the intake and lets their quality scans end.
    void add(const std::vector<fs::path>& files) {
        QStringList paths;
        for (const fs::path& file : files) paths << path_key(file);
        window->add_paths(paths);
        ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
        if (WindowAccess::writer_pool(window->history())) WindowAccess::writer_pool(window->history())->waitForDone();  // the intake's save
    }
    // Writes `count` short WAV files named "<stem><n>.wav" and adds them through the intake.
    std::vector<fs::path> add_wavs(const std::string& stem, std::size_t count) {
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < count; ++i) {
            files.push_back(folder / (stem + std::to_string(i) + ".wav"));
            write_wav(files.back());
        }
        add(files);
        return files;
    }
    TrackPtr track(const fs::path& file) const { return window->tracks().records().find(path_key(file)); }
    bool run_ended(int timeout_ms = 5000) {
        return wait_until([&] { return window->queue().jobs().empty(); }, timeout_ms);
    }

    std::shared_ptr<FakeAnalysis> analysis = std::make_shared<FakeAnalysis>();
    std::unique_ptr<MainWindow> window;
    Folder folder;
};

}  // namespace korvane::mainwindow::support
