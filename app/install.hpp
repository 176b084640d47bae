#pragma once
// Installed program or development run. An installed KORVANE is <prefix>/bin/<program> with its
// assets under <prefix>/share/korvane; anything else (a run from the build tree above all) is a
// development run, which takes its assets from the source tree instead.
#include <filesystem>
#include <optional>

namespace korvane::app {

// The asset folder of the program at `executable` when that program is installed; none for a
// development run. Looks at the file system (the asset folder must exist).
std::optional<std::filesystem::path> installed_asset_root(const std::filesystem::path& executable);

// The same for the running process (Linux: /proc/self/exe; none when that cannot be read).
std::optional<std::filesystem::path> installed_asset_root();

// Marks the process as a packaged run when `executable` is an installed program. Start-up calls it
// with the running executable every time, before the self-test or the window.
void mark_packaged_run_if_installed(const std::filesystem::path& executable);

}  // namespace korvane::app
