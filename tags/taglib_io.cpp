#include "tags/taglib_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

#include "tags/errors.hpp"

namespace korvane::tags {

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
    return "";
}

std::string u8(const TagLib::String& s) { return s.to8Bit(true); }
TagLib::String ts(std::string_view utf8) { return TagLib::String(std::string(utf8), TagLib::String::UTF8); }
std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }
TagLib::ByteVector byte_vector(std::string_view bytes) {
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string name_suffix(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

std::string name_stem(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.substr(0, name.size() - name_suffix(path).size());
}

std::unique_ptr<TagLib::FileStream> open_stream(const std::filesystem::path& path, bool writable) {
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw FileError("Không tìm thấy file: " + path.string());
        if (err == EACCES || err == EPERM || err == EROFS)
            throw FileError("Không có quyền truy cập file: " + path.string());
        if (err == EISDIR) throw FileError("Không phải là file: " + path.string());
        throw FileError("Không mở được file: " + path.string());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("Không phải là file: " + path.string());
    }
    auto stream = std::make_unique<TagLib::FileStream>(fd, !writable);
    if (!stream->isOpen()) {
        ::close(fd);
        throw FileError("Không mở được file: " + path.string());
    }
    return stream;
}

std::unique_ptr<TagLib::FileStream> stream_on_descriptor(int fd, bool writable) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw FileError("Không mở được file tạm.");
    auto stream = std::make_unique<TagLib::FileStream>(copy, !writable);
    if (!stream->isOpen()) {
        ::close(copy);
        throw FileError("Không mở được file tạm.");
    }
    return stream;
}

namespace {

TagLib::ByteVector read_at(TagLib::IOStream& s, long offset, unsigned long length) {
    s.seek(offset, TagLib::IOStream::Beginning);
    return s.readBlock(length);
}

// The content type shown by the clear signatures, after an ID3v2 block that may precede it.
std::optional<Container> by_signature(TagLib::IOStream& s) {
    long offset = 0;
    TagLib::ByteVector head = read_at(s, 0, 10);
    if (head.size() == 10 && head.startsWith("ID3")) {
        const auto b = [&](int i) { return static_cast<unsigned long>(static_cast<unsigned char>(head[i]) & 0x7F); };
        offset = static_cast<long>(10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9)));
        if (static_cast<unsigned char>(head[5]) & 0x10) offset += 10;
    }
    head = read_at(s, offset, 12);
    if (head.size() >= 4 && head.startsWith("fLaC")) return Container::FLAC;
    if (offset != 0) return std::nullopt;  // only MPEG and FLAC streams carry an ID3v2 head
    if (head.size() < 12) return std::nullopt;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") return Container::WAV;
    if (head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC")) return Container::AIFF;
    if (head.mid(4, 4) == "ftyp") return Container::MP4;
    if (head.startsWith("OggS")) {
        const TagLib::ByteVector page = read_at(s, 0, 27);
        if (page.size() < 27) return std::nullopt;
        const long segments = static_cast<unsigned char>(page[26]);
        const TagLib::ByteVector packet = read_at(s, 27 + segments, 8);
        if (packet.startsWith("\x01vorbis")) return Container::OggVorbis;
        if (packet.startsWith("OpusHead")) return Container::OggOpus;
        if (packet.startsWith("\x7f" "FLAC")) return Container::OggFLAC;
        if (packet.startsWith("Speex   ")) return Container::OggSpeex;
    }
    return std::nullopt;
}

}  // namespace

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
    stream.seek(0, TagLib::IOStream::Beginning);
    return found;
}

OpenedFile open_as(std::unique_ptr<TagLib::FileStream> stream, Container c, bool read_properties,
                   const std::filesystem::path& shown_path) {
    using namespace TagLib;
    IOStream* s = stream.get();
    auto* factory = ID3v2::FrameFactory::instance();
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

std::optional<OpenedFile> open_by_content(std::unique_ptr<TagLib::FileStream> stream, bool read_properties,
                                          const std::filesystem::path& shown_path) {
    const auto c = detect_container(*stream);
    if (!c) return std::nullopt;
    return open_as(std::move(stream), *c, read_properties, shown_path);
}

}  // namespace korvane::tags
