/*
 * Covers the track record, its flat export, BPM formatting and the audio quality record with the
 * texts derived from it. Quality records are built from an AudioQualityInit, whose values are
 * normalised on construction; the state and the spectral cutoff then decide the verdict shown in
 * the label, summary, tooltip and export. Several expectations depend on exact rounding and on the
 * order of keys or tooltip lines, so changes to display text or field order show up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/models.hpp"

using namespace korvane::core;

namespace {
// Splits on newlines and keeps empty pieces, so an empty string gives one empty line and a
// trailing newline adds one more. The result therefore has at least one element, which makes
// back() valid for the callers below.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}
}  // namespace

TEST(TrackResult, FreshRecord) {
    // The creation time comes from the clock, so it is bracketed by two readings rather than
    // compared with a fixed value.
    const double before = now_epoch_seconds();
    TrackResult a("/music/a.mp3");
    const double after = now_epoch_seconds();
    EXPECT_EQ(a.status, TrackStatus::New);
    EXPECT_FALSE(a.analyzed());
    EXPECT_EQ(a.analysis_revision, "2.4.x");
    EXPECT_TRUE(a.features.empty());
    EXPECT_EQ(a.quality.state, "pending");
    EXPECT_GE(a.added_at, before);
    EXPECT_LE(a.added_at, after);
    TrackResult b("/music/b.mp3");
    a.features.set("x", 1.0);
    a.quality.codec = "MP3";
    // Changing one record must not show up in another: b was built before a was modified and has
    // to keep its own empty features and codec.
    EXPECT_TRUE(b.features.empty());
    EXPECT_EQ(b.quality.codec, "");
}

TEST(TrackResult, Analyzed) {
    TrackResult t("/x.wav");
    // A tempo of 0.0 counts as present, since what matters is whether a value is set and not
    // whether it is nonzero. An empty Camelot code, in contrast, counts as missing.
    t.bpm = 0.0;
    t.camelot = "8A";
    t.energy = 5;
    EXPECT_TRUE(t.analyzed());
    t.camelot = "";
    EXPECT_FALSE(t.analyzed());
    t.camelot = "8A";
    t.energy.reset();
    EXPECT_FALSE(t.analyzed());
}

TEST(TrackResult, ExportDictOfAFreshRecord) {
    TrackResult t("/music/Bài hát.flac");
    const Json d = t.as_export_dict();
    const char* keys[] = {"path", "status", "bpm", "bpm_type", "bpm_min", "bpm_max", "bpm_transition_at",
                          "grid_confidence", "time_signature", "bpm_note", "musical_key", "camelot", "energy",
                          "duration", "confidence", "key_ambiguous", "analysis_revision", "error", "original_path",
                          "codec", "bitrate_kbps", "sample_rate", "bit_depth", "channels", "quality_state",
                          "quality_error", "spectral_cutoff_hz", "nyquist_hz", "high_band_energy_db",
                          "cutoff_confidence", "analyzed_frames", "valid_frames", "quality_analysis_version",
                          "quality_reason", "quality"};
    // ASSERT stops the test on a wrong size; with more than 35 entries the loop below would read
    // past the end of keys.
    ASSERT_EQ(d.size(), 35u);
    size_t i = 0;
    // Export order is part of the contract, so keys are compared by position and not just looked
    // up by name.
    for (const auto& [k, v] : d.as_object()) EXPECT_EQ(k, keys[i++]);
    // The status text is exported without diacritics, unlike the quality verdict below.
    EXPECT_EQ(d.at("status").as_string(), "Cho phan tich");
    EXPECT_EQ(d.at("original_path").as_string(), "/music/Bài hát.flac");
    EXPECT_TRUE(d.at("bitrate_kbps").is_null());
    EXPECT_EQ(d.at("quality_state").as_string(), "pending");
    EXPECT_EQ(d.at("quality").as_string(), "Chưa xác định");
}

TEST(TrackResult, ExportBitrateAndVerdict) {
    // Conversion to kbps rounds halves to the even number: 128.5 becomes 128 and 129.5 becomes
    // 130. A bitrate of 400 exports as 0, whereas the tooltip shows 1 kbps for the same value.
    const struct { long long bitrate; long long kbps; } rates[] = {{320000, 320}, {128500, 128}, {129500, 130}, {400, 0}};
    for (const auto& r : rates) {
        TrackResult t("/a.mp3");
        t.quality = AudioQuality(AudioQualityInit{.bitrate = r.bitrate});
        EXPECT_EQ(t.as_export_dict().at("bitrate_kbps").as_int(), r.kbps) << r.bitrate;
    }
    // The boundary of 18500 Hz is inclusive: 18499.9 is low and 18500.0 is good. A measured cutoff
    // settles the verdict even when the state was given as pending, but an error state leaves it
    // undetermined.
    const struct { Json cutoff; const char* state; const char* verdict; } verdicts[] = {
        {18499.9, "valid", "Phổ tần thấp"}, {18500.0, "valid", "Tốt"}, {Json(), "valid", "Chưa xác định"},
        {17000.0, "pending", "Phổ tần thấp"}, {17000.0, "error", "Chưa xác định"}};
    for (const auto& v : verdicts) {
        TrackResult t("/a.flac");
        t.quality = AudioQuality(AudioQualityInit{.state = v.state, .spectral_cutoff_hz = v.cutoff});
        EXPECT_EQ(t.as_export_dict().at("quality").as_string(), v.verdict);
    }
}

TEST(FormatBpm, Table) {
    EXPECT_EQ(format_bpm(std::nullopt), "—");
    // The second argument replaces the dash shown for a missing tempo.
    EXPECT_EQ(format_bpm(std::nullopt, ""), "");
    // Halves go to the even neighbour, so both 127.5 and 128.5 print 128, and -2.5 prints -2.
    const struct { double in; const char* out; } cases[] = {
        {127.5, "128"}, {128.5, "128"}, {127.49, "127"}, {-2.5, "-2"}, {0.0, "0"}, {174.0, "174"}};
    for (const auto& c : cases) EXPECT_EQ(format_bpm(c.in), c.out);
    // Non-finite tempos raise an error instead of being printed; a missing tempo is expressed with
    // nullopt.
    EXPECT_THROW(format_bpm(std::nan("")), Error);
    EXPECT_THROW(format_bpm(INFINITY), Error);
}

TEST(AudioQuality, DefaultRecord) {
    AudioQuality q;
    EXPECT_EQ(q.state, "pending");
    EXPECT_EQ(q.quality_status(), "unknown");
    EXPECT_EQ(q.label(), "");
    EXPECT_EQ(q.indicator(), "");
    EXPECT_EQ(q.summary(), "Đang quét phổ âm thanh");
    EXPECT_EQ(q.tooltip(),
              "Đang quét phổ âm thanh\nQuality: Đang quét phổ âm thanh\nKORVANE đang đọc PCM ở sample rate gốc.");
    // The default constructor and an empty init must yield equal records.
    EXPECT_EQ(AudioQuality(AudioQualityInit{}), q);
}

TEST(AudioQuality, Normalisation) {
    // Zero is treated differently per field. A bitrate of 0 and a negative sample rate or
    // modification time become unset, a negative frame count is raised to 0, while a duration or
    // source size of 0 is a real value and is kept. Designated initialisers must follow the
    // declaration order of AudioQualityInit.
    AudioQuality q(AudioQualityInit{.bitrate = 0, .sample_rate = -1, .duration = 0.0, .analyzed_frames = -3,
                                    .source_size = 0, .source_mtime_ns = -1});
    EXPECT_FALSE(q.bitrate);
    EXPECT_FALSE(q.sample_rate);
    EXPECT_EQ(q.duration, 0.0);
    EXPECT_EQ(q.analyzed_frames, 0);
    EXPECT_EQ(q.source_size, 0);
    EXPECT_FALSE(q.source_mtime_ns);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {-1.0, std::nan(""), inf, -inf})
        EXPECT_FALSE(AudioQuality(AudioQualityInit{.duration = bad}).duration) << bad;
    EXPECT_EQ(AudioQuality(AudioQualityInit{.duration = 245.6}).duration, 245.6);

    // The cutoff arrives as a Json value: integers, doubles and numeric text with surrounding
    // spaces are accepted, and anything else or non-finite, including the text inf, becomes unset.
    const struct { Json in; std::optional<double> cutoff; } cutoffs[] = {
        {" 18000 ", 18000.0}, {"abc", std::nullopt}, {std::nan(""), std::nullopt}, {inf, std::nullopt},
        {"inf", std::nullopt}, {Json::array(), std::nullopt}, {17000, 17000.0}};
    for (const auto& c : cutoffs) EXPECT_EQ(AudioQuality(AudioQualityInit{.spectral_cutoff_hz = c.in}).spectral_cutoff_hz, c.cutoff);
    // Finite confidences are clamped to 0..1, so 1.7 becomes 1.0 and -0.2 becomes 0.0. Infinity is
    // dropped rather than clamped to 1.
    const struct { Json in; std::optional<double> conf; } confs[] = {
        {1.7, 1.0}, {-0.2, 0.0}, {"0.5", 0.5}, {inf, std::nullopt}};
    for (const auto& c : confs) EXPECT_EQ(AudioQuality(AudioQualityInit{.cutoff_confidence = c.in}).cutoff_confidence, c.conf);
    // An infinite cutoff never counts as a good spectrum.
    EXPECT_EQ(AudioQuality(AudioQualityInit{.spectral_cutoff_hz = inf}).quality_status(), "unknown");
}

TEST(AudioQuality, Verdicts) {
    // No state is given, so the record would start as pending; having a usable cutoff promotes it
    // to valid.
    AudioQuality low(AudioQualityInit{.spectral_cutoff_hz = 17000});
    EXPECT_EQ(low.state, "valid");
    EXPECT_TRUE(low.low_quality());
    EXPECT_EQ(low.quality_status(), "low");
    EXPECT_EQ(low.label(), "Phổ tần thấp");
    EXPECT_EQ(low.indicator(), "●");
    EXPECT_EQ(low.summary(), "Phổ tần thấp • ~17.0 kHz");

    AudioQuality good(AudioQualityInit{.state = "valid", .spectral_cutoff_hz = 18500.0});
    EXPECT_TRUE(good.high_quality());
    EXPECT_EQ(good.quality_status(), "good");
    EXPECT_EQ(good.label(), "Tốt");
    EXPECT_EQ(good.summary(), "Chất lượng tốt • ~18.5 kHz");

    // A valid state without a cutoff is still no verdict, because there is nothing to compare with
    // the threshold.
    AudioQuality none(AudioQualityInit{.state = "valid"});
    EXPECT_EQ(none.quality_status(), "unknown");
    EXPECT_EQ(none.summary(), "Chưa xác định chất lượng âm thanh");
    EXPECT_EQ(none.tooltip(), "Chưa xác định chất lượng âm thanh\nQuality: Chưa xác định");

    EXPECT_EQ(lines_of(AudioQuality(AudioQualityInit{.state = "error"}).tooltip()),
              (std::vector<std::string>{"Chưa xác định chất lượng âm thanh", "Quality: Chưa đọc được",
                                        "Không thể đọc PCM của file."}));
    // The record's own error text replaces the generic explanation used in the case above.
    EXPECT_EQ(lines_of(AudioQuality(AudioQualityInit{.state = "error", .error = "Hỏng"}).tooltip()).back(), "Hỏng");
    EXPECT_EQ(lines_of(AudioQuality(AudioQualityInit{.state = "unknown"}).tooltip()).back(),
              "Chưa có phép đo phổ hợp lệ để kết luận.");
    // 400 bps would round to 0, so the tooltip shows at least 1 kbps. Index 2 is the line after
    // the summary and the quality line.
    EXPECT_EQ(lines_of(AudioQuality(AudioQualityInit{.bitrate = 400, .state = "unknown"}).tooltip())[2],
              "Thông tin file (chỉ tham khảo): Bitrate (tham khảo): 1 kbps");
}

TEST(AudioQuality, FullTooltip) {
    // The values exercise the rounding of each line. The exact tie -31.25 goes to the even digit
    // and prints -31.2, a confidence of 0.873 prints 87%, and 245.6 seconds are cut to 245 before
    // being split into 4:05.
    AudioQuality q(AudioQualityInit{.codec = "MP3", .bitrate = 320000, .sample_rate = 44100, .channels = 2,
                                    .duration = 245.6, .state = "valid", .spectral_cutoff_hz = 16000,
                                    .nyquist_hz = 22050, .high_band_energy_db = -31.25, .cutoff_confidence = 0.873,
                                    .analyzed_frames = 120, .valid_frames = 118});
    EXPECT_EQ(lines_of(q.tooltip()),
              (std::vector<std::string>{
                  "Phổ tần thấp • ~16.0 kHz", "Quality: Phổ tần thấp", "Phổ đo được: khoảng 16.0 kHz",
                  "Ngưỡng đạt: từ 18.5 kHz trở lên", "Giới hạn theo sample rate: 22.1 kHz", "Độ tin cậy phép đo: 87%",
                  "Năng lượng dải cao: -31.2 dB so với dải tham chiếu", "Đã đo 118/120 frame đủ năng lượng",
                  "Thông tin file (chỉ tham khảo): Định dạng: MP3 • Bitrate (tham khảo): 320 kbps • Sample rate: 44 100 Hz • Kênh: 2 • Thời lượng: 4:05"}));
    // Positive levels carry an explicit plus sign. With no cutoff set, the lines about it are left
    // out and the energy line moves up to index 2.
    EXPECT_EQ(lines_of(AudioQuality(AudioQualityInit{.state = "unknown", .high_band_energy_db = 0.5}).tooltip())[2],
              "Năng lượng dải cao: +0.5 dB so với dải tham chiếu");
}

TEST(AudioQuality, JsonRoundTrip) {
    // The modification time in nanoseconds is larger than 2^53, so it survives the round trip only
    // if it stays an integer; a double would lose its last digits.
    AudioQuality q(AudioQualityInit{.codec = "FLAC", .bitrate = 900000, .sample_rate = 48000, .bit_depth = 24,
                                    .channels = 2, .duration = 10.5, .lossless = true, .state = "valid",
                                    .spectral_cutoff_hz = 20000.0, .cutoff_confidence = 0.9, .analyzed_frames = 5,
                                    .valid_frames = 4, .quality_analysis_version = 3, .source_size = 1234,
                                    .source_mtime_ns = 1700000000123456789LL, .reason = "r"});
    EXPECT_EQ(AudioQuality::from_json(q.to_json()), q);
    Json text = q.to_json();
    text["spectral_cutoff_hz"] = "16000";
    // Loading applies the same normalisation as construction, so a cutoff stored as text is read
    // as a number.
    EXPECT_EQ(AudioQuality::from_json(text).spectral_cutoff_hz, 16000.0);
    // Input that is not an object gives a default record instead of an exception.
    EXPECT_EQ(AudioQuality::from_json(Json("junk")), AudioQuality());
}
