#include "update/updater/updater_helper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"
#include "platform/process.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> OPTION_NAMES = {"--parent-pid", "--staging",  "--install-dir",
                                                          "--backup-dir", "--log-path", "--status-path"};

const char* const ROOT_REFUSED = "Không được chạy updater với quyền root.";

constexpr size_t SMALL_FILE_LIMIT = size_t{1} << 20;

std::string errno_text(int err) { return std::strerror(err); }

[[noreturn]] void fs_fail(const std::string& what, const fs::path& p, int err) {
    throw FileSystemError(what + ": " + p.string() + " (" + errno_text(err) + ")", err);
}

[[noreturn]] void fs_fail_between(const std::string& what, const fs::path& from, const std::string& link,
                                  const fs::path& to, int err) {
    throw FileSystemError(what + " " + from.string() + " " + link + " " + to.string() + " (" + errno_text(err) + ")",
                          err);
}

bool is_transient(int err) { return err == EBUSY || err == ETXTBSY || err == EAGAIN || err == EINTR; }

std::string padded(long long value, size_t width) {
    std::string text = core::format_int(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::string unsigned_text(unsigned long long value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string utc_text(std::chrono::system_clock::time_point t, bool with_micro) {
    using namespace std::chrono;
    const auto micro = floor<microseconds>(t);
    const auto day = floor<days>(micro);
    const year_month_day ymd{day};
    const hh_mm_ss hms{micro - day};
    std::string text = padded(static_cast<int>(ymd.year()), 4) + "-" +
                       padded(static_cast<unsigned>(ymd.month()), 2) + "-" +
                       padded(static_cast<unsigned>(ymd.day()), 2) + "T" + padded(hms.hours().count(), 2) + ":" +
                       padded(hms.minutes().count(), 2) + ":" + padded(hms.seconds().count(), 2);
    if (with_micro && hms.subseconds().count() != 0) text += "." + padded(hms.subseconds().count(), 6);
    return text + "+00:00";
}

// Logging while folders are being moved must never stop the move or its rollback.
void note(const OptionalPath& log_path, std::string_view message) noexcept {
    try {
        append_log(log_path, message);
    } catch (...) {
    }
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}


// A small file read whole: at most 1 MiB and one byte, so that a caller sees when it is longer.
// `flags` add to O_RDONLY; anything but a regular file is refused.
std::string read_small_file(const fs::path& p, const std::string& what, int flags = 0) {
    const platform::Descriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd.valid()) fs_fail("Không đọc được " + what, p, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) fs_fail("Không đọc được " + what, p, EINVAL);
    std::string bytes;
    char buffer[8192];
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


bool refuses_flag(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Renames a folder only when nothing has the target's name. Where the file system refuses
// RENAME_NOREPLACE (some network file systems), a plain rename once the name was found free; the
// updater's lock keeps every other updater from taking the name in between.
void rename_folder_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    if (refuses_flag(err)) {
        struct stat st {};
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
        throw FileSystemError(e.what());
    }
}

void copy_file_contents(const fs::path& from, const fs::path& to, mode_t mode) {
    platform::Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) fs_fail("Không đọc được file", from, errno);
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
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (!out.close() && err == 0) err = errno;
    in.reset();
    if (err != 0) fs_fail("Không chép được file", to, err);
    if (::chmod(to.c_str(), mode & 07777) != 0) fs_fail("Không đặt được quyền file", to, errno);
}

// A full copy of a folder tree onto another mount: files, folders and links (as links), each file
// flushed to disk, each folder given its mode once it is filled. Anything else fails the copy.
void copy_tree(const fs::path& from, const fs::path& to) {
    struct stat top {};
    if (::lstat(from.c_str(), &top) != 0) fs_fail("Không đọc được thư mục", from, errno);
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
            const fs::path link = fs::read_symlink(source, link_ec);
            if (link_ec) fs_fail("Không đọc được liên kết", source, link_ec.value());
            if (::symlink(link.c_str(), target.c_str()) != 0) fs_fail("Không tạo được liên kết", target, errno);
        } else {
            throw FileSystemError("Không chép được " + source.string() + ": loại file không được hỗ trợ");
        }
    }
    if (ec) fs_fail("Không đọc được thư mục", from, ec.value());
    sync_folder(to);
    if (::chmod(to.c_str(), top.st_mode & 07777) != 0) fs_fail("Không đặt được quyền thư mục", to, errno);
}

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One entry of a tree and everything below it, relative to an open folder.
void remove_entry_at(int folder_fd, const char* name, const fs::path& shown) {
    struct stat st {};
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
    platform::Descriptor fd(::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) fs_fail("Không đọc được thư mục", shown, errno);
    std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(fd.get()));
    if (!dir) fs_fail("Không đọc được thư mục", shown, errno);
    fd.release();  // the folder stream closes it now
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") names.emplace_back(child);
    }
    const int read_err = errno;
    if (read_err != 0) fs_fail("Không đọc được thư mục", shown, read_err);
    for (const auto& child : names) remove_entry_at(::dirfd(dir.get()), child.c_str(), shown / child);
    dir.reset();
    if (::unlinkat(folder_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        fs_fail("Không xóa được thư mục", shown, errno);
}

void verify_installed(const fs::path& install_dir, const std::string& target) {
    const auto executable = first_app_executable(install_dir);
    if (!executable)
        throw core::Error("Bản mới không có " + std::string(APP_EXECUTABLES[0]) + " sau khi thay thế " +
                          std::string(APP_NAME) + ".");
    if (::access(executable->c_str(), X_OK) != 0)
        throw core::Error("Bản mới có " + executable->filename().string() + " nhưng file không có quyền thực thi.");
    if (read_marker_version(install_dir / std::string(MARKER_NAME)) != target)
        throw core::ValueError("Phiên bản marker sau cập nhật không khớp.");
}


OptionalPath resolve(const OptionalPath& p) {
    if (!p) return std::nullopt;
    return updater::resolve(*p);
}

OptionalPath error_file_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self.parent_path() / std::string(ERROR_FILE_NAME);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command line

std::string usage_text() {
    return "Cách dùng: KORVANEUpdater --parent-pid PID --staging THƯ_MỤC --install-dir THƯ_MỤC\n"
           "                      --backup-dir THƯ_MỤC [--log-path FILE] [--status-path FILE]\n"
           "\n"
           "Cài bản cập nhật KORVANE đã tải và xác minh: chờ KORVANE thoát, thay thư mục cài đặt,\n"
           "khôi phục bản cũ khi có lỗi rồi mở lại KORVANE.\n"
           "\n"
           "Tùy chọn:\n"
           "  -h, --help             hiện hướng dẫn này rồi thoát\n"
           "  --parent-pid PID       mã tiến trình KORVANE cần chờ thoát\n"
           "  --staging THƯ_MỤC      thư mục chứa bản mới đã xác minh\n"
           "  --install-dir THƯ_MỤC  thư mục KORVANE đang cài\n"
           "  --backup-dir THƯ_MỤC   nơi giữ bản cũ, luôn là <install-dir>.backup\n"
           "  --log-path FILE        file nhật ký (không bắt buộc)\n"
           "  --status-path FILE     file trạng thái JSON (không bắt buộc)\n"
           "Giá trị của một tùy chọn là tham số kế tiếp, hoặc viết liền: --tùy-chọn=giá-trị.\n";
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    auto reject = [&](std::string reason) {
        result.kind = ParsedCommandLine::Kind::Rejected;
        result.reason = std::move(reason);
        return result;
    };
    std::optional<std::string> values[OPTION_NAMES.size()];
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            result.kind = ParsedCommandLine::Kind::Help;
            return result;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        }
        size_t index = OPTION_NAMES.size();
        for (size_t k = 0; k < OPTION_NAMES.size(); ++k)
            if (name == OPTION_NAMES[k]) index = k;
        if (index == OPTION_NAMES.size()) return reject("tham số không được hỗ trợ: " + arg);
        if (!value) {
            if (i + 1 >= args.size()) return reject(name + " cần một giá trị");
            value = args[++i];
        }
        if (value->empty()) return reject(name + " cần một giá trị");
        if (name == "--parent-pid") {
            const auto pid = core::parse_int(*value);
            if (!pid || *pid <= 0 || *pid > INT_MAX) return reject("--parent-pid phải là một số nguyên dương: " + *value);
            result.options.parent_pid = static_cast<pid_t>(*pid);
        }
        values[index] = std::move(value);
    }
    std::string missing;
    for (size_t k = 0; k < 4; ++k)
        if (!values[k]) missing += (missing.empty() ? "" : ", ") + std::string(OPTION_NAMES[k]);
    if (!missing.empty()) return reject("thiếu tùy chọn bắt buộc: " + missing);
    result.options.staging = *values[1];
    result.options.install_dir = *values[2];
    result.options.backup_dir = *values[3];
    if (values[4]) result.options.log_path = fs::path(*values[4]);
    if (values[5]) result.options.status_path = fs::path(*values[5]);
    result.kind = ParsedCommandLine::Kind::Run;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Records

