// Tag writes on a machine that fails: failing system calls, a full disk, damaged files, and other
// writers of the same file. Whatever happens, a save either succeeds with the audio unchanged or
// fails leaving the file byte for byte as it was, and no temporary copy stays behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/error.hpp"
#include "core/models.hpp"
#include "core/numbers.hpp"
#include "support.hpp"
#include "tags/atomic_edit.hpp"
#include "tags/errors.hpp"
#include "tags/metadata.hpp"
#include "tags/payload.hpp"
#include "tags/rename.hpp"
#include "tags/taglib_io.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;

// Shared by the failing-call and full-disk tests, so a suffix added here runs through both.
const char* const CONTAINERS[] = {".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"};

// Drops the dot, because GoogleTest allows just letters, digits and underscores in the name of a
// parameterised test.
std::string suffix_name(const std::string& suffix) { return suffix.substr(1); }

// Builds a result as if the track had been analysed. The energy can vary so that a test can tell
// which of several writes came last.
core::TrackResult analysed(const fs::path& path, int energy = 7) {
    core::TrackResult r(path);
    r.bpm = 124.0;
    r.energy = energy;
    r.camelot = "5A";
    r.musical_key = "C Minor";
    return r;
}

// Bytes that look like a JPEG of the given size (readers copy cover bytes as they are).
std::string cover_of(size_t size, char fill) {
    std::string out = JPEG_BYTES;
    // The filler goes in after the first four bytes, so the start of the image stays recognisable
    // and the total is exactly `size`. A size smaller than the base image adds nothing, because
    // the unsigned subtraction would otherwise wrap to a huge count.
    out.insert(4, std::string(size > out.size() ? size - out.size() : 0, fill));
    return out;
}

