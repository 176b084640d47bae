#pragma once
// What to tell the user when this installation cannot update itself.
#include <QString>

#include <filesystem>
#include <string_view>

namespace korvane::gate {

// The folder the self-updating layout is suggested in, as the user would type it.
inline constexpr std::string_view SUGGESTED_LAYOUT_FOLDER = "~/.local/opt/korvane";

// How to bring the installation in `install_dir` to `version` when the updater refuses that folder:
// the way it was installed. An installation in the self-contained layout is installed again in a
// folder of the user's own; any other (a system prefix, a package) the way it came, with the
// self-updating layout named as the way to updates that install themselves.
QString installation_advice(const std::filesystem::path& install_dir, std::string_view version);

}  // namespace korvane::gate
