#pragma once
// Where the audio of a file lies, found by the container's own structure, so that a tag save can be
// checked to have left every audio byte as it was. Plain functions over a read-only byte source;
// TagLib plays no part here (it is what is being checked).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/errors.hpp"

namespace korvane::tags {

// Random access to the bytes of a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `n` bytes at `offset`; fewer only at the end. Throws FileError on a read failure.
    virtual size_t read(std::uint64_t offset, char* out, size_t n) const = 0;
};

class DescriptorSource : public ByteSource {
public:
    explicit DescriptorSource(int fd);  // the size is taken now
    std::uint64_t size() const override { return size_; }
    size_t read(std::uint64_t offset, char* out, size_t n) const override;

private:
    int fd_;
    std::uint64_t size_ = 0;
};

class StringSource : public ByteSource {
public:
    explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    size_t read(std::uint64_t offset, char* out, size_t n) const override;

private:
    std::string_view bytes_;
};

// A container whose declared sizes do not fit the file, or that has no audio where its kind must
// have some (a truncated or damaged file). Writing tags into it is refused.
class DamagedContainerError : public TagError {
public:
    using TagError::TagError;
};

enum class PayloadFormat {
    TaggedStream,  // MPEG audio and other streams with ID3v2 in front and APE/ID3v1 at the end
    FLAC,
    Ogg,
    MP4,
    WAVE,
    AIFF,
    ASF,
};

std::string payload_format_name(PayloadFormat format);

// One piece of the audio: a byte range of the file, or (when `mark`) a value that belongs to the
// audio without being its bytes at one place: a packet boundary with its granule position, an MP4
// chunk offset relative to its media data.
struct PayloadPiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool mark = false;
    std::uint64_t value = 0;
};

struct AudioPayload {
    PayloadFormat format = PayloadFormat::TaggedStream;
    std::vector<PayloadPiece> pieces;
    std::uint64_t bytes = 0;  // total bytes in the byte pieces
};

// The audio of `file`: MPEG frames between the leading ID3v2 tags and the trailing APE/ID3v1 tags,
// FLAC frames after the metadata blocks, the Ogg packets except the comment packet (every page
// checked: sizes, checksums, sequence), the contents of the MP4 `mdat` boxes (with the chunk
// offsets of the tracks), the WAVE `data` and AIFF `SSND` chunks, the ASF data object. None when
// the content is of no kind known here. Throws DamagedContainerError (message in Vietnamese, no
// path) for a known kind whose structure does not fit the file.
std::optional<AudioPayload> locate_audio_payload(const ByteSource& file);

// True when both payloads hold the same bytes and marks in the same order.
bool same_audio_payload(const ByteSource& a, const AudioPayload& pa, const ByteSource& b, const AudioPayload& pb);

}  // namespace korvane::tags
