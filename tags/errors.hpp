#pragma once
// Failures of the tag module. Each carries the user-facing message; callers catch them per track.
#include "core/error.hpp"

namespace korvane::tags {

// The tag library could not read, parse or save a file (damaged, foreign or locked content).
class TagError : public core::Error {
public:
    using Error::Error;
};

// A file-system operation failed (missing file, no access, full disk).
class FileError : public core::Error {
public:
    using Error::Error;
};

// A new name the file system cannot hold: the name or the whole path is longer than it allows
// (ENAMETOOLONG).
class NameTooLongError : public FileError {
public:
    using FileError::FileError;
};

// A file-system operation refused because something already exists at the destination.
class FileExistsError : public FileError {
public:
    using FileError::FileError;
};

}  // namespace korvane::tags
