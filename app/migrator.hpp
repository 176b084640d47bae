#pragma once
// Moves the user's Windows shortcuts from the earlier product names to "KORVANE.lnk".
//
// Windows only. On Linux there are no such shortcuts: migrate_windows_shortcuts returns false
// without starting anything.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::app {

inline constexpr std::array<std::string_view, 3> LEGACY_SHORTCUT_NAMES = {"DRELLIX", "Quarne", "VantorixLite"};
inline constexpr double SHORTCUT_MIGRATION_TIMEOUT_SECONDS = 15.0;

// The PowerShell script. Its two parameters, InstallDir and Executable, are bound from separate
// argument values and never become part of the script text.
extern const std::string_view SHORTCUT_SCRIPT;

// The PowerShell command line that runs the script file with the two parameter values.
std::vector<std::string> shortcut_migration_command(const std::filesystem::path& script_file,
                                                    const std::filesystem::path& install_dir,
                                                    const std::filesystem::path& executable);

// The log line written after a failed run: "shortcut migration failed (<code>): <last 1,000
// characters of the error output>" and a line break.
std::string shortcut_failure_log_line(int exit_code, std::string_view error_output);

// Whether this build runs on Windows (a run-time check, so callers need no conditional code).
bool running_on_windows();

// True only when PowerShell ran the script to the end with exit code 0.
bool migrate_windows_shortcuts(const std::filesystem::path& install_dir,
                               const std::optional<std::filesystem::path>& log_path = std::nullopt);

}  // namespace korvane::app
