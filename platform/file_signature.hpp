#pragma once
// A file's signature: its size and modification time, read from the file system. A stored
// measurement of a file is still good while the signature it was taken with matches the file's.
#include <filesystem>
#include <optional>

struct stat;

namespace korvane::platform {

struct FileSignature {
    long long size = 0;      // bytes
    long long mtime_ns = 0;  // modification time, whole nanoseconds since the Unix epoch

    bool operator==(const FileSignature&) const = default;
};

// The signature a status read of the file describes.
FileSignature signature_of(const struct stat& status);

// The signature of the file at `path` (links followed), or none when its status cannot be read
// (gone, no access). Never throws.
std::optional<FileSignature> file_signature(const std::filesystem::path& path);

}  // namespace korvane::platform
