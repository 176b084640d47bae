#include "update/updater/updater_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> OPTION_NAMES = {"--parent-pid", "--staging",  "--install-dir",
                                                          "--backup-dir", "--log-path", "--status-path"};

const char* const ROOT_REFUSED = "Không được chạy updater với quyền root.";

std::string errno_text(int err) { return std::strerror(err); }

[[noreturn]] void fs_fail(const std::string& what, const fs::path& p, int err) {
    throw FileSystemError(what + ": " + p.string() + " (" + errno_text(err) + ")");
}

std::string padded(long long value, size_t width) {
    std::string text = core::format_int(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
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

bool is_regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names the swap gives its own folders beside the installation folder.
struct SideNames {
    fs::path incoming, copying, aside;
};

SideNames side_names(const fs::path& install_dir) {
    const fs::path parent = install_dir.parent_path();
    const std::string base = install_dir.filename().string();
    return {parent / ("." + base + ".update-incoming"), parent / ("." + base + ".update-copy"),
            parent / ("." + base + ".update-aside")};
}

std::optional<fs::path> first_app_executable(const fs::path& folder) {
    for (const auto name : APP_EXECUTABLES) {
        const fs::path candidate = folder / std::string(name);
        if (is_regular_file_at(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string clean_text(const fs::path& p) {
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A path as one comparable text: absolute, lexically clean, links resolved as far as it exists.
std::string resolved_text(const fs::path& p) {
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) full = fs::absolute(p, ec);
    return clean_text(full);
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
    const std::string a = clean_text(inner), b = clean_text(outer);
    if (a == b) return true;
    const std::string prefix = b == "/" ? b : b + "/";
    return a.compare(0, prefix.size(), prefix) == 0;
}

dev_t device_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) fs_fail("Không đọc được thông tin thư mục", p, errno);
    return st.st_dev;
}

void rename_folder_no_replace(const fs::path& from, const fs::path& to) {
    bool moved = false;
    try {
        moved = platform::rename_no_replace(from, to);
    } catch (const core::Error& e) {
        throw FileSystemError(e.what());
    }
    if (!moved) fs_fail("Không đổi được tên thư mục " + from.string() + " vì đã có", to, EEXIST);
}

void sync_folder(const fs::path& folder) {
    try {
        platform::fsync_path(folder);
    } catch (const core::Error& e) {
        throw FileSystemError(e.what());
    }
}

// Swaps what the two names refer to. Where the file system cannot exchange two names in one step,
// the new tree is moved in with three plain renames, during which `b` is briefly absent.
void exchange_folders(const fs::path& a, const fs::path& b, bool use_exchange, const OptionalPath& log_path) {
    if (use_exchange) {
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
        const int err = errno;
        if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
            throw FileSystemError("Không hoán đổi được " + a.string() + " và " + b.string() + " (" + errno_text(err) +
                                  ")");
        note(log_path, "Hệ thống file không hoán đổi được hai thư mục trong một bước; đổi tên lần lượt.");
    }
    const fs::path aside = b.parent_path() / ("." + b.filename().string() + ".update-aside");
    rename_folder_no_replace(b, aside);
    try {
        rename_folder_no_replace(a, b);
    } catch (...) {
        try {
            rename_folder_no_replace(aside, b);
        } catch (...) {
        }
        throw;
    }
    rename_folder_no_replace(aside, a);
}

void copy_file_contents(const fs::path& from, const fs::path& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) fs_fail("Không đọc được file", from, errno);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        fs_fail("Không tạo được file", to, err);
    }
    char buffer[1 << 16];
    int err = 0;
    while (err == 0) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (got == 0) break;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t n = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            done += n;
        }
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) fs_fail("Không chép được file", to, err);
    if (::chmod(to.c_str(), mode & 07777) != 0) fs_fail("Không đặt được quyền file", to, errno);
}

// A full copy of a folder tree onto another file system: files, folders and links (as links),
// each file flushed to disk. Anything else in the tree fails the copy.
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
    if (::chmod(to.c_str(), top.st_mode & 07777) != 0) fs_fail("Không đặt được quyền thư mục", to, errno);
    sync_folder(to);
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

