// Decoding to 22,050 Hz mono through libsndfile and the ffmpeg fallback, and the duration chain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "declared_length.hpp"
#include "driver_support.hpp"
#include "engine/decode.hpp"
#include "engine/records.hpp"

namespace korvane::engine {
namespace {

using namespace korvane::engine::testing;

// Rethrows in order to reach what(), as an exception_ptr offers no direct access. The pointer must
// not be null, so callers assert that first; an exception not derived from std::exception would
// pass through.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void write_script(const fs::path& path, const std::string& body) {
    // The stream is a temporary and closes at the end of this statement. That matters because
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Counts direct entries of dir and does not descend. The tests use it to show that no working
// folder is left behind, whether a run succeeds or fails.
size_t folders_starting_with(const fs::path& dir, const std::string& prefix) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    return count;
}

// Every container libsndfile reads: a 2 s 440 Hz stereo tone comes back as 2 s of mono 440 Hz at
// 22,050 Hz with the tone's level.
struct Container {
    // Also becomes the test's name in the suite, so it may contain letters, digits and underscores
    // only.
    const char* name;
    const char* extension;
    // An empty list means that the source WAV itself is decoded.
    std::vector<std::string> encoder;  // {tool, args...}; "IN" and "OUT" are replaced
    // Counted at the analysis rate, after decoding: 1200 samples are about 54 ms. Lossless formats
    // get 0, so their length must match exactly.
    size_t tolerance;                  // samples of codec delay and padding allowed
};

class DecodeContainers : public ::testing::TestWithParam<Container> {};

TEST_P(DecodeContainers, DecodesToMonoAtTheAnalysisRate) {
    const Container& c = GetParam();
    TempDir dir;
    const fs::path wav = dir / "source.wav";
    std::vector<float> stereo;
    // Both channels carry the same tone, so the mean over channels keeps the level and the
    // expected RMS is that of a single sine.
    for (const float v : sine(2.0, 44100, 440.0)) {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    write_wav(wav, stereo, 44100, 2, true);
    fs::path encoded = dir / (std::string("encoded.") + c.extension);
    if (c.encoder.empty()) {
        encoded = wav;
    } else {
        std::vector<std::string> argv = c.encoder;
        for (auto& a : argv) {
            // An argument is replaced when it matches as a whole, so options that merely contain
            // these letters stay as they are.
            if (a == "IN") a = wav.string();
            if (a == "OUT") a = encoded.string();
        }
        // Needs the encoder to be installed. Fatal, because there would be nothing to decode.
        ASSERT_TRUE(run_tool(argv));
    }

    const LoadedAudio audio = _load_audio(encoded);
    EXPECT_EQ(audio.sr, SAMPLE_RATE);
    EXPECT_NEAR(static_cast<double>(audio.y.size()), 2.0 * SAMPLE_RATE, static_cast<double>(c.tolerance)) << c.name;
    EXPECT_NEAR(zero_crossing_frequency(audio.y, audio.sr), 440.0, 6.0) << c.name;
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(rms(audio.y), 0.5 / std::sqrt(2.0), 0.03) << c.name;
    EXPECT_NEAR(_audio_duration(encoded, audio.y, audio.sr), 2.0, 0.08) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeContainers,
    ::testing::Values(Container{"wav", "wav", {}, 0},
                      Container{"aiff", "aiff", {"sox", "IN", "OUT"}, 0},
                      Container{"flac", "flac", {"flac", "--silent", "-f", "-o", "OUT", "IN"}, 0},
                      Container{"ogg", "ogg", {"oggenc", "--quiet", "-o", "OUT", "IN"}, 64},
                      Container{"opus", "opus", {"opusenc", "--quiet", "IN", "OUT"}, 400},
                      Container{"mp3", "mp3", {"lame", "--quiet", "IN", "OUT"}, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

// A length that a damaged header declares and the file's bytes cannot carry is passed over: the
// decoded length takes its place.
TEST(AudioDuration, DeclaredLengthTheFileCannotHoldIsPassedOver) {
    TempDir dir;
    const fs::path wav = dir / "source.wav";
    write_wav(wav, sine(2.0, 44100, 440.0), 44100, 1, true);
    const struct {
        const char* suffix;
        std::vector<std::string> encoder;
    } cases[] = {{".mp3", {"lame", "--quiet", "IN", "OUT"}},
                 {".flac", {"flac", "--silent", "-f", "-o", "OUT", "IN"}},
                 {".aiff", {"sox", "IN", "OUT"}}};
    for (const auto& c : cases) {
        const fs::path encoded = dir / (std::string("damaged") + c.suffix);
        std::vector<std::string> argv = c.encoder;
        for (auto& a : argv) a = a == "IN" ? wav.string() : a == "OUT" ? encoded.string() : a;
        ASSERT_TRUE(run_tool(argv));
        // Done after encoding and before loading, so the decoder and the duration lookup both see
        // the damaged header over intact audio data.
        test_support::declare_absurd_length(encoded);
        const LoadedAudio audio = _load_audio(encoded);
        // The decoded samples, about 44100 at 22050 Hz, give the 2 s; the declared length would be
        // far outside the tolerance.
        EXPECT_NEAR(_audio_duration(encoded, audio.y, audio.sr), 2.0, 0.08) << c.suffix;
    }
}

TEST(Decode, MixesChannelsByTheirMean) {
    TempDir dir;
    std::vector<float> stereo;
    for (const float v : sine(1.0, 22050, 300.0)) {
        stereo.push_back(v);
        stereo.push_back(-v);  // cancels exactly in the mean
    }
    write_wav(dir / "opposed.wav", stereo, 22050, 2);
    stereo.clear();
    for (const float v : sine(1.0, 22050, 300.0)) {
        stereo.push_back(v);
        stereo.push_back(0.0f);
    }
    write_wav(dir / "one_side.wav", stereo, 22050, 2);

    const LoadedAudio opposed = _load_audio(dir / "opposed.wav");
    EXPECT_EQ(opposed.y.size(), 22050u);
    // Exact zero separates the mean from taking one channel, which would give about 0.354.
    EXPECT_EQ(rms(opposed.y), 0.0);
    const LoadedAudio one_side = _load_audio(dir / "one_side.wav");
    // Half of the amplitude 0.5 remains, so the RMS is about 0.177. A plain sum of the channels
    // would give twice that.
    EXPECT_NEAR(rms(one_side.y), 0.25 / std::sqrt(2.0), 1e-4);

    // Six channels at 48 kHz, the tone on one of them: a sixth of it, resampled.
    std::vector<float> six;
    for (const float v : sine(1.0, 48000, 300.0)) {
        six.push_back(v);
        // Samples are interleaved, so each frame is the tone followed by five zeros.
        six.insert(six.end(), 5, 0.0f);
    }
    write_wav(dir / "six.wav", six, 48000, 6);
    const LoadedAudio surround = _load_audio(dir / "six.wav");
    EXPECT_EQ(surround.y.size(), 22050u);
    // The mean divides by the number of channels, silent ones included: 0.5 / 6 / sqrt(2) is about
    // 0.059.
    EXPECT_NEAR(rms(surround.y), 0.5 / 6.0 / std::sqrt(2.0), 1e-3);
}

TEST(Decode, ReadsOnlyTheFirstSixMinutesButReportsTheWholeDuration) {
    TempDir dir;
    const fs::path wav = dir / "long.wav";
    // 400 s exceed the decoding limit of 360 s by 40, so a duration taken from the samples would
    // come out as 360.
    write_wav(wav, sine(400.0, 8000, 200.0, 0.3), 8000, 1, true);
    const LoadedAudio audio = _load_audio(wav);
    // ceil(360 s * 8000 * 22050 / 8000)
    EXPECT_EQ(audio.y.size(), static_cast<size_t>(360 * SAMPLE_RATE));
    // The narrow tolerance shows that the length comes from the container and not from the
    // truncated samples.
    EXPECT_NEAR(_audio_duration(wav, audio.y, audio.sr), 400.0, 1e-9);
}

TEST(Decode, NonFiniteSamplesBecomeZero) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    write_wav(dir / "bad.wav", {0.25f, nan, inf, -inf, -0.5f}, 22050, 1);
    write_wav(dir / "bad_stereo.wav", {0.5f, nan, inf, 0.25f}, 22050, 2);
    // The broken samples are replaced and not removed, so the count and the position of the others
    // stay the same.
    EXPECT_EQ(_load_audio(dir / "bad.wav").y, (std::vector<float>{0.25f, 0.0f, 0.0f, 0.0f, -0.5f}));
    // A broken channel counts as silence in the mean; the other channel's half stays.
    EXPECT_EQ(_load_audio(dir / "bad_stereo.wav").y, (std::vector<float>{0.25f, 0.125f}));
}

// The fallback runs with PATH limited to a folder of our own and TMPDIR to a private folder.
class FfmpegFallback : public ::testing::Test {
protected:
    // The folders must exist before a test runs: bin_ is the entire search path and tmp_ receives
    // the working folders. The text file is something libsndfile rejects, which sends
    // _load_audio() to the fallback.
    void SetUp() override {
        fs::create_directories(bin_);
        fs::create_directories(tmp_);
        std::ofstream(unreadable_) << "not audio at all";
    }

    // A fake ffmpeg that logs its arguments, one per line, then runs `body`.
    void fake_ffmpeg(const std::string& body) {
        // The script writes one argument per line so that read_lines() can recover them. PATH
        // holds nothing but bin_, so bodies use shell built-ins or absolute paths such as /bin/cp.
        write_script(bin_ / "ffmpeg", "printf '%s\\n' \"$@\" > '" + (dir_ / "argv.txt").string() +
                                          "'\n" + body);
    }

    // Returns whatever exception the load throws, or null if it succeeds, so a test has to assert
    // the pointer before looking into it.
    std::exception_ptr load_error(double timeout = FFMPEG_TIMEOUT_SECONDS) {
        try {
            _load_audio(unreadable_, timeout);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // The order of the members matters: the paths are built from dir_, and the environment
    // settings from the paths. Destruction runs backwards, so the settings end before the folder
    // does.
    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path tmp_ = dir_ / "tmp";
    // The leading dash would look like an option if the bare name reached a command line.
    fs::path unreadable_ = dir_ / "-track.m4a";
    ScopedEnv path_env_{"PATH", bin_.string()};
    ScopedEnv tmp_env_{"TMPDIR", tmp_.string()};
};

TEST_F(FfmpegFallback, WithoutFfmpegTheFormatIsUnsupported) {
    // bin_ is still empty here, so the search finds nothing.
    EXPECT_FALSE(_ffmpeg_path().has_value());
    const std::exception_ptr error = load_error();
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "Khong doc duoc dinh dang nay. Hay cai FFmpeg hoac doi file sang WAV/MP3/FLAC.");
        ASSERT_TRUE(e.cause());
        // The fallback's message replaces the first one for the user, but libsndfile's own error
        // stays reachable as the cause.
        EXPECT_NE(error_text(e.cause()).find("libsndfile"), std::string::npos);
    }
}

TEST_F(FfmpegFallback, RunsFfmpegWithItsArgumentsAndReadsTheWav) {
    // Writes a real 22,050 Hz mono WAV of our own to the last argument.
    const fs::path canned = dir_ / "canned.wav";
    write_wav(canned, sine(1.5, 22050, 500.0), 22050, 1);
    // An empty loop over the arguments leaves the last one in the variable, which is the output
    // path ffmpeg was given.
    fake_ffmpeg("for last; do :; done\n/bin/cp '" + canned.string() + "' \"$last\"");
    ASSERT_EQ(_ffmpeg_path(), (bin_ / "ffmpeg").string());

    const LoadedAudio audio = _load_audio(unreadable_);
    EXPECT_EQ(audio.sr, SAMPLE_RATE);
    EXPECT_EQ(audio.y.size(), static_cast<size_t>(1.5 * 22050));

    const std::vector<std::string> argv = read_lines(dir_ / "argv.txt");
    // Eleven fixed arguments and the output path. Fatal, because the twelfth is read by index
    // below.
    ASSERT_EQ(argv.size(), 12u);
    // The input carries the file: prefix, the length is limited to 360 s, and the output is asked
    // for as mono at 22050 Hz, so no further conversion is needed.
    const std::vector<std::string> expected_head = {"-v", "error", "-y", "-i", "file:" + unreadable_.string(),
                                                    "-t", "360",   "-ac", "1", "-ar", "22050"};
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 11), expected_head);
    EXPECT_EQ(fs::path(argv[11]).filename(), "decoded.wav");
    // The output sits one level down, in a working folder of its own inside TMPDIR, and that
    // folder must be gone after the load.
    EXPECT_EQ(fs::path(argv[11]).parent_path().parent_path(), tmp_);
    EXPECT_EQ(fs::path(argv[11]).parent_path().filename().string().rfind("vantorix-lite-", 0), 0u);
    EXPECT_EQ(folders_starting_with(tmp_, "vantorix-lite-"), 0u);
}

TEST_F(FfmpegFallback, FailureTextsCarryTheFirstErrorAsCause) {
    struct Case {
        std::string script;
        std::string message;
    };
    // The error output is trimmed of blank lines and spaces at both ends. If nothing remains,
    // whatever the exit status, a general message takes its place.
    const std::vector<Case> cases = {
        {"echo '  \n  Invalid data found  \n ' >&2; exit 1", "Invalid data found"},
        {"echo '   ' >&2; exit 3", "FFmpeg khong the giai ma file."},
        {"exit 1", "FFmpeg khong the giai ma file."},
    };
    for (const Case& c : cases) {
        // Opening the script for writing truncates it, so each round replaces the previous one.
        fake_ffmpeg(c.script);
        const std::exception_ptr error = load_error();
        ASSERT_TRUE(error) << c.script;
        try {
            std::rethrow_exception(error);
        } catch (const DecodeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_TRUE(e.cause());
        }
        EXPECT_EQ(folders_starting_with(tmp_, "vantorix-lite-"), 0u) << c.script;
    }
}

TEST_F(FfmpegFallback, AHangingFfmpegIsStoppedAtTheTimeOut) {
    // With exec the shell becomes the sleep process, so stopping the started process ends the
    // sleep as well and leaves no child behind.
    fake_ffmpeg("exec /bin/sleep 30");
    const auto started = std::chrono::steady_clock::now();
    const std::exception_ptr error = load_error(1.0);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(error);
    // The limit passed in, 1.0, appears in the message as a whole number.
    EXPECT_EQ(error_text(error), "FFmpeg giai ma qua lau (hon 1 giay) nen da bi dung.");
    // Well above the limit of 1 s, to allow for a busy machine, but below the 30 s of the sleep,
    // so waiting for the script to end would fail.
    EXPECT_LT(waited, 20.0);
    EXPECT_EQ(folders_starting_with(tmp_, "vantorix-lite-"), 0u);
}

TEST_F(FfmpegFallback, ASuccessfulRunThatDecodesNothingIsADecodeFailure) {
    // Debian's ffmpeg reads no 32-bit FLAC, yet ends with status 0 and an empty WAV.
    const fs::path canned = dir_ / "empty.wav";
    // A valid header without samples: reading it works, so the empty result has to be recognised
    // by its length.
    write_wav(canned, {}, 22050, 1);
    fake_ffmpeg("for last; do :; done\n/bin/cp '" + canned.string() + "' \"$last\"");
    const std::exception_ptr error = load_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error_text(error), "FFmpeg khong the giai ma file.");
    EXPECT_EQ(folders_starting_with(tmp_, "vantorix-lite-"), 0u);
}

TEST_F(FfmpegFallback, AnOutputThatIsNoAudioFailsAndCleansUp) {
    fake_ffmpeg("for last; do :; done\necho garbage > \"$last\"");
    // Any exception will do here; what counts is that the failure occurs after ffmpeg has reported
    // success and that the working folder is still removed.
    EXPECT_TRUE(load_error());
    EXPECT_EQ(folders_starting_with(tmp_, "vantorix-lite-"), 0u);
}

TEST(Decode, RealFfmpegDecodesAnM4aWhoseNameStartsWithADash) {
    TempDir dir;
    const fs::path wav = dir / "source.wav";
    write_wav(wav, sine(3.0, 44100, 440.0), 44100, 1, true);
    const fs::path m4a = dir / "-tone.m4a";
    // Encoded before PATH is narrowed, so this step finds ffmpeg wherever it is installed, while
    // the load below needs it in /usr/bin.
    ASSERT_TRUE(run_tool({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "file:" + m4a.string()}));
    ScopedEnv path_env("PATH", "/usr/bin");
    ScopedEnv tmp_env("TMPDIR", dir.path().string());

    const LoadedAudio audio = _load_audio(m4a);
    EXPECT_EQ(audio.sr, SAMPLE_RATE);
    // Allows 5 percent of a second, about 1102 samples, for the padding that AAC adds.
    EXPECT_NEAR(static_cast<double>(audio.y.size()), 3.0 * SAMPLE_RATE, 0.05 * SAMPLE_RATE);
    EXPECT_NEAR(zero_crossing_frequency(audio.y, audio.sr), 440.0, 6.0);
    EXPECT_EQ(folders_starting_with(dir.path(), "vantorix-lite-"), 0u);
}

TEST(AudioDuration, FallsBackFromContainerToReaderToSampleCount) {
    TempDir dir;
    const fs::path unreadable = dir / "x.m4a";
    // No decoder can read a duration from this text, so the container step yields nothing and the
    // reader or the sample count decides.
    std::ofstream(unreadable) << "no audio";
    const std::vector<float> y(44100, 0.1f);  // 2 s at 22,050 Hz

    struct Case {
        const char* name;
        DurationReader reader;
        double expected;
    };
    // A reader's answer counts when it is present, finite and greater than zero. Otherwise 44100
    // samples at 22050 Hz give 2 s.
    const std::vector<Case> cases = {
        {"no reader", {}, 2.0},
        {"reader value", [](const fs::path&) { return std::optional<double>(12.5); }, 12.5},
        {"reader none", [](const fs::path&) { return std::optional<double>(); }, 2.0},
        {"reader zero", [](const fs::path&) { return std::optional<double>(0.0); }, 2.0},
        {"reader negative", [](const fs::path&) { return std::optional<double>(-3.0); }, 2.0},
        {"reader nan", [](const fs::path&) { return std::optional<double>(std::nan("")); }, 2.0},
        {"reader inf", [](const fs::path&) { return std::optional<double>(HUGE_VAL); }, 2.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(_audio_duration(unreadable, y, SAMPLE_RATE, c.reader), c.expected) << c.name;
    // A rate of 0 would divide by zero; raised to 1 it gives one second per sample. The file does
    // not exist, and even that leads to the sample count and not to an error.
    EXPECT_DOUBLE_EQ(_audio_duration(dir / "missing.wav", y, 0), 44100.0);  // the rate is raised to 1

    // A readable container wins over the reader.
    write_wav(dir / "tone.wav", sine(3.0, 8000, 100.0), 8000, 1, true);
    const DurationReader never = [](const fs::path&) -> std::optional<double> {
        ADD_FAILURE() << "reader asked although the container has a duration";
        return 1.0;
    };
    // The three candidates differ, 3 s from the container, 1 s from the reader and 2 s from the
    // samples, so the result shows which one was used.
    EXPECT_DOUBLE_EQ(_audio_duration(dir / "tone.wav", y, SAMPLE_RATE, never), 3.0);
}

}  // namespace
}  // namespace korvane::engine
