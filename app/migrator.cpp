/*
 * Replaces shortcuts under older names by running a PowerShell script. migrate_windows_shortcuts
 * writes the script to a temporary file, runs it under a timeout with the folder and executable as
 * arguments, and deletes it again. A nonzero exit code leaves a line in the log if a log path was
 * given; a failed start or a timeout returns false without one.
 */
#include "app/migrator.hpp"

#include <fstream>

#include <unistd.h>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"

namespace korvane::app {

namespace fs = std::filesystem;

// The Start menu link is made on every run, the desktop link only if an older one is there. New
// links are saved before old ones are removed, and "Stop" turns an error into the end of the
// script, so a link that cannot be created leaves the old ones in place. $created keeps the
// clean-up from deleting a link just written.
const std::string_view SHORTCUT_SCRIPT = R"PS(param(
    [Parameter(Mandatory = $true)][string]$InstallDir,
    [Parameter(Mandatory = $true)][string]$Executable
)
$ErrorActionPreference = "Stop"
$shell = New-Object -ComObject WScript.Shell
$programs = Join-Path $env:APPDATA "Microsoft\Windows\Start Menu\Programs"
$desktop = Join-Path $env:USERPROFILE "Desktop"
$legacyNames = @("DRELLIX", "Quarne", "VantorixLite")
$created = New-Object System.Collections.Generic.List[string]
function New-Link([string]$LinkPath) {
    $link = $shell.CreateShortcut($LinkPath)
    $link.TargetPath = $Executable
    $link.WorkingDirectory = $InstallDir
    $link.Description = "KORVANE " + [char]0x2014 + " Key & BPM Analysis"
    $link.Save()
    $created.Add($LinkPath)
}
New-Item -ItemType Directory -Force -Path $programs | Out-Null
New-Link (Join-Path $programs "KORVANE.lnk")
$legacyDesktop = @($legacyNames | ForEach-Object { Join-Path $desktop ($_ + ".lnk") } | Where-Object { Test-Path -LiteralPath $_ })
if ($legacyDesktop.Count -gt 0) {
    New-Link (Join-Path $desktop "KORVANE.lnk")
}
foreach ($folder in @($programs, $desktop)) {
    foreach ($name in $legacyNames) {
        $old = Join-Path $folder ($name + ".lnk")
        if ((Test-Path -LiteralPath $old) -and -not ($created | Where-Object { $_ -ieq $old })) {
            Remove-Item -LiteralPath $old -Force
        }
    }
}
exit 0
)PS";

std::vector<std::string> shortcut_migration_command(const fs::path& script_file, const fs::path& install_dir,
                                                    const fs::path& executable) {
    return {"powershell.exe", "-NoProfile",   "-NonInteractive",   "-ExecutionPolicy", "Bypass",
            "-File",          script_file.string(), "-InstallDir", install_dir.string(), "-Executable",
            executable.string()};
}

std::string shortcut_failure_log_line(int exit_code, std::string_view error_output) {
    // The last 1,000 characters (code points, not bytes) of the error output.
    size_t start = error_output.size();
    size_t count = 0;
    while (start > 0 && count < 1000) {
        --start;
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the cut falls on
        // the first byte of a character. For 1,200 two-byte characters (2,400 bytes) the loop
        // stops at start = 400 and keeps 1,000 characters.
        if ((static_cast<unsigned char>(error_output[start]) & 0xC0) != 0x80) ++count;
    }
    std::string line = "shortcut migration failed (" + core::format_int(exit_code) + "): ";
    line += error_output.substr(start);
#ifdef _WIN32
    line += "\r\n";
#else
    line += "\n";
#endif
    return line;
}

bool running_on_windows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

bool migrate_windows_shortcuts(const fs::path& install_dir, const std::optional<fs::path>& log_path) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(install_dir, ec), ec);
    const fs::path executable = folder / "KORVANE.exe";
    if (!fs::is_regular_file(executable, ec)) return false;
    if (!running_on_windows()) return false;

    // PowerShell runs only files that end in ".ps1".
    const fs::path script = fs::temp_directory_path() / ("korvane-shortcuts-" + core::format_int(::getpid()) + ".ps1");
    try {
        platform::write_file_atomic(script, SHORTCUT_SCRIPT);
    } catch (...) {
        return false;
    }
    const auto result = platform::run_process(shortcut_migration_command(script, folder, executable),
                                              {.timeout_seconds = SHORTCUT_MIGRATION_TIMEOUT_SECONDS});
    // Removed before the result is judged, so the script file also goes after a timeout or a
    // failure; an error here does not change the outcome.
    fs::remove(script, ec);
    if (!result.started || result.timed_out) return false;
    if (result.exit_code == 0) return true;
    if (log_path) {
        fs::create_directories(log_path->parent_path(), ec);
        // Truncation leaves only the latest failure in the log. Binary mode keeps Windows from
        // expanding the line's own "\r\n" to "\r\r\n".
        std::ofstream out(*log_path, std::ios::binary | std::ios::trunc);
        out << shortcut_failure_log_line(result.exit_code, result.stderr_data);
    }
    return false;
}

}  // namespace korvane::app
