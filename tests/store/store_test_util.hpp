/*
 * Gives tests a scratch folder tied to an object's lifetime, whole-file reads and writes in
 * binary, and a way to run a Python script in its own process and get its output.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace store_test {

namespace fs = std::filesystem;

// A copy would hold the same path, so whichever object is destroyed first deletes the folder under
// the other.
struct TempDir {
    fs::path path = korvane::test_support::make_temp_folder("korvane-store");
    ~TempDir() { fs::remove_all(path); }
};

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs Debian's python3 (with its standard json and csv modules) on a script.
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
    const char* py = "/usr/bin/python3";
    if (!fs::exists(py)) {
        ADD_FAILURE() << "/usr/bin/python3 is missing (scripts/setup.sh installs it)";
        return {};
    }
    // With -c, Python puts the script's own arguments at sys.argv[1] onwards.
    std::vector<std::string> argv = {py, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = korvane::platform::run_process(argv, {.timeout_seconds = 60});
    EXPECT_TRUE(r.ok()) << r.stderr_data;
    return r.stdout_data;
}

}  // namespace store_test
