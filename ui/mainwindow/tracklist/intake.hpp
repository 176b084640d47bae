#pragma once
// Which files a drop or a file choice brings into the track list, and how a path becomes the key
// the list knows a track by.
#include <QString>

#include <filesystem>
#include <vector>

namespace korvane::mainwindow {

// The key of a track: the text of its path as the system spells it, compared exactly.
QString path_key(const std::filesystem::path& path);
// A path from its key or from a chosen file name.
std::filesystem::path path_from_text(const QString& text);

// Whether the path names an existing regular file now (links followed). One question to the
// file system; a path that cannot be examined does not.
bool names_regular_file(const std::filesystem::path& path);
// The same for many paths, in their order. A long list is asked by a few threads at once: each
// answer waits on the file system, and a folder on the network answers slowly.
std::vector<bool> names_regular_files(const std::vector<const std::filesystem::path*>& paths);

// Whether a file name is one of the tag writer's temporary copies (".<stem>.quarne-<random><ext>"),
// which live only while a tag edit runs and never enter the list.
bool is_temporary_copy_name(const QString& file_name);

// The audio files the inputs name: folders walked to any depth (links to folders met below an
// input are not followed, folders that may not be listed are passed over), files kept when their
// suffix is an audio one, every path resolved (absolute, links followed), each file once, ordered
// by the lower-cased file name compared code point by code point. Inputs that name nothing usable
// are passed over. Throws core::Error when the file system fails otherwise.
std::vector<std::filesystem::path> expand_audio_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace korvane::mainwindow