std::string utc_text_seconds(std::chrono::system_clock::time_point t) { return utc_text(t, false); }
std::string utc_text_micro(std::chrono::system_clock::time_point t) { return utc_text(t, true); }

void append_log(const OptionalPath& log_path, std::string_view message) {
    if (!log_path) return;
    std::error_code ec;
    if (log_path->has_parent_path()) fs::create_directories(log_path->parent_path(), ec);
    if (ec) fs_fail("Không tạo được thư mục nhật ký", log_path->parent_path(), ec.value());
    const std::string line = utc_text_seconds(std::chrono::system_clock::now()) + " " + std::string(message) + "\n";
    // Not through a link, and never waiting for the reader of a FIFO.
    platform::Descriptor fd(
        ::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd.valid()) fs_fail("Không mở được file nhật ký", *log_path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw FileSystemError("File nhật ký không phải là file thường: " + log_path->string());
    if (const int err = platform::write_all(fd.get(), line); err != 0)
        fs_fail("Không ghi được file nhật ký", *log_path, err);
    if (!fd.close()) fs_fail("Không ghi được file nhật ký", *log_path, errno);
}

void write_status(const OptionalPath& status_path, std::string_view status, const core::Json::Object& extra) {
    if (!status_path) return;
    core::Json::Object record;
    record.set("status", core::Json(status));
    record.set("updated_at", core::Json(utc_text_micro(std::chrono::system_clock::now())));
    for (const auto& [key, value] : extra) record.set(key, value);
    std::error_code ec;
    if (status_path->has_parent_path()) fs::create_directories(status_path->parent_path(), ec);
    if (ec) fs_fail("Không tạo được thư mục trạng thái", status_path->parent_path(), ec.value());
    platform::write_file_atomic(*status_path, core::to_json(core::Json(std::move(record)), {.ensure_ascii = false}));
}

// ---------------------------------------------------------------------------------------------
// File-system steps

bool FileSystemError::transient() const { return is_transient(error_number_); }

void retry_locked(const std::function<void()>& action, std::string_view label, const OptionalPath& log_path,
                  int attempts, double delay_seconds) {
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
        if (n < attempts && delay_seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
    }
    throw FileSystemError(name + " thất bại sau " + core::format_int(attempts) + " lần thử: " + last, last_error);
}

void remove_tree_if_present(const fs::path& folder) { remove_entry_at(AT_FDCWD, folder.c_str(), folder); }

// ---------------------------------------------------------------------------------------------
// Waiting for the application

namespace {

[[noreturn]] void fail_still_running() {
    throw core::Error(std::string(APP_NAME) + " không đóng trong thời gian cho phép.");
}

}  // namespace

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
    if (pid <= 0) return;
    const platform::Descriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd.valid()) {
        if (errno == ESRCH) return;  // already gone
        wait_for_process_polling(pid, timeout_ms);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd.get(), POLLIN, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) fail_still_running();
        return;  // ended, or the wait itself failed: go on either way
    }
}

