// Analyses the files named on the command line and prints one tab-separated line per file:
//   path, bpm, bpm_min, bpm_max, bpm_type, musical_key, camelot, energy, confidence, duration,
//   analysis seconds, quality_status, cutoff Hz, quality-scan seconds
// A file that fails gives "path<TAB>ERROR<TAB>message" and the run goes on. The peak resident
// memory of the whole run is written to standard error at the end.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/models.hpp"
#include "core/numbers.hpp"
#include "engine/analyzer.hpp"
#include "quality/quality.hpp"

namespace {

using namespace korvane;

std::string number(std::optional<double> value, int decimals) {
    return value ? core::format_fixed(*value, decimals) : std::string();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: korvane_analyze FILE...\n", stderr);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        try {
            const auto analysis_start = std::chrono::steady_clock::now();
            const core::TrackResult r = engine::analyze_file(path);
            const double analysis_seconds = seconds_since(analysis_start);

            const auto quality_start = std::chrono::steady_clock::now();
            const quality::SpectralQuality q = quality::analyze_spectral_bandwidth(path);
            const double quality_seconds = seconds_since(quality_start);
            core::AudioQualityInit init;
            init.state = q.state;
            init.spectral_cutoff_hz = core::Json(q.spectral_cutoff_hz);
            const core::AudioQuality audio_quality(init);

            std::string line = path;
            for (const std::string& field :
                 {number(r.bpm, 2), number(r.bpm_min, 2), number(r.bpm_max, 2), r.bpm_type, r.musical_key, r.camelot,
                  r.energy ? core::format_int(*r.energy) : std::string(), number(r.confidence, 3),
                  number(r.duration, 1), core::format_fixed(analysis_seconds, 3), audio_quality.quality_status(),
                  number(q.spectral_cutoff_hz, 0), core::format_fixed(quality_seconds, 3)})
                line += "\t" + field;
            print_line(line);
        } catch (const std::exception& e) {
            ++failures;
            print_line(path + "\tERROR\t" + e.what());
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::string memory = "peak memory: " + core::format_fixed(usage.ru_maxrss / 1024.0, 1) + " MB\n";
    std::fputs(memory.c_str(), stderr);
    return failures == 0 ? 0 : 1;
}