// Absolute, links resolved, lexically clean and without a trailing separator ("KORVANE/" names the
// same folder as "KORVANE", and the names formed beside it must not change with it).
fs::path resolve(const fs::path& p) {
    return clean_text(fs::weakly_canonical(fs::absolute(p)));
}

OptionalPath resolve(const OptionalPath& p) {
    if (!p) return std::nullopt;
    return resolve(*p);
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
    const int fd = ::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fs_fail("Không mở được file nhật ký", *log_path, errno);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fs_fail("Không ghi được file nhật ký", *log_path, err);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) fs_fail("Không ghi được file nhật ký", *log_path, errno);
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

void retry_locked(const std::function<void()>& action, std::string_view label, const OptionalPath& log_path,
                  int attempts, double delay_seconds) {
    attempts = std::max(attempts, 1);
    const std::string name(label);
    const std::string of = "/" + core::format_int(attempts);
    std::string last;
    for (int n = 1; n <= attempts; ++n) {
        try {
            action();
            if (n > 1) note(log_path, name + ": thành công ở lần thử " + core::format_int(n) + ".");
            return;
        } catch (const FileSystemError& e) {
            last = e.what();
        } catch (const fs::filesystem_error& e) {
            last = e.what();
        }
        note(log_path, name + ": lần " + core::format_int(n) + of + " còn bị khóa: " + last);
        if (n < attempts && delay_seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
    }
    throw FileSystemError(name + " thất bại sau " + core::format_int(attempts) + " lần thử: " + last);
}

void remove_tree_if_present(const fs::path& folder) {
    if (!exists_no_follow(folder)) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) fs_fail("Không xóa được thư mục", folder, ec.value());
}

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
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return;  // already gone
        wait_for_process_polling(pid, timeout_ms);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        if (n == 0) fail_still_running();
        return;  // ended, or the wait itself failed: go on either way
    }
}

// ---------------------------------------------------------------------------------------------
// Tests before the swap

fs::path user_home() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

