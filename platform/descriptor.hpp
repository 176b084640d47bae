#pragma once
// One open file descriptor with one owner, and the write that puts every byte. POSIX; the
// updater links these too, so nothing here uses Qt.
#include <cstddef>
#include <string_view>

namespace korvane::platform {

// Owns an open descriptor (or none, -1) and closes it when it ends, unless it was released first.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (its outcome unread) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now and tells whether the close succeeded (errno says why not): a close can be the
    // first to report that written data did not reach the disk. Nothing is held afterwards.
    bool close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. 0 when every byte
// was written, otherwise the errno value of the write that failed.
int write_all(int fd, std::string_view bytes) noexcept;
inline int write_all(int fd, const void* data, std::size_t size) noexcept {
    return write_all(fd, std::string_view(static_cast<const char*>(data), size));
}

}  // namespace korvane::platform
