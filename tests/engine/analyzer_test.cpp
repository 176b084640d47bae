// The analysis driver end to end on small generated files: progress, checks, result fields and
// their rounding, and the diagnostics map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <thread>

#include "core/camelot.hpp"
#include "core/numbers.hpp"
#include "core/revision.hpp"
#include "driver_support.hpp"
#include "engine/analyzer.hpp"

namespace korvane::engine {
namespace {

using namespace korvane::engine::testing;

// What one run leaves behind: either result is set and error is empty, or result is empty and
// error holds the message. The progress values reported before a failure are kept in both cases.
struct Outcome {
    std::vector<int> progress;
    std::optional<core::TrackResult> result;
    std::string error;
};

// Runs analyze_file() with a recording callback and turns a core::Error into text. Other exception
// types pass through and fail the calling test.
Outcome analyze(const fs::path& path, core::Json* diagnostics = nullptr, DurationReader reader = {}) {
    Outcome run;
    AnalyzeOptions options;
    // The callback holds a reference to run, which is valid because options does not outlive this
    // function.
    options.progress_callback = [&](int value) { run.progress.push_back(value); };
    options.diagnostics = diagnostics;
    options.duration_reader = std::move(reader);
    try {
        run.result = analyze_file(path, options);
    } catch (const core::Error& e) {
        run.error = e.what();
    }
    return run;
}

// The steps of a complete run in order. Runs rejected after decoding stop after 5 and 20, which
// the tests below use to tell where a failure happened.
const std::vector<int> FULL_PROGRESS = {5, 20, 45, 75, 95, 100};

// The folder and the click track are made once for the whole suite. Tests add further files to the
// same folder, so their names must not clash, and none of them may change the click track.
class AnalyzeFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder comes into being in the suite set-up and goes in its
        // tear-down, not during static initialisation and program exit.
        dir_ = new TempDir();
        clicks_ = dir_->path() / "clicks 120.wav";
        write_wav(clicks_, click_track(12.0, 44100, 120.0), 44100, 1, true);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static fs::path clicks_;
};
TempDir* AnalyzeFile::dir_ = nullptr;
fs::path AnalyzeFile::clicks_;

// A value counts as rounded if rounding it again changes nothing: 119.99 passes with two places,
// 119.987 does not. An empty optional fails, so the check also demands that the field is set.
bool rounded(std::optional<double> value, int decimals) {
    return value && core::round_to(*value, decimals) == *value;
}

TEST_F(AnalyzeFile, ReportsProgressAndFillsEveryField) {
    const Outcome run = analyze(clicks_);
    // Fatal, because the result is dereferenced next and is empty after an error.
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.progress, FULL_PROGRESS);
    const core::TrackResult& r = *run.result;

    // Compared with the canonical form, since the temporary folder may be reached through a
    // symbolic link and the result stores the resolved path.
    EXPECT_EQ(r.path, fs::canonical(clicks_));
    EXPECT_EQ(r.original_path, fs::canonical(clicks_));
    EXPECT_EQ(r.status, core::TrackStatus::Analyzed);
    EXPECT_EQ(r.analysis_revision, core::ANALYSIS_REVISION);
    EXPECT_EQ(r.error, "");
    ASSERT_TRUE(r.bpm);
    EXPECT_NEAR(*r.bpm, 120.0, 1.5);
    EXPECT_TRUE(r.bpm_type == "Straight" || r.bpm_type == "Dynamic" || r.bpm_type == "Transition") << r.bpm_type;
    EXPECT_LE(*r.bpm_min, *r.bpm_max);
    // A click track at a constant tempo has no change point, so this field must stay empty.
    EXPECT_FALSE(r.bpm_transition_at);
    EXPECT_GE(*r.grid_confidence, 0.15);
    EXPECT_LE(*r.grid_confidence, 0.99);
    // The third text is Vietnamese for not certain, the label used when neither metre is
    // established.
    EXPECT_TRUE(r.time_signature == "4/4" || r.time_signature == "3/4" || r.time_signature == "Chưa chắc chắn");
    // Links two fields: the note must quote the same metre that the result reports.
    EXPECT_NE(r.bpm_note.find(" · Meter " + r.time_signature), std::string::npos) << r.bpm_note;
    // regex_match has to cover the whole text, so what passes is 1 to 12 followed by A or B,
    // without leading zeros.
    EXPECT_TRUE(std::regex_match(r.camelot, std::regex("(1[0-2]|[1-9])[AB]"))) << r.camelot;
    // Turns the wheel position back into root and mode, which proves that both key fields describe
    // the same key.
    const auto [root, mode] = core::from_camelot(r.camelot);
    EXPECT_EQ(r.musical_key, core::display_key(root, mode));
    ASSERT_TRUE(r.energy);
    EXPECT_GE(*r.energy, 1);
    EXPECT_LE(*r.energy, 10);
    EXPECT_EQ(r.duration, 12.0);
    EXPECT_EQ(r.features.size(), 31u);
    EXPECT_TRUE(r.features.contains("energy_score"));