bool is_broad_system_directory(const fs::path& path, const fs::path& home) {
    if (path.empty()) return true;
    const fs::path full = fs::absolute(path).lexically_normal();
    if (full == full.parent_path() || clean_text(full) == "/") return true;
    static const char* const SYSTEM_FOLDERS[] = {
        "/bin",       "/boot",           "/dev",         "/etc",           "/home",          "/lib",
        "/lib32",     "/lib64",          "/libx32",      "/lost+found",    "/media",         "/mnt",
        "/opt",       "/proc",           "/root",        "/run",           "/sbin",          "/snap",
        "/srv",       "/sys",            "/tmp",         "/usr",           "/usr/bin",       "/usr/games",
        "/usr/include", "/usr/lib",      "/usr/lib32",   "/usr/lib64",     "/usr/libexec",   "/usr/local",
        "/usr/local/bin", "/usr/local/games", "/usr/local/include", "/usr/local/lib", "/usr/local/sbin",
        "/usr/local/share", "/usr/local/src", "/usr/sbin", "/usr/share",   "/usr/src",       "/var",
        "/var/cache", "/var/lib",        "/var/local",   "/var/log",       "/var/mail",      "/var/opt",
        "/var/spool", "/var/tmp"};
    static const char* const HOME_FOLDERS[] = {
        ".local", ".local/share", ".local/bin", ".local/lib", ".local/state", ".config", ".cache", "bin",
        "Applications", "Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"};
    static const char* const XDG_VARIABLES[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                "XDG_STATE_HOME"};

    std::vector<fs::path> refused;
    for (const char* folder : SYSTEM_FOLDERS) refused.emplace_back(folder);
    if (!home.empty()) {
        const fs::path home_full = fs::absolute(home).lexically_normal();
        for (fs::path p = home_full;; p = p.parent_path()) {
            refused.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (const char* folder : HOME_FOLDERS) refused.push_back(home_full / folder);
    }
    for (const char* variable : XDG_VARIABLES)
        if (const char* value = std::getenv(variable); value && *value == '/') refused.emplace_back(value);

    const std::string lexical = clean_text(full), resolved = resolved_text(full);
    for (const auto& folder : refused) {
        const std::string a = clean_text(folder), b = resolved_text(folder);
        if (lexical == a || lexical == b || resolved == a || resolved == b) return true;
    }
    return false;
}

void validate_paths(const fs::path& staging, const fs::path& install_dir, const fs::path& backup_dir) {
    // The staging folder must hold the application, and must be none of the other two folders nor
    // lie inside them (or hold them), or the swap would move or delete the wrong tree.
    bool apart = true;
    const SideNames side = side_names(install_dir);
    for (const auto& other : {install_dir, backup_dir, side.incoming, side.copying, side.aside})
        apart = apart && !is_inside(staging, other) && !is_inside(other, staging);
    if (!is_directory_at(staging) || !first_app_executable(staging) || !apart)
        throw core::ValueError("Staging update không hợp lệ.");
    if (!is_regular_file_at(staging / std::string(MARKER_NAME)))
        throw core::ValueError("Staging thiếu marker đã xác minh.");
    const fs::path expected_backup = install_dir.parent_path() / (install_dir.filename().string() + ".backup");
    if (clean_text(backup_dir) != clean_text(expected_backup) || clean_text(backup_dir) == clean_text(install_dir))
        throw core::ValueError("Đường dẫn backup không an toàn.");
    if (is_broad_system_directory(install_dir, user_home()))
        throw core::ValueError("Không được cập nhật một thư mục hệ thống rộng.");
    if (!is_directory_at(install_dir) || !first_app_executable(install_dir))
        throw core::ValueError("Không tìm thấy thư mục " + std::string(APP_NAME) + " đang cài.");
    struct stat st {};
    if (::stat(install_dir.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        throw core::ValueError("Thư mục " + std::string(APP_NAME) + " đang cài không thuộc người dùng đang chạy updater.");
}

std::string read_marker_version(const fs::path& marker) {
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fs_fail("Không đọc được marker", marker, errno);
    std::string bytes;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fs_fail("Không đọc được marker", marker, err);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > (size_t{1} << 20)) {
            ::close(fd);
            throw core::ValueError("Marker update không hợp lệ.");
        }
    }
    ::close(fd);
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

enum class SwapStage { Beside, Exchanged, BackedUp };

struct SwapPlan {
    fs::path staging, install_dir, backup_dir, incoming;
    bool same_file_system = false;
};

// Puts the old tree back under the installation name and takes the new one away. Failures of the
// restore itself replace the error of the swap; once the old tree is back, a failure to clear the
// new one only leaves a folder that the next run removes.
void roll_back(const SwapPlan& plan, SwapStage stage, const OptionalPath& log_path, const RunSettings& settings) {
    auto step = [&](std::string_view name) {
        if (settings.after_step) settings.after_step(name);
    };
    fs::path new_tree = plan.incoming;
    if (stage != SwapStage::Beside) {
        const fs::path old_tree = stage == SwapStage::BackedUp ? plan.backup_dir : plan.incoming;
        retry_locked([&] { exchange_folders(old_tree, plan.install_dir, true, log_path); }, "Khôi phục bản cũ",
                     log_path, settings.attempts, settings.delay_seconds);
        try {
            sync_folder(plan.install_dir.parent_path());
        } catch (const std::exception& e) {
            note(log_path, e.what());
        }
        step("restored");
        new_tree = old_tree;
    }
    try {
        if (plan.same_file_system && new_tree == plan.incoming) {
            retry_locked([&] { rename_folder_no_replace(plan.incoming, plan.staging); }, "Trả bản mới về staging",
                         log_path, settings.attempts, settings.delay_seconds);
        } else {
            retry_locked([&] { remove_tree_if_present(new_tree); }, "Dọn bản mới lỗi", log_path, settings.attempts,
                         settings.delay_seconds);
        }
        step("cleaned");
    } catch (const FileSystemError& e) {
        note(log_path, e.what());
    }
}

}  // namespace

std::string apply_update(const fs::path& staging, const fs::path& install_dir, const fs::path& backup_dir,
                         const OptionalPath& log_path, const RunSettings& settings) {
    validate_paths(staging, install_dir, backup_dir);
    const std::string target = read_marker_version(staging / std::string(MARKER_NAME));
    append_log(log_path, "Bắt đầu cài " + target + "; install=" + install_dir.string() + "; staging=" + staging.string());

    auto step = [&](std::string_view name) {
        if (settings.after_step) settings.after_step(name);
    };
    auto retry = [&](const std::function<void()>& action, std::string_view label) {
        retry_locked(action, label, log_path, settings.attempts, settings.delay_seconds);
    };
    const fs::path parent = install_dir.parent_path();
    const SideNames side = side_names(install_dir);
    SwapPlan plan{.staging = staging, .install_dir = install_dir, .backup_dir = backup_dir, .incoming = side.incoming};
    const fs::path& copying = side.copying;

    // The old backup, and whatever a killed run left beside the installation folder.
    if (exists_no_follow(backup_dir)) retry([&] { remove_tree_if_present(backup_dir); }, "Xóa backup cũ");
    for (const auto& leftover : {side.incoming, side.copying, side.aside})
        if (exists_no_follow(leftover))
            retry([&] { remove_tree_if_present(leftover); }, "Dọn bản cập nhật dở dang");
    step("backup-removed");

    // The new tree goes beside the installation folder first.
    plan.same_file_system = device_of(staging) == device_of(parent);
    if (plan.same_file_system) {
        retry([&] { rename_folder_no_replace(staging, plan.incoming); }, "Chuẩn bị bản mới cạnh thư mục cài đặt");
    } else {
        note(log_path, "Staging nằm trên hệ thống file khác; chép bản mới sang cạnh thư mục cài đặt.");
        try {
            copy_tree(staging, copying);
            step("copied");
            rename_folder_no_replace(copying, plan.incoming);
        } catch (...) {
            try {
                remove_tree_if_present(copying);
            } catch (...) {
            }
            throw;
        }
    }

    SwapStage stage = SwapStage::Beside;
    try {
        sync_folder(parent);
        if (plan.same_file_system) sync_folder(staging.parent_path());
        step("staged");
        retry([&] { exchange_folders(plan.incoming, install_dir, settings.use_exchange, log_path); },
              "Đưa bản mới vào thư mục cài đặt");
        stage = SwapStage::Exchanged;
        step("exchanged");
        sync_folder(parent);
        step("synced");
        retry([&] { rename_folder_no_replace(plan.incoming, backup_dir); }, "Chuyển bản đang cài sang backup");
        stage = SwapStage::BackedUp;
        sync_folder(parent);
        step("backup-moved");
        verify_installed(install_dir, target);
        step("verified");
    } catch (...) {
        note(log_path, "Cài đặt lỗi; bắt đầu rollback.");
        roll_back(plan, stage, log_path, settings);
        throw;
    }

    if (!plan.same_file_system) {
        // The marker goes first, so that a staging folder that is only partly removed (the run
        // killed meanwhile) can never be taken for a verified one.
        try {
            const fs::path marker = staging / std::string(MARKER_NAME);
            if (::unlink(marker.c_str()) != 0 && errno != ENOENT) fs_fail("Không xóa được marker", marker, errno);
            sync_folder(staging);
            remove_tree_if_present(staging);
        } catch (const std::exception& e) {
            note(log_path, e.what());
        }
    }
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
        try {
            append_log(log_path, "Updater khởi động; chờ PID " + core::format_int(given.parent_pid) + " thoát.");
            write_status(status_path, "waiting_for_app_exit");
            wait_for_process(given.parent_pid, settings.wait_timeout_ms);
            append_log(log_path, "App cũ đã thoát; bắt đầu thay thế.");
            write_status(status_path, "installing");
            const std::string version = apply_update(staging, install_dir, backup_dir, log_path, settings);
            write_status(status_path, "installed", {{"version", core::Json(version)}});
            if (settings.after_step) settings.after_step("installed");
            const auto executable = first_app_executable(install_dir);
            if (!executable)
                throw core::Error("Không tìm thấy file thực thi " + std::string(APP_NAME) + " sau cập nhật.");
            platform::start_detached({executable->string()},
                                     {.working_directory = install_dir, .environment = clean_child_environment()});
            append_log(log_path, "Đã mở lại " + std::string(APP_NAME) + " " + version + ".");
            write_status(status_path, "restarted", {{"version", core::Json(version)}});
            return 0;
        } catch (const std::exception& e) {
            const std::string text = e.what();
            try {
                append_log(log_path, "CẬP NHẬT THẤT BẠI: " + text);
                write_status(status_path, "failed", {{"error", core::Json(text)}});
            } catch (const std::exception& record_error) {
                throw core::Error(record_error.what());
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
