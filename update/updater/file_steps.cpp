// The updater's steps on the file system: the no-replace rename of a folder, a folder flushed to
// disk, the copy and the removal of trees, the retries of a locked step, the wait for the
// application to end, and the version a marker names.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"
#include "update/updater/file_steps.hpp"
#include "update/updater/records.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

// Carries out the single steps of an update on the disk and waits for the application to end.
// Failures of the file system are raised as FileSystemError with their error number, which
// retry_locked uses to tell a passing lock from a final failure. Copying and removing both walk a
// tree recursively and treat links as entries of their own, never entering them. A step that fails
// midway leaves what it has done so far, so cleaning up is left to the caller.
constexpr size_t SMALL_FILE_LIMIT = size_t{1} << 20;

std::string errno_text(int err) { return std::strerror(err); }

// Errors that may pass by themselves, such as a busy file or a program still being run. Others,
// for instance EACCES or EEXIST, are final for retry_locked.
bool is_transient(int err) { return err == EBUSY || err == ETXTBSY || err == EAGAIN || err == EINTR; }

void copy_file_contents(const fs::path& from, const fs::path& to, mode_t mode) {
    platform::Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) fs_fail("Không đọc được file", from, errno);
    // O_EXCL makes an existing target an error instead of overwriting it. A mode without write
    // rights, such as 0444, does not hinder the writes below, since rights are checked only when a
    // file is opened.
    platform::Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777));
    if (!out.valid()) fs_fail("Không tạo được file", to, errno);
    char buffer[1 << 16];
    int err = 0;
    while (err == 0) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (got == 0) break;
        err = platform::write_all(out.get(), buffer, static_cast<size_t>(got));
    }
    // Flushed before closing, so that a write error the system reports late still fails the copy.
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    // close comes first in the condition so that it runs after an earlier error too; that earlier
    // error is the one kept.
    if (!out.close() && err == 0) err = errno;
    in.reset();
    if (err != 0) fs_fail("Không chép được file", to, err);
    // The umask may have removed bits at creation, and the set-ID and sticky bits were left out
    // there, so the full mode is set once the content is in place.
    if (::chmod(to.c_str(), mode & 07777) != 0) fs_fail("Không đặt được quyền file", to, errno);
}

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One entry of a tree and everything below it, relative to an open folder.
void remove_entry_at(int folder_fd, const char* name, const fs::path& shown) {
    struct stat st {};
    // The entry is looked up relative to the open parent, and a link is seen as itself, so what it
    // points to stays untouched. An entry that is already gone counts as removed, here and in the
    // calls below.
    if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        fs_fail("Không xóa được", shown, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(folder_fd, name, 0) != 0 && errno != ENOENT) fs_fail("Không xóa được file", shown, errno);
        return;
    }
    // A folder without write or search rights for its owner cannot be emptied until it gets them.
    if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == ::geteuid() &&
        ::fchmodat(folder_fd, name, (st.st_mode | S_IRWXU) & 07777, 0) != 0)
        fs_fail("Không đặt được quyền thư mục", shown, errno);
    // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since the lookup
    // above.
    platform::Descriptor fd(::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) fs_fail("Không đọc được thư mục", shown, errno);
    std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(fd.get()));
    if (!dir) fs_fail("Không đọc được thư mục", shown, errno);
    fd.release();  // the folder stream closes it now
    // Names are gathered before anything is deleted, because removing entries while reading a
    // folder can disturb the listing.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
    }
    const int read_err = errno;
    if (read_err != 0) fs_fail("Không đọc được thư mục", shown, read_err);
    // The children are reached through this folder's descriptor, so the stream must stay open
    // until the loop is done. One descriptor is held for each level of depth.
    for (const auto& child : names) remove_entry_at(::dirfd(dir.get()), child.c_str(), shown / child);
    dir.reset();
    if (::unlinkat(folder_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        fs_fail("Không xóa được thư mục", shown, errno);
}

[[noreturn]] void fail_still_running() {
    throw core::Error(std::string(APP_NAME) + " không đóng trong thời gian cho phép.");
}

}  // namespace