// ---------------------------------------------------------------------------------------------
// Tests before the swap


std::string read_marker_version(const fs::path& marker) {
    const std::string bytes = read_small_file(marker, "marker");
    if (bytes.size() > SMALL_FILE_LIMIT) throw core::ValueError("Marker update không hợp lệ.");
    const core::Json json = core::parse_json(bytes);
    if (!json.is_object()) throw core::ValueError("Marker update không hợp lệ.");
    const core::Json* version = json.find("version");
    std::string text = version && version->is_string() ? version->as_string() : std::string();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    text.erase(0, start);
    if (text.empty()) throw core::ValueError("Marker update thiếu phiên bản đích.");
    return text;
}

// ---------------------------------------------------------------------------------------------
// The swap

namespace {

// The journal's steps. "placing": the new tree is on its way beside the installation folder (the
// installed tree untouched). "swapping": the new tree lies beside it and the names are being
// exchanged. "verified": the new tree is installed and passed its check; the old one is on its way
// to the backup name. "rolling-back": the old tree is on its way back.
constexpr std::string_view PLACING = "placing";
constexpr std::string_view SWAPPING = "swapping";
constexpr std::string_view VERIFIED = "verified";
constexpr std::string_view ROLLING_BACK = "rolling-back";

// What a run needs to finish or undo its swap after a kill. The trees are told apart by their root
// folder's device and inode, which a rename keeps: a name alone may hold either tree mid-swap.
struct Journal {
    std::string step;
    fs::path staging;
    std::string target;
    std::string staging_id;  // the staging folder (moved as a whole when it shares the mount)
    std::string old_id;      // the installed tree when the run began
    std::string new_id;      // the new tree once it lies beside the installation folder
    bool discard = false;    // the new tree failed its check: a rollback deletes it
};

std::string tree_id(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return unsigned_text(st.st_dev) + ":" + unsigned_text(st.st_ino);
}

std::optional<fs::path> locate(const std::string& id, std::initializer_list<fs::path> places) {
    if (id.empty()) return std::nullopt;
    for (const auto& place : places)
        if (tree_id(place) == id) return place;
    return std::nullopt;
}

void write_journal(const SideNames& names, const Journal& journal) {
    core::Json::Object record;
    record.set("step", core::Json(journal.step));
    record.set("staging", core::Json(journal.staging.string()));
    record.set("target", core::Json(journal.target));
    record.set("staging_id", core::Json(journal.staging_id));
    record.set("old_id", core::Json(journal.old_id));
    record.set("new_id", core::Json(journal.new_id));
    record.set("discard", core::Json(journal.discard));
    try {
        platform::write_file_atomic(names.journal, core::to_json(core::Json(std::move(record)), {.ensure_ascii = false}));
    } catch (const core::Error& e) {
        throw FileSystemError(e.what());
    }
}

std::optional<Journal> read_journal(const SideNames& names) {
    if (!exists_no_follow(names.journal)) return std::nullopt;
    const std::string bytes = read_small_file(names.journal, "nhật ký cập nhật", O_NOFOLLOW | O_NONBLOCK);
    const auto damaged = [&] { return core::Error("Nhật ký cập nhật bị hỏng: " + names.journal.string()); };
    core::Json json;
    try {
        json = core::parse_json(bytes);
    } catch (const core::Error&) {
        throw damaged();
    }
    const auto text = [&](std::string_view key) {
        const core::Json* value = json.find(key);
        if (!value || !value->is_string()) throw damaged();
        return value->as_string();
    };
    Journal journal{.step = text("step"),
                    .staging = text("staging"),
                    .target = text("target"),
                    .staging_id = text("staging_id"),
                    .old_id = text("old_id"),
                    .new_id = text("new_id")};
    const core::Json* discard = json.find("discard");
    if (!discard || !discard->is_bool()) throw damaged();
    journal.discard = discard->as_bool();
    if (journal.step != PLACING && journal.step != SWAPPING && journal.step != VERIFIED &&
        journal.step != ROLLING_BACK)
        throw damaged();
    return journal;
}

// The journal and the temporary files that a killed write of it can leave.
void remove_journal(const SideNames& names) {
    if (::unlink(names.journal.c_str()) != 0 && errno != ENOENT) fs_fail("Không xóa được", names.journal, errno);
    const std::string temporary_prefix = "." + names.journal.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(names.install.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(temporary_prefix, 0) == 0 && it->is_regular_file(ec)) ::unlink(it->path().c_str());
    }
    sync_folder(names.install.parent_path());
}

