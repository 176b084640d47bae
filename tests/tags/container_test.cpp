/*
 * Checks what is read from audio containers: the conversion of single stream values, the duration,
 * and the quality record that joins container facts with a measurement of the decoded audio. A
 * declared duration counts only if the file's bytes could plausibly carry it; otherwise the
 * container gives none and the quality record falls back on the decoded length. Unusable input
 * yields empty values or a recorded error, not an exception. Several inputs are made by external
 * programs, so sox, flac and ffmpeg must be installed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "declared_length.hpp"
#include "quality/quality.hpp"
#include "support.hpp"
#include "tags/metadata.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;
using core::Json;

TEST(InfoNumber, ConversionsAbsorbUnusableValues) {
    const double inf = INFINITY, nan = NAN;
    struct Case {
        Json value;
        Json as_integer;
        Json as_float;
    };
    // Integers are cut towards zero, so 44100.9 gives 44100 and -2.5 gives -2. Text must be a
    // whole number to count as an integer: "12.5" gives null there but 12.5 as a float. Infinity
    // has no integer form, yet it passes through as a float.
    const Case cases[] = {
        {44100, 44100, 44100.0},       {44100.9, 44100, 44100.9},   {-2.5, -2, -2.5},
        {"320000", 320000, 320000.0},  {" 12 ", 12, 12.0},          {"12.5", nullptr, 12.5},
        {"abc", nullptr, nullptr},     {inf, nullptr, inf},         {0, 0, 0.0},
        {-3, -3, -3.0},                {nullptr, nullptr, nullptr}, {Json::array(), nullptr, nullptr},
        {215, 215, 215.0},
    };
    for (const auto& c : cases) {
        const StreamInfo info = {{"x", c.value}};
        EXPECT_EQ(_info_number(info, "x"), c.as_integer) << to_json(c.value);
        EXPECT_EQ(_info_number(info, "x", false), c.as_float) << to_json(c.value);
    }
    // NaN is checked apart from the table because it does not compare equal even to itself.
    const StreamInfo with_nan = {{"x", nan}};
    EXPECT_TRUE(_info_number(with_nan, "x").is_null());
    EXPECT_TRUE(std::isnan(_info_number(with_nan, "x", false).as_double()));
    EXPECT_TRUE(_info_number(StreamInfo{}, "bits_per_sample").is_null());
}

TEST(AudioDuration, FromTheContainerOrNone) {
    TempDir dir;
    const fs::path wav = fixture_copy(dir, "tone", ".wav");
    ASSERT_TRUE(read_audio_duration(wav).has_value());
    EXPECT_NEAR(*read_audio_duration(wav), 1.0, 0.01);
    const fs::path flac = fixture_copy(dir, "tone", ".flac");
    EXPECT_NEAR(read_audio_duration(flac).value_or(-1), 1.0, 0.01);
    write_bytes(dir / "notes.txt", "no audio");
    EXPECT_EQ(read_audio_duration(dir / "notes.txt"), std::nullopt);
    EXPECT_EQ(read_audio_duration(dir / "missing.mp3"), std::nullopt);
    EXPECT_EQ(read_audio_duration(dir.path()), std::nullopt);  // a folder
    // A content type recognised under a foreign name.
    fs::copy_file(flac, dir / "renamed.mp3");
    EXPECT_NEAR(read_audio_duration(dir / "renamed.mp3").value_or(-1), 1.0, 0.01);
}

// A length that a damaged header declares and the file's bytes cannot carry is no length: the
// container gives none and the quality record takes the decoded length, which the measurement
// reads from the audio the file holds.
TEST(AudioDuration, DeclaredLengthTheFileCannotHoldIsNotTrusted) {
    TempDir dir;
    for (const std::string suffix : {".mp3", ".flac", ".m4a", ".aiff"}) {
        SCOPED_TRACE(suffix);
        const fs::path f = fixture_copy(dir, "damaged", suffix);
        EXPECT_NEAR(read_audio_duration(f).value_or(-1), 1.0, 0.05);  // the honest header is believed
        // The damage comes after the first reading, which proves that the same file gave a length
        // while its header was intact.
        test_support::declare_absurd_length(f);
        EXPECT_EQ(read_audio_duration(f), std::nullopt);
        const core::AudioQuality q = read_audio_quality(f);
        EXPECT_NEAR(q.duration.value_or(-1), 1.0, 0.05);
        EXPECT_EQ(q.state, "valid") << q.error;
        fs::remove(f);
    }
    // Long digital silence packs below every floor: its true length is not believed either, and
    // decoding gives it back.
    const fs::path silence = dir / "silence.wav";
    // The -D option turns dither off. Dither would add faint noise, and the file would no longer
    // pack as pure silence.
    run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", silence.string(), "trim", "0", "60"});
    run({"flac", "--silent", "-o", (dir / "silence.flac").string(), silence.string()});
    // This guards the premise of the test: 60 seconds in fewer than 30000 bytes is under 500 bytes
    // a second. If the encoder produced more, the length might be believed and the next check
    // would mean nothing.
    ASSERT_LT(fs::file_size(dir / "silence.flac"), 60u * 500);
    EXPECT_EQ(read_audio_duration(dir / "silence.flac"), std::nullopt);
    EXPECT_NEAR(read_audio_quality(dir / "silence.flac").duration.value_or(-1), 60.0, 0.01);
}

TEST(AudioQuality, ContainerFactsJoinTheMeasurement) {
    TempDir dir;
    const fs::path flac = dir / "tone.FLAC";
    // The upper-case suffix shows that letter case in the name does not disturb recognition.
    fs::rename(fixture_copy(dir, "tone", ".flac"), flac);
    const core::AudioQuality q = read_audio_quality(flac);
    EXPECT_EQ(q.codec, "FLAC");
    EXPECT_TRUE(q.lossless);
    EXPECT_EQ(q.sample_rate, 44100);
    EXPECT_EQ(q.channels, 2);
    EXPECT_EQ(q.bit_depth, 16);
    EXPECT_NEAR(q.duration.value_or(0), 1.0, 0.01);
    EXPECT_EQ(q.quality_analysis_version, quality::QUALITY_ANALYSIS_VERSION);
    struct stat st {};
    ASSERT_EQ(::stat(flac.c_str(), &st), 0);
    EXPECT_EQ(q.source_size, static_cast<long long>(st.st_size));
    // Seconds and nanoseconds are joined in 64-bit integers. A double could not hold a present-day
    // time to the nanosecond.
    EXPECT_EQ(q.source_mtime_ns, static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec);

    const fs::path mp3 = fixture_copy(dir, "tone", ".mp3");
    const core::AudioQuality m = read_audio_quality(mp3);
    EXPECT_EQ(m.codec, "MP3");
    EXPECT_FALSE(m.lossless);
    // MP3 stores no sample depth, so the field stays empty instead of holding 0 or a decoder's
    // output depth.
    EXPECT_EQ(m.bit_depth, std::nullopt);
    EXPECT_GT(m.bitrate.value_or(0), 0);
}

TEST(AudioQuality, CodecFromTheStreamAndTheRecognisedContainer) {
    TempDir dir;
    const fs::path wav = fixture_copy(dir, "src", ".wav");
    const fs::path alac = dir / "lossless.m4a";
    // This file and the AAC one below share the suffix .m4a, so the name cannot tell lossless from
    // lossy; the codec has to come from the stream.
    run({"ffmpeg", "-v", "error", "-i", wav.string(), "-c:a", "alac", alac.string()});
    const core::AudioQuality a = read_audio_quality(alac);
    EXPECT_EQ(a.codec, "ALAC");
    EXPECT_TRUE(a.lossless);
    const core::AudioQuality aac = read_audio_quality(fixture_copy(dir, "lossy", ".m4a"));
    EXPECT_EQ(aac.codec, "AAC");
    EXPECT_FALSE(aac.lossless);

    // Without a suffix: the container type names the codec.
    fs::copy_file(fixture_copy(dir, "nosuffix", ".flac"), dir / "nosuffix");
    const core::AudioQuality n = read_audio_quality(dir / "nosuffix");
    EXPECT_EQ(n.codec, "FLAC");
    EXPECT_TRUE(n.lossless);
}

TEST(AudioQuality, UnreadableContainerIsRecordedNotRaised) {
    TempDir dir;
    // The content is one repeated byte and the name has no suffix, so neither gives a hint of a
    // format. The record still carries the analysis version along with its error text.
    write_bytes(dir / "noise", std::string(4096, '\x5a'));
    const core::AudioQuality q = read_audio_quality(dir / "noise");
    EXPECT_EQ(q.codec, "");
    EXPECT_FALSE(q.lossless);
    EXPECT_EQ(q.state, "unknown");
    EXPECT_FALSE(q.error.empty());
    EXPECT_EQ(q.quality_analysis_version, quality::QUALITY_ANALYSIS_VERSION);
}

}  // namespace
}  // namespace korvane::tags
