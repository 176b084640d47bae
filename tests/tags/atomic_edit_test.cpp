#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.hpp"
#include "tags/atomic_edit.hpp"
#include "tags/errors.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;

TEST(AtomicEdit, CopyIsInvisibleUntilItReplacesTheFile) {
    TempDir dir;
    const fs::path f = dir / "song.mp3";
    write_bytes(f, "old content");
    fs::permissions(f, fs::perms(0604));
    edit_file_atomically(f, [&](int fd) {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.mp3"});  // nothing a crash could leave behind
        char buffer[32] = {};
        ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 11);
        EXPECT_EQ(std::string(buffer), "old content");
        ASSERT_EQ(::pwrite(fd, "new", 3, 0), 3);
    });
    EXPECT_EQ(read_bytes(f), "new content");
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms(0604));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.mp3"});
}

TEST(AtomicEdit, FailingEditLeavesTheFileAndNoCopy) {
    TempDir dir;
    const fs::path f = dir / "song.flac";
    write_bytes(f, "untouched");
    EXPECT_THROW(edit_file_atomically(f,
                                      [](int fd) {
                                          ASSERT_EQ(::pwrite(fd, "XX", 2, 0), 2);
                                          throw TagError("save failed");
                                      }),
                 TagError);
    EXPECT_EQ(read_bytes(f), "untouched");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.flac"});
    EXPECT_THROW(edit_file_atomically(dir / "missing.flac", [](int) {}), FileError);
    EXPECT_THROW(edit_file_atomically(dir.path(), [](int) {}), FileError);
}

TEST(AtomicEdit, TemporaryNames) {
    EXPECT_EQ(temporary_copy_name("/x/Track 01.MP3", "r4nd"), ".Track 01.quarne-r4nd.MP3");
    EXPECT_EQ(temporary_copy_name("/x/a.b.flac", "r"), ".a.b.quarne-r.flac");
    EXPECT_EQ(temporary_copy_name("/x/noext", "r"), ".noext.quarne-r");
    std::string long_stem;
    for (int i = 0; i < 120; ++i) long_stem += "\xc3\xa9";  // 240 bytes
    const std::string name = temporary_copy_name("/x/" + long_stem + ".flac", "12345678");
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 21), ".quarne-12345678.flac");
    EXPECT_EQ(name.size() % 2, 0u);  // the dot, whole two-byte characters and the 21 fixed bytes
}

