// The key decision end to end, on audio rendered here with known keys.
#include "engine/key/decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/camelot.hpp"

namespace korvane::engine {
namespace {

constexpr int SR = 22050;

// A tone with four harmonics of falling strength (the first partials of a sawtooth). A fifth
// partial would add a major third above every note, which blurs minor chords in the low register.
std::vector<float> tone(double midi, double duration, double amplitude, double decay) {
    // MIDI note 69 is 440 Hz and 12 semitones double the frequency.
    const double f0 = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
    std::vector<float> out(static_cast<size_t>(duration * SR));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / SR;
        // The 10 ms ramp avoids a click at the start, which would spread energy over all pitches.
        // A decay of 0 means a sustained tone and also keeps the division by zero from being
        // evaluated.
        const double envelope = std::min(1.0, t / 0.01) * (decay > 0.0 ? std::exp(-t / decay) : 1.0);
        double v = 0.0;
        // Harmonics at or above half the sample rate are left out, since they would fold back as
        // unrelated pitches.
        for (int k = 1; k <= 4 && f0 * k < SR / 2.0; ++k) v += std::sin(2.0 * M_PI * f0 * k * t) / k;
        out[i] = static_cast<float>(amplitude * envelope * v);
    }
    return out;
}

// Adds to what is already there and drops whatever runs past the end of y, so a note may start
// close to the end without making the buffer longer.
void mix_in(std::vector<float>& y, const std::vector<float>& sound, double start) {
    const size_t first = static_cast<size_t>(start * SR);
    for (size_t i = 0; i < sound.size() && first + i < y.size(); ++i) y[first + i] += sound[i];
}

std::vector<int> triad(int root, bool minor) { return {root, root + (minor ? 3 : 4), root + 7}; }

// One chord per bar of four beats at 120 BPM, each beat struck again, the chord root in the bass.
std::vector<float> progression(int tonic, bool minor, double seconds) {
    // I-IV-V-I, or i-iv-V-i (the harmonic minor's major dominant).
    const std::vector<std::pair<int, bool>> chords = minor
        ? std::vector<std::pair<int, bool>>{{0, true}, {5, true}, {7, false}, {0, true}}
        : std::vector<std::pair<int, bool>>{{0, false}, {5, false}, {7, false}, {0, false}};
    const double beat = 0.5;
    // Two maps are needed because a bass note can have the same MIDI number as a chord note, while
    // its amplitude and decay differ.
    std::map<int, std::vector<float>> struck, bass;  // one rendering per note
    std::vector<float> y(static_cast<size_t>(seconds * SR), 0.0f);
    // Sixteen beats make one 8 s cycle, so 32 s hold four full cycles. A 26 s call holds three
    // cycles and one more tonic bar, and so ends on the tonic as well.
    for (int b = 0; b * beat < seconds; ++b) {
        const auto [degree, chord_minor] = chords[static_cast<size_t>((b / 4) % 4)];
        // Transposing by k semitones shifts every note by exactly k.
        for (int note : triad(48 + tonic + degree, chord_minor)) {
            // A rendering lasts exactly one beat, 11025 samples, so repeated strikes follow each
            // other without overlapping.
            if (!struck.contains(note)) struck[note] = tone(note, beat, 0.12, 0.35);
            mix_in(y, struck[note], b * beat);
        }
        // An octave below the chord root, which gives the bass a clear root for every chord.
        const int low = 36 + tonic + degree;
        if (!bass.contains(low)) bass[low] = tone(low, beat, 0.2, 0.3);
        mix_in(y, bass[low], b * beat);
    }
    return y;
}

// There is no chord change and no repeated strike here, so the key has to come from the notes
// alone. The bass note doubles the root an octave lower.
std::vector<float> sustained_triad(int root, bool minor, double seconds) {
    std::vector<float> y(static_cast<size_t>(seconds * SR), 0.0f);
    for (int note : triad(48 + root, minor)) mix_in(y, tone(note, seconds, 0.15, 0.0), 0.0);
    mix_in(y, tone(36 + root, seconds, 0.2, 0.0), 0.0);
    return y;
}

// The double remainder brings negative roots into range as well: -3 becomes 9, because % in C++
// keeps the sign.
std::string code(int root, bool minor) {
    return core::to_camelot(core::NOTE_NAMES[static_cast<size_t>(((root % 12) + 12) % 12)], minor ? "minor" : "major");
}

// The C and A-minor progressions transposed by k = 0..11 semitones: the answer moves by k.
TEST(KeyDecision, ProgressionsTransposedThroughEveryRoot) {
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (bool minor : {false, true}) {
            const KeyAnalysis key = _detect_key_analysis(progression(tonic, minor, 32.0), SR);
            EXPECT_EQ(key.camelot, code(tonic, minor)) << core::NOTE_NAMES[static_cast<size_t>(tonic)] << (minor ? "m" : "");
            EXPECT_EQ(key.root, core::NOTE_NAMES[static_cast<size_t>(tonic)]);
            EXPECT_EQ(key.mode, minor ? "minor" : "major");
            // The bounds are the limits that _key_confidence puts on its result, so they hold for
            // any input; the exact value is left open.
            EXPECT_GE(key.confidence, 0.16);
            EXPECT_LE(key.confidence, 0.9);
        }
    }
}

