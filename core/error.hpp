#pragma once
// The one failure type of the system: an exception that carries the user-facing (UTF-8) message.
#include <stdexcept>
#include <string>

namespace korvane::core {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A value that does not fit what an operation accepts (a bad code, a bad time text, ...).
class ValueError : public Error {
public:
    using Error::Error;
};

// A lookup of a key that a table does not hold; the message carries the key.
class KeyError : public Error {
public:
    using Error::Error;
};

}  // namespace korvane::core
