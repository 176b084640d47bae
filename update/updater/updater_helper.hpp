#pragma once
// KORVANEUpdater: the small program that replaces the installation folder with a staged new version
// once the application has ended, puts the old version back when anything goes wrong, records every
// state for the user and support, and starts the new version. It runs without Qt and shares with the
// application nothing but core/, platform/ and the folder tests (checks/folder_checks.hpp).
//
// This is the one header of the program's library that the program and the tests include. Its
// pieces: command_line.cpp (the usage text and the parse), records.cpp (the log, the status records
// and the error file), file_steps.cpp (the steps on the file system, the retries of a locked step,
// the wait for the application and the marker's version), swap.cpp (the journal, the install lock
// and the swap with its rollback; how the swap keeps the installation whole is told at its top) and
// updater.cpp (the whole program).
#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "update/updater/checks/folder_checks.hpp"

namespace korvane::update::updater {

inline constexpr std::string_view ERROR_FILE_NAME = "KORVANEUpdater-error.txt";
inline constexpr int RETRY_ATTEMPTS = 60;
inline constexpr double RETRY_DELAY_SECONDS = 0.5;
inline constexpr int WAIT_TIMEOUT_MS = 120000;

// A failure of the file system (a rename, a removal, a copy, a write) with the system's error number
// (0 when there is none). retry_locked retries the transient ones.
class FileSystemError : public core::Error {
public:
    explicit FileSystemError(const std::string& message, int error_number = 0)
        : Error(message), error_number_(error_number) {}
    int error_number() const { return error_number_; }
    // A lock or a busy file that goes away by itself (EBUSY, ETXTBSY, EAGAIN, EINTR); anything else
    // (refused access, a read-only or another file system, a missing path) stays as it is.
    bool transient() const;

private:
    int error_number_;
};

using OptionalPath = std::optional<std::filesystem::path>;

struct CommandLine {
    pid_t parent_pid = 0;
    std::filesystem::path staging;
    std::filesystem::path install_dir;
    std::filesystem::path backup_dir;
    OptionalPath log_path;
    OptionalPath status_path;
};

struct ParsedCommandLine {
    enum class Kind { Run, Help, Rejected };
    Kind kind = Kind::Rejected;
    CommandLine options;
    std::string reason;  // why it was rejected
};

// The arguments after the program name. "--option value" and "--option=value" are both accepted;
// a later repetition of an option replaces the earlier value.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text();

// Called after each named step: "copied" (a copy of the staging folder is complete), "staged" (the
// new tree lies beside the installation folder), "aside" (where two names cannot be exchanged in
// one step: the installed tree has moved to a hidden name), "exchanged", "synced", "verified",
// "backup-removed", "backup-moved", then "installed" once that record is written; in a rollback
// "restored" and "cleaned". Only test builds install one.
using StepHook = std::function<void(std::string_view step)>;

// What a run may be told besides its command line. The program itself always uses the defaults;
// the test build shortens the waits.
struct RunSettings {
    int wait_timeout_ms = WAIT_TIMEOUT_MS;
    int attempts = RETRY_ATTEMPTS;
    double delay_seconds = RETRY_DELAY_SECONDS;
    StepHook after_step;
};

// The environment of the relaunched application (see platform::clean_child_environment).
std::map<std::string, std::string> clean_child_environment();

// UTC time as ISO-8601 text with the offset "+00:00": to the second, or with microseconds (the
// fraction left out when it is zero).
std::string utc_text_seconds(std::chrono::system_clock::time_point t);
std::string utc_text_micro(std::chrono::system_clock::time_point t);

// One log line (time, a space, the message, a line feed), appended; nothing without a path. The log
// must be a regular file: a link, a FIFO or a device fails at once instead of blocking the run.
void append_log(const OptionalPath& log_path, std::string_view message);

// One whole status record {"status", "updated_at", extra members...} replacing the file atomically;
// nothing without a path.
void write_status(const OptionalPath& status_path, std::string_view status, const core::Json::Object& extra = {});

// Runs `action` up to `attempts` times, `delay_seconds` apart, while it fails with a transient
// file-system error; each such failure and a late success are logged (best effort: a failing log
// never stops it). A permanent file-system error fails at once as "{label} thất bại: {reason}";
// other errors pass unchanged.
void retry_locked(const std::function<void()>& action, std::string_view label, const OptionalPath& log_path = {},
                  int attempts = RETRY_ATTEMPTS, double delay_seconds = RETRY_DELAY_SECONDS);

// Deletes a folder tree when it exists. Read-only folders of the tree that the running user owns are
// made writable first; links are removed, never followed.
void remove_tree_if_present(const std::filesystem::path& folder);

// Waits until the process has ended: on its process descriptor (pidfd) where the kernel has one,
// otherwise by polling. Fails with "KORVANE không đóng trong thời gian cho phép." after the time-out.
// A process that does not exist, or has ended, returns at once.
void wait_for_process(pid_t pid, int timeout_ms = WAIT_TIMEOUT_MS);
// The polling wait alone: kill(pid, 0) answering EPERM still means the process lives.
void wait_for_process_polling(pid_t pid, int timeout_ms);

// user_home, is_broad_system_directory and validate_paths, the tests before any folder is touched,
// live in update/updater/checks/folder_checks.hpp, which the application links too.

// The trimmed "version" member of a marker file; fails when it is missing, empty or unreadable.
std::string read_marker_version(const std::filesystem::path& marker);

// The swap with its rollback; returns the version that was installed. An interrupted swap of an
// earlier run is finished or undone first; when that finishes the very update asked for (same
// staging folder), its version is returned without a new swap.
std::string apply_update(const std::filesystem::path& staging, const std::filesystem::path& install_dir,
                         const std::filesystem::path& backup_dir, const OptionalPath& log_path,
                         const RunSettings& settings = {});

// The whole program: returns the exit code (0 installed and started, 1 failed, 2 bad command line).
int run(const std::vector<std::string>& args, const RunSettings& settings = {});

}  // namespace korvane::update::updater
