/*
 * Gives TagLib a checked file stream over a POSIX descriptor, recognises the container of an audio
 * file from its bytes and opens the matching TagLib file type. Bytes flow from a descriptor into
 * CheckedStream, through detect_container and into open_as, which hands back stream and parsed
 * file together. TagLib's stream calls return no error, so CheckedStream keeps its first failure,
 * turns its later reads, writes and seeks into no-ops and reports to the innermost
 * StreamFailureWatch of the thread. The watch chain and the planned test faults are both
 * thread-local, so one thread neither sees nor triggers those of another.
 */
#include "tags/taglib_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include "core/numbers.hpp"
#include "tags/errors.hpp"

namespace korvane::tags {

// The switch has no default label, so a compiler can warn when an enumerator is added without a
// name here. The names end up in the error text of open_as.
std::string container_name(Container c) {
    switch (c) {
        case Container::MPEG: return "MP3";
        case Container::FLAC: return "FLAC";
        case Container::OggVorbis: return "OggVorbis";
        case Container::OggOpus: return "OggOpus";
        case Container::OggFLAC: return "OggFLAC";
        case Container::OggSpeex: return "OggSpeex";
        case Container::MP4: return "MP4";
        case Container::WAV: return "WAVE";
        case Container::AIFF: return "AIFF";
        case Container::ASF: return "ASF";
        case Container::APE: return "MonkeysAudio";
        case Container::WavPack: return "WavPack";
        case Container::MPC: return "Musepack";
        case Container::TrueAudio: return "TrueAudio";
    }
    // Reached only by a value outside the cases above, such as a number cast to the enum.
    return "";
}

// These four convert between std strings and TagLib types. The text pair goes through UTF-8 in
// both directions; the byte pair passes an explicit size, so NUL bytes inside the data survive.
std::string u8(const TagLib::String& s) { return s.to8Bit(true); }
TagLib::String ts(std::string_view utf8) { return TagLib::String(std::string(utf8), TagLib::String::UTF8); }
std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }
TagLib::ByteVector byte_vector(std::string_view bytes) {
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// The extension with its dot, or empty when there is none. Only the last dot counts: "a.tar.gz"
// gives ".gz". A leading dot (".mp3") or a trailing one ("a.") does not start an extension.
std::string name_suffix(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

// Cuts off exactly what name_suffix found, so stem plus suffix gives the file name again: ".mp3"
// stays whole as a stem, and "a." keeps its dot.
std::string name_stem(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.substr(0, name.size() - name_suffix(path).size());
}

// Opens an existing regular file or throws FileError; nothing is created, because O_CREAT is not
// passed. The returned stream owns the descriptor and closes it in its destructor.
std::unique_ptr<CheckedStream> open_stream(const std::filesystem::path& path, bool writable) {
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the string building below may change errno.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw FileError("Không tìm thấy file: " + path.string());
        if (err == EACCES || err == EPERM || err == EROFS)
            throw FileError("Không có quyền truy cập file: " + path.string());
        if (err == EISDIR) throw FileError("Không phải là file: " + path.string());
        throw FileError("Không mở được file: " + path.string());
    }
    struct stat st {};
    // Opening a directory read-only succeeds on POSIX, so EISDIR above only covers the writable
    // case. This check rejects directories, pipes and devices, whose st_size and pread do not
    // behave as the stream needs.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("Không phải là file: " + path.string());
    }
    return std::make_unique<CheckedStream>(fd, writable, path.string());
}

// The stream works on a duplicate, so the caller still owns fd and must close it. Both descriptors
// share one kernel file offset, which does not matter here because the stream uses pread and
// pwrite with its own position.
std::unique_ptr<CheckedStream> stream_on_descriptor(int fd, bool writable) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw FileError("Không mở được file tạm.");
    // The name refers to the duplicate's number, so it is valid only while this stream is open.
    return std::make_unique<CheckedStream>(copy, writable, "/proc/self/fd/" + core::format_int(copy));
}

// ---- the checked stream ----

namespace {

// Top of a stack of watches linked through outer_; null when nobody is watching on this thread.
thread_local StreamFailureWatch* current_watch = nullptr;

// One planned failure: the nth operation of kind op fails with error. seen counts the matching
// operations so far, and hit marks the plan as spent.
struct FaultPlan {
    bool armed = false;
    bool hit = false;
    StreamOp op = StreamOp::Write;
    int nth = 0;
    int error = 0;
    int seen = 0;
};
thread_local FaultPlan fault_plan;

// 1 MiB, the most that insert and removeBlock hold in memory at a time while shifting the rest of
// a file.
constexpr size_t MOVE_BUFFER = 1 << 20;

}  // namespace