// Compares the audio of two files whose tags may differ, by locating the payload in each first. A
// file that cannot be opened or has no payload that can be located counts as different, so a
// caller cannot mistake it for a match.
bool same_payload_files(const fs::path& a, const fs::path& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = false;
    if (fa >= 0 && fb >= 0) {
        // Both sources end with this block, before the descriptors they read from are closed
        // below.
        const DescriptorSource sa(fa), sb(fb);
        const auto pa = locate_audio_payload(sa);
        const auto pb = locate_audio_payload(sb);
        same = pa && pb && same_audio_payload(sa, *pa, sb, *pb);
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// ---- failing system calls ----

struct FaultCase {
    StreamOp op;
    const char* name;
};
const FaultCase FAULTS[] = {{StreamOp::Write, "write"}, {StreamOp::Truncate, "truncate"}, {StreamOp::Seek, "seek"},
                            {StreamOp::Read, "read"},   {StreamOp::Flush, "flush"}};

class FailingCalls : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Tags, FailingCalls, ::testing::ValuesIn(CONTAINERS),
                         [](const auto& info) { return suffix_name(info.param); });

// Every n-th read, write, seek, truncate or flush of a save fails once with EIO or ENOSPC: a patch
// that grows the tag (a larger cover, so the audio must move) and an analysis tag write.
TEST_P(FailingCalls, EverySaveSucceedsWholeOrLeavesTheFile) {
    const std::string suffix = GetParam();
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", suffix);
    // Gives the file a small cover first, so the 90000-byte cover in the loop has to replace it
    // and make the tag grow.
    write_metadata_patch(f, {{"title", "Before"}}, std::optional<Bytes>(cover_of(20000, 'a')), "image/jpeg");
    const std::string original = read_bytes(f);
    // The saves overwrite `f`, so an untouched copy is kept to compare the audio with. It is also
    // why the folder must hold two entries later.
    const fs::path reference = dir / ("reference" + suffix);
    write_bytes(reference, original);
    const std::string md5 = audio_md5(f);

    for (const bool analysis : {false, true})
    for (const auto& fault : FAULTS) {
        int failures = 0;
        bool finished = false;
        // Tries each call number up to 40, then steps by a sixth: 40, 46, 53, 61 and so on. Early
        // calls are covered one by one without making long saves too slow. The loop ends at the
        // first save that succeeds, which means it made fewer than n calls of this kind.
        for (int n = 1; n < 100000 && !finished; n += n < 40 ? 1 : n / 6) {
            // Each round starts from the same bytes, so the n-th call falls at the same place in
            // the save whatever earlier rounds did.
            write_bytes(f, original);
            // Odd call numbers fail with EIO and even ones with ENOSPC, so both errors are spread
            // over the save.
            inject_stream_fault(fault.op, n, n % 2 ? EIO : ENOSPC);
            std::string error;
            try {
                if (analysis) {
                    core::TrackResult r = analysed(f);
                    write_tags(r, "comment");
                } else {
                    write_metadata_patch(f, {{"title", "After"}}, std::optional<Bytes>(cover_of(90000, 'b')), "image/jpeg");
                }
            } catch (const core::Error& e) {
                error = e.what();
            }
            // Whether the fault struck is read before it is cleared, and it is cleared before the
            // checks, so a fault that was not reached cannot strike in a later call.
            const bool hit = stream_fault_hit();
            clear_stream_fault();
            const std::string where =
                std::string(analysis ? "write_tags " : "patch ") + fault.name + " #" + core::format_int(n);
            EXPECT_EQ(dir.entries().size(), 2u) << where;  // the file and its reference, no copy
            if (!error.empty()) {
                ++failures;
                // An error must come from the injected fault. With the opposite check in the other
                // branch, a save fails exactly when its fault was hit, so neither a swallowed
                // failure nor an unrelated error can pass.
                EXPECT_TRUE(hit) << where << ": " << error;
                ASSERT_EQ(read_bytes(f), original) << where << ": " << error;
                // The message has to tell the user that the file was kept as it was.
                EXPECT_NE(error.find("file giữ nguyên"), std::string::npos) << where << ": " << error;
            } else {
                ASSERT_FALSE(hit) << where << ": a failed call was reported as success";
                EXPECT_TRUE(same_payload_files(reference, f)) << where;
                EXPECT_EQ(audio_md5(f), md5) << where;
                finished = true;
            }
        }
        // Fails if the call numbers ran out before a save got through, which would leave the
        // success branch unchecked.
        EXPECT_TRUE(finished) << fault.name;
        if (fault.op != StreamOp::Truncate) EXPECT_GT(failures, 0) << fault.name;  // growing saves need not truncate
    }
}

// With the movie box in front of the media, a growing tag moves the media: the chunk offsets must
// move with it, and the check must accept exactly that.
TEST(WriteSafety, Mp4WithItsIndexInFrontMovesItsChunkOffsets) {
    TempDir dir;
    const fs::path plain = fixture_copy(dir, "plain", ".m4a");
    const fs::path f = dir / "faststart.m4a";
    // Copies the streams without encoding them again and moves the movie box to the front. The
    // order is asserted below, because the test would prove nothing with the media first.
    run({"ffmpeg", "-v", "error", "-i", plain.string(), "-c", "copy", "-movflags", "+faststart", f.string()});
    fs::remove(plain);
    const std::string before = read_bytes(f);
    ASSERT_LT(before.find("moov"), before.find("mdat"));
    const std::string md5 = audio_md5(f);
    write_metadata_patch(f, {{"title", "Front"}}, std::optional<Bytes>(cover_of(90000, 'f')), "image/jpeg");
    // The file had no cover before, so it must grow by more than the 90000 bytes of the image
    // itself.
    EXPECT_GT(fs::file_size(f), before.size() + 90000);
    EXPECT_EQ(audio_md5(f), md5);
    core::TrackResult r = analysed(f);
    write_tags(r);
    write_metadata_patch(f, {}, std::optional<Bytes>(), "");
    EXPECT_EQ(audio_md5(f), md5);
}

// Removing every tag also takes containers that no other writer takes, such as ASF (WMA): their
// audio is found too, and a failed write leaves them as they were.
TEST(WriteSafety, StrippingAWmaFindsItsDataObject) {
    TempDir dir;
    const fs::path wav = fixture_copy(dir, "plain", ".wav");
    const fs::path f = dir / "track.wma";
    run({"ffmpeg", "-v", "error", "-i", wav.string(), "-c:a", "wmav2", "-metadata", "title=Hello", f.string()});
    fs::remove(wav);
    {
        const std::string bytes = read_bytes(f);
        const StringSource source(bytes);
        const auto payload = locate_audio_payload(source);
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->format, PayloadFormat::ASF);
        // A payload of more than half the file shows that the audio was found, not just a small
        // header object.
        EXPECT_GT(payload->bytes, bytes.size() / 2);
    }
    // The first write fails. Reading the file on the next line does not use up the fault, which is
    // set for writes.
    inject_stream_fault(StreamOp::Write, 1, EIO);
    const std::string before = read_bytes(f);
    EXPECT_THROW(remove_all_tags(f), FileError);
    EXPECT_TRUE(stream_fault_hit());
    clear_stream_fault();
    EXPECT_EQ(read_bytes(f), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"track.wma"});
}

