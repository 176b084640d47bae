#pragma once
// The one public entry of the analysis engine: one audio file in, one finished TrackResult out.
#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/models.hpp"
#include "engine/decode.hpp"

namespace korvane::engine {

// The file to analyse is missing or is not a regular file.
class FileNotFoundError : public core::Error {
public:
    using core::Error::Error;
};

struct AnalyzeOptions {
    // Called synchronously on the calling thread with 5, 20, 45, 75, 95 and 100.
    std::function<void(int)> progress_callback;
    // When given (an empty object counts), filled with the developer summary of the run; the key
    // stage then also computes its diagnostic evidence.
    core::Json* diagnostics = nullptr;
    // The container duration reader of a layer above the engine, asked when libsndfile reports
    // no duration.
    DurationReader duration_reader;
};

// Decodes the file, checks that there is something to analyse, runs tempo, key and energy, and
// returns a new record. Every failure reaches the caller as a core::Error.
core::TrackResult analyze_file(const std::filesystem::path& path, const AnalyzeOptions& options = {});

}  // namespace korvane::engine
