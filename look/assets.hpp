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

// Whether the program in `program_folder` is installed in the self-contained layout that updates as
// a whole: one folder holding the program, the updater, the CA list, the icon and "assets" beside
// them. The other installed layout is a prefix: <prefix>/bin with <prefix>/share/korvane.
bool self_contained_layout(const std::filesystem::path& program_folder);

// The asset root for a program that runs from `program_folder`: the folder itself in the
// self-contained layout, its ../share/korvane for any other folder outside this build tree, the
// source tree's root inside it.
std::filesystem::path asset_root_for(const std::filesystem::path& program_folder);

// The folder that holds "assets" for the running program (see asset_root_for).
std::filesystem::path asset_root();

// asset_root() / "assets" / filename. Whether the file exists is not checked.
std::filesystem::path asset_path(const QString& filename);

}  // namespace korvane::look
