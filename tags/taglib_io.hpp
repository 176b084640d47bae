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
#include <taglib/tfilestream.h>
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

// A container opened by TagLib, together with the stream it reads from (which must outlive it).
struct OpenedFile {
    std::unique_ptr<TagLib::FileStream> stream;
    std::unique_ptr<TagLib::File> file;
    Container container{};
};

// Opens `path` for reading (or for writing) as a descriptor-backed stream. Missing files, files
// without access and other failures throw FileError with a Vietnamese message naming the path.
std::unique_ptr<TagLib::FileStream> open_stream(const std::filesystem::path& path, bool writable);
// A stream on a duplicate of `fd` (TagLib closes its own copy).
std::unique_ptr<TagLib::FileStream> stream_on_descriptor(int fd, bool writable);

// The container that the stream's content shows, or none.
std::optional<Container> detect_container(TagLib::IOStream& stream);

// Opens the stream as the given container; throws TagError when TagLib finds it invalid.
OpenedFile open_as(std::unique_ptr<TagLib::FileStream> stream, Container c, bool read_properties,
                   const std::filesystem::path& shown_path);

// Opens the stream as whatever its content is; none when no container is recognised. A
// recognised container that TagLib then rejects throws TagError.
std::optional<OpenedFile> open_by_content(std::unique_ptr<TagLib::FileStream> stream, bool read_properties,
                                          const std::filesystem::path& shown_path);

}  // namespace korvane::tags