// Replaces any earlier plan and restarts the count. Only stream operations on the calling thread
// are counted.
void inject_stream_fault(StreamOp op, int nth, int error) {
    fault_plan = FaultPlan{.armed = true, .hit = false, .op = op, .nth = nth, .error = error, .seen = 0};
}
void clear_stream_fault() { fault_plan = FaultPlan{}; }
bool stream_fault_hit() { return fault_plan.hit; }

// Returns the errno value to fail with, or 0 to go on normally. With nth = 3 the first two
// matching operations return 0, the third returns the error, and later ones return 0 again because
// hit is set. Operations of another kind are not counted.
int injected_fault(StreamOp op) {
    if (!fault_plan.armed || fault_plan.hit || fault_plan.op != op) return 0;
    if (++fault_plan.seen < fault_plan.nth) return 0;
    fault_plan.hit = true;
    return fault_plan.error;
}

// The reason shown in brackets after a failure text. Codes without a wording of their own appear
// as their number.
std::string describe_io_error(int err) {
    switch (err) {
        case ENOSPC: return "ổ đĩa đã đầy";
        case EDQUOT: return "đã hết hạn mức dung lượng";
        case EIO: return "lỗi đọc/ghi của thiết bị";
        case EROFS: return "ổ đĩa chỉ cho đọc";
        case EACCES:
        case EPERM: return "không có quyền";
        case EFBIG: return "file quá lớn";
        case EINVAL: return "vị trí không hợp lệ";
        default: return "mã lỗi " + core::format_int(err);
    }
}

// Becomes the current watch and remembers the previous one, which the destructor restores. Watches
// must therefore end in reverse order of creation, on the thread that made them, as scoped locals
// do.
StreamFailureWatch::StreamFailureWatch() : outer_(current_watch) { current_watch = this; }
StreamFailureWatch::~StreamFailureWatch() { current_watch = outer_; }
// Keeps the first failure only; what follows it is usually a consequence.
void StreamFailureWatch::record(const std::string& failure) {
    if (first_.empty()) first_ = failure;
}
StreamFailureWatch* StreamFailureWatch::current() { return current_watch; }

CheckedStream::CheckedStream(int fd, bool writable, std::string name)
    : fd_(fd), writable_(writable), name_(std::move(name)) {}

CheckedStream::~CheckedStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Records the first failure and passes it to the innermost watch; outer watches are not told. A
// non-empty failure_ also marks the stream as failed for good, as nothing here clears it.
void CheckedStream::fail(const char* what, int err) {
    if (!failure_.empty()) return;
    failure_ = std::string(what) + " (" + describe_io_error(err) + ")";
    if (auto* watch = StreamFailureWatch::current()) watch->record(failure_);
}

TagLib::FileName CheckedStream::name() const { return name_.c_str(); }
bool CheckedStream::readOnly() const { return !writable_; }
bool CheckedStream::isOpen() const { return fd_ >= 0; }
long CheckedStream::tell() const { return static_cast<long>(position_); }

// Reads at an absolute offset without touching position_. True means no error, not a full buffer:
// at the end of the file got is smaller than size, so callers that need every byte must compare
// the two.
bool CheckedStream::pread_all(unsigned long long offset, char* out, size_t size, size_t& got) {
    got = 0;
    if (failed()) return false;
    if (const int err = injected_fault(StreamOp::Read)) {
        fail("Không đọc được file", err);
        return false;
    }
    while (got < size) {
        const ssize_t n = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            // A signal interrupted the call before anything was read, so the same range is asked
            // for again.
            if (errno == EINTR) continue;
            fail("Không đọc được file", errno);
            return false;
        }
        if (n == 0) break;  // end of file
        got += static_cast<size_t>(n);
    }
    return true;
}