// ---- a full disk ----

// A small tmpfs of its own, unmounted whatever happens.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& size) {
        // `mkdtemp` replaces the six X characters in place, so it needs a writable buffer, and the
        // string then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "korvane-full-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        const std::string options = "size=" + size;
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            // Saved at once, because the clean-up call may overwrite `errno`. The folder is
            // removed here by hand, since the destructor does not run when a constructor throws.
            const int err = errno;
            ::rmdir(path_.c_str());
            throw std::runtime_error("cannot mount a small tmpfs for the full-disk test: " +
                                     std::string(std::strerror(err)));
        }
    }
    // The lazy unmount works even if a descriptor on the file system is still open. It comes first
    // because a mount point cannot be removed.
    ~SmallFileSystem() {
        ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    // Fills the file system until `leave` bytes are free.
    void fill_leaving(unsigned long long leave) {
        // A failed assertion here returns from this helper, not from the calling test, and
        // GoogleTest requires a void function for it.
        struct statvfs sv {};
        ASSERT_EQ(::statvfs(path_.c_str(), &sv), 0);
        const unsigned long long free_bytes = static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize;
        ASSERT_GT(free_bytes, leave);
        // tmpfs hands out whole pages, so slightly less than `leave` may stay free. With 4096-byte
        // pages, asking for 100000 leaves 24 pages, or 98304 bytes.
        write_bytes(path_ / "filler", std::string(free_bytes - leave, 'z'));
    }
    void unfill() { fs::remove(path_ / "filler"); }

private:
    fs::path path_;
};

class FullDisk : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Tags, FullDisk, ::testing::ValuesIn(CONTAINERS),
                         [](const auto& info) { return suffix_name(info.param); });

// A 600 KB cover replaced by a 1.9 MB one where the copy fits but the larger tag does not.
TEST_P(FullDisk, LargerCoverOnANearlyFullDiskFailsAndKeepsTheFile) {
    // Other users skip the test. Root without the right to mount gets a failure instead, because
    // the constructor throws.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small file system of a full disk needs root";
    const std::string suffix = GetParam();
    TempDir source;
    SmallFileSystem disk("16m");
    const fs::path f = disk.path() / ("track" + suffix);
    fs::copy_file(fixture_copy(source, "track", suffix), f);
    write_metadata_patch(f, {{"title", "Small cover"}}, std::optional<Bytes>(cover_of(600000, 's')), "image/jpeg");
    const std::string original = read_bytes(f);
    const std::string md5 = audio_md5(f);

    // The working copy fits with about 300000 bytes to spare, but the new cover needs 1300000 more
    // than the old one, so the save runs out of space after the copy was made.
    disk.fill_leaving(original.size() + 300000);
    try {
        write_metadata_patch(f, {{"title", "Large cover"}}, std::optional<Bytes>(cover_of(1900000, 'L')), "image/jpeg");
        ADD_FAILURE() << "a save on a full disk reported success";
    } catch (const core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("file giữ nguyên"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(f), original);
    // Just the filler and the track may be left, so a forgotten temporary copy shows up as an
    // extra name.
    EXPECT_EQ(std::set<std::string>({"filler", f.filename().string()}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& e : fs::directory_iterator(disk.path())) names.insert(e.path().filename().string());
                  return names;
              }());

    // Not even room for the copy.
    disk.unfill();
    // The track already carries a 600000-byte cover, so 100000 free bytes cannot hold a copy of
    // it.
    disk.fill_leaving(100000);
    EXPECT_THROW(write_metadata_patch(f, {{"title", "No room"}}), FileError);
    EXPECT_EQ(read_bytes(f), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 2);

    // The same save must work once there is room, which shows that the earlier failures came from
    // the disk and left nothing that blocks a later write.
    disk.unfill();
    write_metadata_patch(f, {{"title", "Large cover"}}, std::optional<Bytes>(cover_of(1900000, 'L')), "image/jpeg");
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_GT(fs::file_size(f), original.size() + 1000000);
}

