/*
 * Checks that a file's signature holds its exact size and nanosecond modification time, read
 * through symbolic links, and that there is none when the target cannot be reached.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_signature.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using korvane::platform::file_signature;

namespace {

void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    // The first entry is the access time and the second the modification time.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(FileSignature, SizeAndNanosecondTimeOfTheFileBehindLinks) {
    const korvane::test_support::TempDir folder("korvane-signature");
    const fs::path& dir = folder.path();
    const fs::path file = dir / "a.wav";
    std::ofstream(file, std::ios::binary) << "12345";
    // The time is set after the write, because writing would replace it.
    set_mtime(file, 1'700'000'000, 123'456'789);
    fs::create_symlink(file, dir / "link.wav");

    for (const fs::path& path : {file, dir / "link.wav"}) {
        const auto signature = file_signature(path);
        ASSERT_TRUE(signature) << path;
        EXPECT_EQ(signature->size, 5);
        // This is 1,700,000,000 seconds times 10^9 plus 123,456,789, so a double would lose the
        // last digits.
        EXPECT_EQ(signature->mtime_ns, 1'700'000'000'123'456'789LL);
    }

    // One nanosecond later is another signature.
    set_mtime(file, 1'700'000'000, 123'456'790);
    EXPECT_NE(file_signature(file)->mtime_ns, 1'700'000'000'123'456'789LL);
}

TEST(FileSignature, NoneWhenTheStatusCannotBeRead) {
    const korvane::test_support::TempDir folder("korvane-signature");
    const fs::path& dir = folder.path();
    EXPECT_FALSE(file_signature(dir / "gone.wav"));
    // The link itself exists, so only a status call that follows it reports the missing target.
    fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");
    EXPECT_FALSE(file_signature(dir / "dangling.wav"));
}
