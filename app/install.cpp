/*
 * Decides whether an executable is an installed program by resolving its path and testing its
 * folder, then yields the asset folder or sets the packaged-run mark.
 */
#include "app/install.hpp"

#include <system_error>

#include "look/assets.hpp"
#include "platform/run_mode.hpp"

namespace korvane::app {

namespace fs = std::filesystem;

std::optional<fs::path> installed_asset_root(const fs::path& executable) {
    if (executable.empty()) return std::nullopt;
    std::error_code ec;
    fs::path program = fs::weakly_canonical(executable, ec);
    // When the path cannot be resolved, this still removes "." and ".." by text alone, but links
    // stay unresolved.
    if (ec) program = executable.lexically_normal();
    const fs::path folder = program.parent_path();
    if (!look::installed_from(folder)) return std::nullopt;
    return look::asset_root_for(folder);
}

std::optional<fs::path> installed_asset_root() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return installed_asset_root(self);
}

void mark_packaged_run_if_installed(const fs::path& executable) {
    if (platform::development_program()) return;
    if (installed_asset_root(executable)) platform::mark_packaged_run();
}

}  // namespace korvane::app
