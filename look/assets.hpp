#pragma once
// Where the packaged asset files are found.
#include <QString>

#include <filesystem>

namespace korvane::look {

// Whether this program runs from an installation (as opposed to the build tree). A program whose
// executable lies inside the build tree it was built in counts as a development run.
bool installed_run();

// The same test for a program that runs from `program_folder`.
bool installed_from(const std::filesystem::path& program_folder);

// The asset root for a program that runs from `program_folder`: its ../share/korvane when the
// folder lies outside this build tree, the source tree's root when inside.
std::filesystem::path asset_root_for(const std::filesystem::path& program_folder);

// The folder that holds "assets": <program folder>/../share/korvane when installed, the source
// tree's root in a development run.
std::filesystem::path asset_root();

// asset_root() / "assets" / filename. Whether the file exists is not checked.
std::filesystem::path asset_path(const QString& filename);

}  // namespace korvane::look
