#pragma once
// What the updater's pieces share of its records: the log line that may fail without stopping
// anything, and where the error file goes. For the files of this folder only.
#include <string_view>

#include "update/updater/updater_helper.hpp"

namespace korvane::update::updater {

// Logging while folders are being moved must never stop the move or its rollback.
void note(const OptionalPath& log_path, std::string_view message) noexcept;

// The error file beside the running program (ERROR_FILE_NAME); none when the program cannot tell
// where it lies.
OptionalPath error_file_path();

}  // namespace korvane::update::updater