// Held for the whole swap, so that two updaters never work on one installation, and a name found
// free stays free until the rename that takes it. The lock file goes with the lock.
class InstallLock {
public:
    InstallLock(const fs::path& path, const OptionalPath& log_path, const RunSettings& settings) : path_(path) {
        retry_locked([&] { fd_ = take(); }, "Khóa thư mục cài đặt", log_path, settings.attempts, settings.delay_seconds);
    }
    // The name goes while the lock is still held; the descriptor, and with it the lock, after.
    ~InstallLock() { ::unlink(path_.c_str()); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    platform::Descriptor take() const {
        platform::Descriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!fd.valid()) fs_fail("Không tạo được khóa cập nhật", path_, errno);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fs_fail("Một updater khác đang giữ khóa cập nhật", path_, errno);
        // The holder before us may have removed the file just before it let go: ours must still be
        // the file of that name.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) != 0 || ::lstat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino)
            fs_fail("Khóa cập nhật vừa được thay", path_, EAGAIN);
        return fd;
    }

    fs::path path_;
    platform::Descriptor fd_;
};

class Swap {
public:
    Swap(const SideNames& names, const OptionalPath& log_path, const RunSettings& settings)
        : names_(names), log_(log_path), settings_(settings) {}

    // Puts the tree at `incoming` under the installation name and returns where the tree that had
    // the name went: `incoming` itself after an exchange in one step. Where the file system cannot
    // exchange two names, the installed tree first moves to a free hidden name, so that for a moment
    // no tree has the installation name; the journal lets the next run finish or undo that.
    fs::path swap_in(const fs::path& incoming) const {
        if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, names_.install.c_str(), RENAME_EXCHANGE) == 0)
            return incoming;
        const int err = errno;
        if (!refuses_flag(err))
            fs_fail_between("Không hoán đổi được", incoming, "và", names_.install, err);
        note(log_, "Hệ thống file không hoán đổi được hai thư mục trong một bước; đổi tên lần lượt.");
        const fs::path free = incoming == names_.aside ? names_.incoming : names_.aside;
        rename_folder_no_replace(names_.install, free);
        step("aside");
        try {
            rename_folder_no_replace(incoming, names_.install);
        } catch (...) {
            try {
                rename_folder_no_replace(free, names_.install);
            } catch (...) {
            }
            throw;
        }
        return free;
    }

    // The old tree back under the installation name, then the new one back to the staging folder
    // (when it was moved from there, passed or was never checked, and the name is free) or deleted.
    // An error while restoring goes on in place of the error that led here. Once the old tree is
    // back, each step of the clean-up runs on its own: a new tree that cannot go back (the staging
    // folder's parent is gone) is deleted like any leftover, and only a leftover that cannot be
    // deleted keeps the journal, for the next run to try again.
    void roll_back(Journal journal) const {
        if (journal.step != ROLLING_BACK) {
            journal.step = ROLLING_BACK;
            try {
                write_journal(names_, journal);
            } catch (const std::exception& e) {
                note(log_, e.what());
            }
        }
        const fs::path& install = names_.install;
        const auto old_tree = locate(journal.old_id, {install, names_.incoming, names_.aside});
        if (!old_tree)
            throw core::Error("Không tìm thấy bản " + std::string(APP_NAME) + " cũ để khôi phục.");
        if (*old_tree != install) {
            retry([&] {
                if (exists_no_follow(install)) swap_in(*old_tree);
                else rename_folder_no_replace(*old_tree, install);
            }, "Khôi phục bản cũ");
            step("restored");
        }
        const auto on_its_own = [&](const std::function<void()>& action) {
            try {
                action();
                return true;
            } catch (const std::exception& e) {
                note(log_, e.what());
                return false;
            }
        };
        on_its_own([&] { sync_folder(install.parent_path()); });
        const auto new_tree = locate(journal.staging_id, {names_.incoming, names_.aside});
        if (new_tree && !journal.discard && !exists_no_follow(journal.staging)) {
            on_its_own([&] {
                retry([&] { rename_folder_no_replace(*new_tree, journal.staging); }, "Trả bản mới về staging");
                sync_folder(journal.staging.parent_path());
            });
        }
        bool cleaned = true;
        for (const auto& leftover : {names_.incoming, names_.aside, names_.copying})
            if (exists_no_follow(leftover))
                cleaned &= on_its_own([&] { retry([&] { remove_tree_if_present(leftover); }, "Dọn bản mới lỗi"); });
        if (cleaned) {
            on_its_own([&] {
                remove_journal(names_);
                step("cleaned");
            });
        }
    }

    // With the new tree installed and checked: the earlier backup goes, the old tree takes the
    // backup name, a copied staging folder loses its marker, the journal goes. A failure before the
    // old tree has reached the backup name rolls back, as a failed check would.
    void complete(Journal journal, bool remove_copied_staging) const {
        if (tree_id(names_.install) != journal.new_id)
            throw core::Error("Thư mục " + std::string(APP_NAME) + " đang cài không phải bản mới đã kiểm tra.");
        const auto old_tree = locate(journal.old_id, {names_.incoming, names_.aside, names_.backup});
        if (old_tree && *old_tree != names_.backup) {
            try {
                if (exists_no_follow(names_.backup))
                    retry([&] { remove_tree_if_present(names_.backup); }, "Xóa backup cũ");
                step("backup-removed");
                retry([&] { rename_folder_no_replace(*old_tree, names_.backup); }, "Chuyển bản đang cài sang backup");
            } catch (...) {
                note(log_, "Cài đặt lỗi; bắt đầu rollback.");
                journal.discard = false;
                roll_back(journal);
                throw;
            }
        }
        // From here on the update stands; what fails now only leaves the journal for the next run.
        try {
            sync_folder(names_.install.parent_path());
        } catch (const std::exception& e) {
            note(log_, e.what());
        }
        step("backup-moved");
        // A copy leaves the staging folder in place: without its marker it can never be taken for
        // a verified update again, even when a kill stops its removal half-way.
        const bool copied = journal.new_id != journal.staging_id;
        try {
            if (copied) {
                const fs::path marker = journal.staging / std::string(MARKER_NAME);
                if (::unlink(marker.c_str()) != 0 && errno != ENOENT) fs_fail("Không xóa được marker", marker, errno);
                if (exists_no_follow(journal.staging)) sync_folder(journal.staging);
            }
            remove_journal(names_);
            if (copied && remove_copied_staging) remove_tree_if_present(journal.staging);
        } catch (const std::exception& e) {
            note(log_, e.what());
        }
    }

    // Finishes or undoes the swap of a run that was killed: finished when the new tree had been
    // installed and passes its check, undone otherwise. Returns the version when it finished the
    // update of `staging`.
    std::optional<std::string> finish_interrupted(const fs::path& staging) const {
        const auto journal = read_journal(names_);
        if (!journal) {
            remove_journal(names_);  // only temporary files of a killed journal write, if any
            return std::nullopt;
        }
        Journal j = *journal;
        bool forward = j.step == VERIFIED;
        if (j.step == SWAPPING && tree_id(names_.install) == j.new_id) {
            try {
                verify_installed(names_.install, j.target);
                forward = true;
            } catch (const core::Error&) {
                j.discard = true;
            }
        }
        if (!forward) {
            append_log(log_, "Lần cập nhật trước bị ngắt giữa chừng; khôi phục bản cũ.");
            roll_back(j);
            return std::nullopt;
        }
        append_log(log_, "Lần cập nhật trước bị ngắt giữa chừng; hoàn tất bản " + j.target + ".");
        const bool same_update = clean_text(j.staging) == clean_text(staging);
        complete(j, same_update);
        if (!same_update) return std::nullopt;
        note(log_, "Đã cài thành công " + j.target + ".");
        return j.target;
    }

    // The whole swap of `staging`, validated, whose marker names `target`.
    void run(const fs::path& staging, const std::string& target) const {
        const fs::path& install = names_.install;
        const fs::path parent = install.parent_path();
        // Whatever an earlier build of the updater left beside the installation folder.
        for (const auto& leftover : {names_.incoming, names_.copying, names_.aside})
            if (exists_no_follow(leftover)) retry([&] { remove_tree_if_present(leftover); }, "Dọn bản cập nhật dở dang");

        Journal journal{.step = std::string(PLACING),
                        .staging = staging,
                        .target = target,
                        .staging_id = tree_id(staging),
                        .old_id = tree_id(install)};
        write_journal(names_, journal);
        try {
            // The new tree goes beside the installation folder first: moved when staging shares the
            // mount, otherwise (rename answers EXDEV, a bind mount too) copied there.
            bool moved = false;
            try {
                retry([&] { rename_folder_no_replace(staging, names_.incoming); },
                      "Chuẩn bị bản mới cạnh thư mục cài đặt");
                moved = true;
            } catch (const FileSystemError& e) {
                if (e.error_number() != EXDEV) throw;
            }
            if (moved) {
                sync_folder(staging.parent_path());
            } else {
                note(log_, "Staging nằm trên hệ thống file khác; chép bản mới sang cạnh thư mục cài đặt.");
                copy_tree(staging, names_.copying);
                step("copied");
                rename_folder_no_replace(names_.copying, names_.incoming);
            }
            sync_folder(parent);
            journal.step = SWAPPING;
            journal.new_id = tree_id(names_.incoming);
            write_journal(names_, journal);
        } catch (...) {
            roll_back(journal);
            throw;
        }

        try {
            step("staged");
            retry([&] { swap_in(names_.incoming); }, "Đưa bản mới vào thư mục cài đặt");
            step("exchanged");
            sync_folder(parent);
            step("synced");
            try {
                verify_installed(install, target);
            } catch (...) {
                journal.discard = true;
                throw;
            }
            journal.step = VERIFIED;
            write_journal(names_, journal);
            step("verified");
        } catch (...) {
            note(log_, "Cài đặt lỗi; bắt đầu rollback.");
            roll_back(journal);
            throw;
        }
        complete(journal, true);
    }