TEST(KeyDecision, SustainedTriads) {
    // C, D, G and A, each in major and minor.
    for (int root : {0, 2, 7, 9}) {
        for (bool minor : {false, true}) {
            const KeyAnalysis key = _detect_key_analysis(sustained_triad(root, minor, 20.0), SR);
            EXPECT_EQ(key.camelot, code(root, minor)) << core::NOTE_NAMES[static_cast<size_t>(root)] << (minor ? "m" : "");
        }
    }
}

// Returns the keys in iteration order, so comparing the result also checks the order of the
// entries and not just their presence.
std::vector<std::string> keys_of(const core::Json& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.as_object()) keys.push_back(key);
    return keys;
}

TEST(KeyDecision, DiagnosticsDoNotChangeTheResult) {
    const std::vector<float> y = progression(9, true, 32.0);
    const KeyAnalysis plain = _detect_key_analysis(y, SR);

    core::Json detailed = core::Json::object();
    // An entry that was there before the call must survive and stay first, which shows that the
    // map is filled in and not replaced.
    detailed["caller"] = "kept";
    KeyDecisionOptions options;
    options.diagnostics = &detailed;
    const KeyAnalysis with_map = _detect_key_analysis(y, SR, options);
    // Exact equality is intended, even for the confidence: collecting diagnostics may not touch a
    // single step of the calculation.
    EXPECT_EQ(with_map.camelot, plain.camelot);
    EXPECT_EQ(with_map.confidence, plain.confidence);
    EXPECT_EQ(with_map.ambiguous, plain.ambiguous);

    const std::vector<std::string> expected = {
        "caller", "downbeat", "cadence", "section", "triad", "profile", "resolution_consensus",
        "resolution_consensus_active", "harmonic_minor_rescue", "resolution_conflict", "phase", "bars", "agreement",
        "reliability", "root_fusion", "camelot_number", "direct_number_rescue", "direct_dominance", "grouped_gap",
        "minor_evidence", "major_evidence", "chosen_mode", "confidence", "ambiguous", "number_margin",
        "method_agreement", "section_agreement", "harmonic_quality", "rolling_30s", "rolling_master_agreement",
        "top_candidates"};
    EXPECT_EQ(keys_of(detailed), expected);
    // The progression is in A minor, which is 8A on the Camelot wheel.
    EXPECT_EQ(detailed.at("camelot_number").as_string(), "8");
    EXPECT_EQ(detailed.at("chosen_mode").as_string(), with_map.mode);
    EXPECT_EQ(detailed.at("confidence").as_double(), with_map.confidence);
    const auto& top = detailed.at("top_candidates").as_array();
    // An ASSERT ends the test here if the size is wrong, so the loop below never compares entries
    // that do not exist.
    ASSERT_EQ(top.size(), 5u);
    for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(keys_of(top[i]), (std::vector<std::string>{"camelot", "score"}));
        if (i > 0) {
            EXPECT_GE(top[i - 1].at("score").as_double(), top[i].at("score").as_double());
        }
    }
    // 32 s give 345 key frames: two 323-frame windows.
    const auto& rolling = detailed.at("rolling_30s").as_array();
    ASSERT_EQ(rolling.size(), 2u);
    EXPECT_EQ(keys_of(rolling[0]),
              (std::vector<std::string>{"start_seconds", "end_seconds", "camelot", "musical_key", "profile_margin"}));
    EXPECT_EQ(rolling[1].at("end_seconds").as_double(), 32.04);  // 345 * 2048 / 22050 = 32.043...
    // With two rolling windows the share that matches the final key can only be 0, one half or 1.
    // Which one it is depends on the short last window, so all three are accepted.
    const double agreement = detailed.at("rolling_master_agreement").as_double();
    EXPECT_TRUE(agreement == 0.0 || agreement == 0.5 || agreement == 1.0) << agreement;

    core::Json lean = core::Json::object();
    // The same options object is used again, so the pointer must be moved to the new map or the
    // call would write into the first one.
    options.diagnostics = &lean;
    options.detailed_diagnostics = false;
    const KeyAnalysis without_detail = _detect_key_analysis(y, SR, options);
    EXPECT_EQ(without_detail.confidence, plain.confidence);
    EXPECT_FALSE(lean.contains("root_fusion"));
    // The rolling entries stay in the map with empty values, so readers find the same keys at
    // either level of detail.
    EXPECT_EQ(lean.at("rolling_30s"), core::Json::array());
    EXPECT_EQ(lean.at("rolling_master_agreement"), core::Json(0.0));
    // The two missing keys are root_fusion, which is left out without detail, and caller, which
    // was never put into this map.
    EXPECT_EQ(keys_of(lean).size(), expected.size() - 2);
}

