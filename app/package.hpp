#pragma once
// Constants of the application package.
#include <array>
#include <string_view>

namespace korvane::app {

inline constexpr std::string_view APP_NAME = "KORVANE";
inline constexpr std::string_view LEGACY_APP_NAME = "DRELLIX";
inline constexpr std::array<std::string_view, 3> LEGACY_APP_ALIASES = {"DRELLIX", "Quarne", "VantorixLite"};
inline constexpr std::string_view APP_VERSION = "2.5.3";
inline constexpr std::string_view ORGANIZATION_NAME = "Ostrel Lab";

// Whether this process is a packaged build rather than a development run: set at every start of
// an installed program (app/install.hpp) and by the self-test; never cleared.
bool packaged_run();
void mark_packaged_run();

}  // namespace korvane::app
