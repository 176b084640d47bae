#pragma once
// The history file: the track list kept from one run to the next.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/models.hpp"
#include "platform/file_signature.hpp"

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

// What the load saw at a record's path, when it looked whether the file is still there (links
// followed): the file's signature, none when its status could not be read, and whether it is a
// regular file. The window takes it instead of asking about every file again.
struct FileSeen {
    std::optional<platform::FileSignature> signature;
    bool regular = false;
};

struct HistoryLoad {
    std::vector<core::TrackResult> tracks;
    // One per record, in the same order.
    std::vector<FileSeen> files;
    // Set when the file was damaged: it was moved aside (never overwritten) to this path.
    std::optional<std::filesystem::path> set_aside;
    // The message to show once, when the file was damaged.
    std::string notice;
};

// Turns the history file back into records and works out each one's status afresh (results of an
// older key version or engine, files that have gone, analyses the last exit interrupted). Nothing
// in the file makes it throw. A file that cannot be read or parsed gives no records and is renamed
// to "<name>.corrupt-<UTC time>" so the next save cannot overwrite it; a malformed entry is left
// out and the rest load; a value of the wrong type, or outside what this program ever stores
// (a negative or absurd BPM, a confidence beyond 0..1, a length beyond a week, a frequency beyond
// 384 kHz, a time added before the epoch or after now), reads as none.
HistoryLoad load_history_file(const std::filesystem::path& path);

// The records alone.
std::vector<core::TrackResult> load_history(const std::filesystem::path& path);

// Value rules of the loader.
std::optional<double> _optional_float(const core::Json* value);
std::optional<long long> _optional_int(const core::Json* value);

// The key under which a stored path is compared: "a//./b/" and "a/b" are one track, while "a/../b",
// "A/b" and a relative path stay exactly what they say (no lookup on disk).
std::string normal_path_text(std::string_view text);

}  // namespace korvane::store