// The number travels in the exception beside the text, so that transient() can judge it later.
[[noreturn]] void fs_fail(const std::string& what, const fs::path& p, int err) {
    throw FileSystemError(what + ": " + p.string() + " (" + errno_text(err) + ")", err);
}

// `link` is the word set between the two paths, as "thành" in rename_folder_no_replace.
[[noreturn]] void fs_fail_between(const std::string& what, const fs::path& from, const std::string& link,
                                  const fs::path& to, int err) {
    throw FileSystemError(what + " " + from.string() + " " + link + " " + to.string() + " (" + errno_text(err) + ")",
                          err);
}

// A link whose target is missing still counts as existing. Any lstat failure gives false, not just
// a missing entry.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// `flags` is added to the open flags, so a caller can tighten how the file is opened.
std::string read_small_file(const fs::path& p, const std::string& what, int flags) {
    const platform::Descriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd.valid()) fs_fail("Không đọc được " + what, p, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) fs_fail("Không đọc được " + what, p, EINVAL);
    std::string bytes;
    char buffer[8192];
    // Reading stops once the limit of 1048576 bytes is passed, so the result can be up to 8192
    // bytes over it. A longer result is the sign of an oversized file, and the caller has to test
    // for it, as read_marker_version does.
    while (bytes.size() <= SMALL_FILE_LIMIT) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fs_fail("Không đọc được " + what, p, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Error numbers that tell that the kernel or the file system does not support the requested
// operation or flag, as opposed to a failure of the operation itself.
bool refuses_flag(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

void rename_folder_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    if (refuses_flag(err)) {
        struct stat st {};
        // A plain rename would silently replace an empty target folder, so the target is looked up
        // first. Only ENOENT lets the rename go ahead; any other lookup error leaves it unknown
        // whether the target exists and is reported.
        if (::lstat(to.c_str(), &st) == 0) {
            err = EEXIST;
        } else if (errno != ENOENT) {
            err = errno;
        } else if (::rename(from.c_str(), to.c_str()) == 0) {
            return;
        } else {
            err = errno;
        }
    }
    fs_fail_between("Không đổi được tên thư mục", from, "thành", to, err);
}

void sync_folder(const fs::path& folder) {
    try {
        platform::fsync_path(folder);
    } catch (const core::Error& e) {
        // retry_locked catches only FileSystemError and std::filesystem::filesystem_error, so a
        // core::Error from the flush is converted to be handled like the other failures.
        throw FileSystemError(e.what());
    }
}

void copy_tree(const fs::path& from, const fs::path& to) {
    struct stat top {};
    if (::lstat(from.c_str(), &top) != 0) fs_fail("Không đọc được thư mục", from, errno);
    // The target must not exist yet, so two trees are never merged. It starts as 0700 so that the
    // owner can fill it even when the source is read-only, such as 0555.
    if (::mkdir(to.c_str(), 0700) != 0) fs_fail("Không tạo được thư mục", to, errno);
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) fs_fail("Không đọc được thư mục", from, ec.value());
    for (; it != end; it.increment(ec)) {
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) fs_fail("Không đọc được", source, errno);
        if (S_ISDIR(st.st_mode)) {
            copy_tree(source, target);
        } else if (S_ISREG(st.st_mode)) {
            copy_file_contents(source, target, st.st_mode);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code link_ec;
            // The link's text is copied as it is, so a relative link inside the tree points into
            // the copy.
            const fs::path link = fs::read_symlink(source, link_ec);
            if (link_ec) fs_fail("Không đọc được liên kết", source, link_ec.value());
            if (::symlink(link.c_str(), target.c_str()) != 0) fs_fail("Không tạo được liên kết", target, errno);
        } else {
            throw FileSystemError("Không chép được " + source.string() + ": loại file không được hỗ trợ");
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; without this test a partial copy would pass for a whole one.
    if (ec) fs_fail("Không đọc được thư mục", from, ec.value());
    // Subfolders were flushed by their own calls before this one. The final mode comes after the
    // flush, as it may take away the owner's right to open the folder.
    sync_folder(to);
    if (::chmod(to.c_str(), top.st_mode & 07777) != 0) fs_fail("Không đặt được quyền thư mục", to, errno);
}

bool FileSystemError::transient() const { return is_transient(error_number_); }

// `action` is run again from its start after each transient failure, so it must cope with what an
// earlier try left behind. Exceptions of other types pass through unlabelled and without another
// try.
void retry_locked(const std::function<void()>& action, std::string_view label, const OptionalPath& log_path,
                  int attempts, double delay_seconds) {
    // Zero or a negative count still gives one try.
    attempts = std::max(attempts, 1);
    const std::string name(label);
    const std::string of = "/" + core::format_int(attempts);
    std::string last;
    int last_error = 0;
    for (int n = 1; n <= attempts; ++n) {
        try {
            action();
            if (n > 1) note(log_path, name + ": thành công ở lần thử " + core::format_int(n) + ".");
            return;
        } catch (const FileSystemError& e) {
            if (!e.transient()) throw FileSystemError(name + " thất bại: " + e.what(), e.error_number());
            last = e.what();
            last_error = e.error_number();
        } catch (const fs::filesystem_error& e) {
            if (!is_transient(e.code().value()))
                throw FileSystemError(name + " thất bại: " + e.what(), e.code().value());
            last = e.what();
            last_error = e.code().value();
        }
        note(log_path, name + ": lần " + core::format_int(n) + of + " còn bị khóa: " + last);
        // No pause follows the last try. With 3 attempts there are at most 2 pauses.
        if (n < attempts && delay_seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
    }
    // The last error number is kept, so transient() on this exception still tells that the step
    // ended on a lock.
    throw FileSystemError(name + " thất bại sau " + core::format_int(attempts) + " lần thử: " + last, last_error);
}

// A missing folder is no error. If the path itself is a link, the link alone is removed.
void remove_tree_if_present(const fs::path& folder) { remove_entry_at(AT_FDCWD, folder.c_str(), folder); }

// Signal 0 delivers nothing and only tests whether the process exists. The test comes before the
// deadline check, so a timeout of 0 still looks once.
void wait_for_process_polling(pid_t pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (true) {
        // EPERM: the process exists but belongs to someone else; it is still running.
        const bool alive = ::kill(pid, 0) == 0 || errno == EPERM;
        if (!alive) return;
        if (std::chrono::steady_clock::now() >= deadline) fail_still_running();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void wait_for_process(pid_t pid, int timeout_ms) {
    // Zero and negative numbers do not name a single process to kill, so they are treated as
    // nothing to wait for.
    if (pid <= 0) return;
    // The descriptor stands for the process itself and becomes readable when it ends, which avoids
    // polling by number. If the system cannot provide one, the polling version takes over.
    const platform::Descriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd.valid()) {
        if (errno == ESRCH) return;  // already gone
        wait_for_process_polling(pid, timeout_ms);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (true) {
        // The time left is worked out anew each round, so interrupting signals do not lengthen the
        // wait. It is held at 0 or above because a negative timeout makes poll wait without end.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd.get(), POLLIN, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) fail_still_running();
        return;  // ended, or the wait itself failed: go on either way
    }
}

std::string read_marker_version(const fs::path& marker) {
    const std::string bytes = read_small_file(marker, "marker");
    // read_small_file stops early instead of failing on an oversized file, so the size is tested
    // before the cut text reaches the parser.
    if (bytes.size() > SMALL_FILE_LIMIT) throw core::ValueError("Marker update không hợp lệ.");
    const core::Json json = core::parse_json(bytes);
    if (!json.is_object()) throw core::ValueError("Marker update không hợp lệ.");
    const core::Json* version = json.find("version");
    // A missing version and one that is not a string both become empty text and end in the same
    // error as a blank one.
    std::string text = version && version->is_string() ? version->as_string() : std::string();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    // With both ends trimmed, " 2.1.0\n" gives "2.1.0"; blanks inside the text are kept.
    text.erase(0, start);
    if (text.empty()) throw core::ValueError("Marker update thiếu phiên bản đích.");
    return text;
}

}  // namespace korvane::update::updater