TEST(AtomicEdit, TemporaryCopyNamesAreRecognised) {
    const struct {
        const char* name;
        bool copy;
    } cases[] = {
        {".Track 01.quarne-r4ndom_9.MP3", true},
        {".a.b.quarne-abcdefgh.flac", true},
        {".noext.quarne-12345678", true},
        {"..hidden.quarne-abcdefgh", true},
        {"Track 01.quarne-abcdefgh.mp3", false},   // not hidden
        {".Track.quarne-abc.mp3", false},          // random part too short
        {".Track.quarne-ABCDEFGH.mp3", false},     // not our alphabet
        {".Track.quarne-abcdefghi.mp3", false},    // too long
        {".Track.quarne-abcdefgh.tar.gz", false},  // a suffix has one dot
        {".quarne-abcdefgh.mp3", false},           // no stem
        {"song.mp3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_copy_name(c.name), c.copy) << c.name;
    // Every name the writer makes is recognised, shortened ones included.
    std::string long_stem;
    for (int i = 0; i < 140; ++i) long_stem += "\xc3\xa9";
    for (const std::string& file : std::vector<std::string>{"/x/Track 01.MP3", "/x/a.b.flac", "/x/noext", "/x/" + long_stem + ".opus"})
        EXPECT_TRUE(is_temporary_copy_name(temporary_copy_name(file, "ab_12xyz"))) << file;
}

// Copies that killed writes left beside their files go at the next write into their folder,
// whichever file it writes; a copy that a running write holds stays, and so does every name that is
// not exactly the copy of a file beside it.
TEST(AtomicEdit, LeftoverCopiesGoAtTheNextWriteInTheirFolder) {
    TempDir dir;
    const fs::path f = dir / "song.mp3";
    write_bytes(f, "content");
    write_bytes(dir / "other.mp3", "x");
    const std::string own = temporary_copy_name(f, "abcd1234");
    const std::string sibling = temporary_copy_name(dir / "other.mp3", "zz_9xy00");
    const std::string held = temporary_copy_name(dir / "other.mp3", "held_123");
    std::vector<std::string> kept = {
        ".song.quarne-abc.mp3",                               // random part too short
        "song.quarne-abcd1234.mp3",                           // not hidden
        temporary_copy_name(dir / "gone.mp3", "abcd1234"),    // no file of that name beside it
        temporary_copy_name(dir / "other.flac", "abcd1234"),  // nor of that suffix
    };
    for (const std::string& name : kept) write_bytes(dir / name, "the user's own file");
    for (const std::string& name : {own, sibling, held}) write_bytes(dir / name, "left by a crash");
    kept.push_back(temporary_copy_name(f, "folder00"));
    fs::create_directory(dir / kept.back());
    kept.push_back(temporary_copy_name(f, "link0000"));
    fs::create_symlink("other.mp3", dir / kept.back());

    const int lock = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // as a running write of another process holds it
    edit_file_atomically(f, [](int fd) { ASSERT_EQ(::pwrite(fd, "C", 1, 0), 1); });
    EXPECT_EQ(read_bytes(f), "Content");
    std::vector<std::string> expected = kept;
    for (const char* name : {"song.mp3", "other.mp3"}) expected.emplace_back(name);
    expected.push_back(held);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);

    // Once that write is over, its copy is a leftover too.
    ::close(lock);
    edit_file_atomically(dir / "other.mp3", [](int) {});
    expected.erase(std::find(expected.begin(), expected.end(), held));
    EXPECT_EQ(dir.entries(), expected);
}

// The copy of a running write, visible between its naming and the rename, is never taken for a
// leftover, by this process or another, on both paths (the unnamed copy linked into the folder, and
// the visible copy made when it cannot be linked).
TEST(AtomicEdit, TheCopyOfARunningWriteIsKept) {
    for (const bool visible : {false, true}) {
        SCOPED_TRACE(visible ? "visible copy" : "linked copy");
        TempDir dir;
        const fs::path f = dir / "song.flac";
        write_bytes(f, "old content");
        bool kept = false;
        int other_process = -1;
        set_force_named_copy(visible);
        set_named_copy_hook([&](const fs::path& copy) {
            remove_leftover_copies(dir.path());
            kept = fs::exists(copy);
            other_process = platform::run_process({"flock", "--nonblock", copy.string(), "true"}).exit_code;
        });
        edit_file_atomically(f, [](int fd) { ASSERT_EQ(::pwrite(fd, "new", 3, 0), 3); });
        set_named_copy_hook({});
        set_force_named_copy(false);
        EXPECT_TRUE(kept);
        EXPECT_EQ(other_process, 1) << "util-linux flock tells whether the lock is held (exit 1) or could not run";
        EXPECT_EQ(read_bytes(f), "new content");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.flac"});
    }
}

// Owner, group, mode and access time reach the file on both paths: the unnamed copy linked into
// the folder, and the visible copy made when it cannot be linked.
TEST(AtomicEdit, OwnerGroupModeAndTimesAreKeptOnEveryPath) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user (chown) needs root";
    for (const bool named : {false, true}) {
        TempDir dir;
        const fs::path f = dir / "song.flac";
        write_bytes(f, "old content");
        ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
        const struct timespec old_times[2] = {{1000000000, 111}, {1100000000, 222}};
        ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old_times, 0), 0);
        set_force_named_copy(named);
        edit_file_atomically(f, [](int fd) { ASSERT_EQ(::pwrite(fd, "new", 3, 0), 3); });
        set_force_named_copy(false);
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(read_bytes(f), "new content") << named;
        EXPECT_EQ(st.st_uid, 65534u) << named;
        EXPECT_EQ(st.st_gid, 65534u) << named;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << named;
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << named;
        EXPECT_EQ(st.st_atim.tv_nsec, 111) << named;
        EXPECT_GT(st.st_mtim.tv_sec, 1100000000) << named;  // the edit changed the content
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.flac"}) << named;
    }
}

