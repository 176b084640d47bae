/*
 * Keeps a held descriptor from being closed twice, and turns partial writes into one complete
 * write or an errno value.
 */
#include "platform/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace korvane::platform {

void Descriptor::reset(int fd) noexcept {
    // Resetting to the number already held must not close it, or the object would keep a dead
    // descriptor.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool Descriptor::close() noexcept {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

int write_all(int fd, std::string_view bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace korvane::platform
