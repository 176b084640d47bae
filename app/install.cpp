#include "app/install.hpp"

#include <system_error>

#include "app/package.hpp"

namespace korvane::app {

namespace fs = std::filesystem;

std::optional<fs::path> installed_asset_root(const fs::path& executable) {
    std::error_code ec;
    const fs::path program = fs::weakly_canonical(executable, ec);
    if (ec || program.empty()) return std::nullopt;
    const fs::path bin = program.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    const fs::path assets = bin.parent_path() / "share" / "korvane";
    if (!fs::is_directory(assets, ec)) return std::nullopt;
    return assets;
}

std::optional<fs::path> installed_asset_root() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return installed_asset_root(self);
}

void mark_packaged_run_if_installed(const fs::path& executable) {
    if (installed_asset_root(executable)) mark_packaged_run();
}

}  // namespace korvane::app
