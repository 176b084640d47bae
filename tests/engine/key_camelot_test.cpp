/*
 * Checks how 24 key scores become one Camelot number. Each number owns a minor and a major index
 * whose scores are summed, and the largest sum wins unless the strongest single score overrules a
 * narrow lead. The table covers both outcomes, ties and the three ratios reported with the choice.
 */
#include "engine/key/camelot.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::engine {
namespace {

std::vector<double> scores_with(std::initializer_list<std::pair<int, double>> entries) {
    std::vector<double> s(24, 0.0);
    for (const auto& [index, value] : entries) s[static_cast<size_t>(index)] = value;
    return s;
}

TEST(CamelotNumberChoice, Table) {
    struct Case {
        const char* name;
        std::vector<double> scores;
        const char* number;
        int minor_index, major_index;
        bool rescue;
        double margin, dominance, gap;
    };
    // In the second row number 1 sums to 0.51 and number 8 to 0.49, a margin of 0.02 / 0.51. The
    // top score 0.49 exceeds the third highest, 0.06, by 0.43, and the winning pair's best, 0.45,
    // by 0.04. The rescue switches to 8, yet the margin still describes the sums.
    const Case cases[] = {
        {"all equal", std::vector<double>(24, 1.0 / 24.0), "1", 17, 22, false, 0.0, 0.0, 0.0},
        {"narrow lead, dominant strongest candidate: rescue", scores_with({{0, 0.49}, {17, 0.45}, {22, 0.06}}), "8",
         19, 0, true, 0.02 / 0.51, 0.43 / 0.49, 0.04 / 0.49},
        {"grouped best too far below: no rescue", scores_with({{0, 0.49}, {17, 0.40}, {22, 0.11}}), "1", 17, 22,
         false, 0.02 / 0.51, 0.38 / 0.49, 0.09 / 0.49},
        {"strongest belongs to the grouped winner", scores_with({{19, 0.5}, {0, 0.1}, {14, 0.25}, {9, 0.15}}), "8", 19, 0,
         false, (0.6 - 0.4) / 0.6, 0.35 / 0.5, 0.0},
        {"equal sums: the lower number", scores_with({{9, 0.25}, {14, 0.25}, {19, 0.25}, {0, 0.25}}), "8", 19, 0,
         false, 0.0, 0.0, 0.0},
        {"wide lead: no rescue", scores_with({{0, 0.40}, {17, 0.30}, {22, 0.29}, {5, 0.01}}), "1", 17, 22, false,
         0.19 / 0.59, 0.11 / 0.40, 0.10 / 0.40},
    };
    for (const auto& c : cases) {
        const CamelotChoice choice = _choose_camelot_number(c.scores);
        EXPECT_EQ(choice.camelot_number, c.number) << c.name;
        EXPECT_EQ(choice.minor_index, c.minor_index) << c.name;
        EXPECT_EQ(choice.major_index, c.major_index) << c.name;
        EXPECT_EQ(choice.direct_number_rescue, c.rescue) << c.name;
        EXPECT_NEAR(choice.number_margin, c.margin, 1e-12) << c.name;
        EXPECT_NEAR(choice.direct_dominance, c.dominance, 1e-12) << c.name;
        EXPECT_NEAR(choice.grouped_gap, c.gap, 1e-12) << c.name;
    }
}

}  // namespace
}  // namespace korvane::engine
