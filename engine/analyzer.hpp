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
    // Percent done: 5, 20, 45, 75, 95, 100, each from inside the call on the caller's thread.
    std::function<void(int)> progress_callback;
    // When given (an empty object counts), filled with the developer summary of the run; the key
    // stage then also computes its diagnostic evidence.
    core::Json* diagnostics = nullptr;
    // The container duration reader of a layer above the engine, asked when libsndfile reports
    // no duration.
    DurationReader duration_reader;
};

// Decode, refuse audio that is too short or silent, then tempo, key and energy, gathered in a fresh
// record. Nothing is caught here: a failure arrives as a core::Error with its user-facing text.
core::TrackResult analyze_file(const std::filesystem::path& path, const AnalyzeOptions& options = {});

}  // namespace korvane::engine
