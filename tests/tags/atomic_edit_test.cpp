#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane::tags
