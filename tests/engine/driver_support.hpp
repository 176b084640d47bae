#pragma once
// Fixtures of the engine tests: temporary folders, external encoders, tiny WAV files of our own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace korvane::engine::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed with its contents afterwards.
class TempDir : public test_support::TempDir {
public:
    TempDir() : test_support::TempDir("korvane-engine-test") {}
};

using test_support::ScopedEnv;

// Runs a fixture tool from /usr/bin; a missing tool or a failure fails the test with its text.
inline ::testing::AssertionResult run_tool(const std::vector<std::string>& argv) {
    const fs::path program = fs::path("/usr/bin") / argv.at(0);
    if (!fs::exists(program))
        return ::testing::AssertionFailure() << "fixture tool missing: " << program << " (run scripts/setup.sh)";
    std::vector<std::string> command = argv;
    command[0] = program.string();
    platform::ProcessOptions options;
    options.timeout_seconds = 120.0;
    const platform::ProcessResult result = platform::run_process(command, options);
    if (!result.ok())
        return ::testing::AssertionFailure() << argv[0] << " failed (" << result.exit_code << "): " << result.stderr_data
                                             << result.start_error;
    return ::testing::AssertionSuccess();
}

// A WAV file of our own: 32-bit IEEE float (so any value, NaN included, is stored exactly), or
// 16-bit PCM when `pcm16`.
inline void write_wav(const fs::path& path, const std::vector<float>& interleaved, int sample_rate, int channels,
                      bool pcm16 = false) {
    const uint16_t format = pcm16 ? 1 : 3;
    const uint16_t bits = pcm16 ? 16 : 32;
    const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size() * (bits / 8));
    std::string bytes;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    bytes += "RIFF";
    u32(36 + data_bytes);
    bytes += "WAVEfmt ";
    u32(16);
    u16(format);
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(sample_rate));
    u32(static_cast<uint32_t>(sample_rate * channels * (bits / 8)));
    u16(static_cast<uint16_t>(channels * (bits / 8)));
    u16(bits);
    bytes += "data";
    u32(data_bytes);
    for (const float v : interleaved) {
        if (pcm16) {
            const double clipped = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(v)));
            u16(static_cast<uint16_t>(static_cast<int16_t>(std::nearbyint(clipped * 32767.0))));
        } else {
            uint32_t raw;
            std::memcpy(&raw, &v, 4);
            u32(raw);
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A mono sine of `seconds` at `frequency`.
inline std::vector<float> sine(double seconds, int sample_rate, double frequency, double amplitude = 0.5) {
    const auto n = static_cast<size_t>(std::llround(seconds * sample_rate));
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / sample_rate));
    return out;
}

// A click track: a short decaying 1 kHz burst on every beat of `bpm`.
inline std::vector<float> click_track(double seconds, int sample_rate, double bpm) {
    const auto n = static_cast<size_t>(std::llround(seconds * sample_rate));
    std::vector<float> out(n, 0.0f);
    const double period = 60.0 / bpm * sample_rate;
    const auto burst = static_cast<size_t>(0.03 * sample_rate);
    for (double start = 0.0; start < static_cast<double>(n); start += period) {
        const auto s = static_cast<size_t>(start);
        for (size_t i = 0; i < burst && s + i < n; ++i) {
            const double t = static_cast<double>(i) / sample_rate;
            out[s + i] += static_cast<float>(0.8 * std::exp(-t * 120.0) * std::sin(2.0 * M_PI * 1000.0 * t));
        }
    }
    return out;
}

// Frequency of a sine from its rising zero crossings.
inline double zero_crossing_frequency(const std::vector<float>& y, int sample_rate) {
    size_t crossings = 0;
    for (size_t i = 1; i < y.size(); ++i)
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) ++crossings;
    return static_cast<double>(crossings) * sample_rate / static_cast<double>(y.size());
}

inline double rms(const std::vector<float>& y) {
    double sum = 0.0;
    for (const float v : y) sum += static_cast<double>(v) * v;
    return y.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(y.size()));
}

}  // namespace korvane::engine::testing