// ---- damaged files ----

struct Damage {
    const char* name;
    const char* suffix;
    // Takes the whole content of a good file and returns the damaged content.
    std::function<std::string(const std::string&)> cut;
};

// Offset of a RIFF/AIFF chunk by id (0 when none).
size_t chunk_at(const std::string& bytes, const std::string& id) {
    // The search starts after the 12-byte header of id, size and form type, so 0 can never be a
    // real position.
    const size_t at = bytes.find(id, 12);
    return at == std::string::npos ? 0 : at;
}
// Writes the high byte first, as AIFF sizes are stored: 50000 becomes 00 00 C3 50. The string is
// taken by value, so the caller's bytes stay as they are.
std::string with_be32(std::string bytes, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return bytes;
}
// Writes the low byte first, as RIFF sizes are stored: 50000 becomes 50 C3 00 00.
std::string with_le32(std::string bytes, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return bytes;
}
// The first byte of the last Ogg page's body, where the audio is.
size_t last_ogg_page_body(const std::string& bytes) {
    const size_t at = bytes.rfind("OggS");
    // A page header has 27 fixed bytes, the last of which counts the entries of the segment table
    // that follows. The result lies ten bytes into the body: with 5 segments the body starts at 32
    // and the result is 42, both from the start of the page. The cast keeps counts above 127 from
    // turning negative.
    return at + 27 + static_cast<unsigned char>(bytes[at + 26]) + 10;
}

// The names become test names, so they must be unique and made of letters, digits and underscores.
const Damage DAMAGES[] = {
    {"aiff_truncated", ".aiff", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
    {"aiff_header_only", ".aiff", [](const std::string& b) { return b.substr(0, chunk_at(b, "SSND") + 16); }},
    {"aiff_without_sound_chunk", ".aiff",
     [](const std::string& b) {
         const size_t ssnd = chunk_at(b, "SSND");
         // The size at offset 4 leaves out the first 8 bytes of the file. It is corrected to the
         // shorter length, so the missing sound chunk is the one thing wrong.
         return with_be32(b.substr(0, ssnd), 4, static_cast<std::uint32_t>(ssnd - 8));
     }},
    {"aiff_sound_claims_more", ".aiff",
     [](const std::string& b) {
         const size_t ssnd = chunk_at(b, "SSND");
         const std::uint32_t size = static_cast<std::uint32_t>(b.size() - ssnd - 8);
         // The chunk size and the outer size both grow by 50000, so they agree with each other and
         // just the real file length gives the damage away.
         return with_be32(with_be32(b, ssnd + 4, size + 50000), 4, static_cast<std::uint32_t>(b.size() - 8 + 50000));
     }},
    {"wave_truncated", ".wav", [](const std::string& b) { return b.substr(0, b.size() - 1001); }},
    {"wave_data_claims_more", ".wav",
     [](const std::string& b) {
         const size_t data = chunk_at(b, "data");
         // The whole file's size is more than what follows the chunk header, so the chunk claims
         // to run past the end.
         return with_le32(b, data + 4, static_cast<std::uint32_t>(b.size()));
     }},
    {"ogg_damaged_page", ".ogg",
     [](std::string b) {
         // Flipping bits keeps every length intact, so the damage shows in the page checksum and
         // not in the structure.
         b[last_ogg_page_body(b)] ^= 0x55;
         return b;
     }},
    {"opus_damaged_page", ".opus",
     [](std::string b) {
         b[last_ogg_page_body(b)] ^= 0x55;
         return b;
     }},
    {"opus_truncated", ".opus", [](const std::string& b) { return b.substr(0, b.size() - 100); }},
    {"flac_block_claims_more", ".flac", [](std::string b) {
         // The length takes three bytes after the 4-byte marker and the block type. A high byte of
         // 7f claims at least 8323072 bytes.
         b[5] = '\x7f';  // STREAMINFO's length, high byte
         return b;
     }},
    {"m4a_truncated", ".m4a", [](const std::string& b) { return b.substr(0, b.size() - 2000); }},
};

// GoogleTest finds this by argument type and prints the name. Without it, a failure would show the
// raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFile : public ::testing::TestWithParam<Damage> {};
INSTANTIATE_TEST_SUITE_P(Tags, DamagedFile, ::testing::ValuesIn(DAMAGES), [](const auto& info) { return info.param.name; });

TEST_P(DamagedFile, IsRefusedForWritingAndStaysAsItWas) {
    const Damage& d = GetParam();
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", d.suffix);
    const std::string damaged = d.cut(read_bytes(f));
    write_bytes(f, damaged);
    // The three writers run one after another on the same damaged file. Each must leave it
    // unchanged, so the next one meets the same damage.
    const std::vector<std::function<void()>> writes = {
        [&] {
            core::TrackResult r = analysed(f);
            write_tags(r);
        },
        [&] { write_metadata_patch(f, {{"title", "x"}}); },
        [&] { write_editable_metadata(f, EditableMetadata{.title = "x"}); },
    };
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "a damaged file was written";
        } catch (const TagError& e) {
            const std::string message = e.what();
            // The message must say that the file is cut or damaged, that no tag was written, and
            // which file it is.
            EXPECT_NE(message.find("bị cắt hoặc hỏng"), std::string::npos) << message;
            EXPECT_NE(message.find("Không ghi tag"), std::string::npos) << message;
            EXPECT_NE(message.find(f.string()), std::string::npos) << message;
        }
        EXPECT_EQ(read_bytes(f), damaged);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});
    }
}