private:
    void step(std::string_view name) const {
        if (settings_.after_step) settings_.after_step(name);
    }
    void retry(const std::function<void()>& action, std::string_view label) const {
        retry_locked(action, label, log_, settings_.attempts, settings_.delay_seconds);
    }

    const SideNames& names_;
    const OptionalPath& log_;
    const RunSettings& settings_;
};

}  // namespace

std::string apply_update(const fs::path& staging, const fs::path& install_dir, const fs::path& backup_dir,
                         const OptionalPath& log_path, const RunSettings& settings) {
    const SideNames names = side_names(install_dir);
    // Without an interrupted swap to finish (nor the lock file of a killed run to clear), a refused
    // update touches nothing, not even the lock.
    if (!exists_no_follow(names.journal) && !exists_no_follow(names.lock))
        validate_paths(staging, install_dir, backup_dir);
    const InstallLock lock(names.lock, log_path, settings);
    const Swap swap(names, log_path, settings);
    if (auto finished = swap.finish_interrupted(staging)) return *finished;

    validate_paths(staging, install_dir, backup_dir);
    const std::string target = read_marker_version(staging / std::string(MARKER_NAME));
    append_log(log_path, "Bắt đầu cài " + target + "; install=" + install_dir.string() + "; staging=" + staging.string());
    swap.run(staging, target);
    note(log_path, "Đã cài thành công " + target + ".");
    return target;
}

