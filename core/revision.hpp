#pragma once
// The revision of the analysis engine that every result records as its provenance. Opaque:
// compared as exact text, never parsed or ordered.
#include <string_view>

namespace korvane::core {

inline constexpr std::string_view ANALYSIS_REVISION = "2.5.2-engine2";

}  // namespace korvane::core
