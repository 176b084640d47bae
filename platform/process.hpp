#pragma once
// Child processes: an argument vector (never a shell), no inherited standard input, a time-out
// after which the child is killed, and both output streams captured.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

struct ProcessOptions {
    double timeout_seconds = 60.0;  // the child is killed when it runs longer
    std::optional<std::filesystem::path> working_directory;
    // Output beyond this many bytes per stream is dropped (the child keeps running).
    size_t max_output_bytes = size_t{1} << 30;
};

struct ProcessResult {
    bool started = false;   // false when the program could not be started at all
    std::string start_error;  // why it could not be started
    int exit_code = -1;     // the exit status; -1 when killed by a signal or not started
    int signal = 0;         // the signal that ended it, if any
    bool timed_out = false;
    std::string stdout_data;
    std::string stderr_data;

    bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs argv[0] (looked up on PATH when it has no slash) with the given arguments.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The executable named `name` on PATH, if any.
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace korvane::platform
