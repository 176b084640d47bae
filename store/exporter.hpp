#pragma once
// CSV and JSON exports of result lists.
#include <filesystem>
#include <vector>

#include "core/models.hpp"

namespace korvane::store {

// The CSV column order.
extern const char* const EXPORT_CSV_COLUMNS[35];

// Both fail with ValueError "Khong co ket qua de xuat." on an empty list, and with another
// ValueError when a path or text of a track is not valid UTF-8 (in both cases nothing is touched);
// with core::Error when the destination cannot be written. The file is written whole beside the
// destination and then put in place, so a failed export never leaves a half-written file.
std::filesystem::path export_csv(const std::vector<core::TrackResult>& results, const std::filesystem::path& destination);
std::filesystem::path export_json(const std::vector<core::TrackResult>& results, const std::filesystem::path& destination);

}  // namespace korvane::store
