#include "tags/atomic_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "tags/errors.hpp"
#include "tags/taglib_io.hpp"

namespace korvane::tags {

namespace {

std::string random_part() {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(digits)) - 2);
    std::string out;
    for (int i = 0; i < 8; ++i) out += digits[pick(engine)];
    return out;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void write_all(int fd, const char* data, size_t size, const std::filesystem::path& shown) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("Không ghi được bản sao tạm của file: " + shown.string());
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void copy_content(int from, int to, const std::filesystem::path& shown) {
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0)
        throw FileError("Không sao chép được file: " + shown.string());
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("Không đọc được file: " + shown.string());
        }
        if (n == 0) break;
        write_all(to, buffer.data(), static_cast<size_t>(n), shown);
    }
}

// Creates a new visible temporary file beside `real`, exclusively; returns its path.
std::filesystem::path create_named(const std::filesystem::path& real, Descriptor& out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = real.parent_path() / temporary_copy_name(real, random_part());
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out.fd = fd;
            return candidate;
        }
        if (errno != EEXIST) break;
    }
    throw FileError("Không tạo được file tạm trong thư mục: " + real.parent_path().string());
}

// Gives an unnamed temporary file a visible name beside `real`; empty when linking is impossible.
std::filesystem::path link_unnamed(int fd, const std::filesystem::path& real) {
    const std::string proc = "/proc/self/fd/" + core::format_int(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = real.parent_path() / temporary_copy_name(real, random_part());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return candidate;
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace

std::string temporary_copy_name(const std::filesystem::path& path, std::string_view random) {
    std::string stem = name_stem(path);
    const std::string suffix = name_suffix(path);
    const std::string fixed = std::string(".quarne-") + std::string(random) + suffix;
    constexpr size_t max_name = 255;
    if (1 + stem.size() + fixed.size() > max_name) {
        size_t keep = max_name > 1 + fixed.size() ? max_name - 1 - fixed.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // whole characters
        stem.resize(keep);
    }
    return "." + stem + fixed;
}

void edit_file_atomically(const std::filesystem::path& path, const std::function<void(int fd)>& edit) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) throw FileError("Không tìm thấy file: " + path.string());

    Descriptor source;
    source.fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) {
        if (errno == EACCES || errno == EPERM) throw FileError("Không có quyền truy cập file: " + path.string());
        throw FileError("Không mở được file: " + path.string());
    }
    struct stat st {};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw FileError("Không phải là file: " + path.string());

    // An unnamed file leaves nothing behind whatever happens before it is named; folders whose file
    // system cannot make one get a visible, exclusively created temporary file instead.
    Descriptor copy;
    std::filesystem::path named;
    copy.fd = ::open(real.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy.fd < 0) named = create_named(real, copy);

    try {
        copy_content(source.fd, copy.fd, path);
        // Owner and group where the system allows it (a plain user keeps them anyway, or cannot change them).
        if (::fchown(copy.fd, st.st_uid, st.st_gid) != 0) (void)::fchown(copy.fd, static_cast<uid_t>(-1), st.st_gid);
        ::fchmod(copy.fd, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(copy.fd, times);

        edit(copy.fd);

        if (::fsync(copy.fd) != 0) throw FileError("Không ghi được bản sao tạm của file: " + path.string());
        if (named.empty()) {
            named = link_unnamed(copy.fd, real);
            if (named.empty()) {
                // No way to name the unnamed copy: carry its content over into a named one.
                Descriptor visible;
                named = create_named(real, visible);
                copy_content(copy.fd, visible.fd, path);
                ::fchmod(visible.fd, st.st_mode & 07777);
                if (::fsync(visible.fd) != 0) throw FileError("Không ghi được bản sao tạm của file: " + path.string());
            }
        }
        platform::replace_file_atomic(named, real);
        named.clear();
    } catch (...) {
        if (!named.empty()) ::unlink(named.c_str());
        throw;
    }
}

}  // namespace korvane::tags
