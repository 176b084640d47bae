#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/numbers.hpp"
#include "platform/file_signature.hpp"

namespace fs = std::filesystem;
using korvane::platform::file_signature;

namespace {

fs::path fresh_dir(const char* name) {
    const fs::path dir = fs::temp_directory_path() / (std::string("korvane-signature-") + name + "-" +
                                                      korvane::core::format_int(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(FileSignature, SizeAndNanosecondTimeOfTheFileBehindLinks) {
    const fs::path dir = fresh_dir("read");
    const fs::path file = dir / "a.wav";
    std::ofstream(file, std::ios::binary) << "12345";
    set_mtime(file, 1'700'000'000, 123'456'789);
    fs::create_symlink(file, dir / "link.wav");

    for (const fs::path& path : {file, dir / "link.wav"}) {
        const auto signature = file_signature(path);
        ASSERT_TRUE(signature) << path;
        EXPECT_EQ(signature->size, 5);
        EXPECT_EQ(signature->mtime_ns, 1'700'000'000'123'456'789LL);
    }

    // One nanosecond later is another signature.
    set_mtime(file, 1'700'000'000, 123'456'790);
    EXPECT_NE(file_signature(file)->mtime_ns, 1'700'000'000'123'456'789LL);
    fs::remove_all(dir);
}

TEST(FileSignature, NoneWhenTheStatusCannotBeRead) {
    const fs::path dir = fresh_dir("none");
    EXPECT_FALSE(file_signature(dir / "gone.wav"));
    fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");
    EXPECT_FALSE(file_signature(dir / "dangling.wav"));
    fs::remove_all(dir);
}
