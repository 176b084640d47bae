/*
 * Maps key names to wheel codes and back by scanning two fixed tables, one for major and one for
 * minor. Going out, the mode text picks the table and the root must match exactly; coming back,
 * the code is tidied first and then sought in both tables. A search that finds nothing throws
 * instead of returning an empty result.
 */
#include "core/camelot.hpp"

#include "core/error.hpp"

namespace korvane::core {

const std::array<std::pair<std::string_view, std::string_view>, 12> MAJOR_CAMELOT = {{
    {"C", "8B"}, {"C#", "3B"}, {"D", "10B"}, {"D#", "5B"}, {"E", "12B"}, {"F", "7B"},
    {"F#", "2B"}, {"G", "9B"}, {"G#", "4B"}, {"A", "11B"}, {"A#", "6B"}, {"B", "1B"},
}};

const std::array<std::pair<std::string_view, std::string_view>, 12> MINOR_CAMELOT = {{
    {"C", "5A"}, {"C#", "12A"}, {"D", "7A"}, {"D#", "2A"}, {"E", "9A"}, {"F", "4A"},
    {"F#", "11A"}, {"G", "6A"}, {"G#", "1A"}, {"A", "8A"}, {"A#", "3A"}, {"B", "10A"},
}};

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The size test comes first so that the three index reads stay in range: "m" alone counts as
// major, "Minor" and "MIN" as minor.
bool is_minor_mode(std::string_view mode) {
    return mode.size() >= 3 && ascii_lower(mode[0]) == 'm' && ascii_lower(mode[1]) == 'i' &&
           ascii_lower(mode[2]) == 'n';
}

std::string to_camelot(std::string_view root, std::string_view mode) {
    const auto& table = is_minor_mode(mode) ? MINOR_CAMELOT : MAJOR_CAMELOT;
    for (const auto& [name, code] : table)
        if (name == root) return std::string(code);
    throw KeyError(std::string(root));
}

std::string display_key(std::string_view root, std::string_view mode) {
    return std::string(root) + (is_minor_mode(mode) ? " Minor" : " Major");
}

std::pair<std::string, std::string> from_camelot(std::string_view code) {
    std::string_view s = code;
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    std::string norm;
    for (char c : s) norm += ascii_upper(c);
    size_t zeros = 0;
    while (zeros < norm.size() && norm[zeros] == '0') ++zeros;
    // Only zeros at the front go, so " 08a " ends as "8A" and gives A minor, while "10B" keeps its
    // inner zero.
    norm.erase(0, zeros);
    for (const auto& [name, c] : MINOR_CAMELOT)
        if (c == norm) return {std::string(name), "minor"};
    for (const auto& [name, c] : MAJOR_CAMELOT)
        if (c == norm) return {std::string(name), "major"};
    throw ValueError("Mã DJ Key không hợp lệ: " + std::string(code));
}

}  // namespace korvane::core