    // Rounding: 2 places for the tempi, 3 for the confidences, 1 for the duration.
    EXPECT_TRUE(rounded(r.bpm, 2));
    EXPECT_TRUE(rounded(r.bpm_min, 2));
    EXPECT_TRUE(rounded(r.bpm_max, 2));
    EXPECT_TRUE(rounded(r.grid_confidence, 3));
    EXPECT_TRUE(rounded(r.confidence, 3));
    EXPECT_TRUE(rounded(r.duration, 1));
}

TEST_F(AnalyzeFile, WithoutACallbackTheResultIsTheSame) {
    const core::TrackResult with = *analyze(clicks_).result;
    core::TrackResult without = analyze_file(clicks_);
    // The time stamp belongs to the single run, so it is levelled before the two records are
    // compared as a whole.
    without.added_at = with.added_at;
    EXPECT_EQ(without, with);
}

TEST_F(AnalyzeFile, DiagnosticsAreAddedInOrderAndOtherEntriesStay) {
    core::Json diagnostics = core::Json::object();
    // An entry present before the run shows two things: it survives, and new keys are appended
    // after it in the order they were set.
    diagnostics["earlier"] = "kept";
    const Outcome run = analyze(clicks_, &diagnostics);
    ASSERT_EQ(run.error, "");
    const core::TrackResult& r = *run.result;

    std::vector<std::string> keys;
    for (const auto& [key, value] : diagnostics.as_object()) keys.push_back(key);
    // The order is part of the contract. Adding, dropping or moving a diagnostics key means
    // updating this list.
    EXPECT_EQ(keys, (std::vector<std::string>{"earlier", "track", "predicted_key", "camelot", "confidence", "ambiguous",
                                              "bpm", "tempo", "key", "energy_components", "energy_timeline",
                                              "final_energy", "processing_seconds", "analysis_revision"}));
    EXPECT_EQ(diagnostics.at("earlier").as_string(), "kept");
    EXPECT_EQ(diagnostics.at("track").as_string(), r.path.string());
    EXPECT_EQ(diagnostics.at("predicted_key").as_string(), r.musical_key);
    EXPECT_EQ(diagnostics.at("camelot").as_string(), r.camelot);
    EXPECT_EQ(diagnostics.at("confidence").as_double(), *r.confidence);
    EXPECT_EQ(diagnostics.at("ambiguous").as_bool(), r.key_ambiguous);
    EXPECT_EQ(diagnostics.at("bpm").as_double(), *r.bpm);

    const core::Json& tempo = diagnostics.at("tempo");
    // The vector is reused for the nested object, so the outer keys have to go first.
    keys.clear();
    for (const auto& [key, value] : tempo.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "minimum", "maximum", "transition_at", "grid_confidence",
                                              "time_signature", "note", "rolling_30s"}));
    EXPECT_EQ(tempo.at("type").as_string(), r.bpm_type);
    EXPECT_EQ(tempo.at("minimum").as_double(), *r.bpm_min);
    // The empty transition time of the result appears as an explicit null, not as a missing key.
    EXPECT_TRUE(tempo.at("transition_at").is_null());
    EXPECT_EQ(tempo.at("note").as_string(), r.bpm_note);
    ASSERT_GE(tempo.at("rolling_30s").size(), 1u);
    // The local tempi carry three decimals, one more than the tempo fields of the result.
    for (const core::Json& local : tempo.at("rolling_30s").as_array())
        EXPECT_EQ(core::round_to(local.as_double(), 3), local.as_double());

    EXPECT_TRUE(diagnostics.at("key").is_object());
    EXPECT_EQ(diagnostics.at("energy_components").size(), r.features.size());
    EXPECT_TRUE(diagnostics.at("energy_timeline").is_array());
    EXPECT_EQ(diagnostics.at("final_energy").as_int(), *r.energy);
    // Elapsed time varies from run to run, so a lower bound is the strongest thing to check.
    EXPECT_GE(diagnostics.at("processing_seconds").as_double(), 0.0);
    EXPECT_EQ(diagnostics.at("analysis_revision").as_string(), core::ANALYSIS_REVISION);
}

