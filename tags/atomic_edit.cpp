#include "tags/atomic_edit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "tags/errors.hpp"
#include "tags/payload.hpp"
#include "tags/taglib_io.hpp"

namespace korvane::tags {

namespace {

constexpr std::string_view COPY_MARK = ".quarne-";
constexpr size_t RANDOM_LENGTH = 8;
constexpr char RANDOM_DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789_";

bool is_random_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

std::string random_part() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(RANDOM_DIGITS)) - 2);
    std::string out;
    for (size_t i = 0; i < RANDOM_LENGTH; ++i) out += RANDOM_DIGITS[pick(engine)];
    return out;
}

std::function<void(const std::filesystem::path&)>& before_replace_hook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}
bool& force_named_copy() {
    static bool on = false;
    return on;
}
std::function<void(const std::filesystem::path&)>& named_copy_hook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// One mutex per file (by its real path) while some thread of the process writes it.
class PathLock {
public:
    explicit PathLock(const std::string& key) : key_(key) {
        {
            std::lock_guard<std::mutex> guard(registry_mutex());
            auto& slot = registry()[key_];
            if (!slot) slot = std::make_shared<std::mutex>();
            mutex_ = slot;
        }
        mutex_->lock();
    }
    ~PathLock() {
        mutex_->unlock();
        std::lock_guard<std::mutex> guard(registry_mutex());
        auto it = registry().find(key_);
        mutex_.reset();
        if (it != registry().end() && it->second.use_count() == 1) registry().erase(it);
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

private:
    static std::mutex& registry_mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, std::shared_ptr<std::mutex>>& registry() {
        static std::map<std::string, std::shared_ptr<std::mutex>> r;
        return r;
    }
    std::string key_;
    std::shared_ptr<std::mutex> mutex_;
};

void write_all(int fd, const char* data, size_t size, const std::filesystem::path& shown) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("Không ghi được bản sao tạm của file (" + describe_io_error(errno) + "): " + shown.string());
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

// Gives the copy the original's owner, group and permission bits. An ordinary user cannot give a
// file away: that is accepted only where the copy already has the original's owner and group.
void keep_owner_and_mode(int fd, const struct stat& original, const std::filesystem::path& shown) {
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
        if (errno != EPERM) throw FileError("Không giữ được chủ sở hữu của file, file giữ nguyên: " + shown.string());
        (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);  // the group alone may be allowed
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_uid != original.st_uid || now.st_gid != original.st_gid)
            throw FileError("Không giữ được chủ sở hữu và nhóm của file khi ghi tag, file giữ nguyên: " + shown.string());
    }
    if (::fchmod(fd, original.st_mode & 07777) != 0)
        throw FileError("Không giữ được quyền truy cập của file, file giữ nguyên: " + shown.string());
}

void keep_times(int fd, const struct timespec& accessed, const struct timespec& modified,
                const std::filesystem::path& shown) {
    const struct timespec times[2] = {accessed, modified};
    if (::futimens(fd, times) != 0)
        throw FileError("Không giữ được thời gian của file, file giữ nguyên: " + shown.string());
}

void flush(int fd, const std::filesystem::path& shown) {
    int err = injected_fault(StreamOp::Flush);
    if (!err && ::fsync(fd) != 0) err = errno;
    if (err)
        throw FileError("Không ghi được bản sao tạm xuống đĩa (" + describe_io_error(err) + "), file giữ nguyên: " +
                        shown.string());
}

// A write holds an exclusive lock on its copy from the moment the copy is made until it is gone, so
// that no other write of this program, here or in another process, takes it for a leftover. Where
// the file system has no locks, nothing is ever taken for a leftover there either.
void mark_in_use(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates a new visible temporary file beside `real`, exclusively and marked in use; returns its
// path.
std::filesystem::path create_named(const std::filesystem::path& real, Descriptor& out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = real.parent_path() / temporary_copy_name(real, random_part());
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) break;
            continue;
        }
        mark_in_use(fd);
        // Between its creation and the lock a cleaner may have taken it for a leftover: then the
        // name is gone (or no longer this file), and another one is made.
        struct stat mine {}, named {};
        if (::fstat(fd, &mine) == 0 && ::lstat(candidate.c_str(), &named) == 0 && same_file(mine, named)) {
            out.fd = fd;
            return candidate;
        }
        ::close(fd);
    }
    throw FileError("Không tạo được file tạm trong thư mục: " + real.parent_path().string());
}