// ---- other writers ----

TEST(ConcurrentWrites, TwoThreadsOnOneFileKeepBothEdits) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    const std::string md5 = audio_md5(f);
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    // An exception that leaves a thread function ends the whole program, so each write catches its
    // own and stores the text. Both threads may fail at once, hence the lock.
    const auto guarded = [&](const std::function<void()>& write) {
        try {
            write();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(errors_mutex);
            errors.emplace_back(e.what());
        }
    };
    std::thread titles([&] {
        for (int i = 1; i <= 6; ++i) guarded([&] { write_metadata_patch(f, {{"title", "Title " + core::format_int(i)}}); });
    });
    std::thread analysis([&] {
        for (int i = 1; i <= 6; ++i)
            guarded([&] {
                core::TrackResult r = analysed(f, i);
                write_tags(r);
            });
    });
    titles.join();
    analysis.join();
    // The list is read without the lock, which is fine after both joins. `front` is evaluated just
    // when the check fails, so an empty list is never asked for its first element.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Each thread's sixth write must survive. If a save started from a copy taken before the other
    // thread's last edit and then replaced the file, an older title or energy would show up here.
    EXPECT_EQ(mutagen("t = mutagen.File(sys.argv[1]).tags\nprint(t['TITLE'][0], t['ENERGY'][0], t['INITIALKEY'][0])", f),
              "Title 6 6 5A\n");
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});
}

struct OtherProgram {
    const char* name;
    std::function<void(const fs::path&)> change;
};

void PrintTo(const OtherProgram& p, std::ostream* os) { *os << p.name; }

class ChangedMeanwhile : public ::testing::TestWithParam<OtherProgram> {};
// The three changes differ in what they leave to notice: new content, a new modification time with
// the same content, and a different file under the same name.
const OtherProgram OTHER_PROGRAMS[] = {
    {"tag_editor", [](const fs::path& p) { run({"metaflac", "--set-tag=ARTIST=Other program", p.string()}); }},
    {"touch_only", [](const fs::path& p) { run({"touch", "-m", "-d", "@1500000000.25", p.string()}); }},
    {"replaced",
     [](const fs::path& p) {
         const fs::path moved = p.parent_path() / "replacement.tmp";
         fs::copy_file(p, moved);
         run({"metaflac", "--set-tag=ARTIST=Other program", moved.string()});
         run({"mv", "-f", moved.string(), p.string()});
     }},
};
INSTANTIATE_TEST_SUITE_P(Tags, ChangedMeanwhile, ::testing::ValuesIn(OTHER_PROGRAMS),
                         [](const auto& info) { return info.param.name; });