TEST_F(AnalyzeFile, ConcurrentAnalysesAgreeWithASerialOne) {
    core::TrackResult serial = analyze_file(clicks_);
    std::vector<std::optional<core::TrackResult>> results(3);
    std::vector<std::thread> threads;
    // Each thread fills its own optional in a vector that no longer grows, and the joins come
    // before the first read. The path is a static member and needs no capture.
    for (auto& slot : results) threads.emplace_back([&slot] { slot = analyze_file(clicks_); });
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        ASSERT_TRUE(r);
        r->added_at = serial.added_at;
        EXPECT_EQ(*r, serial);
    }
}

TEST_F(AnalyzeFile, AFailedRunLeavesTheDiagnosticsAlone) {
    const fs::path silent = dir_->path() / "silent.wav";
    // 44100 zeros at 22050 Hz are two seconds, long enough to pass the length check, so the run
    // fails for silence after decoding.
    write_wav(silent, std::vector<float>(44100, 0.0f), 22050, 1);
    core::Json diagnostics = core::Json::object();
    diagnostics["earlier"] = 1;
    // The copy lets the comparison cover the whole map, so a partly written set of keys would be
    // noticed.
    const core::Json before = diagnostics;
    EXPECT_NE(analyze(silent, &diagnostics).error, "");
    EXPECT_EQ(diagnostics, before);
}

TEST_F(AnalyzeFile, MissingFilesFailBeforeAnyProgress) {
    // The folder is itself the first case, an existing path that is no regular file, and also the
    // step that the second path enters and leaves again.
    fs::create_directories(dir_->path() / "folder");
    // The message names the resolved path. canonical() needs an existing path, so it is applied to
    // the parent folder and the last part is appended.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {dir_->path() / "folder", fs::canonical(dir_->path()) / "folder"},
        {dir_->path() / "folder" / ".." / "nothing.wav", fs::canonical(dir_->path()) / "nothing.wav"},
    };
    for (const auto& [given, resolved] : cases) {
        const Outcome run = analyze(given);
        EXPECT_EQ(run.error, "Khong tim thay file: " + resolved.string());
        EXPECT_TRUE(run.progress.empty());
        // analyze() catches the base class, so the exact exception type is checked by a direct
        // call.
        EXPECT_THROW(analyze_file(given), FileNotFoundError);
    }
}

