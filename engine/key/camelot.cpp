/*
 * Turns the candidate scores into one Camelot number and the two candidate indices that belong to
 * it. The scores are grouped by number and ranked, then the single strongest candidate is looked
 * up and may replace the grouped winner when the ranking was close. The index pair is derived
 * last, from the number that survived, so the number and its indices agree. The margin and gap
 * values describe the scores as they stood before any replacement.
 */
#include "engine/key/camelot.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/camelot.hpp"
#include "engine/key/profiles.hpp"

namespace korvane::engine {

CamelotChoice _choose_camelot_number(const std::vector<double>& candidate_scores) {
    const core::OrderedMap<double> number_scores = _camelot_number_scores(candidate_scores);
    std::vector<std::pair<std::string, double>> ranked(number_scores.begin(), number_scores.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    CamelotChoice choice;
    choice.camelot_number = ranked[0].first;
    const double top_number_score = ranked[0].second;
    const double second_number_score = ranked[1].second;
    // Relative lead of the winner: totals of 0.50 and 0.46 give 0.04 / 0.50 = 0.08. The 1e-12
    // floor prevents a division by zero when the scores are all zero.
    choice.number_margin = std::max(0.0, top_number_score - second_number_score) / std::max(top_number_score, 1e-12);

    // Strongest candidates first; equal scores keep the lower index first.
    std::vector<int> direct_order(candidate_scores.size());
    std::iota(direct_order.begin(), direct_order.end(), 0);
    std::stable_sort(direct_order.begin(), direct_order.end(), [&](int a, int b) {
        return candidate_scores[static_cast<size_t>(a)] > candidate_scores[static_cast<size_t>(b)];
    });
    const int direct_top_index = direct_order[0];
    const auto [direct_top_root, direct_top_mode] = _candidate_from_index(direct_top_index);
    std::string direct_top_number =
        core::to_camelot(core::NOTE_NAMES[static_cast<size_t>(direct_top_root)], direct_top_mode);
    // The code ends in a single mode letter, so dropping the last character turns "8A" into "8",
    // which can be compared with camelot_number.
    direct_top_number.pop_back();

    const auto [grouped_minor_index, grouped_major_index] = _indices_for_camelot_number(choice.camelot_number);
    const double direct_top_score = candidate_scores[static_cast<size_t>(direct_top_index)];
    // With only two candidates the last one takes third place, which keeps the index in range.
    const size_t third_position = std::min<size_t>(2, direct_order.size() - 1);
    const double direct_third_score = candidate_scores[static_cast<size_t>(direct_order[third_position])];
    const double grouped_best_score = std::max(candidate_scores[static_cast<size_t>(grouped_minor_index)],
                                               candidate_scores[static_cast<size_t>(grouped_major_index)]);

    choice.direct_dominance = (direct_top_score - direct_third_score) / std::max(direct_top_score, 1e-12);
    choice.grouped_gap = (direct_top_score - grouped_best_score) / std::max(direct_top_score, 1e-12);

    // All conditions must hold together. A top score of 0.40, a third of 0.16 and a grouped best
    // of 0.38 give a dominance of 0.6 and a gap of 0.05, so a number margin below 0.1 completes
    // the rescue.
    choice.direct_number_rescue = direct_top_number != choice.camelot_number && choice.number_margin < 0.1 &&
                                  choice.direct_dominance >= 0.55 && choice.grouped_gap >= 0.0 &&
                                  choice.grouped_gap <= 0.1;
    if (choice.direct_number_rescue) choice.camelot_number = direct_top_number;

    // Looked up again because a rescue changes the number; the grouped indices above belong to the
    // number that was replaced.
    const auto [minor_index, major_index] = _indices_for_camelot_number(choice.camelot_number);
    choice.minor_index = minor_index;
    choice.major_index = major_index;
    return choice;
}

}  // namespace korvane::engine
