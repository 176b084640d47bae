#pragma once
// The one way tags are changed on disk: the edit runs on a private copy of the file in the same
// folder (permission bits and time stamps kept), is checked there, flushed, and the copy then
// replaces the file in one rename. A failure leaves the file as it was and no copy behind. A
// symbolic link stays a link: the real file behind it is replaced.
#include <filesystem>
#include <functional>

namespace korvane::tags {

// Runs `edit` with a read-write descriptor of the copy (positioned anywhere; the edit seeks).
// Throws what `edit` throws, or FileError when the copy or the replace fails.
void edit_file_atomically(const std::filesystem::path& path, const std::function<void(int fd)>& edit);

// The name of a visible temporary copy: ".", the stem, ".quarne-", `random_part`, the suffix
// (shortened where the folder would refuse so long a name).
std::string temporary_copy_name(const std::filesystem::path& path, std::string_view random_part);

}  // namespace korvane::tags
