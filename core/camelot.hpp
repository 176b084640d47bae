#pragma once
// Key names and Camelot wheel codes ("8A" = A minor, "8B" = C major).
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::core {

inline constexpr std::array<std::string_view, 12> NOTE_NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                 "F#", "G",  "G#", "A",  "A#", "B"};

// Root name -> code, in NOTE_NAMES order.
extern const std::array<std::pair<std::string_view, std::string_view>, 12> MAJOR_CAMELOT;
extern const std::array<std::pair<std::string_view, std::string_view>, 12> MINOR_CAMELOT;

// A mode text is minor when, lower-cased, it begins with "min"; everything else is major.
bool is_minor_mode(std::string_view mode);

// Code of a key. The root is looked up exactly as given; an unknown root fails with KeyError.
std::string to_camelot(std::string_view root, std::string_view mode);

// "A Minor", "F# Major". The root is not checked.
std::string display_key(std::string_view root, std::string_view mode);

// (root, "minor" | "major") of a code; trims, upper-cases and drops leading zeros first.
// An unknown code fails with ValueError "Mã DJ Key không hợp lệ: {code as passed}".
std::pair<std::string, std::string> from_camelot(std::string_view code);

}  // namespace korvane::core
