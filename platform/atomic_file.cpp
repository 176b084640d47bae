/*
 * Replaces files so that a reader finds either the old content or the new, never a part of it. The
 * bytes go to a temporary file, are flushed, and the file is then renamed over the target; both
 * must share a folder because rename cannot cross file systems. The folder is flushed last, so
 * that the new name also survives a crash, but a failure there is not reported. One function
 * instead moves a file only if the new name is free.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "platform/descriptor.hpp"

namespace korvane::platform {

namespace {

std::string describe(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err) {
    throw core::Error(what + ": " + p.string() + " (" + describe(err) + ")");
}

void fsync_folder(const std::filesystem::path& folder) {
    // The folder is empty when the target is a bare file name, which means the current folder.
    const Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());  // best effort: the rename itself already happened
}

}  // namespace

std::filesystem::path temporary_path_beside(const std::filesystem::path& target) {
    // The process id separates processes and the counter separates calls within one; the clock
    // value makes a clash with a leftover from an earlier process of the same id unlikely.
    static std::atomic<unsigned long long> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string name = "." + target.filename().string() + ".tmp-" + core::format_int(::getpid()) + "-" +
                             core::format_int(static_cast<long long>(stamp % 1000000007)) + "-" +
                             core::format_int(static_cast<long long>(counter.fetch_add(1)));
    return target.parent_path() / name;
}

void fsync_path(const std::filesystem::path& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) fail("Không mở được file", path, errno);
    if (::fsync(fd.get()) != 0) fail("Không ghi được file xuống đĩa", path, errno);
}

void replace_file_atomic(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    try {
        // The data must reach the disk before the rename, or a crash could leave the target's name
        // on an incomplete file.
        fsync_path(temporary);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int err = errno;
        ::unlink(temporary.c_str());
        fail("Không thay được file", target, err);
    }
    fsync_folder(target.parent_path());
}

// The caller must have flushed the file already. Unlike replace_file_atomic, a failed rename
// leaves the temporary file where it is.
void move_into_place(const std::filesystem::path& synced_temporary, const std::filesystem::path& target) {
    if (::rename(synced_temporary.c_str(), target.c_str()) != 0) fail("Không thay được file", target, errno);
    fsync_folder(target.parent_path());
}

namespace {

void write_atomic(const std::filesystem::path& target, std::string_view bytes, std::optional<mode_t> fixed_mode) {
    const std::filesystem::path temp = temporary_path_beside(target);
    mode_t mode = fixed_mode ? *fixed_mode : 0644;
    struct stat st {};
    if (!fixed_mode && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // O_EXCL refuses a name that exists, so no other file is overwritten. With a fixed mode the
    // file starts with owner bits at most, and fchmod, which ignores the umask, sets the rest
    // before any byte is written: 0640 opens as 0600.
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fixed_mode ? 0600 & *fixed_mode : mode));
    if (!fd.valid()) fail("Không tạo được file tạm", temp, errno);
    // Takes the error number as an argument because closing and unlinking may change errno.
    const auto give_up = [&](const std::string& what, const std::filesystem::path& named, int err) {
        fd.reset();
        ::unlink(temp.c_str());
        fail(what, named, err);
    };
    if (fixed_mode && ::fchmod(fd.get(), *fixed_mode) != 0) give_up("Không đặt được quyền của file", temp, errno);
    if (const int err = write_all(fd.get(), bytes); err != 0) give_up("Không ghi được file", target, err);
    if (::fsync(fd.get()) != 0 || !fd.close()) give_up("Không ghi được file xuống đĩa", target, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail("Không thay được file", target, err);
    }
    fsync_folder(target.parent_path());
}

}  // namespace

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    write_atomic(target, bytes, std::nullopt);
}

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    write_atomic(target, bytes, static_cast<mode_t>(mode & 07777));
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so nothing can appear at the new name in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot rename without replacing: a hard link fails just as safely on an
        // existing name, then the old name goes.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        err = errno;
        if (err == EEXIST) return false;
    }
    fail("Không đổi được tên file", from, err);
}

}  // namespace korvane::platform
