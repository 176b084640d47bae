#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/descriptor.hpp"

using namespace korvane::platform;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor closes once, with its last owner, and never after it was handed on.
TEST(Descriptor, ClosesWithItsOwnerOnlyAndFollowsAMove) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        Descriptor reader(ends[0]);
        Descriptor moved(std::move(reader));
        EXPECT_FALSE(reader.valid());
        EXPECT_EQ(moved.get(), ends[0]);
        EXPECT_TRUE(is_open(ends[0]));
    }
    EXPECT_FALSE(is_open(ends[0]));

    Descriptor writer(ends[1]);
    const int handed = writer.release();
    { Descriptor gone(std::move(writer)); }
    EXPECT_TRUE(is_open(handed));
    Descriptor again(handed);
    EXPECT_TRUE(again.close());
    EXPECT_FALSE(again.valid());
    EXPECT_FALSE(is_open(handed));
    EXPECT_TRUE(again.close());  // holding nothing, nothing to report
}

// Every byte arrives though the pipe takes less than all of it per write.
TEST(WriteAll, PutsEveryByteThroughShortWritesAndReportsAFailure) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    std::string received;
    std::thread drain([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, got);
    });
    EXPECT_EQ(write_all(writer.get(), bytes), 0);
    ASSERT_TRUE(writer.close());
    drain.join();
    EXPECT_EQ(received, bytes);

    EXPECT_EQ(write_all(-1, "x", 1), EBADF);
}

}  // namespace
