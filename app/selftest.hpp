#pragma once
// The opt-in self-test (DRELLIX_SMOKE_TEST=1): analyses a synthetic A-minor track at 120 BPM and
// checks the engine's answer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/models.hpp"

namespace korvane::app {

inline constexpr int SMOKE_SAMPLE_RATE = 22050;
inline constexpr int SMOKE_FRAMES = 264600;

// The 16-bit samples of the synthetic track.
std::vector<int16_t> smoke_samples();

// Checks a result; throws core::Error with the test's message when it fails.
void check_smoke_result(const core::TrackResult& result);

// Writes the sample file, analyses it with `analyze` (the engine by default), checks the result,
// removes the temporary folder and returns the success line. Throws core::Error on failure, after
// removing the folder.
using SmokeAnalyzer = std::function<core::TrackResult(const std::filesystem::path&)>;
std::string run_smoke_test(const SmokeAnalyzer& analyze = {});

}  // namespace korvane::app