// Gives an unnamed temporary file a visible name beside `real`; empty when linking is impossible.
std::filesystem::path link_unnamed(int fd, const std::filesystem::path& real) {
    if (force_named_copy()) return {};
    const std::string proc = "/proc/self/fd/" + core::format_int(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = real.parent_path() / temporary_copy_name(real, random_part());
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return candidate;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Whether `name` is a temporary copy of `real` (any random part).
bool is_copy_of(std::string_view name, const std::filesystem::path& real) {
    const std::string probe = temporary_copy_name(real, std::string(RANDOM_LENGTH, '0'));
    const size_t suffix = name_suffix(real).size();
    if (name.size() != probe.size() || probe.size() < suffix + RANDOM_LENGTH) return false;
    const size_t at = probe.size() - suffix - RANDOM_LENGTH;
    return name.substr(0, at) == std::string_view(probe).substr(0, at) &&
           name.substr(at + RANDOM_LENGTH) == std::string_view(probe).substr(at + RANDOM_LENGTH) &&
           std::all_of(name.begin() + static_cast<long>(at), name.begin() + static_cast<long>(at + RANDOM_LENGTH),
                       is_random_char);
}

// Removes the copy at `copy` unless a running write holds its lock. Only a regular file goes, and
// only the one that was opened and locked.
void remove_unless_in_use(const std::filesystem::path& copy) {
    const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(copy.c_str(), &named) == 0 && same_file(opened, named))
        ::unlink(copy.c_str());
    ::close(fd);
}

// A file its owner marked read-only stays as it is. The copy and the rename need only the folder's
// write permission, so without this check they would replace the file all the same; the write is
// refused exactly where one into the file itself would be (root keeps its usual rights).
void require_writable(const std::filesystem::path& real, const std::filesystem::path& shown) {
    if (::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) == 0) return;
    const int err = errno;
    if (err == EACCES || err == EPERM)
        throw FileError("File chỉ cho đọc (không có quyền ghi) nên tag không được thay đổi; file giữ nguyên: " +
                        shown.string());
    throw FileError("Không ghi được vào file (" + describe_io_error(err) + ") nên tag không được thay đổi; file giữ nguyên: " +
                    shown.string());
}

bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void require_unchanged(const std::filesystem::path& real, const struct stat& taken, const std::filesystem::path& shown) {
    struct stat now {};
    if (::stat(real.c_str(), &now) != 0 || !same_state(now, taken))
        throw FileError("File vừa bị chương trình khác thay đổi trong lúc ghi tag; thay đổi đó được giữ nguyên, tag "
                        "chưa được ghi: " + shown.string());
}

std::optional<AudioPayload> payload_of(int fd, const std::filesystem::path& shown, bool after_write) {
    try {
        return locate_audio_payload(DescriptorSource(fd));
    } catch (const DamagedContainerError& e) {
        if (after_write)
            throw TagError(std::string("Ghi tag làm hỏng cấu trúc file (") + e.what() + "), file giữ nguyên: " + shown.string());
        throw DamagedContainerError(std::string(e.what()) + " Không ghi tag để khỏi làm hỏng âm thanh: " + shown.string());
    }
}

}  // namespace

std::string temporary_copy_name(const std::filesystem::path& path, std::string_view random) {
    std::string stem = name_stem(path);
    const std::string suffix = name_suffix(path);
    const std::string fixed = std::string(COPY_MARK) + std::string(random) + suffix;
    constexpr size_t max_name = 255;
    if (1 + stem.size() + fixed.size() > max_name) {
        size_t keep = max_name > 1 + fixed.size() ? max_name - 1 - fixed.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // whole characters
        stem.resize(keep);
    }
    return "." + stem + fixed;
}

