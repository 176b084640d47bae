// The quality record of files the measurement cannot rate: audio too short for one analysis frame,
// a header with a sample rate no audio has, and Ogg streams cut off before their last page.
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"
#include "tags/metadata.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;

// The sample rate in an AIFF file's COMM chunk replaced by 2^log2_rate Hz.
void set_aiff_rate(const fs::path& path, int log2_rate) {
    std::string bytes = read_bytes(path);
    const size_t comm = bytes.find("COMM");
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_NE(comm, std::string::npos);
    const size_t rate = comm + 8 + 2 + 4 + 2;  // id, size, channels, frames, bits
    // The rate is an 80-bit extended float with an exponent bias of 16383. For log2_rate 26 the
    // exponent is 16409 (0x4019), stored as 40 19.
    const unsigned exponent = 16383 + static_cast<unsigned>(log2_rate);
    // The mantissa byte 0x80 is the explicit leading one, so the value is exactly a power of two.
    // Ten bytes replace ten, which keeps the chunk sizes right.
    bytes.replace(rate, 10, std::string{static_cast<char>(exponent >> 8), static_cast<char>(exponent & 0xff),
                                        static_cast<char>(0x80), 0, 0, 0, 0, 0, 0, 0});
    write_bytes(path, bytes);
}

TEST(AudioQuality, NoVerdictForTooLittleAudioOrAnImpossibleRate) {
    TempDir dir;
    // The "1s" length means one sample, not one second.
    run({"sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", (dir / "one.wav").string(), "synth", "1s", "square"});
    run({"sox", (dir / "one.wav").string(), (dir / "one.aiff").string()});
    run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "empty.aiff").string(), "trim", "0", "0"});
    run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "empty.wav").string(), "trim", "0", "0"});
    // Three seconds of noise are enough audio by themselves, so the patched rate must be what
    // prevents a verdict. At 2^26 Hz the 132300 frames last about 2 ms, which also meets the
    // duration limit below.
    run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "fast.aiff").string(), "synth", "3",
         "whitenoise", "vol", "0.5"});
    set_aiff_rate(dir / "fast.aiff", 26);
    for (const std::string name : {"one.wav", "one.aiff", "empty.wav", "empty.aiff", "fast.aiff"}) {
        SCOPED_TRACE(name);
        const core::AudioQuality q = read_audio_quality(dir / name);
        EXPECT_EQ(q.state, "unknown");
        EXPECT_EQ(q.label(), "");
        EXPECT_EQ(q.quality_status(), "unknown");
        EXPECT_FALSE(q.spectral_cutoff_hz);
        EXPECT_FALSE(q.reason.empty() && q.error.empty());  // the record says why
        if (q.duration) EXPECT_LT(*q.duration, 1.0);
    }
    EXPECT_NE(read_audio_quality(dir / "fast.aiff").reason.find("67108864 Hz"), std::string::npos);
}

TEST(AudioQuality, CutOffOggStreamsKeepAPossibleDuration) {
    TempDir dir;
    const fs::path wav = dir / "noise.wav";
    run({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "10", "whitenoise", "vol", "0.5"});
    run({"opusenc", "--quiet", wav.string(), (dir / "whole.opus").string()});
    run({"oggenc", "-Q", wav.string(), "-o", (dir / "whole.ogg").string()});
    for (const std::string suffix : {".opus", ".ogg"}) {
        SCOPED_TRACE(suffix);
        const std::string bytes = read_bytes(dir / ("whole" + suffix));
        const fs::path cut = dir / ("cut" + suffix);
        // Half of the bytes of ten seconds of steady noise should play for roughly five seconds,
        // and the bounds of 2 and 6 leave room for uneven bit rates while ruling out the full
        // length.
        write_bytes(cut, bytes.substr(0, bytes.size() / 2));
        const core::AudioQuality q = read_audio_quality(cut);
        EXPECT_EQ(q.state, "valid") << q.error;
        ASSERT_TRUE(q.duration);
        EXPECT_GT(*q.duration, 2.0);
        EXPECT_LT(*q.duration, 6.0);
        // Having no duration is accepted here, but a reported one must be finite, non-negative and
        // below six seconds.
        const auto length = read_audio_duration(cut);
        if (length) EXPECT_TRUE(std::isfinite(*length) && *length >= 0 && *length < 6.0) << *length;
    }
}

}  // namespace
}  // namespace korvane::tags
