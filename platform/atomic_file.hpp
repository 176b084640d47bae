#pragma once
// Safe replacement of files the user owns and of state files: a temporary file in the same folder,
// flushed to disk, then renamed over the target in one step. On failure the target is untouched
// and the temporary file is gone.
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::platform {

// Writes `bytes` as the new content of `target`. Throws core::Error on failure.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same, with the new content's file made with exactly `mode` (umask not applied), whatever the
// mode of the file it replaces; for state files that only their owner may read (0600).
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode);

// A fresh, unused path for a temporary file beside `target` (same folder, hidden name).
std::filesystem::path temporary_path_beside(const std::filesystem::path& target);

// Flushes `temporary` to disk and renames it over `target`, then flushes the folder entry.
// Throws core::Error on failure (the temporary file is removed then).
void replace_file_atomic(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Flushes an existing file's data to disk. Throws core::Error on failure.
void fsync_path(const std::filesystem::path& path);

// Moves `from` to `to` only when nothing exists at `to`: false when it does (both stay as they
// were). Throws core::Error on any other failure. Never replaces silently.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane::platform
