#pragma once
// Section key votes of one chroma method, and the rolling 30-second key timeline.
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "dsp/matrix.hpp"

namespace korvane::engine {

// Start frames of half-overlapping sections of `block_frames`; the last one is aligned to the end.
std::vector<int> _section_starts(int frame_count, int block_frames);

struct SectionVotes {
    std::vector<double> votes;        // 24, weighted mean over every section
    std::vector<double> early_votes;  // 24, weighted mean over the first four sections
    std::vector<int> tops;            // best candidate of each section
    std::vector<double> weights;      // weight of each section
};

// `chroma` is 12 rows by frames at KEY_HOP_LENGTH; `rms` the loudness series at the same hop
// (its length may differ).
SectionVotes _section_key_votes(const dsp::Matrix& chroma, const std::vector<float>& rms, int sr);

// One chroma method of the key decision: its weight and its section votes.
struct MethodResult {
    double method_weight = 0.0;
    std::vector<double> votes;
    std::vector<double> early_votes;
    std::vector<int> tops;
    std::vector<double> weights;
};

// A (method weight, chroma matrix) pair; the matrix must outlive the call.
using MethodChroma = std::pair<double, const dsp::Matrix*>;

struct KeyTimelineRow {
    double start_seconds = 0.0;  // 2 decimals
    double end_seconds = 0.0;    // 2 decimals
    std::string camelot;
    std::string musical_key;
    double profile_margin = 0.0;  // 4 decimals
};

// The prevailing key of every half-overlapping window of `window_seconds`.
std::vector<KeyTimelineRow> _rolling_key_timeline(const std::vector<MethodChroma>& method_chromas, int sr,
                                                  double window_seconds = 30.0);

// {"start_seconds", "end_seconds", "camelot", "musical_key", "profile_margin"}, in that order.
core::Json to_json(const KeyTimelineRow& row);

}  // namespace korvane::engine
