/*
 * Decides, before an update changes anything, whether its folders may be used, and names what
 * stands beside the installation. validate_paths judges the staging folder first and ends with
 * validate_installation, so both entry points share the same installation tests. Each refusal
 * leaves as a core::ValueError and nothing here writes to the disk. Paths are compared as text, in
 * the form clean_text gives; that form does not look at links, so the validating functions rely on
 * paths that went through resolve beforehand.
 */
#include "update/updater/checks/folder_checks.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/error.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

// The file tests follow links.
bool is_regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Absolute, lexically clean, links resolved as far as the path exists.
std::string resolved_text(const fs::path& p) {
    // Unlike resolve, this never lets a file system error out as an exception: when links cannot
    // be resolved, the plain absolute form is compared instead, so one unreadable folder in a list
    // does not stop the whole test.
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) full = fs::absolute(p, ec);
    return clean_text(full);
}

// Whether `inner` is `outer` or lies below it, compared as clean text.
bool is_inside(const fs::path& inner, const fs::path& outer) {
    const std::string a = clean_text(inner), b = clean_text(outer);
    if (a == b) return true;
    // The separator keeps siblings apart: "/opt/KORVANE.backup" starts with "/opt/KORVANE" but not
    // with "/opt/KORVANE/". The root already ends in its separator, and adding another would give
    // "//", which no clean path starts with.
    const std::string prefix = b == "/" ? b : b + "/";
    return a.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Works on the text alone: "/opt/KORVANE" gives "/opt/KORVANE.backup" and
// "/opt/.KORVANE.update-lock". A trailing separator would make the file name empty and move all
// the names inside the installation, so the path has to be clean already.
SideNames side_names(const fs::path& install_dir) {
    const fs::path parent = install_dir.parent_path();
    const std::string base = install_dir.filename().string();
    const auto hidden = [&](const char* suffix) { return parent / ("." + base + suffix); };
    return {.install = install_dir,
            .backup = parent / (base + ".backup"),
            .incoming = hidden(".update-incoming"),
            .copying = hidden(".update-copy"),
            .aside = hidden(".update-aside"),
            .journal = hidden(".update-journal"),
            .lock = hidden(".update-lock")};
}

// The order of APP_EXECUTABLES decides when several names are present. Only the file type counts;
// the execute bits are not looked at.
std::optional<fs::path> first_app_executable(const fs::path& folder) {
    for (const auto name : APP_EXECUTABLES) {
        const fs::path candidate = folder / std::string(name);
        if (is_regular_file_at(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string clean_text(const fs::path& p) {
    // Normalizing "/opt//x/../KORVANE/" gives "/opt/KORVANE/", still with its last separator,
    // which the loop below strips. The size test keeps "/" from becoming empty.
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Without a trailing separator: "KORVANE/" names the same folder as "KORVANE", and the names formed
// beside it must not change with it.
fs::path resolve(const fs::path& p) {
    return clean_text(fs::weakly_canonical(fs::absolute(p)));
}

fs::path user_home() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A lookup without a match also returns 0, so `found` has to be tested as well. The entry's
    // strings live in `buffer`; the returned path copies them before the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    // An empty path means that no home is known; is_broad_system_directory then leaves out the
    // folders derived from it.
    return {};
}

// Only exact matches are refused: "/opt" is broad, "/opt/KORVANE" is not.
bool is_broad_system_directory(const fs::path& path, const fs::path& home) {
    // An empty path is refused outright rather than being read as the current folder.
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
        // Climbs from the home folder to the root, which is its own parent and ends the loop:
        // "/home/an" adds "/home/an", "/home" and "/".
        for (fs::path p = home_full;; p = p.parent_path()) {
            refused.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (const char* folder : HOME_FOLDERS) refused.push_back(home_full / folder);
    }
    // A relative value is ignored, since it would depend on the current folder.
    for (const char* variable : XDG_VARIABLES)
        if (const char* value = std::getenv(variable); value && *value == '/') refused.emplace_back(value);

    // Both sides are compared as written and with links resolved. Where "/lib" is a link to
    // "/usr/lib", either spelling is caught.
    const std::string lexical = clean_text(full), resolved = resolved_text(full);
    for (const auto& folder : refused) {
        const std::string a = clean_text(folder), b = resolved_text(folder);
        if (lexical == a || lexical == b || resolved == a || resolved == b) return true;
    }
    return false;
}

void validate_installation(const fs::path& install_dir, const fs::path& backup_dir) {
    // The backup path is never a free choice: it must equal the name derived from the
    // installation.
    if (clean_text(backup_dir) != clean_text(side_names(install_dir).backup) || clean_text(backup_dir) == clean_text(install_dir))
        throw core::ValueError("Đường dẫn backup không an toàn.");
    if (is_broad_system_directory(install_dir, user_home()))
        throw core::ValueError("Không được cập nhật một thư mục hệ thống rộng.");
    if (!is_directory_at(install_dir) || !first_app_executable(install_dir))
        throw core::ValueError("Không tìm thấy thư mục " + std::string(APP_NAME) + " đang cài.");
    struct stat st {};
    // The effective user is compared, because file operations are carried out with that identity.
    if (::stat(install_dir.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        throw core::ValueError("Thư mục " + std::string(APP_NAME) + " đang cài không thuộc người dùng đang chạy updater.");
    // The backup, the lock and the swap's own folders are made beside the installation.
    const fs::path parent = install_dir.parent_path();
    // AT_EACCESS tests the effective user too, in line with the owner test above; without it the
    // real user would be tested. Creating or renaming entries in a folder takes both write and
    // search rights.
    if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw core::ValueError("Không ghi được vào thư mục chứa " + std::string(APP_NAME) + " đang cài: " + parent.string() +
                               ". Bản cập nhật cần đặt bản sao lưu bên cạnh thư mục đó.");
}

void validate_paths(const fs::path& staging, const fs::path& install_dir, const fs::path& backup_dir) {
    // The staging folder must hold the application, and must be none of the other two folders nor
    // lie inside them (or hold them), or the swap would move or delete the wrong tree.
    bool apart = true;
    const SideNames side = side_names(install_dir);
    // Containment is tested both ways: for "/opt/KORVANE", a staging folder "/opt/KORVANE/new"
    // fails the first test and "/opt" the second. backup_dir is taken as passed in, since it is
    // matched with the derived name only in validate_installation.
    for (const auto& other : {install_dir, backup_dir, side.incoming, side.copying, side.aside})
        apart = apart && !is_inside(staging, other) && !is_inside(other, staging);
    if (!is_directory_at(staging) || !first_app_executable(staging) || !apart)
        throw core::ValueError("Staging update không hợp lệ.");
    // Only the marker's presence is tested here; its content is not read.
    if (!is_regular_file_at(staging / std::string(MARKER_NAME)))
        throw core::ValueError("Staging thiếu marker đã xác minh.");
    validate_installation(install_dir, backup_dir);
}

}  // namespace korvane::update::updater