// ---------------------------------------------------------------------------------------------
// The program

int run(const std::vector<std::string>& args, const RunSettings& settings) {
    const ParsedCommandLine parsed = parse_command_line(args);
    if (parsed.kind == ParsedCommandLine::Kind::Help) {
        std::cout << usage_text() << std::flush;
        return 0;
    }
    if (parsed.kind == ParsedCommandLine::Kind::Rejected) {
        std::cerr << usage_text() << "KORVANEUpdater: lỗi: " << parsed.reason << "\n" << std::flush;
        return 2;
    }
    // An update never runs with the rights of root: it would leave root-owned files in the user's
    // installation and could be turned on any folder of the system.
    if (::getuid() == 0 || ::geteuid() == 0) {
        std::cerr << "KORVANEUpdater: " << ROOT_REFUSED << "\n" << std::flush;
        return 1;
    }
    // A file-size limit shows up as a failed write (and a rollback), not as a killed process.
    ::signal(SIGXFSZ, SIG_IGN);

    const OptionalPath error_file = error_file_path();
    try {
        const CommandLine& given = parsed.options;
        const fs::path staging = resolve(given.staging);
        const fs::path install_dir = resolve(given.install_dir);
        const fs::path backup_dir = resolve(given.backup_dir);
        const OptionalPath log_path = resolve(given.log_path);
        const OptionalPath status_path = resolve(given.status_path);
        // One line of the log and the record of the state it tells. The record is written whatever
        // the log does; a failed log line still fails the run, once the record is there.
        const auto record = [&](std::string_view message, std::string_view status, const core::Json::Object& extra) {
            std::exception_ptr log_failure;
            try {
                append_log(log_path, message);
            } catch (...) {
                log_failure = std::current_exception();
            }
            write_status(status_path, status, extra);
            if (log_failure) std::rethrow_exception(log_failure);
        };
        try {
            record("Updater khởi động; chờ PID " + core::format_int(given.parent_pid) + " thoát.",
                   "waiting_for_app_exit", {});
            wait_for_process(given.parent_pid, settings.wait_timeout_ms);
            record("App cũ đã thoát; bắt đầu thay thế.", "installing", {});
            const std::string version = apply_update(staging, install_dir, backup_dir, log_path, settings);
            write_status(status_path, "installed", {{"version", core::Json(version)}});
            if (settings.after_step) settings.after_step("installed");
            const auto executable = first_app_executable(install_dir);
            if (!executable)
                throw core::Error("Không tìm thấy file thực thi " + std::string(APP_NAME) + " sau cập nhật.");
            platform::start_detached({executable->string()},
                                     {.working_directory = install_dir, .environment = clean_child_environment()});
            record("Đã mở lại " + std::string(APP_NAME) + " " + version + ".", "restarted",
                   {{"version", core::Json(version)}});
            return 0;
        } catch (const std::exception& e) {
            // The failure reaches the log and the status file as far as each can take it, and the
            // error file keeps this reason: a log or status file that fails now does not replace it.
            const std::string text = e.what();
            try {
                append_log(log_path, "CẬP NHẬT THẤT BẠI: " + text);
            } catch (...) {
            }
            try {
                write_status(status_path, "failed", {{"error", core::Json(text)}});
            } catch (...) {
            }
            throw;
        }
    } catch (const std::exception& e) {
        if (error_file) {
            try {
                platform::write_file_atomic(*error_file, e.what());
            } catch (...) {
            }
        }
        return 1;
    } catch (...) {
        return 1;
    }
}

std::map<std::string, std::string> clean_child_environment() { return platform::clean_child_environment(); }

}  // namespace korvane::update::updater
