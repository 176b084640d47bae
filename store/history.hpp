#pragma once
// The history file: the track list kept from one run to the next.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/models.hpp"

namespace korvane::store {

inline constexpr int HISTORY_VERSION = 5;

// $XDG_DATA_HOME (else ~/.local/share) / "Vantorix Zede" / "history.json". Looks at nothing on disk.
std::filesystem::path default_history_path();

// Writes the whole list anew: a temporary file beside the target (its name + ".tmp"), flushed to
// disk, then renamed over the target. A record whose path cannot be written as UTF-8 text is
// skipped with a line on the error stream; the rest is saved. Throws core::Error on failure, with
// the previous file left as it was.
void save_history(const std::filesystem::path& path, const std::vector<core::TrackResult>& results);

// The 22-member object of one record.
core::Json _serialize_track(const core::TrackResult& record);

struct HistoryLoad {
    std::vector<core::TrackResult> tracks;
    // Set when the file was damaged: it was moved aside (never overwritten) to this path.
    std::optional<std::filesystem::path> set_aside;
    // The message to show once, when the file was damaged.
    std::string notice;
};

// Reads the history tolerantly and re-derives each record's status. Damage to the file costs the
// whole history (the file is kept aside under "<name>.corrupt-<UTC time>"), damage to one entry
// costs that entry, damage to one value costs that value.
HistoryLoad load_history_file(const std::filesystem::path& path);

// The records alone.
std::vector<core::TrackResult> load_history(const std::filesystem::path& path);

// Value rules of the loader.
std::optional<double> _optional_float(const core::Json* value);
std::optional<long long> _optional_int(const core::Json* value);

// The text form of a path as stored: repeated separators and "." parts dropped, no trailing
// separator; ".." parts, blanks and letter case kept; never made absolute.
std::string normal_path_text(const std::string& text);

}  // namespace korvane::store
