#pragma once
// Audio fixtures made at test time with the Debian tools, in one temporary folder per test suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace korvane::quality::testing {

// A fresh temporary folder, removed on destruction.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-quality-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a fixture tool. A missing tool or a failing run is a test failure with a clear message;
// returns the tool's error output (where lame and friends report their settings).
inline std::string run_tool(const std::vector<std::string>& argv) {
    if (!platform::find_executable(argv.front())) {
        ADD_FAILURE() << argv.front() << " is not installed; it is needed to make the audio fixtures "
                      << "(run scripts/setup.sh)";
        return {};
    }
    platform::ProcessOptions options;
    options.timeout_seconds = 120.0;
    const platform::ProcessResult result = platform::run_process(argv, options);
    if (!result.ok()) {
        std::string command;
        for (const std::string& a : argv) command += a + " ";
        ADD_FAILURE() << "fixture command failed: " << command << "\n" << result.start_error << result.stderr_data;
    }
    return result.stderr_data + result.stdout_data;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace korvane::quality::testing
