#pragma once
// Copying, moving and deleting audio files for the file actions of the window: plain functions,
// no widgets. Nothing here replaces an existing file unless the caller asks for it, and no name is
// picked by a test alone: a free name is claimed by the no-replace rename, so two actions running
// side by side never end on the same file.
#include <filesystem>
#include <functional>
#include <string>

namespace korvane::mainwindow {

// Called with each candidate name right before the file is put there (tests create a file with
// that name meanwhile to see the claim move on).
using ClaimHook = std::function<void(const std::filesystem::path& candidate)>;
// Names the caller counts as taken although nothing is on the disk there.
using TakenTest = std::function<bool(const std::filesystem::path& candidate)>;

// `destination` when nothing exists there (links followed), else the first free name
// "stem (n).suffix" for n = 2, 3, … in the same folder. Looks only; touches no file.
std::filesystem::path available_copy_destination(const std::filesystem::path& destination);

// Copies the content, permission bits and access and modification times of `source` to the first
// free name for `wanted` and returns that name. The copy is written to a temporary file in the
// destination folder first, so no half-written file ever carries the final name.
std::filesystem::path copy_to_free_name(const std::filesystem::path& source, const std::filesystem::path& wanted,
                                        const ClaimHook& before_claim = {});

// Writes a copy of `source` (content, permission bits, times) at `target` through a temporary file
// in the target's folder. With `replace` an existing target is replaced in one atomic step (a
// failed copy leaves it as it was); without it a target that exists by then is refused.
void save_copy(const std::filesystem::path& source, const std::filesystem::path& target, bool replace);

// Moves `source` to the first free name for `wanted` and returns that name: a no-replace rename on
// one file system; across file systems a copy whose size is checked against the source's before the
// source is removed. When the source cannot be removed the copy stays and the error says so.
std::filesystem::path move_to_free_name(const std::filesystem::path& source, const std::filesystem::path& wanted,
                                        const ClaimHook& before_claim = {}, const TakenTest& taken = {});

// Deletes one file for good (never a folder). Throws core::Error with the reason in Vietnamese.
void delete_file(const std::filesystem::path& path);

// The file system's reason for `error_number`, in Vietnamese where it is a common one.
std::string file_error_reason(int error_number);

// Whether two paths name the same place once made absolute with links resolved (paths that do not
// exist are allowed).
bool same_resolved_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvane::mainwindow
