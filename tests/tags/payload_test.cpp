/*
 * Builds small WAVE, AIFF, MP3, FLAC and MP4 files in memory and checks that locate_audio_payload
 * finds exactly the audio bytes, finds nothing in unknown content, or throws
 * DamagedContainerError. The builders take a declared length or an extra amount apart from the
 * body, so a header can disagree with the bytes behind it. A table of such files drives the
 * parameterized test, and a separate test passes located pairs to same_audio_payload. Ogg files
 * come from real encoders instead and are then damaged page by page.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "support.hpp"
#include "tags/payload.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;

// ---- tiny containers of our own ----

std::string be32(std::uint32_t v) {
    // Each cast keeps the low eight bits of the shifted value: 300 (0x012C) becomes 00 00 01 2C
    // here and 2C 01 00 00 in le32.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// The pad byte follows the real body size, not the declared one, and is not counted in the length
// field: "abc" declared as 3 takes 8 + 3 + 1 = 12 bytes.
std::string chunk_le(const std::string& id, const std::string& body, std::uint32_t declared) {
    return id + le32(declared) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string chunk_be(const std::string& id, const std::string& body, std::uint32_t declared) {
    return id + be32(declared) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// The RIFF size covers the four bytes of "WAVE" and the chunks, but not the eight bytes before it.
// A non-zero extra makes that size wrong without touching the chunks.
std::string riff(const std::string& chunks, int extra = 0) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size() + extra)) + "WAVE" + chunks;
}
std::string form(const std::string& chunks, int extra = 0) {
    return "FORM" + be32(static_cast<std::uint32_t>(4 + chunks.size() + extra)) + "AIFF" + chunks;
}
// Unlike a RIFF chunk, a box counts its own eight header bytes, so "AUDIO" gives a size of 13.
std::string box(const std::string& type, const std::string& body, int extra = 0) {
    return be32(static_cast<std::uint32_t>(8 + body.size() + extra)) + type + body;
}
// An ID3v2 size holds seven bits per byte with the top bit clear: 300 is 2 * 128 + 44 and is
// stored as 00 00 02 2C. It leaves out the ten header bytes.
std::string id3v2(const std::string& body, std::uint32_t declared) {
    const std::string size = {static_cast<char>((declared >> 21) & 0x7F), static_cast<char>((declared >> 14) & 0x7F),
                              static_cast<char>((declared >> 7) & 0x7F), static_cast<char>(declared & 0x7F)};
    return std::string("ID3\x03\x00\x00", 6) + size + body;
}
// An MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes.
std::string mpeg_frame(char fill) { return std::string("\xFF\xFB\x90\x00", 4) + std::string(413, fill); }
// The top bit of the first byte marks the last metadata block. The length has 24 bits, hence the
// dropped first byte of be32, so declared must stay below 2^24.
std::string flac_block(int type, bool last, const std::string& body, std::uint32_t declared) {
    return std::string(1, static_cast<char>(type | (last ? 0x80 : 0))) + be32(declared).substr(1) + body;
}

// These constants are initialised in the order written and must stay above LOCATE_CASES, which
// copies PCM and FRAMES as expected audio during its own initialisation.
const std::string PCM = "pcm-samples-0123";
const std::string FMT = chunk_le("fmt ", std::string(16, 'f'), 16);
const std::string COMM = chunk_be("COMM", std::string(18, 'c'), 18);
const std::string SSND = chunk_be("SSND", std::string(8, '\0') + PCM, 8 + 16);
const std::string FRAMES = mpeg_frame('a') + mpeg_frame('b');
const std::string STREAMINFO = flac_block(0, false, std::string(34, 's'), 34);

struct LocateCase {
    const char* name;
    std::function<std::string()> bytes;
    std::optional<std::string> audio;  // the payload's bytes, in order; none: no container known
    const char* damage = nullptr;      // expected part of the refusal message
};

std::string payload_bytes(const std::string& file, const AudioPayload& p) {
    std::string out;
    // Pieces flagged as mark add no bytes here; the others are joined in the order they were
    // returned.
    for (const auto& piece : p.pieces)
        if (!piece.mark) out += file.substr(piece.offset, piece.length);
    return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a raw
// byte dump of the struct.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class Locate : public ::testing::TestWithParam<LocateCase> {};

// In wave_odd_chunk_last_without_pad the cut at 12 + 24 + 12 + 11 bytes drops only the final pad
// byte, so the RIFF size is one more than the file holds, yet the file must be accepted. In
// aiff_sound_claims_more the FORM size grows by the same 90000 - 24 bytes as the SSND claim, so
// the chunk fits its form but not the file. The APE size of 32 + 4 counts the footer and the
// items.
const LocateCase LOCATE_CASES[] = {
    {"wave", [] { return riff(FMT + chunk_le("data", PCM, 16)); }, PCM},
    {"wave_odd_chunk_last_without_pad",
     [] { return riff(FMT + chunk_le("LIST", "abc", 3) + chunk_le("data", "xyz", 3)).substr(0, 12 + 24 + 12 + 11); },
     "xyz"},
    {"wave_data_claims_more", [] { return riff(FMT + chunk_le("data", PCM, 4000)); }, std::nullopt, "khối data khai báo dài hơn file"},
    {"wave_without_data", [] { return riff(FMT); }, std::nullopt, "không có khối dữ liệu âm thanh (data)"},
    {"aiff", [] { return form(COMM + SSND); }, std::string(8, '\0') + PCM},
    {"aiff_truncated", [] { return form(COMM + SSND).substr(0, 12 + 26 + 12); }, std::nullopt, "khai báo dài hơn file"},
    {"aiff_header_only", [] { return form(COMM); }, std::nullopt, "không có khối dữ liệu âm thanh (SSND)"},
    {"aiff_sound_claims_more", [] { return form(COMM + chunk_be("SSND", std::string(8, '\0') + PCM, 90000), 90000 - 24); },
     std::nullopt, "khai báo dài hơn file"},
    {"aiff_chunk_past_form_end", [] { return form(COMM + SSND, -10); }, std::nullopt, "vượt quá độ dài khai báo"},
    {"mp3_between_tags", [] { return id3v2(std::string(20, '\0'), 20) + FRAMES + "TAG" + std::string(125, 'v'); }, FRAMES},
    {"mp3_two_id3v2_and_ape",
     [] {
         const std::string ape_items = "item";
         const std::string footer = "APETAGEX" + le32(2000) + le32(32 + 4) + le32(0) + le32(0) + std::string(8, '\0');
         return id3v2("", 0) + id3v2(std::string(5, '\0'), 5) + FRAMES + ape_items + footer;
     },
     FRAMES},
    {"mp3_bare_frames", [] { return FRAMES; }, FRAMES},
    {"mp3_id3v2_claims_more", [] { return id3v2(std::string(20, '\0'), 5000) + FRAMES; }, std::nullopt, "thẻ ID3v2 khai báo dài hơn file"},
    {"flac", [] { return "fLaC" + STREAMINFO + flac_block(4, true, "vc", 2) + "FRAMES"; }, "FRAMES"},
    {"flac_after_id3v2", [] { return id3v2("abc", 3) + "fLaC" + flac_block(0, true, std::string(34, 's'), 34) + "F"; }, "F"},
    {"flac_block_claims_more", [] { return "fLaC" + STREAMINFO + flac_block(1, true, "pad", 70000) + "F"; }, std::nullopt,
     "khối metadata khai báo dài hơn file"},
    {"flac_no_last_block", [] { return "fLaC" + STREAMINFO; }, std::nullopt, "thiếu khối metadata cuối"},
    {"mp4", [] { return box("ftyp", "M4A ") + box("mdat", "AUDIO") + box("moov", box("udta", "x")); }, "AUDIO"},
    {"mp4_mdat_claims_more", [] { return box("ftyp", "M4A ") + box("mdat", "AUDIO", 100); }, std::nullopt,
     "hộp mdat khai báo dài hơn file"},
    {"mp4_without_mdat", [] { return box("ftyp", "M4A ") + box("moov", ""); }, std::nullopt, "không có dữ liệu âm thanh (mdat)"},
    {"mp4_trailing_bytes", [] { return box("ftyp", "M4A ") + box("mdat", "AUDIO") + "xyz"; }, std::nullopt,
     "phần cuối không phải là một hộp hợp lệ"},
    {"unknown", [] { return std::string("plain text, not audio"); }, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Payload, Locate, ::testing::ValuesIn(LOCATE_CASES), [](const auto& info) { return info.param.name; });

TEST_P(Locate, FindsTheAudioOrRefuses) {
    const LocateCase& c = GetParam();
    const std::string file = c.bytes();
    const StringSource source(file);
    // A damaged file must throw; returning an empty result is not enough. The message has to hold
    // both the specific cause and the general wording shared by these refusals.
    if (c.damage) {
        try {
            locate_audio_payload(source);
            ADD_FAILURE() << "no refusal";
        } catch (const DamagedContainerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.damage), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("bị cắt hoặc hỏng"), std::string::npos) << e.what();
        }
        return;
    }
    const auto found = locate_audio_payload(source);
    // The assertion ends the test on a mismatch, so c.audio is only dereferenced when it has a
    // value.
    ASSERT_EQ(found.has_value(), c.audio.has_value());
    if (found) EXPECT_EQ(payload_bytes(file, *found), *c.audio);
}

// The same audio at other places compares equal; one changed byte, a missing byte or a chunk
// offset that no longer points at the same media byte does not.
TEST(Payload, ComparisonFollowsTheAudioNotItsPlace) {
    // An unknown container on either side yields false, while a damaged one throws out of the
    // lambda and fails the test.
    const auto same = [](const std::string& a, const std::string& b) {
        const StringSource sa(a), sb(b);
        const auto pa = locate_audio_payload(sa);
        const auto pb = locate_audio_payload(sb);
        return pa && pb && same_audio_payload(sa, *pa, sb, *pb);
    };
    const std::string mp3 = id3v2("", 0) + FRAMES;
    EXPECT_TRUE(same(mp3, id3v2(std::string(300, '\0'), 300) + FRAMES + "TAG" + std::string(125, ' ')));
    std::string flipped = mp3;
    // The empty tag takes ten bytes, so index 200 is byte 190 of the first frame, inside its
    // filler and past the frame header.
    flipped[200] ^= 1;
    EXPECT_FALSE(same(mp3, flipped));
    EXPECT_FALSE(same(mp3, mp3.substr(0, mp3.size() - 1)));
    // The audio bytes are identical here, but an MP3 stream and a WAVE data chunk must still
    // differ.
    EXPECT_FALSE(same(mp3, riff(FMT + chunk_le("data", FRAMES, static_cast<std::uint32_t>(FRAMES.size())))));

    const std::string wave = riff(FMT + chunk_le("data", PCM, 16));
    EXPECT_TRUE(same(wave, riff(FMT + chunk_le("id3 ", std::string(99, 'i'), 99) + chunk_le("data", PCM, 16))));
    // Two sound chunks are not one chunk of both.
    EXPECT_FALSE(same(riff(FMT + chunk_le("data", "abcd", 4) + chunk_le("data", "efgh", 4)),
                      riff(FMT + chunk_le("data", "abcdefgh", 8))));

    // An MP4 whose tags grow in front of the media must move its chunk offsets with it.
    const auto mp4 = [](const std::string& udta, std::uint32_t shift) {
        const std::string head = box("ftyp", "M4A ");
        // This first moov holds a zero offset and only serves to measure the size, which the
        // offset's value cannot change.
        const std::string stbl = box("stbl", box("stco", std::string(4, '\0') + be32(1) + be32(0)));
        std::string moov = box("moov", box("udta", udta) + box("trak", box("mdia", box("minf", stbl))));
        const std::uint32_t media = static_cast<std::uint32_t>(head.size() + moov.size() + 8);
        // The offset points at the third media byte, the D of "AUDIO". With empty udta, head is 12
        // bytes and moov 68, so media is 88 and the offset 90; 40 tag bytes move them to 128 and
        // 130.
        moov = box("moov", box("udta", udta) +
                               box("trak", box("mdia", box("minf", box("stbl", box("stco", std::string(4, '\0') + be32(1) +
                                                                                          be32(media + 2 + shift)))))));
        return head + moov + box("mdat", "AUDIO");
    };
    EXPECT_TRUE(same(mp4("", 0), mp4(std::string(40, 't'), 0)));
    EXPECT_FALSE(same(mp4("", 0), mp4(std::string(40, 't'), 1)));
}

// ---- Ogg, made by the encoders ----

struct OggPage {
    size_t offset, size;
};
std::vector<OggPage> ogg_pages(const std::string& bytes) {
    std::vector<OggPage> out;
    size_t pos = 0;
    // A page has a 27-byte header whose last byte counts the segments, then one length byte per
    // segment, then the data. Lengths 255 and 10 give 27 + 2 + 265 = 294 bytes. The input must be
    // whole pages from the first byte on, since no capture pattern is checked.
    while (pos + 27 <= bytes.size()) {
        const size_t segments = static_cast<unsigned char>(bytes[pos + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(bytes[pos + 27 + i]);
        out.push_back({pos, size});
        pos += size;
    }
    return out;
}

class OggDamage : public ::testing::TestWithParam<const char*> {};
// The dot is cut off because GoogleTest allows only letters, digits and underscores in these
// names.
INSTANTIATE_TEST_SUITE_P(Payload, OggDamage, ::testing::Values(".ogg", ".opus"),
                         [](const auto& info) { return std::string(info.param).substr(1); });

TEST_P(OggDamage, EveryPageIsChecked) {
    TempDir dir;
    const std::string good = read_bytes(fixture_copy(dir, "t", GetParam()));
    const auto pages = ogg_pages(good);
    ASSERT_GE(pages.size(), 3u);
    const StringSource source(good);
    const auto payload = locate_audio_payload(source);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->format, PayloadFormat::Ogg);
    EXPECT_GT(payload->bytes, good.size() / 2);

    const auto refused = [](const std::string& bytes, const char* why) {
        const StringSource s(bytes);
        try {
            locate_audio_payload(s);
            ADD_FAILURE() << "no refusal for " << why;
        } catch (const DamagedContainerError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    };
    const OggPage last = pages.back();  // audio
    const OggPage middle = pages[pages.size() - 2];
    std::string flipped = good;
    // A single flipped bit leaves the page length alone, so the page checksum has to reveal it.
    flipped[last.offset + last.size / 2] ^= 0x10;
    refused(flipped, "sai mã kiểm tra");
    refused(good.substr(0, good.size() - 10), "trang cuối bị cắt");
    // With a whole page removed, each remaining page still has a correct checksum; only the jump
    // in page sequence numbers shows the loss.
    refused(good.substr(0, middle.offset) + good.substr(middle.offset + middle.size), "thiếu trang");
    refused(good + "junk", "không phải trang Ogg");
}

}  // namespace
}  // namespace korvane::tags
