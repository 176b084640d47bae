#pragma once
// Constants of the application package: its name, version and organisation, and the names of
// earlier releases. Every layer may read them; the program itself lives in app/.
#include <array>
#include <string_view>

namespace korvane::core {

inline constexpr std::string_view APP_NAME = "KORVANE";
inline constexpr std::string_view LEGACY_APP_NAME = "DRELLIX";
inline constexpr std::array<std::string_view, 3> LEGACY_APP_ALIASES = {"DRELLIX", "Quarne", "VantorixLite"};
inline constexpr std::string_view APP_VERSION = "2.5.3";
inline constexpr std::string_view ORGANIZATION_NAME = "Ostrel Lab";

}  // namespace korvane::core