// Short noise bursts on a half-second grid: no key, so an ambiguous low-confidence result.
std::vector<float> noise_bursts(double seconds) {
    std::vector<float> y(static_cast<size_t>(seconds * SR), 0.0f);
    unsigned state = 1u;
    for (size_t i = 0; i < y.size(); ++i) {
        // Unsigned arithmetic wraps around by definition, so the sequence is the same on every
        // run. It also advances during the gaps, which makes each burst different from the last.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, and dividing by 2^24 and subtracting 0.5 gives values from
        // -0.5 up to just below 0.5. After scaling, a burst stays within 0.15.
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        // Only the first 50 ms of every half second sound.
        y[i] = std::fmod(static_cast<double>(i) / SR, 0.5) < 0.05 ? static_cast<float>(0.3 * noise) : 0.0f;
    }
    return y;
}

TEST(KeyDecision, AmbiguousLowConfidenceIsRecomputedWithTheFinerSeparation) {
    const std::vector<float> y = noise_bursts(20.0);
    core::Json diagnostics = core::Json::object();
    // In contrast to the ordinary call, this entry has to disappear: the second pass starts from a
    // map of its own, which then takes the place of the caller's.
    diagnostics["caller"] = "dropped by the re-run";
    KeyDecisionOptions options;
    options.diagnostics = &diagnostics;
    const KeyAnalysis result = _detect_key_analysis(y, SR, options);

    core::Json deep_diagnostics = core::Json::object();
    KeyDecisionOptions deep;
    deep.diagnostics = &deep_diagnostics;
    // Asking for the finer settings directly gives the reference for the automatic pass. Because
    // both are set to these values, the call is not due for a pass of its own.
    deep.hpss_hop_length = 512;
    deep.hpss_kernel_size = 31;
    const KeyAnalysis direct = _detect_key_analysis(y, SR, deep);

    ASSERT_TRUE(diagnostics.contains("adaptive_deep_fallback"));
    EXPECT_EQ(diagnostics.at("adaptive_deep_fallback"), core::Json(true));
    EXPECT_EQ(keys_of(diagnostics).back(), "adaptive_deep_fallback");
    EXPECT_FALSE(diagnostics.contains("caller"));
    // The marker is the only difference between the two maps, so adding it by hand lets the whole
    // content be compared at once.
    deep_diagnostics["adaptive_deep_fallback"] = true;
    EXPECT_EQ(diagnostics, deep_diagnostics);
    EXPECT_EQ(result.camelot, direct.camelot);
    EXPECT_EQ(result.confidence, direct.confidence);
    EXPECT_TRUE(result.ambiguous);

    // The re-run never re-runs, and a call that forbids it keeps its own result.
    EXPECT_FALSE(deep_diagnostics.contains("caller"));
    core::Json kept = core::Json::object();
    KeyDecisionOptions no_fallback;
    no_fallback.diagnostics = &kept;
    // With the second pass forbidden, the first result becomes visible. It has to be ambiguous and
    // below the limit, otherwise the first half of the test would not have exercised the fallback
    // at all.
    no_fallback.allow_deep_fallback = false;
    const KeyAnalysis own = _detect_key_analysis(y, SR, no_fallback);
    EXPECT_FALSE(kept.contains("adaptive_deep_fallback"));
    EXPECT_TRUE(own.ambiguous);
    EXPECT_LT(own.confidence, KEY_DEEP_FALLBACK_CONFIDENCE);
}