bool is_temporary_copy_name(std::string_view name) {
    if (name.size() < 1 + COPY_MARK.size() + RANDOM_LENGTH || name.front() != '.') return false;
    for (size_t at = name.rfind(COPY_MARK); at != std::string_view::npos && at >= 1;
         at = name.rfind(COPY_MARK, at - 1)) {
        const size_t r = at + COPY_MARK.size();
        if (r + RANDOM_LENGTH > name.size()) continue;
        const std::string_view random = name.substr(r, RANDOM_LENGTH);
        if (!std::all_of(random.begin(), random.end(), is_random_char)) continue;
        const std::string_view rest = name.substr(r + RANDOM_LENGTH);
        if (rest.empty() || (rest.size() >= 2 && rest.front() == '.' && rest.find('.', 1) == std::string_view::npos))
            return true;
    }
    return false;
}

void set_before_replace_hook(std::function<void(const std::filesystem::path&)> hook) {
    before_replace_hook() = std::move(hook);
}
void set_force_named_copy(bool on) { force_named_copy() = on; }
void set_named_copy_hook(std::function<void(const std::filesystem::path&)> hook) { named_copy_hook() = std::move(hook); }

void remove_leftover_copies(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> copies, others;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        (is_temporary_copy_name(name) ? copies : others).emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& copy : copies)
        for (const std::string& original : others)
            if (is_copy_of(copy, folder / original)) {
                remove_unless_in_use(folder / copy);
                break;
            }
}

void edit_file_atomically(const std::filesystem::path& path, const std::function<void(int fd)>& edit) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    if (ec) throw FileError("Không tìm thấy file: " + path.string());
    require_writable(real, path);
    const PathLock lock(real.string());

    Descriptor source;
    source.fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) {
        if (errno == EACCES || errno == EPERM) throw FileError("Không có quyền truy cập file: " + path.string());
        throw FileError("Không mở được file: " + path.string());
    }
    struct stat st {};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw FileError("Không phải là file: " + path.string());

    remove_leftover_copies(real.parent_path());
    const std::optional<AudioPayload> original_audio = payload_of(source.fd, path, false);

    // An unnamed file leaves nothing behind whatever happens before it is named; folders whose file
    // system cannot make one get a visible, exclusively created temporary file instead.
    Descriptor copy;
    std::filesystem::path named;
    copy.fd = ::open(real.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copy.fd >= 0) mark_in_use(copy.fd);  // before it ever has a name
    else named = create_named(real, copy);

    try {
        copy_content(source.fd, copy.fd, path);
        keep_owner_and_mode(copy.fd, st, path);
        keep_times(copy.fd, st.st_atim, st.st_mtim, path);

        {
            StreamFailureWatch watch;
            const auto refuse = [&] {
                throw FileError("Ghi tag thất bại: " + watch.failure() + "; file giữ nguyên: " + path.string());
            };
            try {
                edit(copy.fd);
            } catch (...) {
                if (watch.failed()) refuse();  // the real cause, not what TagLib made of it
                throw;
            }
            if (watch.failed()) refuse();
        }

        if (original_audio) {
            const std::optional<AudioPayload> edited = payload_of(copy.fd, path, true);
            if (!edited || !same_audio_payload(DescriptorSource(source.fd), *original_audio, DescriptorSource(copy.fd), *edited))
                throw TagError("Ghi tag sẽ làm thay đổi dữ liệu âm thanh nên đã dừng, file giữ nguyên: " + path.string());
        }
        flush(copy.fd, path);

        Descriptor visible;
        if (auto& hook = before_replace_hook()) hook(real);
        require_unchanged(real, st, path);
        if (named.empty()) {
            named = link_unnamed(copy.fd, real);
            if (named.empty()) {
                // No way to name the unnamed copy: its content goes into a visible one, with the
                // original's owner and mode and the edited copy's times; the file is checked again.
                struct stat edited {};
                if (::fstat(copy.fd, &edited) != 0) throw FileError("Không đọc được bản sao tạm: " + path.string());
                named = create_named(real, visible);
                copy_content(copy.fd, visible.fd, path);
                keep_owner_and_mode(visible.fd, st, path);
                keep_times(visible.fd, edited.st_atim, edited.st_mtim, path);
                flush(visible.fd, path);
                require_unchanged(real, st, path);
            }
        }
        if (auto& hook = named_copy_hook()) hook(named);
        platform::move_into_place(named, real);
        named.clear();
    } catch (...) {
        if (!named.empty()) ::unlink(named.c_str());
        throw;
    }
}

}  // namespace korvane::tags
