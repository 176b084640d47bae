#pragma once
// Child processes: an argument vector (never a shell), no inherited standard input, a time-out
// after which the child is killed, and both output streams captured.
#include <sys/types.h>

#include <filesystem>
#include <map>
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

// The environment for a program that this one starts and leaves running (the updater, the relaunched
// application). A packaged build would drop its packaging runtime's own variables here and set that
// runtime's reset flag; on Linux the program ships without such a runtime, so this is a copy of the
// current environment.
std::map<std::string, std::string> clean_child_environment();

struct DetachedOptions {
    std::optional<std::filesystem::path> working_directory;
    // The child's environment; std::nullopt gives it clean_child_environment().
    std::optional<std::map<std::string, std::string>> environment;
};

// Starts argv[0] (an absolute or relative path, never looked up on PATH) with the given arguments
// as the leader of a new session, without a controlling terminal, with standard input from
// /dev/null and standard output and error shared with this process. Every other descriptor is
// closed in the child, whether or not it is close-on-exec.
// Nobody waits for it: the caller normally ends soon after and the child is re-parented; a caller
// that keeps running may reap the returned process id. Throws core::Error when the file is not an
// executable file or the start fails (the system's error text).
pid_t start_detached(const std::vector<std::string>& argv, const DetachedOptions& options = {});

}  // namespace korvane::platform
