/*
 * Checks the arithmetic that turns several weighted key estimates into scores, agreement figures
 * and one confidence value. Method votes are summed and blended, agreement is measured per Camelot
 * number, and _key_confidence combines the evidence before applying penalties and limits. The last
 * tests cover what follows from the result: whether a deeper pass is due, and how often the
 * rolling windows match the final key.
 */
#include "engine/key/confidence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace korvane::engine {
namespace {

// The other 23 entries share the remaining 0.5, so the vector sums to 1 and weighted sums of it
// are easy to predict.
std::vector<double> peaked(int index) {
    std::vector<double> v(24, 0.5 / 23.0);
    v[static_cast<size_t>(index)] = 0.5;
    return v;
}

TEST(KeyConfidence, MethodVoteSums) {
    // Each entry holds the weight, the global scores, the early scores, the section keys and the
    // section weights. The weights add up to 1, so the sums must too. Index 19 gets 0.4 + 0.15 =
    // 0.55 of the peak and 0.45 of a background entry.
    const std::vector<MethodResult> methods = {
        {0.4, peaked(19), peaked(0), {}, {}}, {0.15, peaked(19), peaked(0), {}, {}}, {0.45, peaked(14), peaked(14), {}, {}}};
    const auto global = _global_scores(methods);
    const auto early = _early_scores(methods);
    EXPECT_NEAR(std::accumulate(global.begin(), global.end(), 0.0), 1.0, 1e-12);
    EXPECT_NEAR(std::accumulate(early.begin(), early.end(), 0.0), 1.0, 1e-12);
    EXPECT_NEAR(global[19], 0.55 * 0.5 + 0.45 * 0.5 / 23.0, 1e-15);
    EXPECT_NEAR(early[0], 0.55 * 0.5 + 0.45 * 0.5 / 23.0, 1e-15);
    const auto blended = _blend_candidate_scores(global, early);
    for (size_t i = 0; i < 24; ++i) EXPECT_DOUBLE_EQ(blended[i], 0.65 * global[i] + 0.35 * early[i]);
    EXPECT_EQ(_global_scores({}), std::vector<double>(24, 0.0));
}

TEST(KeyConfidence, NumberAgreement) {
    // A minor and C major are "8", E minor and G major "9".
    const std::vector<MethodResult> methods = {{0.4, peaked(19), {}, {19, 0, 9}, {1.0, 1.0, 2.0}},
                                               {0.6, peaked(14), {}, {14}, {1.0}}};
    // Only the first method has its best number at 8, hence 0.4. For sections each weight is
    // multiplied by its method's: 0.4 * (1 + 1) = 0.8 out of 0.4 * 4 + 0.6 * 1 = 2.2.
    const NumberAgreement eight = _number_agreement(methods, "8");
    EXPECT_DOUBLE_EQ(eight.method_agreement, 0.4);
    EXPECT_NEAR(eight.section_agreement, 0.8 / 2.2, 1e-15);
    const NumberAgreement nine = _number_agreement(methods, "9");
    EXPECT_DOUBLE_EQ(nine.method_agreement, 0.6);
    EXPECT_NEAR(nine.section_agreement, 1.4 / 2.2, 1e-15);

    // Equal number sums: the lower number is the method's own best.
    EXPECT_DOUBLE_EQ(_number_agreement({{1.0, std::vector<double>(24, 1.0 / 24), {}, {}, {}}}, "1").method_agreement, 1.0);
    // Without any sections the total weight is zero, and the result must be 0 instead of a
    // division by zero.
    EXPECT_EQ(_number_agreement({{1.0, peaked(0), {}, {}, {}}}, "8").section_agreement, 0.0);
    // Two section keys with a single weight cannot be paired up, so the call throws.
    EXPECT_THROW(_number_agreement({{1.0, peaked(0), {}, {0, 1}, {1.0}}}, "8"), core::ValueError);
}

// The expected values are 1 minus the entropy of the pitch classes divided by its maximum,
// log2(12). One class gives 1, twelve equal ones 0 and three equal ones 1 - 1.585 / 3.585. An
// empty chroma has no entropy and therefore also scores 1.
TEST(KeyConfidence, HarmonicQuality) {
    const auto quality = [](std::vector<double> per_class) {
        dsp::Matrix m(12, 3);
        for (size_t r = 0; r < 12; ++r)
            for (size_t c = 0; c < 3; ++c) m(r, c) = static_cast<float>(per_class[r]);
        return _harmonic_quality(m);
    };
    std::vector<double> one(12, 0.0), three(12, 0.0);
    one[4] = 0.7;
    three[0] = three[4] = three[7] = 1.0;
    EXPECT_NEAR(quality(one), 1.0, 1e-12);
    EXPECT_NEAR(quality(std::vector<double>(12, 0.3)), 0.0, 1e-12);
    EXPECT_NEAR(quality(three), 1.0 - std::log2(3.0) / std::log2(12.0), 1e-12);  // about 0.558
    EXPECT_NEAR(quality(std::vector<double>(12, 0.0)), 1.0, 1e-12);
}

TEST(KeyConfidence, ConfidenceTable) {
    // A clear, unambiguous base: raw 0.79 with a clear mode.
    ConfidenceInputs base;
    base.number_margin = 0.2;
    base.method_agreement = 0.5;
    base.section_agreement = 1.0;
    base.root_signal_agreement = 0.5;
    base.mode_agreement = 1.0;
    base.mode_reliability = 1.0;
    base.harmonic_quality = 1.0;
    base.mode_margin = 0.25;

    struct Case {
        const char* name;
        ConfidenceInputs in;
        double raw, confidence;
        bool ambiguous;
    };
    std::vector<Case> cases;
    // Each case changes a fresh copy of the base, so a row shows the effect of its own change and
    // nothing carries over to the next.
    auto with = [&](const char* name, auto change, double raw, double confidence, bool ambiguous) {
        ConfidenceInputs in = base;
        change(in);
        cases.push_back({name, in, raw, confidence, ambiguous});
    };
    with("base", [](ConfidenceInputs&) {}, 0.79, 0.79, false);
    // The rescues leave the raw value alone and scale the result: 0.79 * 0.9 = 0.711 here, 0.79 *
    // 0.92 = 0.7268 in the next row.
    with("direct number rescue", [](ConfidenceInputs& i) { i.direct_number_rescue = true; }, 0.79, 0.711, false);
    with("harmonic-minor rescue", [](ConfidenceInputs& i) { i.harmonic_minor_rescue = true; }, 0.79, 0.7268, false);
    with("weak tonality", [](ConfidenceInputs& i) { i.harmonic_quality = 0.1; }, 0.727, 0.727, false);
    // Clarity is 0.07 / 0.25 = 0.28, which gives the factor 0.72 + 0.28 * 0.28 = 0.7984. The 0.78
    // is the penalty for an ambiguous key, and it returns in the rows below.
    with("mode margin below 0.075", [](ConfidenceInputs& i) { i.mode_margin = 0.07; }, 0.79,
         0.79 * 0.7984 * 0.78, true);
    with("mode agreement below 0.52", [](ConfidenceInputs& i) { i.mode_agreement = 0.51; }, 0.741, 0.741 * 0.78,
         true);
    with("section agreement below 0.28", [](ConfidenceInputs& i) { i.section_agreement = 0.27; }, 0.6732,
         0.6732 * 0.78, true);
    with("resolution conflict", [](ConfidenceInputs& i) { i.resolution_conflict = true; }, 0.79, 0.79 * 0.78 * 0.86,
         true);
    // These two rows differ only in the number margin, 0.11 against 0.12, so weak root signals
    // make a key ambiguous only together with a narrow number.
    with("weak root signals and narrow number", [](ConfidenceInputs& i) {
        i.root_signal_agreement = 0.61;
        i.number_margin = 0.11;
    }, 0.7616, 0.7616 * 0.78, true);
    with("weak root signals alone", [](ConfidenceInputs& i) {
        i.root_signal_agreement = 0.61;
        i.number_margin = 0.12;
    }, 0.7661, 0.7661, false);
    // The raw value reaches 1.0, but the reported confidence stops at 0.9.
    with("everything at its maximum", [](ConfidenceInputs& i) {
        i.number_margin = 0.4;
        i.method_agreement = i.root_signal_agreement = 1.0;
    }, 1.0, 0.9, false);
    ConfidenceInputs floor;
    floor.mode_reliability = 0.25;
    // The ambiguity penalty alone brings 0.17 down to 0.1326, so the lower limit of 0.16 decides.
    cases.push_back({"nothing but reliability 0.25", floor, 0.17, 0.16, true});

    for (const auto& c : cases) {
        const KeyConfidence out = _key_confidence(c.in);
        EXPECT_NEAR(out.raw_confidence, c.raw, 1e-12) << c.name;
        EXPECT_NEAR(out.confidence, c.confidence, 1e-12) << c.name;
        EXPECT_EQ(out.ambiguous, c.ambiguous) << c.name;
        EXPECT_GE(out.confidence, 0.16);
        EXPECT_LE(out.confidence, 0.9);
    }
}

// All the other evidence is perfect, so the loss comes from the mode alone: zero clarity gives the
// lowest factor, 0.72, and the tie adds the 0.78 for ambiguity.
TEST(KeyConfidence, EqualModeEvidenceIsAmbiguousWithTheLowestClarity) {
    ConfidenceInputs in;
    in.mode_margin = 0.0;
    in.number_margin = in.method_agreement = in.section_agreement = in.root_signal_agreement = in.mode_agreement =
        in.mode_reliability = in.harmonic_quality = 1.0;
    const KeyConfidence out = _key_confidence(in);
    EXPECT_EQ(out.mode_clarity, 0.0);
    EXPECT_TRUE(out.ambiguous);
    EXPECT_NEAR(out.confidence, out.raw_confidence * 0.72 * 0.78, 1e-12);
}

TEST(KeyConfidence, DeepFallbackCondition) {
    struct Case {
        bool allow;
        std::optional<int> hop, kernel;
        bool ambiguous;
        double confidence;
        bool due;
    };
    // The limit is strict: 0.34 is due and 0.35 is not. Only hop 512 together with kernel 31
    // blocks the pass, because those settings are the deep pass itself and would otherwise repeat
    // it.
    const Case cases[] = {
        {true, std::nullopt, std::nullopt, true, 0.34, true},
        {true, std::nullopt, std::nullopt, true, 0.35, false},
        {true, std::nullopt, std::nullopt, false, 0.2, false},
        {false, std::nullopt, std::nullopt, true, 0.2, false},
        {true, 512, 31, true, 0.2, false},
        {true, 512, std::nullopt, true, 0.2, true},
        {true, 640, 23, true, 0.2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_deep_fallback_due(c.allow, c.hop, c.kernel, c.ambiguous, c.confidence), c.due)
            << c.allow << c.hop.value_or(-1) << c.kernel.value_or(-1) << c.ambiguous << c.confidence;
}

TEST(KeyConfidence, RollingMasterAgreement) {
    // Everything but the Camelot code is the same in each row and the key name stays empty, so the
    // agreement has to come from the codes.
    const auto rows = [](std::vector<const char*> codes) {
        std::vector<KeyTimelineRow> out;
        for (const char* c : codes) out.push_back({0.0, 30.0, c, "", 0.5});
        return out;
    };
    EXPECT_EQ(_rolling_master_agreement(rows({"8A", "8A", "9A", "8A"}), "A", "minor"), 0.75);
    EXPECT_EQ(core::round_to(_rolling_master_agreement(rows({"8A", "8B", "8A"}), "A", "minor"), 4), 0.6667);
    EXPECT_EQ(_rolling_master_agreement(rows({"8B"}), "A", "minor"), 0.0);  // the relative key does not count
    EXPECT_EQ(_rolling_master_agreement({}, "A", "minor"), 0.0);
}

}  // namespace
}  // namespace korvane::engine