// An edit that touches the audio itself is refused, whatever the tag library reported.
TEST(AtomicEdit, ChangedAudioIsRefused) {
    TempDir dir;
    for (const std::string suffix : {".mp3", ".flac", ".wav", ".m4a", ".ogg"}) {
        const fs::path f = fixture_copy(dir, "song", suffix);
        const std::string before = read_bytes(f);
        try {
            edit_file_atomically(f, [&](int fd) {
                const off_t at = static_cast<off_t>(before.size() * 3 / 4);  // inside the audio
                const char flipped = static_cast<char>(before[static_cast<size_t>(at)] ^ 1);
                ASSERT_EQ(::pwrite(fd, &flipped, 1, at), 1);
            });
            ADD_FAILURE() << suffix << ": changed audio went through";
        } catch (const TagError& e) {
            // In Ogg the page checksum no longer fits, so the copy counts as damaged.
            EXPECT_NE(std::string(e.what()).find(suffix == ".ogg" ? "bị cắt hoặc hỏng" : "thay đổi dữ liệu âm thanh"),
                      std::string::npos)
                << suffix << ": " << e.what();
        }
        EXPECT_EQ(read_bytes(f), before) << suffix;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()}) << suffix;
        fs::remove(f);
    }
}

// The Ogg page checksum (polynomial 0x04C11DB7, no reflection), written out bit by bit here.
std::uint32_t page_checksum(std::string page) {
    for (int i = 22; i < 26; ++i) page[static_cast<size_t>(i)] = 0;
    std::uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= static_cast<std::uint32_t>(c) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A page rewritten with a valid checksum, as a tag writer that re-pages the stream would leave it:
// a changed audio byte or a changed granule position is still found.
TEST(AtomicEdit, OggAudioIsComparedByPacketsNotPageChecksums) {
    TempDir dir;
    for (const std::string suffix : {".ogg", ".opus"})
        for (const bool granule : {false, true}) {
            const fs::path f = fixture_copy(dir, "song", suffix);
            const std::string before = read_bytes(f);
            const size_t page = before.rfind("OggS");
            const size_t segments = static_cast<unsigned char>(before[page + 26]);
            std::string changed = before.substr(page);
            if (granule) changed[6] = static_cast<char>(changed[6] ^ 1);
            else changed[27 + segments + 5] = static_cast<char>(changed[27 + segments + 5] ^ 1);
            const std::uint32_t crc = page_checksum(changed);
            for (int i = 0; i < 4; ++i) changed[static_cast<size_t>(22 + i)] = static_cast<char>(crc >> (8 * i));
            ASSERT_NE(changed, before.substr(page));
            try {
                edit_file_atomically(f, [&](int fd) {
                    ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), static_cast<off_t>(page)),
                              static_cast<ssize_t>(changed.size()));
                });
                ADD_FAILURE() << suffix << " " << granule << ": changed audio went through";
            } catch (const TagError& e) {
                EXPECT_NE(std::string(e.what()).find("thay đổi dữ liệu âm thanh"), std::string::npos)
                    << suffix << ": " << e.what();
            }
            EXPECT_EQ(read_bytes(f), before) << suffix;
            fs::remove(f);
        }
}

// The original changes while the copy is edited (as when another program saves it): the write
// fails and the other program's version stays.
TEST(AtomicEdit, FileChangedMeanwhileIsLeftToTheOtherWriter) {
    TempDir dir;
    const fs::path f = dir / "song.flac";
    write_bytes(f, "old content");
    try {
        edit_file_atomically(f, [&](int fd) {
            ASSERT_EQ(::pwrite(fd, "ours", 4, 0), 4);
            write_bytes(f, "their content");
        });
        ADD_FAILURE() << "the other edit was overwritten";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("chương trình khác"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(f), "their content");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.flac"});
}

}  // namespace
}  // namespace korvane::tags
