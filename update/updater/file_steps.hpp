#pragma once
// The file-system steps that the updater's pieces share: failures that carry the system's error
// number, a small file read whole, the no-replace rename of a folder, a folder flushed to disk and
// the copy of a tree onto another mount. For the files of this folder only.
#include <filesystem>
#include <string>

#include "update/updater/updater_helper.hpp"

namespace korvane::update::updater {

// A FileSystemError "{what}: {path} ({the system's text})" with `err`.
[[noreturn]] void fs_fail(const std::string& what, const std::filesystem::path& p, int err);
// A FileSystemError "{what} {from} {link} {to} ({the system's text})" with `err`.
[[noreturn]] void fs_fail_between(const std::string& what, const std::filesystem::path& from, const std::string& link,
                                  const std::filesystem::path& to, int err);

// Whether anything has the name, a link (dangling or not) included.
bool exists_no_follow(const std::filesystem::path& p);

// A small file read whole: at most 1 MiB and one byte, so that a caller sees when it is longer.
// `flags` add to O_RDONLY; anything but a regular file is refused.
std::string read_small_file(const std::filesystem::path& p, const std::string& what, int flags = 0);

// Whether renameat2 failed with `err` because the file system does not know the flag asked for.
bool refuses_flag(int err);

// Renames a folder only when nothing has the target's name. Where the file system refuses
// RENAME_NOREPLACE (some network file systems), a plain rename once the name was found free; the
// updater's lock keeps every other updater from taking the name in between.
void rename_folder_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder flushed to disk (its entries' names); a failure is a FileSystemError.
void sync_folder(const std::filesystem::path& folder);

// A full copy of a folder tree onto another mount: files, folders and links (as links), each file
// flushed to disk, each folder given its mode once it is filled. Anything else fails the copy.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane::update::updater