TEST(KeyDecision, ZeroSeparationSettingsMeanTheDefaults) {
    const std::vector<float> y = progression(2, false, 26.0);
    // Three ways to ask for the same thing: leaving the options unset, setting them to 0 and
    // naming the default constants. All must end in the same key and exactly the same confidence.
    KeyDecisionOptions zeros;
    zeros.hpss_hop_length = 0;
    zeros.hpss_kernel_size = 0;
    KeyDecisionOptions explicit_defaults;
    explicit_defaults.hpss_hop_length = KEY_HPSS_HOP_LENGTH;
    explicit_defaults.hpss_kernel_size = KEY_HPSS_KERNEL_SIZE;
    const KeyAnalysis a = _detect_key_analysis(y, SR);
    const KeyAnalysis b = _detect_key_analysis(y, SR, zeros);
    const KeyAnalysis c = _detect_key_analysis(y, SR, explicit_defaults);
    EXPECT_EQ(a.camelot, b.camelot);
    EXPECT_EQ(a.confidence, b.confidence);
    EXPECT_EQ(a.camelot, c.camelot);
    EXPECT_EQ(a.confidence, c.confidence);

    // Each setting falls back on its own: a kernel alone keeps the standard hop.
    KeyDecisionOptions kernel_only;
    kernel_only.hpss_kernel_size = 31;
    KeyDecisionOptions hop_and_kernel;
    hop_and_kernel.hpss_hop_length = KEY_HPSS_HOP_LENGTH;
    hop_and_kernel.hpss_kernel_size = 31;
    core::Json first = core::Json::object(), second = core::Json::object();
    kernel_only.diagnostics = &first;
    hop_and_kernel.diagnostics = &second;
    _detect_key_analysis(y, SR, kernel_only);
    _detect_key_analysis(y, SR, hop_and_kernel);
    // Comparing the complete diagnostics is stricter than comparing keys, since a different hop
    // could still lead to the same key.
    EXPECT_EQ(first, second);
}

// The public call names the key of a known progression and forwards the diagnostics settings.
TEST(KeyDecision, DetectKeyNamesTheKeyAndForwardsItsOptions) {
    const std::vector<float> y = progression(7, false, 26.0);
    core::Json lean = core::Json::object();
    // Both options are set through the public call; if one were not passed on, the map would stay
    // empty or contain the detailed entries.
    const KeyTuple key = detect_key(y, SR, {.diagnostics = &lean, .detailed_diagnostics = false});
    EXPECT_EQ(key.root, "G");
    EXPECT_EQ(key.mode, "major");
    EXPECT_EQ(key.camelot, code(7, false));
    EXPECT_GE(key.confidence, 0.16);
    EXPECT_LE(key.confidence, 0.9);
    ASSERT_TRUE(lean.is_object());
    // The tuple and the map must report the same final confidence, not an earlier stage of it.
    EXPECT_EQ(lean.at("confidence").as_double(), key.confidence);
    EXPECT_FALSE(lean.contains("root_fusion"));
    EXPECT_EQ(lean.at("rolling_30s"), core::Json::array());

    core::Json detailed = core::Json::object();
    const KeyTuple again = detect_key(y, SR, {.diagnostics = &detailed});
    // The level of detail may not change any field of the returned tuple.
    EXPECT_EQ(again, key);
    EXPECT_TRUE(detailed.contains("root_fusion"));
}

// This rate is chosen so that both limits fall exactly on a bin; at 22050 Hz the bins are about
// 5.38 Hz apart and neither limit would be hit.
TEST(KeyDecision, BassBandIsFortyFiveToFiveHundredHertzInclusive) {
    // At 20,480 Hz a 4,096-point FFT has bins every 5 Hz: bin 9 is 45 Hz, bin 100 is 500 Hz.
    EXPECT_EQ(_bass_band_bins(20480).first, 9u);
    // The end is one past the last bin, so 101 means that bin 100 still belongs to the band.
    EXPECT_EQ(_bass_band_bins(20480).end, 101u);
}

}  // namespace
}  // namespace korvane::engine