// Writes the whole range or marks the stream failed. position_ is left to the caller, which moves
// it only on true. After a false return, part of the data may already be in the file.
bool CheckedStream::pwrite_all(unsigned long long offset, const char* data, size_t size) {
    if (failed()) return false;
    if (!writable_) {
        fail("Không ghi được file", EROFS);
        return false;
    }
    if (const int err = injected_fault(StreamOp::Write)) {
        (void)!::pwrite(fd_, data, size / 2, static_cast<off_t>(offset));  // what a full disk lets through
        fail("Không ghi được file", err);
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Không ghi được file", errno);
            return false;
        }
        // Zero bytes written without an error would repeat forever, so it is treated as a full
        // disk.
        if (n == 0) {
            fail("Không ghi được file", ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns at most length bytes and moves the position by what was really read. Empty means end of
// file, a zero length or a failure.
TagLib::ByteVector CheckedStream::readBlock(unsigned long length) {
    if (failed() || length == 0) return {};
    const long total = this->length();
    // length() returns 0 on failure, which would look like an empty file without this check.
    if (failed()) return {};
    if (position_ >= static_cast<unsigned long long>(total)) return {};
    const unsigned long long available = static_cast<unsigned long long>(total) - position_;
    // Limits the allocation to what the file still holds: a request for 1 GB with 500 bytes left
    // allocates 500. The requested length may come from a damaged header.
    const size_t wanted = static_cast<size_t>(std::min<unsigned long long>(length, available));
    TagLib::ByteVector out(static_cast<unsigned int>(wanted), '\0');
    size_t got = 0;
    if (!pread_all(position_, out.data(), wanted, got)) return {};
    out.resize(static_cast<unsigned int>(got));
    position_ += got;
    return out;
}

void CheckedStream::writeBlock(const TagLib::ByteVector& data) {
    if (pwrite_all(position_, data.data(), data.size())) position_ += data.size();
}

// Replaces `replace` bytes at start by data, shifting the rest of the file if the sizes differ. On
// success the position ends just after the new data.
void CheckedStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
    if (failed()) return;
    if (data.size() == replace) {
        if (pwrite_all(start, data.data(), data.size())) position_ = start + data.size();
        return;
    }
    // Shrinking: 30 bytes over 50 at offset 100 fill 100 to 129, then removeBlock drops the 20
    // bytes left at 130.
    if (data.size() < replace) {
        if (!pwrite_all(start, data.data(), data.size())) return;
        removeBlock(start + data.size(), replace - data.size());
        position_ = start + data.size();
        return;
    }
    // Growing: move everything after the replaced range towards the end, last part first, so no byte
    // is overwritten before it was moved.
    const unsigned long long total = static_cast<unsigned long long>(length());
    if (failed()) return;
    // Example: in a file of 1000 bytes, 30 bytes replace 10 at offset 100. grow is 20, the tail
    // 110 to 999 moves to 130, and the new data then fills 100 to 129.
    const unsigned long long grow = data.size() - replace;
    // A range reaching past the end has no tail: with 1000 bytes, start 990 and replace 20, this
    // is 1000 and the loop does not run.
    const unsigned long long tail_start = std::min<unsigned long long>(start + replace, total);
    std::vector<char> buffer(MOVE_BUFFER);
    unsigned long long end = total;
    while (end > tail_start) {
        const size_t chunk = static_cast<size_t>(std::min<unsigned long long>(MOVE_BUFFER, end - tail_start));
        const unsigned long long from = end - chunk;
        size_t got = 0;
        if (!pread_all(from, buffer.data(), chunk, got)) return;
        // The range lies within the length measured above, so a short read means the file shrank
        // meanwhile. Going on would write stale buffer contents.
        if (got != chunk) return fail("Không đọc được file", EIO);
        if (!pwrite_all(from + grow, buffer.data(), chunk)) return;
        end = from;
    }
    // Comes last, because the new data overwrites the start of the old tail, which must have been
    // moved by then.
    if (pwrite_all(start, data.data(), data.size())) position_ = start + data.size();
}

// Closes the gap by copying the tail down, then cuts the file. Leaves position_ as it is, so
// insert sets it afterwards.
void CheckedStream::removeBlock(unsigned long start, unsigned long length) {
    if (failed() || length == 0) return;
    const unsigned long long total = static_cast<unsigned long long>(this->length());
    if (failed()) return;
    if (start >= total) return;
    std::vector<char> buffer(MOVE_BUFFER);
    unsigned long long read_at = start + static_cast<unsigned long long>(length);
    unsigned long long write_at = start;
    // Front to back is the right order here: the target lies before the source, so each write
    // covers only removed or already copied bytes. If the removed range reaches the end, nothing
    // is copied and the file is cut at start.
    while (read_at < total) {
        const size_t chunk = static_cast<size_t>(std::min<unsigned long long>(MOVE_BUFFER, total - read_at));
        size_t got = 0;
        if (!pread_all(read_at, buffer.data(), chunk, got)) return;
        if (got != chunk) return fail("Không đọc được file", EIO);
        if (!pwrite_all(write_at, buffer.data(), chunk)) return;
        read_at += chunk;
        write_at += chunk;
    }
    // write_at is now the new length: removing 20 bytes at 130 from 1000 copies 150 to 999 down
    // and cuts at 980.
    truncate(static_cast<long>(write_at));
}

// Only changes position_; the descriptor's own offset is not used. A target past the end is
// accepted, and readBlock then returns nothing there. A target before the start fails the stream.
void CheckedStream::seek(long offset, Position p) {
    if (failed()) return;
    long long base = 0;
    if (p == Current) base = static_cast<long long>(position_);
    if (p == End) {
        base = length();
        if (failed()) return;
    }
    const long long target = base + offset;
    int err = injected_fault(StreamOp::Seek);
    if (!err && target < 0) err = EINVAL;
    if (err) return fail("Không di chuyển được trong file", err);
    position_ = static_cast<unsigned long long>(target);
}

// Asks the system each time, so the value follows writes and cuts. 0 can mean an empty file or a
// failure, so callers check failed() afterwards.
long CheckedStream::length() {
    if (failed()) return 0;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        fail("Không đọc được độ dài file", errno);
        return 0;
    }
    return static_cast<long>(st.st_size);
}

void CheckedStream::truncate(long length) {
    if (failed()) return;
    if (!writable_) return fail("Không ghi được file", EROFS);
    int err = injected_fault(StreamOp::Truncate);
    if (!err && length < 0) err = EINVAL;
    if (!err && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) err = errno;
    if (err) fail("Không cắt được file", err);
}

namespace {

TagLib::ByteVector read_at(TagLib::IOStream& s, long offset, unsigned long length) {
    s.seek(offset, TagLib::IOStream::Beginning);
    return s.readBlock(length);
}

// The content type shown by the clear signatures, after an ID3v2 block that may precede it.
std::optional<Container> by_signature(TagLib::IOStream& s) {
    // Where the audio stream begins; stays 0 without an ID3v2 block.
    long offset = 0;
    TagLib::ByteVector head = read_at(s, 0, 10);
    if (head.size() == 10 && head.startsWith("ID3")) {
        const auto b = [&](int i) { return static_cast<unsigned long>(static_cast<unsigned char>(head[i]) & 0x7F); };
        // The ID3v2 size has 7 bits per byte and excludes the 10-byte header. Size bytes 0, 0, 2,
        // 1 give 2 * 128 + 1 = 257, so the stream begins at 267.
        offset = static_cast<long>(10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9)));
        // This flag announces a footer, another 10 bytes that the size does not include.
        if (static_cast<unsigned char>(head[5]) & 0x10) offset += 10;
    }
    head = read_at(s, offset, 12);
    // Checked before the length test below, as four bytes are enough for it. FLAC behind an ID3v2
    // block is thus settled before the MPEG probe in detect_container gets a say.
    if (head.size() >= 4 && head.startsWith("fLaC")) return Container::FLAC;
    if (offset != 0) return std::nullopt;  // only MPEG and FLAC streams carry an ID3v2 head
    if (head.size() < 12) return std::nullopt;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") return Container::WAV;
    if (head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC")) return Container::AIFF;
    if (head.mid(4, 4) == "ftyp") return Container::MP4;
    if (head.startsWith("OggS")) {
        const TagLib::ByteVector page = read_at(s, 0, 27);
        if (page.size() < 27) return std::nullopt;
        // An Ogg page header has 27 bytes, the last holding the number of segment table entries,
        // one byte each. The first packet follows that table: with one entry it begins at 28. Its
        // first bytes name the codec.
        const long segments = static_cast<unsigned char>(page[26]);
        const TagLib::ByteVector packet = read_at(s, 27 + segments, 8);
        if (packet.startsWith("\x01vorbis")) return Container::OggVorbis;
        if (packet.startsWith("OpusHead")) return Container::OggOpus;
        // The literal is split because F is a hex digit and would otherwise be read as part of the
        // \x7f escape.
        if (packet.startsWith("\x7f" "FLAC")) return Container::OggFLAC;
        if (packet.startsWith("Speex   ")) return Container::OggSpeex;
    }
    return std::nullopt;
}

}  // namespace

