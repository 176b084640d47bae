/*
 * Derives the asset folder from where the executable lies relative to the build tree compiled into
 * the program. A folder inside that tree leads to the source tree; any other is then sorted into
 * one of two installed layouts by whether it has an "assets" folder. Nothing is cached, so each
 * call looks at the file system again.
 */
#include "look/assets.hpp"

#include <system_error>

#ifndef KORVANE_SOURCE_ROOT
#error "KORVANE_SOURCE_ROOT must name the source tree"
#endif
#ifndef KORVANE_BUILD_ROOT
#error "KORVANE_BUILD_ROOT must name the build tree"
#endif

namespace korvane::look {

namespace {

namespace fs = std::filesystem;

// The running executable, found without an application object so that the paths can be asked for
// from any thread and before Qt starts.
fs::path program_folder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // An empty folder counts as not installed, so a failed lookup ends at the source tree's
    // assets.
    if (error || exe.empty()) return {};
    return exe.parent_path();
}

// Compares whole path components, so "/a/build2" is not inside "/a/build", while the root itself
// is.
bool inside(const fs::path& folder, const fs::path& root) {
    if (folder.empty() || root.empty()) return false;
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // trailing separator of the root
        if (f == folder.end() || *f != *r) return false;
    }
    return true;
}

// Resolves links, so that a build folder reached through a symlink still matches the build root.
fs::path canonical_or_plain(const fs::path& p) {
    std::error_code error;
    fs::path c = fs::weakly_canonical(p, error);
    return error ? p.lexically_normal() : c;
}

}  // namespace

bool installed_from(const fs::path& folder) {
    if (folder.empty()) return false;
    return !inside(canonical_or_plain(folder), canonical_or_plain(fs::path(KORVANE_BUILD_ROOT)));
}

bool installed_run() { return installed_from(program_folder()); }

bool self_contained_layout(const fs::path& folder) {
    if (!installed_from(folder)) return false;
    std::error_code error;
    return fs::is_directory(canonical_or_plain(folder) / "assets", error);
}

fs::path asset_root_for(const fs::path& folder) {
    if (!installed_from(folder)) return fs::path(KORVANE_SOURCE_ROOT);
    if (self_contained_layout(folder)) return canonical_or_plain(folder);
    // "/opt/k/bin" gives "/opt/k/share/korvane".
    return (canonical_or_plain(folder).parent_path() / "share" / "korvane").lexically_normal();
}

fs::path asset_root() { return asset_root_for(program_folder()); }

fs::path asset_path(const QString& filename) {
    return asset_root() / "assets" / fs::path(filename.toStdString());
}

}  // namespace korvane::look
