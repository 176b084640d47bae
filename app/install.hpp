#pragma once
// Installed program or development run, by the same test that picks the asset root: a program
// outside the build tree it was built in is installed and finds its assets beside itself in the
// self-contained layout (<program folder>/assets) or else in <program folder>/../share/korvane; a
// run from the build tree is a development run.
#include <filesystem>
#include <optional>

namespace korvane::app {

// The asset folder of the program at `executable` (links resolved) when that program is
// installed; none for a development run.
std::optional<std::filesystem::path> installed_asset_root(const std::filesystem::path& executable);

// The same for the running process (Linux: /proc/self/exe; none when that cannot be read).
std::optional<std::filesystem::path> installed_asset_root();

// Marks the process as a packaged run when `executable` is an installed program, unless the process
// is a development program (platform/run_mode.hpp). Start-up calls it with the running executable
// every time, before the self-test or the window.
void mark_packaged_run_if_installed(const std::filesystem::path& executable);

}  // namespace korvane::app
