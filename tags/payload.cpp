// Locating the audio bytes of each container and comparing them between two files.
#include "tags/payload.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace korvane::tags {

// The size is taken once, here. If the file changes length afterwards, the stored size does not
// follow.
DescriptorSource::DescriptorSource(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError("Không đọc được thông tin file.");
    size_ = static_cast<std::uint64_t>(st.st_size);
}

// pread leaves the descriptor's own position alone and may return less than asked, so the loop
// goes on until n bytes are in or the file ends. A result below n therefore means the end of the
// file; an error throws instead.
size_t DescriptorSource::read(std::uint64_t offset, char* out, size_t n) const {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw FileError("Không đọc được file để kiểm tra dữ liệu âm thanh.");
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t StringSource::read(std::uint64_t offset, char* out, size_t n) const {
    // Tested first so that the subtraction below cannot wrap around.
    if (offset >= bytes_.size()) return 0;
    const size_t k = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(out, bytes_.data() + offset, k);
    return k;
}

// The name is used in messages to the user. TaggedStream reads as "MP3", although tagged_stream
// also accepts some other kinds of stream.
std::string payload_format_name(PayloadFormat format) {
    switch (format) {
        case PayloadFormat::TaggedStream: return "MP3";
        case PayloadFormat::FLAC: return "FLAC";
        case PayloadFormat::Ogg: return "Ogg";
        case PayloadFormat::MP4: return "MP4";
        case PayloadFormat::WAVE: return "WAVE";
        case PayloadFormat::AIFF: return "AIFF";
        case PayloadFormat::ASF: return "ASF";
    }
    return "";
}

namespace {

using u64 = std::uint64_t;

[[noreturn]] void damaged(PayloadFormat format, const std::string& what) {
    throw DamagedContainerError("File " + payload_format_name(format) + " bị cắt hoặc hỏng: " + what);
}

// Bytes at an offset; shorter than asked only at the end of the file.
std::string bytes_at(const ByteSource& f, u64 offset, size_t n) {
    std::string out(n, '\0');
    out.resize(f.read(offset, out.data(), n));
    return out;
}

// char may be signed, so 0xFF could turn into -1 and spoil the shifts and comparisons; every
// header byte that is calculated with goes through an unsigned value first.
unsigned char byte(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }
// Big-endian number of n bytes, n at most 8: 00 00 01 00 gives 256. The caller must have made sure
// that the string reaches at + n, since nothing is checked here.
u64 be(const std::string& s, size_t at, int n) {
    u64 v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | byte(s, at + static_cast<size_t>(i));
    return v;
}
// Little-endian counterpart of `be`, with the same precondition: 00 00 01 00 gives 65536.
u64 le(const std::string& s, size_t at, int n) {
    u64 v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | byte(s, at + static_cast<size_t>(i));
    return v;
}

// Collects a payload in file order. Byte ranges say where audio lies; marks are plain numbers set
// between them that must also match when two files are compared. `bytes` counts the ranges and
// leaves the marks out.
struct Builder {
    AudioPayload payload;
    void add(u64 offset, u64 length) {
        if (length == 0) return;
        auto& p = payload.pieces;
        // A range that continues the last one extends it: (100, 50) and then (150, 20) become
        // (100, 70). A mark in between keeps them apart.
        if (!p.empty() && !p.back().mark && p.back().offset + p.back().length == offset) p.back().length += length;
        else p.push_back({offset, length, false, 0});
        payload.bytes += length;
    }
    void mark(u64 value) { payload.pieces.push_back({0, 0, true, value}); }
};

// ---- ID3v2 in front, APE and ID3v1 at the end ----

// The end of the ID3v2 tags that follow each other from `offset` (offset itself when none).
u64 skip_id3v2(const ByteSource& f, u64 offset, PayloadFormat format) {
    // Several tags can stand one after another. Each round moves on by at least the 10 header
    // bytes, so the loop ends.
    for (;;) {
        const std::string h = bytes_at(f, offset, 10);
        if (h.size() < 10 || h.compare(0, 3, "ID3") != 0) return offset;
        // Each size byte of an ID3v2 header carries 7 bits, so a set top bit, like a version byte
        // of 0xFF, shows that this is no valid header.
        if (byte(h, 3) == 0xFF || byte(h, 4) == 0xFF || (byte(h, 6) | byte(h, 7) | byte(h, 8) | byte(h, 9)) & 0x80)
            damaged(format, "phần đầu thẻ ID3v2 không hợp lệ.");
        // Joins the four 7-bit groups: 00 00 02 01 gives 2 * 128 + 1 = 257.
        const u64 size = (u64{byte(h, 6)} << 21) | (u64{byte(h, 7)} << 14) | (u64{byte(h, 8)} << 7) | byte(h, 9);
        // The stored size leaves out the 10-byte header and, when flag 0x10 is set, the 10-byte
        // footer. A size of 257 thus moves the offset by 267, or by 277 with a footer.
        const u64 end = offset + 10 + size + ((byte(h, 5) & 0x10) ? 10 : 0);
        // Keeps the returned offset within the file, which the callers rely on when they subtract
        // it from an end position.
        if (end > f.size()) damaged(format, "thẻ ID3v2 khai báo dài hơn file.");
        offset = end;
    }
}

// The start of the APE and ID3v1 tags at the end of [begin, end); `found` tells whether there were any.
u64 trailing_tags_start(const ByteSource& f, u64 begin, u64 end, PayloadFormat format, bool& found) {
    found = false;
    // The ID3v1 tag takes the last 128 bytes. It has to come off first, because an APE tag stands
    // in front of it and its footer is looked for at the new end.
    if (end - begin >= 128 && bytes_at(f, end - 128, 3) == "TAG") {
        end -= 128;
        found = true;
    }
    if (end - begin >= 32) {
        const std::string footer = bytes_at(f, end - 32, 32);
        if (footer.size() == 32 && footer.compare(0, 8, "APETAGEX") == 0) {
            // The APE size covers the items and the 32-byte footer but not the header, whose
            // presence is told by the top flag bit. A size of 132 with a header removes 164 bytes.
            const u64 size = le(footer, 12, 4);
            const bool header = (le(footer, 20, 4) & 0x80000000u) != 0;
            const u64 whole = size + (header ? 32 : 0);
            // The size includes the footer, so less than 32 is impossible; the upper bound keeps
            // `end` from passing `begin`.
            if (size < 32 || whole > end - begin) damaged(format, "thẻ APE khai báo dài hơn file.");
            end -= whole;
            found = true;
        }
    }
    return end;
}

// ---- MPEG frames ----

// The length of the MPEG audio frame whose header is `h` (4 bytes), or 0 when it is no header.
u64 mpeg_frame_length(const std::string& h, size_t at) {
    // A frame header opens with eleven set bits: the whole first byte and the top three bits of
    // the second.
    if (byte(h, at) != 0xFF || (byte(h, at + 1) & 0xE0) != 0xE0) return 0;
    const int version = (byte(h, at + 1) >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (byte(h, at + 1) >> 1) & 3;     // 1: III, 2: II, 3: I
    const int bitrate_index = byte(h, at + 2) >> 4;
    const int rate_index = (byte(h, at + 2) >> 2) & 3;
    const int padding = (byte(h, at + 2) >> 1) & 1;
    // Reserved codes have no meaning, and bitrate index 0 (free format) gives no length to
    // calculate. Refusing them here also keeps the table lookups in range and the divisor above
    // zero.
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    static constexpr int rates[3] = {44100, 48000, 32000};
    static constexpr int kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // V1 L1
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // V1 L2
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // V1 L3
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // V2 L1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // V2 L2, L3
    };
    const bool v1 = version == 3;
    // Version 1 has a bitrate row for each layer; versions 2 and 2.5 share their rows, with Layers
    // II and III on the same one.
    const int row = v1 ? (layer == 3 ? 0 : layer == 2 ? 1 : 2) : (layer == 3 ? 3 : 4);
    const u64 bitrate = static_cast<u64>(kbps[row][bitrate_index]) * 1000;
    // The table holds version 1 rates; version 2 halves them and 2.5 quarters them: 44100, 22050,
    // 11025.
    const u64 rate = static_cast<u64>(rates[rate_index]) >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) return (12 * bitrate / rate + static_cast<u64>(padding)) * 4;
    // Layer III of versions 2 and 2.5 holds half as many samples per frame, hence 72 in place of
    // 144: 64 kbit/s at 22050 Hz gives 208 bytes.
    if (layer == 1 && !v1) return 72 * bitrate / rate + static_cast<u64>(padding);
    // The division rounds down: 128 kbit/s at 44100 Hz gives 417 bytes, and 418 with the padding
    // bit.
    return 144 * bitrate / rate + static_cast<u64>(padding);
}

// Whether two MPEG frames follow each other somewhere in the first 64 KiB of [begin, end).
bool looks_like_mpeg(const ByteSource& f, u64 begin, u64 end) {
    const std::string head = bytes_at(f, begin, static_cast<size_t>(std::min<u64>(end - begin, 65536)));
    for (size_t i = 0; i + 4 <= head.size(); ++i) {
        const u64 n = mpeg_frame_length(head, i);
        if (n == 0) continue;
        // A single frame that reaches exactly to the end has no successor to check and is
        // accepted.
        if (begin + i + n == end) return true;
        // Read from the source rather than from `head`, so the second frame may start beyond the
        // 64 KiB that are searched.
        const std::string next = bytes_at(f, begin + i + n, 4);
        // Version and layer must agree between the two headers. The mask drops the lowest bit, the
        // checksum flag, and bitrate and padding may differ from frame to frame.
        if (next.size() == 4 && mpeg_frame_length(next, 0) != 0 && (byte(next, 1) & 0xFE) == (byte(head, i + 1) & 0xFE))
            return true;
    }
    return false;
}

// The last resort of locate_audio_payload, for streams that have no container around them. The
// payload is one range, everything between the leading and the trailing tags, without marks.
std::optional<AudioPayload> tagged_stream(const ByteSource& f) {
    const PayloadFormat format = PayloadFormat::TaggedStream;
    const u64 begin = skip_id3v2(f, 0, format);
    bool trailing = false;
    const u64 end = trailing_tags_start(f, begin, f.size(), format, trailing);
    const std::string magic = bytes_at(f, begin, 4);
    const bool known_stream = magic == "MAC " || magic == "wvpk" || magic == "MPCK" || magic.compare(0, 3, "MP+") == 0 ||
                              magic == "TTA1";
    // One sign is enough to accept the file: a tag in front, a tag at the end, a known stream id
    // or two matching MPEG frames. With none of them the format is unknown, which is not the same
    // as damaged.
    if (begin == 0 && !trailing && !known_stream && !looks_like_mpeg(f, begin, end)) return std::nullopt;
    Builder b;
    b.payload.format = format;
    b.add(begin, end - begin);
    return b.payload;
}

// ---- FLAC ----

AudioPayload flac(const ByteSource& f, u64 start) {
    const PayloadFormat format = PayloadFormat::FLAC;
    // `start` points at the "fLaC" marker, which may stand behind ID3v2 tags; the metadata blocks
    // begin 4 bytes later.
    u64 pos = start + 4;
    for (;;) {
        const std::string h = bytes_at(f, pos, 4);
        if (h.size() < 4) damaged(format, "thiếu khối metadata cuối.");
        // The low seven bits are the block type; the top bit, tested at the end of the loop, marks
        // the last metadata block.
        const int type = byte(h, 0) & 0x7F;
        const u64 length = be(h, 1, 3);
        if (type == 127) damaged(format, "khối metadata không hợp lệ.");
        if (pos + 4 + length > f.size()) damaged(format, "khối metadata khai báo dài hơn file.");
        // The length leaves out the 4-byte block header, so a block of 34 bytes moves `pos` by 38.
        pos += 4 + length;
        if (byte(h, 0) & 0x80) break;
    }
    bool trailing = false;
    // Audio runs from the last metadata block to any tags at the end. The metadata blocks stay out
    // of the payload, so a save may resize comments, pictures or padding freely.
    const u64 end = trailing_tags_start(f, pos, f.size(), format, trailing);
    Builder b;
    b.payload.format = format;
    b.add(pos, end - pos);
    return b.payload;
}

// ---- RIFF WAVE and AIFF ----

AudioPayload chunked(const ByteSource& f, PayloadFormat format) {
    // RIFF stores its numbers little-endian and AIFF big-endian; otherwise both share the chunk
    // layout walked below.
    const bool little = format == PayloadFormat::WAVE;
    const char* audio_id = little ? "data" : "SSND";
    const std::string head = bytes_at(f, 0, 12);
    // The declared size does not count the first 8 bytes of the file.
    const u64 form_end = 8 + (little ? le(head, 4, 4) : be(head, 4, 4));
    // One byte too many is tolerated, as when the padding byte after an odd last chunk is absent;
    // `end` is then cut back to the real size.
    if (form_end > f.size() + 1) damaged(format, "phần đầu file khai báo dài hơn file.");
    const u64 end = std::min(form_end, f.size());
    Builder b;
    b.payload.format = format;
    bool found = false;
    u64 pos = 12;
    // Fewer than 8 bytes left over cannot hold a chunk header and are passed by.
    while (pos + 8 <= end) {
        const std::string h = bytes_at(f, pos, 8);
        const std::string id = h.substr(0, 4);
        const u64 size = little ? le(h, 4, 4) : be(h, 4, 4);
        const u64 data_end = pos + 8 + size;
        if (data_end > f.size()) damaged(format, "khối " + id + " khai báo dài hơn file.");
        if (data_end > form_end) damaged(format, "khối " + id + " vượt quá độ dài khai báo của file.");
        if (id == audio_id) {
            // The mark after the bytes keeps chunk borders visible: chunks of 10 and 20 bytes do
            // not compare equal to one chunk of 30, though the byte total is the same.
            b.add(pos + 8, size);
            b.mark(size);  // each chunk on its own
            found = true;
        }
        // Chunks start at even distances, so an odd size is followed by one padding byte that the
        // size does not count: a size of 5 takes up 6.
        pos = data_end + (size & 1);
    }
    if (!found) damaged(format, std::string("không có khối dữ liệu âm thanh (") + audio_id + ").");
    return b.payload;
}

// ---- MP4 ----

struct Box {
    // Absolute file offsets: `start` is at the box header, `body` just after it, and `end` is one
    // past the last byte.
    u64 start = 0, body = 0, end = 0;
    std::string type;
};

// The boxes of [begin, end); sizes that do not fit throw.
std::vector<Box> boxes(const ByteSource& f, u64 begin, u64 end) {
    const PayloadFormat format = PayloadFormat::MP4;
    std::vector<Box> out;
    u64 pos = begin;
    while (pos < end) {
        if (end - pos < 8) damaged(format, "phần cuối không phải là một hộp hợp lệ.");
        // 16 bytes cover both header forms. At the end of the file the string may be shorter, but
        // the test above leaves at least 8.
        const std::string h = bytes_at(f, pos, 16);
        Box box;
        box.start = pos;
        box.type = h.substr(4, 4);
        u64 size = be(h, 0, 4);
        u64 header = 8;
        // A size of 1 means that the real size follows as a 64-bit number after the type; a size
        // of 0 means that the box runs to the end of the enclosing range.
        if (size == 1) {
            if (h.size() < 16) damaged(format, "hộp " + box.type + " bị cắt.");
            size = be(h, 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // The size includes the header. Requiring that much also makes every round move forward.
        if (size < header) damaged(format, "hộp " + box.type + " có độ dài không hợp lệ.");
        // Compared with the space left instead of adding to `pos`, since a 64-bit size could
        // overflow the sum.
        if (size > end - pos) damaged(format, "hộp " + box.type + " khai báo dài hơn file.");
        box.body = pos + header;
        box.end = pos + size;
        out.push_back(box);
        pos = box.end;
    }
    return out;
}

// The first box of that type. The pointer leads into `list`, so the caller must keep the vector
// alive while using it, as mp4 does with its named vectors.
const Box* child(const std::vector<Box>& list, std::string_view type) {
    for (const auto& b : list)
        if (b.type == type) return &b;
    return nullptr;
}

// The payload is the content of the mdat boxes followed by a mark for each chunk offset of the
// tracks. Sound bytes alone would not do: if they moved and the offsets stayed behind, players
// would read the wrong place.
AudioPayload mp4(const ByteSource& f) {
    const PayloadFormat format = PayloadFormat::MP4;
    const auto top = boxes(f, 0, f.size());
    Builder b;
    b.payload.format = format;
    std::vector<std::pair<u64, u64>> media;  // data ranges of the mdat boxes
    for (const auto& box : top)
        if (box.type == "mdat") {
            b.add(box.body, box.end - box.body);
            b.mark(box.end - box.body);
            media.emplace_back(box.body, box.end);
        }
    if (media.empty()) damaged(format, "không có dữ liệu âm thanh (mdat).");
    // Chunk offsets point into the media data; a save that moves the media must move them with it.
    for (const auto& box : top) {
        if (box.type != "moov") continue;
        for (const auto& trak : boxes(f, box.body, box.end)) {
            if (trak.type != "trak") continue;
            const auto in_trak = boxes(f, trak.body, trak.end);
            const Box* mdia = child(in_trak, "mdia");
            // A track that lacks one of the levels down to stbl has no offset table here and adds
            // no marks.
            if (!mdia) continue;
            const auto in_mdia = boxes(f, mdia->body, mdia->end);
            const Box* minf = child(in_mdia, "minf");
            if (!minf) continue;
            const auto in_minf = boxes(f, minf->body, minf->end);
            const Box* stbl = child(in_minf, "stbl");
            if (!stbl) continue;
            for (const auto& table : boxes(f, stbl->body, stbl->end)) {
                if (table.type != "stco" && table.type != "co64") continue;
                // stco holds 32-bit offsets and co64 64-bit ones. The width does not enter the
                // marks, so a table rewritten in the other form still compares equal.
                const int width = table.type == "stco" ? 4 : 8;
                const std::string body = bytes_at(f, table.body, static_cast<size_t>(table.end - table.body));
                if (body.size() < 8) damaged(format, "bảng " + table.type + " bị cắt.");
                // The table starts with 4 bytes of version and flags, then the entry count, and
                // the entries from byte 8.
                const u64 count = be(body, 4, 4);
                if (8 + count * static_cast<u64>(width) > body.size()) damaged(format, "bảng " + table.type + " khai báo dài hơn hộp.");
                for (u64 i = 0; i < count; ++i) {
                    const u64 offset = be(body, static_cast<size_t>(8 + i * static_cast<u64>(width)), width);
                    u64 value = offset | (u64{1} << 63);  // outside every mdat: kept as it is
                    // An offset becomes the number of its mdat box and the distance into it. With
                    // media data at 1000, offset 1500 gives box 1, distance 500; after a move to
                    // 3000, offset 3500 gives the same mark.
                    for (size_t m = 0; m < media.size(); ++m)
                        if (offset >= media[m].first && offset < media[m].second)
                            value = (static_cast<u64>(m + 1) << 48) | (offset - media[m].first);
                    b.mark(value);
                }
            }
        }
    }
    return b.payload;
}

// ---- ASF ----

AudioPayload asf(const ByteSource& f) {
    const PayloadFormat format = PayloadFormat::ASF;
    static const std::string data_guid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    Builder b;
    b.payload.format = format;
    bool found = false;
    u64 pos = 0;
    // Each top-level object opens with a 16-byte id and an 8-byte little-endian size that counts
    // these 24 bytes as well.
    while (pos + 24 <= f.size()) {
        const std::string h = bytes_at(f, pos, 24);
        const u64 size = le(h, 16, 8);
        // The lower bound makes the loop advance; the upper one is measured against the space
        // left, so a huge size cannot overflow `pos`.
        if (size < 24 || size > f.size() - pos) damaged(format, "đối tượng khai báo dài hơn file.");
        if (h.compare(0, 16, data_guid) == 0) {
            // The object goes in whole, header included.
            b.add(pos, size);
            found = true;
        }
        pos += size;
    }
    if (!found) damaged(format, "không có dữ liệu âm thanh.");
    return b.payload;
}

// ---- Ogg ----

std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    // Remainders for all byte values, highest bit first, so that ogg_crc can take a page one byte
    // at a time.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}

std::uint32_t ogg_crc(const std::string& page) {
    static const auto table = make_crc_table();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        // The checksum field itself, bytes 22 to 25, counts as zero, as it did when the checksum
        // was written.
        const unsigned char c = (i >= 22 && i < 26) ? 0 : static_cast<unsigned char>(page[i]);
        crc = (crc << 8) ^ table[((crc >> 24) ^ c) & 0xFF];
    }
    return crc;
}

// State of one logical stream, kept by serial number across pages, since streams may be
// interleaved and a packet may go on over several pages.
struct OggStream {
    std::uint32_t next_sequence = 0;
    u64 packets = 0;              // completed packets so far
    u64 headers = 1;              // header packets (known after the first packet)
    std::optional<u64> comment;   // the index of the comment packet, which a tag save rewrites
    bool flac = false;
    std::vector<std::pair<u64, u64>> partial;  // the pieces of the packet being assembled
    bool first = true;
};

// Learns the codec of a stream from its first packet.
void learn_codec(OggStream& s, const std::string& first) {
    // The comment packet comes second unless the codec says otherwise. With three headers, packets
    // 0 to 2 are headers and audio starts at index 3.
    s.comment = 1;
    if (first.compare(0, 7, "\x01vorbis") == 0) s.headers = 3;
    else if (first.compare(0, 8, "OpusHead") == 0) s.headers = 2;
    else if (first.compare(0, 5, "\x7f" "FLAC") == 0 && first.size() >= 9) {
        s.flac = true;
        // In Ogg FLAC the comment is recognised by its block type, not by its position. The header
        // count is stored as two bytes: 00 02 gives 3 together with the first packet.
        s.comment.reset();
        s.headers = 1 + be(first, 7, 2);
    } else if (first.compare(0, 8, "Speex   ") == 0 && first.size() >= 72) s.headers = 2 + le(first, 68, 4);
    else s.headers = 2;
}

// Checks the pages in file order and records each packet as a serial mark, its bytes and a
// position mark. Page sequence numbers and checksums are verified but not recorded, so pages
// renumbered after a longer comment still compare equal.
AudioPayload ogg(const ByteSource& f) {
    const PayloadFormat format = PayloadFormat::Ogg;
    Builder b;
    b.payload.format = format;
    std::map<std::uint32_t, OggStream> streams;
    std::optional<std::uint32_t> first_serial;
    u64 pos = 0;
    while (pos < f.size()) {
        const std::string h = bytes_at(f, pos, 27);
        // Compares just as many bytes as were read, so a file ending inside "OggS" is reported as
        // cut off and not as foreign data.
        if (std::string_view(h).substr(0, 4) != std::string_view("OggS").substr(0, std::min<size_t>(4, h.size())) ||
            (h.size() > 4 && byte(h, 4) != 0))
            damaged(format, "có dữ liệu không phải trang Ogg.");
        if (h.size() < 27) damaged(format, "trang cuối bị cắt.");
        const int segments = byte(h, 26);
        const std::string lacing = bytes_at(f, pos + 27, static_cast<size_t>(segments));
        if (lacing.size() < static_cast<size_t>(segments)) damaged(format, "trang cuối bị cắt.");
        u64 body = 0;
        // The body length is the sum of the segment lengths; it has to be known before the page
        // can be read and its checksum tested.
        for (unsigned char l : lacing) body += l;
        const u64 page_size = 27 + static_cast<u64>(segments) + body;
        if (page_size > f.size() - pos) damaged(format, "trang cuối bị cắt.");
        const std::string page = bytes_at(f, pos, static_cast<size_t>(page_size));
        if (ogg_crc(page) != static_cast<std::uint32_t>(le(h, 22, 4))) damaged(format, "một trang sai mã kiểm tra (CRC).");
        const auto serial = static_cast<std::uint32_t>(le(h, 14, 4));
        const auto sequence = static_cast<std::uint32_t>(le(h, 18, 4));
        const u64 granule = le(h, 6, 8);
        const bool continued = byte(h, 5) & 1;
        if (!first_serial) first_serial = serial;
        OggStream& s = streams[serial];
        // Each stream counts its pages from 0 without gaps, so a lost, repeated or swapped page
        // shows up here.
        if (sequence != s.next_sequence) damaged(format, "thiếu trang hoặc trang sai thứ tự.");
        s.next_sequence = sequence + 1;
        // The page's continuation flag must agree with whether the stream has an unfinished
        // packet; a mismatch either way means that a part is missing.
        if (continued != !s.partial.empty()) damaged(format, "gói dữ liệu bị đứt giữa các trang.");

        // The packets that end on this page; the last of them carries the page's granule position.
        u64 at = pos + 27 + static_cast<u64>(segments);
        std::vector<std::pair<std::vector<std::pair<u64, u64>>, u64>> done;  // pieces, packet index
        for (int i = 0; i < segments; ++i) {
            const unsigned char l = static_cast<unsigned char>(lacing[static_cast<size_t>(i)]);
            if (l > 0) {
                // Segments that touch grow the same piece. A packet that goes on over a page
                // border gets a new piece, because the next page header lies between.
                if (!s.partial.empty() && s.partial.back().first + s.partial.back().second == at) s.partial.back().second += l;
                else s.partial.emplace_back(at, l);
            }
            at += l;
            // A segment shorter than 255 ends the packet: 600 bytes are stored as 255, 255, 90,
            // and 510 bytes as 255, 255, 0.
            if (l < 255) {
                done.emplace_back(std::move(s.partial), s.packets++);
                s.partial.clear();
            }
        }
        for (size_t k = 0; k < done.size(); ++k) {
            const auto& [pieces, index] = done[k];
            // Must run before the tests below, which need the header count and the comment
            // position of this stream.
            if (index == 0 && s.first) {
                std::string head;  // enough of the first packet to tell the codec
                for (const auto& [o, n] : pieces)
                    if (head.size() < 80) head += bytes_at(f, o, static_cast<size_t>(std::min<u64>(n, 80 - head.size())));
                learn_codec(s, head);
                s.first = false;
            }
            bool excluded = false;
            // Applies to the first stream in the file alone; comments of other streams stay in the
            // payload and must match. Packet 0 is not excluded either.
            if (serial == *first_serial && index > 0 && index < s.headers) {
                if (s.flac) {
                    const std::string type = pieces.empty() ? std::string() : bytes_at(f, pieces.front().first, 1);
                    // Type 4 is the comment block. The mask drops the last-block flag, which is no
                    // part of the type.
                    excluded = !type.empty() && (byte(type, 0) & 0x7F) == 4;
                } else {
                    excluded = s.comment && index == *s.comment;
                }
            }
            if (excluded) continue;
            // The serial in front of each packet keeps packet borders and the order of interleaved
            // streams in the comparison.
            b.mark(serial);
            for (const auto& [o, n] : pieces) b.add(o, n);
            const bool audio = index >= s.headers;
            // The page position belongs to the last packet ending on the page. Other packets and
            // all headers get a fixed all-ones mark instead.
            b.mark(audio && k + 1 == done.size() ? granule : ~u64{0});
        }
        pos += page_size;
    }
    // A packet still open once the pages run out means that the end of the file is missing.
    for (const auto& [serial, s] : streams)
        if (!s.partial.empty()) damaged(format, "gói dữ liệu cuối bị cắt.");
    return b.payload;
}

}  // namespace

// Containers with a signature at the start are tested first. ID3v2 tags are then skipped, as they
// may stand before FLAC, and what remains goes to tagged_stream. None means an unknown format; a
// recognised but broken file throws.
std::optional<AudioPayload> locate_audio_payload(const ByteSource& f) {
    const std::string head = bytes_at(f, 0, 12);
    if (head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0)
        return chunked(f, PayloadFormat::WAVE);
    if (head.size() >= 12 && head.compare(0, 4, "FORM") == 0 &&
        (head.compare(8, 4, "AIFF") == 0 || head.compare(8, 4, "AIFC") == 0))
        return chunked(f, PayloadFormat::AIFF);
    if (head.size() >= 8 && head.compare(4, 4, "ftyp") == 0) return mp4(f);
    if (head.size() >= 4 && head.compare(0, 4, "OggS") == 0) return ogg(f);
    static const std::string asf_header("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    if (bytes_at(f, 0, 16) == asf_header) return asf(f);
    const u64 after_id3 = skip_id3v2(f, 0, PayloadFormat::TaggedStream);
    if (bytes_at(f, after_id3, 4) == "fLaC") return flac(f, after_id3);
    return tagged_stream(f);
}

namespace {

// Walks the pieces of a payload as one sequence of bytes and marks.
class Cursor {
public:
    // Keeps references, so source and payload must outlive the cursor. After each step the cursor
    // stands on a mark, on an unread byte or at the end.
    Cursor(const ByteSource& f, const AudioPayload& p) : f_(f), p_(p) { settle(); }
    bool done() const { return i_ >= p_.pieces.size(); }
    bool at_mark() const { return !done() && p_.pieces[i_].mark; }
    // Valid when at_mark() holds; `left` and `read` in turn need a byte piece under the cursor.
    u64 mark() const { return p_.pieces[i_].value; }
    u64 left() const { return p_.pieces[i_].length - within_; }
    void take_mark() {
        ++i_;
        within_ = 0;
        settle();
    }
    void read(char* out, size_t n) {
        // `n` may not exceed left(). The piece was inside the file when it was located, so a short
        // read is treated as a failure and not as a difference.
        if (f_.read(p_.pieces[i_].offset + within_, out, n) != n)
            throw FileError("Không đọc được file để kiểm tra dữ liệu âm thanh.");
        within_ += n;
        settle();
    }

private:
    // Steps over finished byte pieces.
    void settle() {
        // Marks have to be taken explicitly, so the loop stops at them even though their length is
        // 0.
        while (!done() && !p_.pieces[i_].mark && within_ == p_.pieces[i_].length) {
            ++i_;
            within_ = 0;
        }
    }
    const ByteSource& f_;
    const AudioPayload& p_;
    size_t i_ = 0;
    u64 within_ = 0;
};

}  // namespace

bool same_audio_payload(const ByteSource& a, const AudioPayload& pa, const ByteSource& b, const AudioPayload& pb) {
    // Cheap tests first: another format or another number of audio bytes settles the answer
    // without reading.
    if (pa.format != pb.format || pa.bytes != pb.bytes) return false;
    Cursor x(a, pa), y(b, pb);
    constexpr size_t chunk = 1 << 20;
    std::vector<char> bx(chunk), by(chunk);
    for (;;) {
        // Both sides must run out together; leftover bytes or marks on one side are a difference.
        if (x.done() || y.done()) return x.done() && y.done();
        if (x.at_mark() || y.at_mark()) {
            // A mark facing bytes counts as a difference too, as the structure then differs at
            // this point.
            if (!x.at_mark() || !y.at_mark() || x.mark() != y.mark()) return false;
            x.take_mark();
            y.take_mark();
            continue;
        }
        // Reads no further than the nearer piece end, so the two files may be split differently:
        // 300 bytes against 100 and 200 are compared in two steps. The cursors skip finished
        // pieces, so n is at least 1.
        const size_t n = static_cast<size_t>(std::min<u64>({x.left(), y.left(), chunk}));
        x.read(bx.data(), n);
        y.read(by.data(), n);
        if (std::memcmp(bx.data(), by.data(), n) != 0) return false;
    }
}

}  // namespace korvane::tags