TEST_F(AnalyzeFile, ShortAndSilentSignalsAreRejectedAfterDecoding) {
    const std::vector<float> one_second = click_track(1.0, 22050, 120.0);
    // Together with the full second this brackets the limit: 22050 samples are accepted, 22049 are
    // not.
    std::vector<float> short_by_one(one_second.begin(), one_second.end() - 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> at_floor(44100, 0.0f);
    // The sample is negative, so the check must look at magnitudes. As a double this float is
    // slightly larger than 1e-07, so comparing it with a double constant would let it pass as
    // sound.
    at_floor[1000] = -1e-07f;  // the float nearest 1e-07 (a little above it as a double)
    std::vector<float> above_floor(44100, 0.0f);
    above_floor[1000] = std::nextafter(1e-07f, 1.0f);
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"one second", one_second, ""},
        {"one sample short", short_by_one, "File qua ngan de phan tich (can it nhat 1 giay)."},
        {"zeros", std::vector<float>(44100, 0.0f), "File chi co im lang, khong the phan tich."},
        {"not a number", std::vector<float>(44100, nan), "File chi co im lang, khong the phan tich."},
        {"at the silence floor", at_floor, "File chi co im lang, khong the phan tich."},
        {"just above the floor", above_floor, ""},
    };
    for (const Case& c : cases) {
        const fs::path file = dir_->path() / (std::string(c.name) + ".wav");
        // Written at 22050 Hz, the analysis rate, so that no resampling alters the sample count or
        // the values at the limits.
        write_wav(file, c.samples, 22050, 1);
        const Outcome run = analyze(file);
        EXPECT_EQ(run.error, c.error) << c.name;
        // A rejected file has reported 5 and 20, so both checks come after decoding and before the
        // analysis steps.
        EXPECT_EQ(run.progress, c.error.empty() ? FULL_PROGRESS : (std::vector<int>{5, 20})) << c.name;
    }
}

TEST_F(AnalyzeFile, ASignalWithoutTempoGivesTheNoTempoResult) {
    // One sample just above the silence floor: analysed, but no onset gives a tempo.
    std::vector<float> samples(44100, 0.0f);
    samples[20000] = std::nextafter(1e-07f, 1.0f);  // the next float above the floor
    const fs::path file = dir_->path() / "barely.wav";
    write_wav(file, samples, 22050, 1);
    const Outcome run = analyze(file);
    ASSERT_EQ(run.error, "");
    const core::TrackResult& r = *run.result;
    // The tempo fields are set to zero, not left empty, so callers must treat 0 as no tempo.
    EXPECT_EQ(r.bpm, 0.0);
    EXPECT_EQ(r.bpm_min, 0.0);
    EXPECT_EQ(r.bpm_max, 0.0);
    // This is the bottom of the confidence range that the first test of the suite checks.
    EXPECT_EQ(r.grid_confidence, 0.15);
    EXPECT_EQ(r.time_signature, "Chưa chắc chắn");
    // Guards against a division by a zero tempo or an empty average leaking into the text shown to
    // the user.
    EXPECT_EQ(r.bpm_note.find("nan"), std::string::npos);
}

TEST_F(AnalyzeFile, FfmpegFallbackAndTheDurationReader) {
    const fs::path m4a = dir_->path() / "clicks.m4a";
    // Fatal, since the rest needs the file. The file: prefix makes ffmpeg take the output name
    // literally, whatever characters the path contains.
    ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", clicks_.string(), "-t", "3", "-c:a", "aac",
                          "file:" + m4a.string()}));
    std::vector<fs::path> asked;
    const DurationReader reader = [&](const fs::path& p) {
        asked.push_back(p);
        return std::optional<double>(3.25);
    };
    const Outcome with_reader = analyze(m4a, nullptr, reader);
    ASSERT_EQ(with_reader.error, "");
    // 3.25 is exact in binary, so this is a true tie; rounding half up would give 3.3.
    EXPECT_EQ(with_reader.result->duration, 3.2);  // 3.25 rounds to the even neighbour
    // Equality with a one-element list also shows that the reader was asked once, with the
    // resolved path.
    EXPECT_EQ(asked, std::vector<fs::path>{fs::canonical(m4a)});

    const Outcome without = analyze(m4a);
    ASSERT_EQ(without.error, "");
    EXPECT_NEAR(*without.result->duration, 3.0, 0.1);  // from the decoded samples

    // A container with its own duration never asks the reader.
    asked.clear();
    ASSERT_EQ(analyze(clicks_, nullptr, reader).error, "");
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace korvane::engine
