#pragma once
// Decoding an audio file into the engine's one form: mono float samples at SAMPLE_RATE, at most
// MAX_ANALYSIS_SECONDS from the start; and the file's duration for display.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace korvane::engine {

// How long the external decoder may run before it is killed.
inline constexpr double FFMPEG_TIMEOUT_SECONDS = 120.0;

// A failure of the external fallback decoder. `cause()` holds the error of the first decoder that
// made the fallback run.
class DecodeError : public core::Error {
public:
    DecodeError(const std::string& message, std::exception_ptr cause) : core::Error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// Reads a container's duration in seconds without decoding; nullopt when it has none. Callers
// above the engine (the tag module) pass theirs in; the engine does not link one.
using DurationReader = std::function<std::optional<double>(const std::filesystem::path&)>;

struct LoadedAudio {
    std::vector<float> y;
    int sr = 0;
};

// Where the external decoder lives: <program dir>/tools/ffmpeg, else the first "ffmpeg" on PATH.
std::optional<std::string> _ffmpeg_path();

// Decodes with libsndfile (mixed to mono by the mean, resampled with soxr in blocks, only the first
// MAX_ANALYSIS_SECONDS read), and falls back to ffmpeg when libsndfile cannot read the file.
// Non-finite samples become 0.
LoadedAudio _load_audio(const std::filesystem::path& path, double ffmpeg_timeout_seconds = FFMPEG_TIMEOUT_SECONDS);

// Duration in seconds: the container's own value, then `reader`'s (when given), then the number of
// decoded samples over the rate.
double _audio_duration(const std::filesystem::path& path, const std::vector<float>& y, int sr,
                       const DurationReader& reader = {});

}  // namespace korvane::engine
