// The key of whole files: chord progressions rendered by sox, encoded by the usual tools, analysed
// through analyze_file (decoding, tempo, key, energy).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "driver_support.hpp"
#include "engine/analyzer.hpp"

namespace korvane::engine {
namespace {

using testing::run_tool;
using testing::TempDir;
namespace fs = std::filesystem;

double hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// i-iv-V-i (minor) or I-IV-V-I (major) on `tonic` (pitch class), two seconds a chord, three
// times round, as a 44.1 kHz file made of triangle tones: the triad from C3 up and the chord root
// an octave lower.
::testing::AssertionResult render_progression(const TempDir& dir, int tonic, bool minor, const fs::path& out) {
    const int degrees[4] = {0, 5, 7, 0};
    std::vector<std::string> segments;
    for (int c = 0; c < 4; ++c) {
        const int root = 48 + tonic + degrees[c];
        const bool chord_minor = minor && c != 2;  // the dominant is major in both modes
        const int notes[4] = {root, root + (chord_minor ? 3 : 4), root + 7, root - 12};
        const std::string segment = (dir / ("chord" + core::format_int(c) + ".wav")).string();
        std::vector<std::string> argv = {"sox", "-n", "-r", "44100", "-c", "4", segment, "synth", "2"};
        for (int note : notes) {
            argv.push_back("triangle");
            argv.push_back(core::format_fixed(hz(note), 3));
        }
        // One tone per channel; the joined file mixes them to mono.
        for (const char* arg : {"fade", "q", "0.02", "2", "0.5"}) argv.push_back(arg);
        if (auto r = run_tool(argv); !r) return r;
        segments.push_back(segment);
    }
    std::vector<std::string> join = {"sox"};
    for (int round = 0; round < 3; ++round) join.insert(join.end(), segments.begin(), segments.end());
    for (const char* arg : {"-b", "16"}) join.push_back(arg);
    join.push_back(out.string());
    for (const char* arg : {"remix", "-", "gain", "-n", "-3"}) join.push_back(arg);
    return run_tool(join);
}

TEST(KeyOfFiles, ProgressionsThroughTheDecoders) {
    TempDir dir;
    struct Case {
        int tonic;
        bool minor;
        const char* encoder;  // "wav", "mp3" or "flac"
        const char* camelot;
        const char* key;
    };
    // A minor, the same moved up three semitones (C minor), and D major.
    const Case cases[] = {{9, true, "mp3", "8A", "A Minor"},
                          {0, true, "flac", "5A", "C Minor"},
                          {2, false, "wav", "10B", "D Major"}};
    for (const auto& c : cases) {
        const fs::path wav = dir / ("progression-" + core::format_int(c.tonic) + ".wav");
        ASSERT_TRUE(render_progression(dir, c.tonic, c.minor, wav));
        fs::path file = wav;
        if (std::string(c.encoder) == "mp3") {
            file = dir / "progression.mp3";
            ASSERT_TRUE(run_tool({"lame", "--quiet", "-b", "192", wav.string(), file.string()}));
        } else if (std::string(c.encoder) == "flac") {
            file = dir / "progression.flac";
            ASSERT_TRUE(run_tool({"flac", "--silent", "-f", "-o", file.string(), wav.string()}));
        }
        const core::TrackResult result = analyze_file(file);
        EXPECT_EQ(result.camelot, c.camelot) << file;
        EXPECT_EQ(result.musical_key, c.key) << file;
        ASSERT_TRUE(result.confidence.has_value());
        EXPECT_GE(*result.confidence, 0.16);
        EXPECT_LE(*result.confidence, 0.9);
    }
}

}  // namespace
}  // namespace korvane::engine