// Another program changes the file after the copy was taken: the write fails and its edit stays.
TEST_P(ChangedMeanwhile, WriteFailsAndTheOtherEditStays) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    // Runs the other program's change in the middle of our save, so the clash happens each time
    // and does not depend on timing.
    set_before_replace_hook([&](const fs::path& real) { GetParam().change(real); });
    std::string error;
    try {
        write_metadata_patch(f, {{"title", "Ours"}});
    } catch (const FileError& e) {
        error = e.what();
    }
    // Removed before the next write, which would otherwise be disturbed in the same way and fail.
    set_before_replace_hook({});
    EXPECT_NE(error.find("chương trình khác thay đổi"), std::string::npos) << error;
    const std::string other = read_bytes(f);
    EXPECT_EQ(mutagen("t = mutagen.File(sys.argv[1]).tags\nprint(t.get('TITLE'))", f), "None\n");
    // Touching the file sets no artist, so there is no edit to look for in that case.
    if (std::string(GetParam().name) != "touch_only")
        EXPECT_EQ(mutagen("print(mutagen.File(sys.argv[1]).tags['ARTIST'][0])", f), "Other program\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});

    // The next write, without interference, goes through.
    write_metadata_patch(f, {{"title", "Ours"}});
    EXPECT_EQ(mutagen("print(mutagen.File(sys.argv[1]).tags['TITLE'][0])", f), "Ours\n");
}

// ---- a file its owner made read-only ----

// A 0444 file in a folder its owner may write to: every change of its tags is refused with a
// message and leaves the file as it was; renaming it stays allowed, as file managers allow. An
// ordinary user's rights decide, so as root the check runs again as nobody, and root itself keeps
// its usual rights.
TEST(ReadOnlyFile, TagChangesAreRefusedARenameIsNot) {
    if (::geteuid() == 0) {
        // The name must match this test's suite and name exactly, so renaming the test means
        // changing it here too.
        run_again_as_nobody("ReadOnlyFile.TagChangesAreRefusedARenameIsNot");
        TempDir dir;
        const fs::path f = fixture_copy(dir, "track", ".mp3");
        ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
        core::TrackResult r = analysed(f);
        // Permission bits do not stop root from writing, so the save is expected to succeed here.
        EXPECT_NO_THROW(write_tags(r));
        return;
    }
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".mp3");
    write_metadata_patch(f, {{"title", "Before"}});  // tags for the removal to remove
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    const std::string before = read_bytes(f);
    core::TrackResult record = analysed(f);
    EditableMetadata edited;
    edited.title = "After";
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"write_tags", [&] { write_tags(record); }},
        {"remove_all_tags", [&] { remove_all_tags(f); }},
        {"write_editable_metadata", [&] { write_editable_metadata(f, edited); }},
        {"write_metadata_patch", [&] { write_metadata_patch(f, {{"title", "After"}}); }},
    };
    for (const auto& c : changes) {
        std::string error;
        try {
            c.change();
        } catch (const FileError& e) {
            // Stays empty when nothing was thrown, so the comparison below also catches a write
            // that went through.
            error = e.what();
        }
        EXPECT_EQ(error, "File chỉ cho đọc (không có quyền ghi) nên tag không được thay đổi; file giữ nguyên: " + f.string())
            << c.name;
        EXPECT_EQ(read_bytes(f), before) << c.name;
        // A save must not make the file writable to get its work done and leave it that way.
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0444)) << c.name;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"track.mp3"}) << c.name;
    }
    // A refused write must not mark the record as changed: its status equals that of a freshly
    // built one.
    EXPECT_EQ(record.status, analysed(f).status);

    // Renaming needs write permission on the folder, not on the file. The new name is given
    // without its extension, which is kept from the old one.
    EXPECT_EQ(rename_track_to(record, "renamed"), dir / "renamed.mp3");
    EXPECT_EQ(read_bytes(dir / "renamed.mp3"), before);
}

}  // namespace
}  // namespace korvane::tags
