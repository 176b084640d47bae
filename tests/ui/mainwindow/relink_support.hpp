#pragma once
// Audio files for the relink tests: tiny WAVs of silence with a given playing time, made by sox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/numbers.hpp"
#include "platform/process.hpp"

namespace korvane::mainwindow::support {

// A WAV of `seconds` of silence at `path` (8 kHz, 8-bit, mono), its folders made as needed.
inline std::filesystem::path make_wav(const std::filesystem::path& path, double seconds) {
    std::filesystem::create_directories(path.parent_path());
    const platform::ProcessResult made = platform::run_process(
        {"sox", "-n", "-r", "8000", "-b", "8", "-c", "1", path.string(), "trim", "0", core::format_shortest(seconds)});
    EXPECT_TRUE(made.ok()) << "sox is needed for the relink fixtures: " << made.start_error << made.stderr_data;
    return path;
}

inline std::filesystem::path make_text_file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "not audio";
    return path;
}

}  // namespace korvane::mainwindow::support