// Signatures decide first; TagLib's own probes run only when those give no answer, as for an MP3
// or the formats by_signature does not test. The first probe that accepts wins, so their order
// matters. nullopt means that none recognised the content.
std::optional<Container> detect_container(TagLib::IOStream& stream) {
    std::optional<Container> found = by_signature(stream);
    if (!found) {
        using namespace TagLib;
        if (MPEG::File::isSupported(&stream)) found = Container::MPEG;
        else if (Ogg::Vorbis::File::isSupported(&stream)) found = Container::OggVorbis;
        else if (Ogg::FLAC::File::isSupported(&stream)) found = Container::OggFLAC;
        else if (FLAC::File::isSupported(&stream)) found = Container::FLAC;
        else if (MPC::File::isSupported(&stream)) found = Container::MPC;
        else if (WavPack::File::isSupported(&stream)) found = Container::WavPack;
        else if (Ogg::Speex::File::isSupported(&stream)) found = Container::OggSpeex;
        else if (Ogg::Opus::File::isSupported(&stream)) found = Container::OggOpus;
        else if (TrueAudio::File::isSupported(&stream)) found = Container::TrueAudio;
        else if (MP4::File::isSupported(&stream)) found = Container::MP4;
        else if (ASF::File::isSupported(&stream)) found = Container::ASF;
        else if (RIFF::AIFF::File::isSupported(&stream)) found = Container::AIFF;
        else if (RIFF::WAV::File::isSupported(&stream)) found = Container::WAV;
        else if (APE::File::isSupported(&stream)) found = Container::APE;
    }
    // The probes move the position; the stream goes back to the caller at its start.
    stream.seek(0, TagLib::IOStream::Beginning);
    return found;
}

