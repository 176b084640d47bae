/*
 * Checks audio writing, reading and analysis end to end on a track it synthesises itself.
 * run_smoke_test generates the samples, writes them as a WAV file through libsndfile, reopens that
 * file, analyses it and compares the answer with what the signal was built to give. A failed step
 * throws, and the temporary folder is removed as the exception unwinds.
 */
#include "app/selftest.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "engine/analyzer.hpp"
#include "platform/run_mode.hpp"

namespace korvane::app {

namespace fs = std::filesystem;

// 264,600 frames at 22,050 Hz last 12 s. A click every 11,025 samples is one each 0.5 s, hence 120
// BPM and 24 clicks; the steady tones are A, C and E, the A minor chord that Camelot calls 8A.
std::vector<int16_t> smoke_samples() {
    constexpr double pi = 3.14159265358979323846;
    constexpr int beat = 11025;
    constexpr int click = 551;
    std::vector<int16_t> out(SMOKE_FRAMES);
    for (int n = 0; n < SMOKE_FRAMES; ++n) {
        const double t = static_cast<double>(n) / SMOKE_SAMPLE_RATE;
        double v = 0.38 * std::sin(2.0 * pi * 220.0 * t) + 0.16 * std::sin(2.0 * pi * 261.6256 * t) +
                   0.14 * std::sin(2.0 * pi * 329.6276 * t);
        const int k = n % beat;
        if (k < click) v += 0.55 * std::exp(-8.0 * k / 550.0) * std::sin(2.0 * pi * 1500.0 * k / SMOKE_SAMPLE_RATE);
        // The peaks can add up to 0.38 + 0.16 + 0.14 + 0.55 = 1.23, which would not fit into 16
        // bits without the clamp.
        v = std::clamp(v, -1.0, 1.0);
        out[static_cast<size_t>(n)] = static_cast<int16_t>(std::trunc(v * 32767.0));
    }
    return out;
}

// The tempo limits are inclusive: 119.0 and 121.0 pass, 121.5 fails. run_smoke_test dereferences
// bpm and energy after this call, relying on the throw for missing values.
void check_smoke_result(const core::TrackResult& r) {
    const std::string bpm_text = r.bpm ? core::format_repr(*r.bpm) : "None";
    if (!r.bpm || std::fabs(*r.bpm - 120.0) > 1.0 || r.camelot != "8A")
        throw core::Error("Bundled BPM/KEY check failed: " + bpm_text + " BPM / " + r.camelot + ".");
    if (!r.energy || *r.energy < 1 || *r.energy > 10)
        throw core::Error("Bundled Korva Energy check failed: " + (r.energy ? core::format_int(*r.energy) : "None") + ".");
}

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "drellix-smoke-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (!::mkdtemp(pattern.data())) throw core::Error("Không tạo được thư mục tạm cho self-test.");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code form does not throw on a file system error, which matters in a destructor
        // that may run during unwinding.
        fs::remove_all(path, ec);
    }
};

void write_wav(const fs::path& file, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = SMOKE_SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!sf) throw core::Error(std::string("Không ghi được file self-test: ") + sf_strerror(nullptr));
    const sf_count_t written = sf_write_short(sf, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closed before the count is checked, so the handle is not lost when the check throws.
    sf_close(sf);
    if (written != static_cast<sf_count_t>(samples.size())) throw core::Error("Không ghi được file self-test.");
}

void check_readable(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (!sf) throw core::Error(sf_strerror(nullptr));
    sf_close(sf);
    if (info.samplerate != SMOKE_SAMPLE_RATE) throw core::Error("Bundled libsndfile could not read the smoke sample.");
}

}  // namespace

std::string run_smoke_test(const SmokeAnalyzer& analyze) {
    platform::mark_packaged_run();
    const auto samples = smoke_samples();
    std::string line;
    {
        TempFolder folder;
        const fs::path wav = folder.path / "smoke.wav";
        write_wav(wav, samples);
        check_readable(wav);
        const core::TrackResult result = analyze ? analyze(wav) : engine::analyze_file(wav);
        check_smoke_result(result);
        line = "KORVANE bundle smoke test passed: " + core::format_repr(*result.bpm) + " BPM / " + result.camelot +
               " / Korva Energy " + core::format_int(*result.energy) + "\n";
    }  // the folder is gone before the success line is written
    return line;
}

}  // namespace korvane::app
