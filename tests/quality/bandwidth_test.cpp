// The measurement on real files made at test time: full-band sources, lossy sources dressed as
// lossless ones, low sample rates, silence, empty and broken files, and the fallback decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "declared_length.hpp"
#include "fixtures.hpp"
#include "quality/quality.hpp"

using namespace korvane::quality;
using korvane::quality::testing::run_tool;
using korvane::quality::testing::TempFolder;
using korvane::quality::testing::write_bytes;

namespace {

// Compared as a whole string, so a change of wording in the measurement has to be made here too.
const std::string NO_EDGE_REASON = "Phổ âm thanh còn năng lượng trên ngưỡng yêu cầu.";

// 44-byte canonical WAV header with a data chunk of `data_bytes` bytes and no samples after it.
std::string wav_header(unsigned rate, unsigned channels, unsigned data_bytes) {
    // WAV numbers are little-endian, lowest byte first: 44100 is 0xAC44 and becomes 44 AC 00 00.
    auto u32 = [](unsigned v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    };
    auto u16 = [](unsigned v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
    // The RIFF size leaves out its own 8 bytes, hence 44 - 8 = 36 plus the data. Format 1 is PCM.
    // With 16-bit samples a stereo frame takes 4 bytes, and 44100 Hz gives 176400 bytes per
    // second.
    return "RIFF" + u32(36 + data_bytes) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
           u32(rate * channels * 2) + u16(channels * 2) + u16(16) + "data" + u32(data_bytes);
}

// The AIFF file at `path` with the sample rate of its COMM chunk replaced by `rate` (a power of two,
// so the 80-bit extended number is just an exponent and the top mantissa bit).
void set_aiff_rate(const std::filesystem::path& path, int log2_rate) {
    std::string bytes;
    {
        // The inner block closes the input before the same path is rewritten below.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t comm = bytes.find("COMM");
    // ASSERT returns from this function only; the caller goes on, with the test already marked as
    // failed.
    ASSERT_NE(comm, std::string::npos) << path;
    const size_t rate = comm + 8 + 2 + 4 + 2;  // id, size, channels, frames, bits
    // The exponent is stored with a bias of 16383 and, as AIFF is big-endian, high byte first. For
    // log2_rate 26 it is 16409 = 0x4019, so the field starts 40 19 80, which reads as 1.0 x 2^26 =
    // 67108864.
    const unsigned exponent = 16383 + static_cast<unsigned>(log2_rate);
    bytes[rate] = static_cast<char>(exponent >> 8);
    bytes[rate + 1] = static_cast<char>(exponent & 0xff);
    bytes[rate + 2] = static_cast<char>(0x80);
    // Clears the rest of the mantissa, where bits of the old rate would otherwise add to the new
    // one.
    for (size_t i = 3; i < 10; ++i) bytes[rate + i] = 0;
    write_bytes(path, bytes);
}

// The first half of a file's bytes: an Ogg stream cut off mid-page, without its last page.
void keep_first_half(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::ifstream in(from, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_bytes(to, bytes.substr(0, bytes.size() / 2));
}

// Each fixture is made the first time a test asks for it (ctest runs every test in its own
// process, so nothing is made that the test does not use).
class QualityFiles : public ::testing::Test {
protected:
    // The folder is shared by the tests of the suite that run in one process, so a fixture made
    // for one test is found by the next. Resetting the pointer deletes the folder.
    static void SetUpTestSuite() { dir_ = std::make_unique<TempFolder>(); }
    static void TearDownTestSuite() { dir_.reset(); }

    // Returns the path whether or not make() produced anything, which is how a test gets the path
    // of a missing file. make() calls back into this function for the files it builds on, so
    // asking for the end of a chain creates the whole chain.
    static std::filesystem::path file(const std::string& name) {
        const std::filesystem::path path = *dir_ / name;
        if (!std::filesystem::exists(path)) make(name);
        return path;
    }

    // The encoder's low-pass transition band as lame reported it for lame128.mp3.
    static std::pair<double, double> lame128_lowpass() {
        // Called for its side effect: making the MP3 is what fills lame128_.
        file("lame128.mp3");
        std::smatch m;
        if (!std::regex_search(lame128_, m, std::regex(R"(transition band:\s*(\d+)\s*Hz\s*-\s*(\d+)\s*Hz)"))) {
            ADD_FAILURE() << "lame did not report its low-pass:\n" << lame128_;
            // ADD_FAILURE does not stop the test, so the caller still needs a pair to go on with.
            return {0.0, 0.0};
        }
        // The pattern lets only digits through, so the parsed numbers are dereferenced without a
        // check.
        return {*korvane::core::parse_double(m[1].str()), *korvane::core::parse_double(m[2].str())};
    }

private:
    static void make(const std::string& name) {
        // Gives the path of an output without making it; inputs go through file() instead, which
        // makes them when needed.
        const auto p = [](const std::string& n) { return (*dir_ / n).string(); };
        // -R makes sox repeatable, so the noise is the same on each run. The length is in seconds,
        // or in samples with a trailing "s", and the file format follows from the extension of the
        // name.
        auto noise = [&](int rate, int channels, const std::string& length) {
            run_tool({"sox", "-R", "-r", korvane::core::format_int(rate), "-c", korvane::core::format_int(channels),
                      "-n", "-b", "16", p(name), "synth", length, "whitenoise", "vol", "0.5"});
        };
        // The codec options must stand between the input and the output name, because ffmpeg
        // applies options to the file that follows them.
        auto ffmpeg = [&](const std::string& in, const std::vector<std::string>& codec) {
            std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", file(in).string()};
            argv.insert(argv.end(), codec.begin(), codec.end());
            argv.push_back(p(name));
            run_tool(argv);
        };
        if (name == "noise44.wav") return noise(44100, 2, "20");
        if (name == "noise48.flac") return noise(48000, 2, "20");
        if (name == "noise37.wav") return noise(37000, 2, "10");
        if (name == "rate22050.wav") return noise(22050, 2, "5");
        if (name == "rate32000.flac") return noise(32000, 1, "5");
        // A length in samples gives an exact frame count, from which the window starts can be
        // worked out by hand.
        if (name == "mono.wav") return noise(44100, 1, "100000s");
        if (name == "stereo.wav") return noise(44100, 2, "100000s");
        if (name == "short.wav") return noise(44100, 1, "1");
        if (name == "silence.wav") {
            // -D turns dithering off, so the samples stay exact zeros; dither would add a faint
            // noise.
            run_tool({"sox", "-R", "-D", "-r", "44100", "-c", "2", "-n", "-b", "16", p(name), "trim", "0", "5"});
            return;
        }
        // The files of one bit rate form a chain: noise44.wav is encoded to MP3, decoded to WAV
        // and packed as FLAC. The last two are lossless containers around audio that has already
        // been through the lossy encoder.
        for (const std::string rate : {"128", "320"}) {
            if (name == "lame" + rate + ".mp3") {
                // Runs without --quiet because the low-pass is read from this report; only the 128
                // kb/s report is kept.
                const std::string report = run_tool({"lame", "-b", rate, file("noise44.wav").string(), p(name)});
                if (rate == "128") lame128_ = report;
                return;
            }
            if (name == "lame" + rate + ".wav") {
                run_tool({"lame", "--quiet", "--decode", file("lame" + rate + ".mp3").string(), p(name)});
                return;
            }
            if (name == "lame" + rate + ".flac") {
                run_tool({"flac", "-s", "-f", "-o", p(name), file("lame" + rate + ".wav").string()});
                return;
            }
        }
        if (name == "alac.m4a") return ffmpeg("noise44.wav", {"-c:a", "alac"});
        if (name == "aac96.m4a") return ffmpeg("noise44.wav", {"-c:a", "aac", "-b:a", "96k"});
        if (name == "short.m4a") return ffmpeg("short.wav", {"-c:a", "alac"});
        // A valid header that declares no data: rate and channels can be read, but there is no
        // audio.
        if (name == "header-only.wav") return write_bytes(*dir_ / name, wav_header(44100, 2, 0));
        // One sample of 0x4000, half of full scale. The length 2 is needed because the first byte
        // is null and would end a C string at once.
        if (name == "one-sample.wav") return write_bytes(*dir_ / name, wav_header(44100, 1, 2) + std::string("\x00\x40", 2));
        if (name == "one-sample.aiff") return (void)run_tool({"sox", file("one-sample.wav").string(), p(name)});
        // This length and the next lie on either side of the 16384 samples that one analysis frame
        // needs.
        if (name == "short16383.wav") return noise(44100, 1, "16383s");
        if (name == "short16384.wav") return noise(44100, 1, "16384s");
        // Short and low in rate at once: 8000 samples at 22050 Hz last about 0.36 s, so the test
        // shows which of the two answers wins.
        if (name == "short22050.wav") return noise(22050, 1, "8000s");
        if (name == "header-only.aiff") {
            // Trimming to a length of zero writes a header without samples.
            run_tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", p(name), "trim", "0", "0"});
            return;
        }
        if (name == "rate67m.aiff") {
            // noise() writes to the path of the fixture being made, and the header is patched
            // afterwards. The 132300 frames stay as they are, but at the new rate they would last
            // only about 2 ms.
            noise(44100, 2, "3");
            set_aiff_rate(*dir_ / name, 26);  // 67,108,864 Hz
            return;
        }
        if (name == "rate4000.wav") return noise(4000, 1, "10");
        if (name == "noise48-10s.wav") return noise(48000, 2, "10");
        if (name == "whole.opus") return (void)run_tool({"opusenc", "--quiet", file("noise48-10s.wav").string(), p(name)});
        if (name == "whole.ogg") return (void)run_tool({"oggenc", "-Q", file("noise48-10s.wav").string(), "-o", p(name)});
        if (name == "cut.opus") return keep_first_half(file("whole.opus"), *dir_ / name);
        if (name == "cut.ogg") return keep_first_half(file("whole.ogg"), *dir_ / name);
        // Both begin as proper encodings of the one-second short.wav and get the false length
        // afterwards, so a count by decoding should come to about 1 s.
        for (const std::string suffix : {".mp3", ".flac"})
            if (name == "long-header" + suffix) {
                if (suffix == ".mp3") run_tool({"lame", "--quiet", file("short.wav").string(), p(name)});
                else run_tool({"flac", "-s", "-f", "-o", p(name), file("short.wav").string()});
                return korvane::test_support::declare_absurd_length(*dir_ / name);
            }
        if (name == "text.wav") return write_bytes(*dir_ / name, "This is a text file, not audio.\n");
        if (name == "folder.wav") {
            // A folder with an audio extension: the path exists but is not a file.
            std::filesystem::create_directory(*dir_ / name);
            return;
        }
        // Anything else stays missing.
    }

    // Static because the suite set-up is static and googletest builds a new fixture object for
    // each test.
    static std::unique_ptr<TempFolder> dir_;
    // The output of the lame run that made lame128.mp3; empty until that file has been asked for.
    static std::string lame128_;
};

std::unique_ptr<TempFolder> QualityFiles::dir_;
std::string QualityFiles::lame128_;

}  // namespace

TEST_F(QualityFiles, FullBandSourcesAreAboveTheThreshold) {
    struct Case {
        std::string name;
        long long rate;
        bool lossless;  // no edge at all; a 320 kb/s encoder still cuts above the threshold
    };
    // 48 kHz takes the even run window (102 bins); the ALAC file goes through the fallback decoder.
    for (const Case& c : std::vector<Case>{{"noise44.wav", 44100, true}, {"noise48.flac", 48000, true},
                                           {"alac.m4a", 44100, true}, {"lame320.mp3", 44100, false},
                                           {"lame320.wav", 44100, false}, {"lame320.flac", 44100, false}}) {
        SCOPED_TRACE(c.name);
        const SpectralQuality q = analyze_spectral_bandwidth(file(c.name));
        // The optional fields are dereferenced below, so the test has to stop here if there is no
        // verdict. This also skips the remaining cases.
        ASSERT_EQ(q.state, "valid") << q.error;
        EXPECT_EQ(q.sample_rate, c.rate);
        EXPECT_EQ(q.channels, 2);
        // The tolerance leaves room for the padding that MP3 coding adds around the audio.
        EXPECT_NEAR(*q.duration, 20.0, 0.1);
        EXPECT_EQ(q.nyquist_hz, c.rate / 2.0);
        EXPECT_GE(*q.spectral_cutoff_hz, QUALITY_CUTOFF_THRESHOLD_HZ);
        if (c.lossless) {
            EXPECT_EQ(q.reason, NO_EDGE_REASON);
        }
        EXPECT_GT(*q.cutoff_confidence, 0.5);
        EXPECT_GT(q.analyzed_frames, 0);
        EXPECT_GT(q.valid_frames, 0);
        EXPECT_LE(q.valid_frames, q.analyzed_frames);
        EXPECT_TRUE(q.error.empty());
    }
    const SpectralQuality noise = analyze_spectral_bandwidth(file("noise44.wav"));
    EXPECT_EQ(noise.analyzed_frames, 130);  // ten windows of 13 frames
    EXPECT_EQ(noise.valid_frames, 130);
    EXPECT_NEAR(*noise.high_band_energy_db, 0.0, 3.0);  // white noise is flat
}

TEST_F(QualityFiles, LossySourcesAreBelowTheThreshold) {
    // The bounds come from the encoder's own report, not from fixed numbers, so they follow the
    // installed lame. The measured edge may lie up to 1000 Hz outside the transition band.
    const auto [pass_end, stop] = lame128_lowpass();
    for (const std::string name : {"lame128.mp3", "lame128.wav", "lame128.flac"}) {
        SCOPED_TRACE(name);
        const SpectralQuality q = analyze_spectral_bandwidth(file(name));
        ASSERT_EQ(q.state, "valid") << q.error;
        EXPECT_LT(*q.spectral_cutoff_hz, QUALITY_CUTOFF_THRESHOLD_HZ);
        EXPECT_GE(*q.spectral_cutoff_hz, pass_end - 1000.0);
        EXPECT_LE(*q.spectral_cutoff_hz, stop + 1000.0);
        EXPECT_EQ(q.reason,
                  "Phổ cao suy giảm liên tục dưới ngưỡng; có thể do nguồn nén/chuyển đổi hoặc lọc chủ động.");
        EXPECT_GE(*q.cutoff_confidence, 0.55);
        // For comparison, the full-band test expects white noise within 3 dB of 0 here.
        EXPECT_LT(*q.high_band_energy_db, -30.0);
    }
    // AAC in MP4 goes through the fallback decoder.
    const SpectralQuality aac = analyze_spectral_bandwidth(file("aac96.m4a"));
    ASSERT_EQ(aac.state, "valid") << aac.error;
    // lame's low-pass says nothing about this encoder, so only the threshold is checked.
    EXPECT_LT(*aac.spectral_cutoff_hz, QUALITY_CUTOFF_THRESHOLD_HZ);
}

TEST_F(QualityFiles, LowSampleRatesLimitTheSpectrum) {
    struct Case {
        std::string name;
        long long rate, channels;
        // The Nyquist frequency in kHz as the message prints it, without trailing zeros: 32000 / 2
        // is "16", not "16.000".
        std::string number;
    };
    for (const Case& c : std::vector<Case>{{"rate22050.wav", 22050, 2, "11.025"}, {"rate32000.flac", 32000, 1, "16"}}) {
        const SpectralQuality q = analyze_spectral_bandwidth(file(c.name));
        const double nyquist = c.rate / 2.0;
        // Whole records are compared, so each field left out here must still have its default
        // value. Designated initializers have to follow the order in which the struct declares its
        // fields.
        EXPECT_EQ(q, (SpectralQuality{.sample_rate = c.rate,
                                      .channels = c.channels,
                                      .duration = 5.0,
                                      .nyquist_hz = nyquist,
                                      .spectral_cutoff_hz = nyquist,
                                      .cutoff_confidence = 1.0,
                                      .state = "valid",
                                      .reason = "Sample rate giới hạn phổ ở " + c.number + " kHz"}))
            << c.name;
    }
    // Nyquist exactly at the threshold is measured in full.
    const SpectralQuality q = analyze_spectral_bandwidth(file("noise37.wav"));
    EXPECT_EQ(q.state, "valid");
    EXPECT_EQ(q.nyquist_hz, 18500.0);
    // Frames were really analysed, so the answer did not come from the sample rate alone. 37000 /
    // 2 = 18500 therefore has to fall on the measured side of the comparison.
    EXPECT_GT(q.analyzed_frames, 0);
    EXPECT_EQ(q.reason, NO_EDGE_REASON);
    EXPECT_TRUE(q.high_band_energy_db.has_value());  // the Nyquist bin alone
}

TEST_F(QualityFiles, NothingToMeasure) {
    const SpectralQuality silent = analyze_spectral_bandwidth(file("silence.wav"));
    EXPECT_EQ(silent.state, "unknown");
    EXPECT_EQ(silent.error, "Không có frame audio đủ năng lượng để phân tích.");
    // Frames were read but none had enough energy, which tells silence apart from a file without
    // audio. The sample rate is still reported.
    EXPECT_GT(silent.analyzed_frames, 0);
    EXPECT_EQ(silent.valid_frames, 0);
    EXPECT_EQ(silent.sample_rate, 44100);
    EXPECT_FALSE(silent.spectral_cutoff_hz || silent.cutoff_confidence || silent.high_band_energy_db);

    const SpectralQuality empty = analyze_spectral_bandwidth(file("header-only.wav"));
    // What the header says is kept although nothing could be measured. The state is left at its
    // default.
    EXPECT_EQ(empty, (SpectralQuality{.sample_rate = 44100,
                                      .channels = 2,
                                      .duration = 0.0,
                                      .nyquist_hz = 22050.0,
                                      .error = "Không có cửa sổ PCM để phân tích."}));
}

TEST_F(QualityFiles, BrokenAndMissingFilesComeBackAsUnknown) {
    const SpectralQuality text = analyze_spectral_bandwidth(file("text.wav"));
    EXPECT_EQ(text.state, "unknown");
    EXPECT_FALSE(text.error.empty());
    EXPECT_FALSE(text.sample_rate || text.nyquist_hz || text.spectral_cutoff_hz);

    // Both give the same message: a folder counts as a file that was not found. The message
    // contains the full path.
    for (const std::string name : {"missing.flac", "folder.wav"}) {
        const SpectralQuality q = analyze_spectral_bandwidth(file(name));
        EXPECT_EQ(q, (SpectralQuality{.error = "Không tìm thấy file: " + file(name).string()}));
    }
}

TEST_F(QualityFiles, SndfileWindowsKeepTheirChannels) {
    for (const auto& [name, channels] : std::vector<std::pair<std::string, size_t>>{{"mono.wav", 1}, {"stereo.wav", 2}}) {
        const PcmWindows w = _read_pcm_windows(file(name));
        EXPECT_EQ(w.sample_rate, 44100);
        EXPECT_EQ(w.channels, static_cast<long long>(channels));
        EXPECT_DOUBLE_EQ(w.duration, 100000.0 / 44100.0);
        // A window is 1.5 s, or 66150 frames, placed around a position in the file: 35000 - 33075
        // = 1925. Positions near the beginning are held at 0, and those near the end at 100000 -
        // 66150 = 33850. Starts that coincide in this way are listed once, which leaves six.
        ASSERT_EQ(w.windows.size(), 6u);  // starts 0, 1925, 11925, 21925, 31925, 33850
        for (const PcmWindow& window : w.windows) {
            EXPECT_EQ(window.rows(), 66150u);
            EXPECT_EQ(window.cols(), channels);
        }
    }
    // The window at 33850 is the file's last 66150 frames.
    const PcmWindows w = _read_pcm_windows(file("mono.wav"));
    const PcmWindow& first = w.windows.front();
    const PcmWindow& last = w.windows.back();
    // The first window starts at frame 0, so its row 33850 is the same frame of the file as row 0
    // of the last window.
    EXPECT_EQ(first(33850, 0), last(0, 0));
    // The reader throws on a file it cannot use; analyze_spectral_bandwidth() turns that into a
    // record with an error text.
    EXPECT_THROW(_read_pcm_windows(file("text.wav")), korvane::core::Error);
}

// A frame count from a damaged header that the file's bytes cannot carry (an MP3's Xing count, a
// FLAC's sample total) is counted again by decoding: the windows lie in the audio there is.
TEST_F(QualityFiles, LengthsTheFileCannotHoldAreCountedByDecoding) {
    for (const std::string name : {"long-header.mp3", "long-header.flac"}) {
        const PcmWindows w = _read_pcm_windows(file(name));
        EXPECT_NEAR(w.duration, 1.0, 0.1) << name;
        EXPECT_FALSE(w.windows.empty()) << name;
        const SpectralQuality q = analyze_spectral_bandwidth(file(name));
        EXPECT_EQ(q.state, "valid") << name << ": " << q.error;
        // value_or(0) makes a missing duration fail the comparison instead of dereferencing an
        // empty optional.
        EXPECT_NEAR(q.duration.value_or(0), 1.0, 0.1) << name;
    }
}

TEST_F(QualityFiles, FallbackReadsTenNativeRateBlocks) {
    const PcmWindows w = _read_fallback_windows(file("alac.m4a"));
    EXPECT_EQ(w.sample_rate, 44100);
    EXPECT_EQ(w.channels, 2);
    EXPECT_NEAR(w.duration, 20.0, 0.05);
    ASSERT_EQ(w.windows.size(), 10u);
    for (const PcmWindow& window : w.windows) {
        // 1.5 s at 44100 Hz is 66150 frames; a block may be up to two frames off.
        EXPECT_NEAR(static_cast<double>(window.rows()), 66150.0, 2.0);
        EXPECT_EQ(window.cols(), 2u);
    }
    // The same samples as the source at the same place (ALAC is lossless).
    const PcmWindows source = _read_pcm_windows(file("noise44.wav"));
    // Arguments are row, then column. The second position is 15 % of 20 s = 3 s, less half a block
    // of 0.75 s, so both windows begin at frame 99225. In noise, neighbouring samples differ, so a
    // shifted block would hardly match.
    EXPECT_EQ(w.windows[1](1000, 1), source.windows[1](1000, 1));  // both start at 2.25 s

    // A file of one second: ten windows that each hold the whole second, one column.
    const PcmWindows short_file = _read_fallback_windows(file("short.m4a"));
    EXPECT_EQ(short_file.channels, 1);
    // Unlike the reader above, the fallback keeps repeated starts, so even a file shorter than one
    // block yields ten windows.
    ASSERT_EQ(short_file.windows.size(), 10u);
    for (const PcmWindow& window : short_file.windows) {
        EXPECT_EQ(window.rows(), 44100u);
        EXPECT_EQ(window.cols(), 1u);
        EXPECT_EQ(window, short_file.windows.front());
    }
    EXPECT_THROW(_read_fallback_windows(file("text.wav")), korvane::core::Error);
}

TEST(FallbackStarts, BlocksCentredOnThePositions) {
    struct Case {
        double duration;
        std::vector<double> starts;
    };
    // The first block starts at 0 and the others are centred on 15 %, 25 % and so on up to 95 % of
    // the duration. At 180 s the second is 27 - 0.75 = 26.25. At 10 s the last would be 9.5 - 0.75
    // = 8.75, but a block of 1.5 s must end within the file, so it becomes 8.5. A file of 1 s is
    // shorter than a block and gives only zeros.
    const std::vector<Case> cases = {
        {1.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {10.0, {0, 0.75, 1.75, 2.75, 3.75, 4.75, 5.75, 6.75, 7.75, 8.5}},
        {180.0, {0, 26.25, 44.25, 62.25, 80.25, 98.25, 116.25, 134.25, 152.25, 170.25}},
    };
    for (const Case& c : cases) {
        const std::vector<double> starts = _fallback_block_starts(c.duration);
        // Has to hold before the loop indexes both lists with the same i.
        ASSERT_EQ(starts.size(), c.starts.size());
        for (size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 1e-9) << c.duration << " #" << i;
    }
}

TEST(ErrorText, CutToTwoHundredFortyCharacters) {
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "ệ";  // three bytes each
    const std::string cut = _cut_error_message(long_text);
    // The limit counts characters, not bytes: 240 x 3 = 720 bytes remain of 900, and no character
    // is split. Nothing is appended to mark the cut.
    EXPECT_EQ(cut.size(), 240u * 3);
    EXPECT_EQ(_cut_error_message(""), "");
    // Exactly 240 characters is still within the limit and comes back unchanged.
    EXPECT_EQ(_cut_error_message(std::string(240, 'x')), std::string(240, 'x'));
}

TEST(FallbackDuration, UnusableDurationsStopBeforeAnyBlock) {
    // Stand-in decoder programs first on PATH: ffprobe reports the duration under test, ffmpeg
    // leaves a mark when it is started at all.
    TempFolder bin;
    const std::filesystem::path mark = bin / "ffmpeg-started";
    const std::filesystem::path audio = bin / "input.m4a";
    write_bytes(audio, "not really audio");
    write_bytes(bin / "ffmpeg", "#!/bin/sh\ntouch '" + mark.string() + "'\nexit 1\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
    // Remembers PATH before it is changed and restores it on leaving the test, since the
    // environment is shared by the whole process. Being declared after bin, it is destroyed first,
    // so PATH no longer names the folder when that is deleted.
    struct PathGuard {
        // The null check is needed because a std::string must not be built from a null pointer.
        std::string old = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ~PathGuard() { ::setenv("PATH", old.c_str(), 1); }
    } guard;
    ::setenv("PATH", (bin.path().string() + ":" + guard.old).c_str(), 1);

    // The last: far more than the file's 16 bytes can carry.
    for (const std::string duration :
         {"\"0.000000\"", "\"-3.5\"", "\"inf\"", "\"nan\"", "\"N/A\"", "0", "null", "\"1558264.778571\""}) {
        // The duration goes into the JSON as it stands, quotes included, so the cases cover
        // strings, a bare number and null. The last one claims about 18 days of audio.
        write_bytes(bin / "ffprobe",
                    "#!/bin/sh\nprintf '%s' '{\"streams\": [{\"sample_rate\": \"44100\", \"channels\": 2}], "
                    "\"format\": {\"duration\": " + duration + "}}'\n");
        std::filesystem::permissions(bin / "ffprobe", std::filesystem::perms::owner_all);
        try {
            _read_fallback_windows(audio);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "no error for duration " << duration;
        } catch (const korvane::core::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), "Không xác định được thời lượng audio.") << duration;
        }
        // The duration has to be rejected before ffmpeg is started. The mark is not removed
        // between rounds, so one start would fail the later rounds too.
        EXPECT_FALSE(std::filesystem::exists(mark)) << duration;
    }
    // Through the measurement the message becomes the record's error.
    const SpectralQuality q = analyze_spectral_bandwidth(audio);
    EXPECT_EQ(q, (SpectralQuality{.error = "Không xác định được thời lượng audio."}));
}

TEST_F(QualityFiles, MeasurementsRunSideBySide) {
    const std::vector<std::string> names = {"noise44.wav", "lame128.flac"};
    std::vector<SpectralQuality> alone, together(names.size());
    // This pass also makes the fixtures. It has to come before the threads: file() creates missing
    // files and sets shared state without a lock, so the threads must find everything in place.
    for (const std::string& name : names) alone.push_back(analyze_spectral_bandwidth(file(name)));
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it. The vector already has its
    // final size, so each thread writes to its own element and nothing is moved.
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { together[i] = analyze_spectral_bandwidth(file(names[i])); });
    for (std::thread& t : threads) t.join();
    // Compares whole records for equality, so the results must agree exactly and not just within a
    // tolerance.
    EXPECT_EQ(together, alone);
}

// Too little audio for one analysis frame, or a header whose sample rate no audio file has, gives
// no verdict: state "unknown" and the reason, with no cutoff that could read as a good spectrum.
TEST_F(QualityFiles, NoVerdictWithoutEnoughAudioOrAPlausibleRate) {
    const std::string too_short = "Audio quá ngắn để đo phổ (cần ít nhất 16384 mẫu mỗi kênh).";
    const std::string no_window = "Không có cửa sổ PCM để phân tích.";
    struct Case {
        std::string name;
        std::string reason;
        std::string error;
    };
    // Audio that was read but cannot be judged gives a reason and no error; a file without samples
    // gives an error and no reason.
    const std::vector<Case> cases = {
        {"one-sample.wav", too_short, ""},
        {"one-sample.aiff", too_short, ""},
        {"short16383.wav", too_short, ""},
        {"short22050.wav", too_short, ""},  // short audio gets no rate-limited verdict either
        {"header-only.wav", "", no_window},
        {"header-only.aiff", "", no_window},
        {"rate67m.aiff", _implausible_rate_reason(67108864), ""},
        {"rate4000.wav", _implausible_rate_reason(4000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpectralQuality q = analyze_spectral_bandwidth(file(c.name));
        EXPECT_EQ(q.state, "unknown");
        EXPECT_EQ(q.reason, c.reason);
        EXPECT_EQ(q.error, c.error);
        EXPECT_FALSE(q.spectral_cutoff_hz || q.cutoff_confidence || q.high_band_energy_db);
        // The patched 67 MHz header would make its audio last about 2 ms, which passes. The ten
        // seconds of rate4000.wav would not, so that record must leave its duration empty.
        if (q.duration) EXPECT_TRUE(std::isfinite(*q.duration) && *q.duration < 1.0) << *q.duration;
    }
    // The cases above take their expected text from this same function, so it is compared with the
    // literal once.
    EXPECT_EQ(_implausible_rate_reason(67108864),
              "Sample rate 67108864 Hz nằm ngoài dải của file audio (8000–768000 Hz); không đo phổ.");
    // One full analysis frame is enough.
    const SpectralQuality frame = analyze_spectral_bandwidth(file("short16384.wav"));
    EXPECT_EQ(frame.state, "valid");
    // One sample more than short16383.wav, and the verdict changes from "unknown" to "valid".
    EXPECT_EQ(frame.analyzed_frames, 1);
}

// libsndfile cannot tell how long a cut-off Ogg stream is (it reports the largest count it has);
// the measurement then counts what decodes and rates that.
TEST_F(QualityFiles, CutOffOggStreamsAreMeasuredOverWhatDecodes) {
    for (const std::string name : {"cut.opus", "cut.ogg"}) {
        SCOPED_TRACE(name);
        const SpectralQuality q = analyze_spectral_bandwidth(file(name));
        ASSERT_EQ(q.state, "valid") << q.error;
        EXPECT_EQ(q.sample_rate, 48000);
        EXPECT_EQ(q.channels, 2);
        // Checked on its own because the next lines dereference it.
        ASSERT_TRUE(q.duration);
        EXPECT_GT(*q.duration, 2.0);
        EXPECT_LT(*q.duration, 6.0);  // half of the ten seconds, give or take a page
        EXPECT_GT(q.analyzed_frames, 0);
        EXPECT_TRUE(q.spectral_cutoff_hz);
        const PcmWindows windows = _read_pcm_windows(file(name));
        // The duration is a frame count divided by the rate, which a double may not hold exactly.
        // Rounding recovers the count, where truncation could end up one frame short.
        const long long total = static_cast<long long>(std::nearbyint(windows.duration * 48000));
        // There must be one window for each start computed from the decoded length, so no start
        // may lie where nothing can be read.
        EXPECT_EQ(windows.windows.size(), _sample_starts(total, 48000).size());
        EXPECT_FALSE(windows.windows.empty());
        // 1.5 s at 48000 Hz. The last window is full as well, since the starts are held back from
        // the end of the audio.
        for (const PcmWindow& w : windows.windows) EXPECT_EQ(w.rows(), 72000u);
    }
}
