#pragma once
// The one way tags are changed on disk: the edit runs on a private copy of the file in the same
// folder (owner, group, permission bits and time stamps kept), is checked there, flushed, and the
// copy then replaces the file in one rename. A failure leaves the file as it was and no copy
// behind. A symbolic link stays a link: the real file behind it is replaced.
//
// The checks before the rename: no read, write, seek or truncate of the tag library failed; the
// copy's audio (tags/payload.hpp) is byte for byte the original's; the file was not changed by
// another program since the copy was taken. Writes to one file from this process wait for each
// other. A file whose container sizes do not fit it, and a file that may not be written to (a
// read-only file; root keeps its usual rights), are refused before anything is copied.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace korvane::tags {

// Runs `edit` with a read-write descriptor of the copy (positioned anywhere; the edit seeks).
// Throws what `edit` throws, FileError when the file may not be written, the copy, a write or the
// replace fails or the file changed meanwhile, TagError when the audio would change or the container is damaged.
void edit_file_atomically(const std::filesystem::path& path, const std::function<void(int fd)>& edit);

// The name of a visible temporary copy: ".", the stem, ".quarne-", `random_part`, the suffix
// (shortened where the folder would refuse so long a name).
std::string temporary_copy_name(const std::filesystem::path& path, std::string_view random_part);

// Whether a file name (no folder) has the form of such a copy, for any file: listings of audio
// files leave them out, since their suffix is an audio suffix.
bool is_temporary_copy_name(std::string_view file_name);

// Removes from `folder` the copies that writes killed before they ended left behind: files whose
// names have the exact form of a copy of a file beside them, and that no running write of this
// program (in this process or another) holds; a running write keeps a lock on its copy. Best
// effort: what cannot go stays. Each write does this for its file's folder before it starts.
void remove_leftover_copies(const std::filesystem::path& folder);

// Test hooks. `before_replace` runs just before the last check that the file is unchanged (a test
// changes the file there as another program would); `force_named_copy` makes the unnamed copy
// unlinkable, so the visible-copy path runs; `named_copy` runs once the copy has its name in the
// folder, just before it replaces the file. Each stays until reset with an empty function / false.
void set_before_replace_hook(std::function<void(const std::filesystem::path& real)> hook);
void set_force_named_copy(bool on);
void set_named_copy_hook(std::function<void(const std::filesystem::path& copy)> hook);

}  // namespace korvane::tags