// Parses the stream as the given container, without checking the content type first. Takes over
// the stream; throws TagError when TagLib finds the file invalid. shown_path serves only the error
// text, since the stream may sit on a descriptor with another name.
OpenedFile open_as(std::unique_ptr<CheckedStream> stream, Container c, bool read_properties,
                   const std::filesystem::path& shown_path) {
    using namespace TagLib;
    // TagLib keeps this raw pointer and does not own the stream, so the stream must outlive the
    // file object. That is why both are returned together.
    IOStream* s = stream.get();
    auto* factory = ID3v2::FrameFactory::instance();
    // A local, so if the check below throws it is destroyed before the stream parameter it points
    // into.
    std::unique_ptr<File> file;
    switch (c) {
        case Container::MPEG: file = std::make_unique<MPEG::File>(s, factory, read_properties); break;
        case Container::FLAC: file = std::make_unique<FLAC::File>(s, factory, read_properties); break;
        case Container::OggVorbis: file = std::make_unique<Ogg::Vorbis::File>(s, read_properties); break;
        case Container::OggOpus: file = std::make_unique<Ogg::Opus::File>(s, read_properties); break;
        case Container::OggFLAC: file = std::make_unique<Ogg::FLAC::File>(s, read_properties); break;
        case Container::OggSpeex: file = std::make_unique<Ogg::Speex::File>(s, read_properties); break;
        case Container::MP4: file = std::make_unique<MP4::File>(s, read_properties); break;
        case Container::WAV: file = std::make_unique<RIFF::WAV::File>(s, read_properties); break;
        case Container::AIFF: file = std::make_unique<RIFF::AIFF::File>(s, read_properties); break;
        case Container::ASF: file = std::make_unique<ASF::File>(s, read_properties); break;
        case Container::APE: file = std::make_unique<APE::File>(s, read_properties); break;
        case Container::WavPack: file = std::make_unique<WavPack::File>(s, read_properties); break;
        case Container::MPC: file = std::make_unique<MPC::File>(s, read_properties); break;
        case Container::TrueAudio: file = std::make_unique<TrueAudio::File>(s, factory, read_properties); break;
    }
    if (!file || !file->isValid())
        throw TagError("File hỏng hoặc không đọc được dạng " + container_name(c) + ": " + shown_path.string());
    return OpenedFile{std::move(stream), std::move(file), c};
}

// Ignores the file extension and goes by the bytes alone. Unrecognised content gives nullopt, and
// the stream is closed on return; recognised but invalid content throws from open_as.
std::optional<OpenedFile> open_by_content(std::unique_ptr<CheckedStream> stream, bool read_properties,
                                          const std::filesystem::path& shown_path) {
    const auto c = detect_container(*stream);
    if (!c) return std::nullopt;
    return open_as(std::move(stream), *c, read_properties, shown_path);
}

}  // namespace korvane::tags
