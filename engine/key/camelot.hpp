#pragma once
// Choice of the Camelot number (the pair of relative keys) from the 24 candidate scores.
#include <string>
#include <vector>

namespace korvane::engine {

struct CamelotChoice {
    std::string camelot_number;  // "1".."12", after any rescue
    int minor_index = 0;         // candidate index of the "A" key of camelot_number
    int major_index = 0;         // candidate index of the "B" key
    double number_margin = 0.0;  // lead of the grouped winner over the runner-up number
    bool direct_number_rescue = false;
    double direct_dominance = 0.0;  // lead of the strongest candidate over the third strongest
    double grouped_gap = 0.0;       // shortfall of the grouped winner's best candidate
};

// The number whose two candidates hold the most score wins, unless it leads only narrowly and
// the single strongest candidate, of another number, clearly stands out while the grouped
// winner's best candidate is nearly as strong.
CamelotChoice _choose_camelot_number(const std::vector<double>& candidate_scores);

}  // namespace korvane::engine
