#pragma once
// The module's access to TagLib: recognising a container by its content, opening it by type on a
// path or on an open descriptor, and converting TagLib's strings and byte vectors. Internal to tags/.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>

namespace korvane::tags {

enum class Container { MPEG, FLAC, OggVorbis, OggOpus, OggFLAC, OggSpeex, MP4, WAV, AIFF, ASF, APE, WavPack, MPC, TrueAudio };

// The name shown for a container type ("MP3", "FLAC", "OggVorbis", ...).
std::string container_name(Container c);

// TagLib text <-> UTF-8.
std::string u8(const TagLib::String& s);
TagLib::String ts(std::string_view utf8);
std::string bytes_of(const TagLib::ByteVector& v);
TagLib::ByteVector byte_vector(std::string_view bytes);

// The suffix of a file name: from its last dot, when that dot is neither its first nor its last
// character; "" otherwise. Letter case as written.
std::string name_suffix(const std::filesystem::path& path);
// The file name without that suffix.
std::string name_stem(const std::filesystem::path& path);

// TagLib's stream on a descriptor, without its silence: TagLib's own file stream drops the result of
// every write(2), seek and truncate, so a save onto a full disk "succeeds" over damaged audio. This
// one keeps every failure (also a read error): the first one is remembered here and in the
// StreamFailureWatch of the thread, and from then on the stream does nothing more (reads give no
// bytes, writes are dropped), so TagLib cannot build on a half-written file. Owns its descriptor.
class CheckedStream : public TagLib::IOStream {
public:
    CheckedStream(int fd, bool writable, std::string name);
    ~CheckedStream() override;
    CheckedStream(const CheckedStream&) = delete;
    CheckedStream& operator=(const CheckedStream&) = delete;

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

    // True once any operation failed; `failure()` then describes the first one (Vietnamese).
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    bool pread_all(unsigned long long offset, char* out, size_t size, size_t& got);
    bool pwrite_all(unsigned long long offset, const char* data, size_t size);
    void fail(const char* what, int err);

    int fd_ = -1;
    bool writable_ = false;
    std::string name_;
    unsigned long long position_ = 0;
    std::string failure_;
};

// Collects the failures of every CheckedStream used on this thread while it lives (nested watches:
// the innermost one collects). The tag writers open their streams deep inside; the atomic edit
// watches them all and refuses to replace the file once one of them failed.
class StreamFailureWatch {
public:
    StreamFailureWatch();
    ~StreamFailureWatch();
    StreamFailureWatch(const StreamFailureWatch&) = delete;
    StreamFailureWatch& operator=(const StreamFailureWatch&) = delete;
    bool failed() const { return !first_.empty(); }
    const std::string& failure() const { return first_; }
    // Records a failure that happened outside a stream (the flush of the copy, for one).
    void record(const std::string& failure);
    // The watch of this thread, or null.
    static StreamFailureWatch* current();

private:
    StreamFailureWatch* outer_ = nullptr;
    std::string first_;
};

// For tests: makes the `nth` (1-based) operation of `op` on this thread's checked streams (and the
// flush of the atomic edit) fail once with `error`, counted from this call. A failing write writes
// half of its bytes first, as a full disk does. `clear_stream_fault()` ends it; `stream_fault_hit()`
// tells whether it fired.
enum class StreamOp { Read, Write, Seek, Truncate, Flush };
void inject_stream_fault(StreamOp op, int nth, int error);
void clear_stream_fault();
bool stream_fault_hit();
// Consults the injected fault for `op`: the errno to fail with, or 0. Used by the stream and the flush.
int injected_fault(StreamOp op);

// Describes an errno for a user (Vietnamese for the common ones).
std::string describe_io_error(int err);

// A container opened by TagLib, together with the stream it reads from (which must outlive it).
struct OpenedFile {
    std::unique_ptr<CheckedStream> stream;
    std::unique_ptr<TagLib::File> file;
    Container container{};
};

// Opens `path` for reading (or for writing) as a descriptor-backed stream. Missing files, files
// without access and other failures throw FileError with a Vietnamese message naming the path.
std::unique_ptr<CheckedStream> open_stream(const std::filesystem::path& path, bool writable);
// A stream on a duplicate of `fd` (the stream closes its own copy).
std::unique_ptr<CheckedStream> stream_on_descriptor(int fd, bool writable);

// The container that the stream's content shows, or none.
std::optional<Container> detect_container(TagLib::IOStream& stream);

// Opens the stream as the given container; throws TagError when TagLib finds it invalid.
OpenedFile open_as(std::unique_ptr<CheckedStream> stream, Container c, bool read_properties,
                   const std::filesystem::path& shown_path);

// Opens the stream as whatever its content is; none when no container is recognised. A
// recognised container that TagLib then rejects throws TagError.
std::optional<OpenedFile> open_by_content(std::unique_ptr<CheckedStream> stream, bool read_properties,
                                          const std::filesystem::path& shown_path);

}  // namespace korvane::tags
