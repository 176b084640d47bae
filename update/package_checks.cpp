// The checks a package passes before it may be staged: its digest, the names and kinds of its
// archive members, and the code signature of the application where the platform has one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "platform/descriptor.hpp"
#include "platform/process.hpp"
#include "update/upkeep.hpp"

namespace korvane::update {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 1048576;
const char* kUnsafePath = "Gói update chứa đường dẫn không an toàn.";

[[noreturn]] void fail_errno(const std::string& what, const fs::path& path, int err) {
    throw core::Error(what + ": " + path.string() + " (" + std::strerror(err) + ")");
}

std::string zip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

[[noreturn]] void fail_archive(const std::string& what, const fs::path& package, const std::string& detail) {
    throw core::Error("Không đọc được gói cập nhật " + package.string() + ": " + what + " (" + detail + ")");
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// "." and ".." folded; false when a ".." would climb above the start.
bool fold_relative(const std::vector<std::string>& components, std::vector<std::string>& out) {
    for (const std::string& c : components) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (out.empty()) return false;
            out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return true;
}

std::vector<std::string> split_components(const std::string& name) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : name) {
        if (c == '/') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Sizes for the user, rounded up: "900 KB", "2048 MB".
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1048576) return core::format_int(static_cast<long long>((bytes + 1023) / 1024)) + " KB";
    return core::format_int(static_cast<long long>((bytes + 1048575) / 1048576)) + " MB";
}

bool same_ascii_letters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::uint64_t statvfs_free_bytes(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) fail_errno("Không đọc được dung lượng trống", folder, errno);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool is_below(const fs::path& target, const fs::path& root) {
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (t == target.end() || *t != *r) return false;
    }
    return true;
}

struct Member {
    zip_uint64_t index;
    std::vector<std::string> components;  // relative to the destination, already folded
    bool folder;
    bool link;
    bool executable;
    std::uint64_t size;  // the uncompressed size the archive declares; 0 for a folder
};

// Where a stored name lands: the destination joined with the name, folded, with links that
// already exist on disk resolved. Rejects what would land outside, and a name deeper than the
// limit before its path is ever looked at.
Member place_member(zip_t* archive, zip_uint64_t index, const fs::path& root, const UnpackLimits& limits) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) throw core::ValueError(kUnsafePath);
    std::string name = raw;
    for (char& c : name)
        if (c == '\\') c = '/';  // both separators count
    const bool absolute = !name.empty() && name.front() == '/';
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    std::vector<std::string> folded;
    if (absolute || drive || name.find('\0') != std::string::npos || !fold_relative(split_components(name), folded))
        throw core::ValueError(kUnsafePath);
    if (folded.size() > limits.max_depth)
        throw core::ValueError("Gói cập nhật chứa đường dẫn sâu quá giới hạn " +
                               core::format_int(static_cast<long long>(limits.max_depth)) + " cấp.");

    fs::path target = root;
    for (const std::string& c : folded) target /= c;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec || !is_below(resolved, root)) throw core::ValueError(kUnsafePath);
    for (std::string_view reserved : RESERVED_STAGING_NAMES)
        if (!folded.empty() && same_ascii_letters(folded.front(), reserved))
            throw core::ValueError("Gói cập nhật chứa tên dành riêng cho thư mục cập nhật: " + folded.front() + ".");

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
        mode = static_cast<mode_t>(attributes >> 16);
    const bool link = S_ISLNK(mode);
    const bool folder = !link && (name.empty() || name.back() == '/' || S_ISDIR(mode));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw core::Error("Không đọc được kích thước của " + name + " trong gói cập nhật.");
    return Member{index, folded, folder, link, !link && (mode & 0111) != 0, folder ? 0 : st.size};
}

std::string member_name(const Member& member) {
    std::string name;
    for (const std::string& c : member.components) name += (name.empty() ? "" : "/") + c;
    return name;
}

[[noreturn]] void fail_too_many_entries(const UnpackLimits& limits) {
    throw core::ValueError("Gói cập nhật khi giải nén vượt quá giới hạn " +
                           core::format_int(static_cast<long long>(limits.max_entries)) + " tệp và thư mục.");
}

// The files and folders that unpacking makes, against the limit, before anything is written: each
// member's own entry and every folder above it, a folder counted once however many members it
// holds. A folder entry declares no bytes, so only this count bounds what nested folders take.
void check_entries(const std::vector<Member>& members, const UnpackLimits& limits) {
    // (number of the folder above, name) -> number of the entry; the destination is number 0.
    std::map<std::pair<std::size_t, std::string_view>, std::size_t> made;
    for (const Member& member : members) {
        std::size_t above = 0;
        for (const std::string& name : member.components) {
            const auto [at, added] = made.try_emplace({above, name}, made.size() + 1);
            if (added && made.size() > limits.max_entries) fail_too_many_entries(limits);
            above = at->second;
        }
    }
}

// The declared sizes against the ceiling and the free space, before anything is written.
void check_room(const std::vector<Member>& members, const fs::path& root, const UnpackLimits& limits) {
    std::uint64_t total = 0;
    for (const Member& member : members) {
        if (member.size > limits.max_total_bytes - total) {
            total = limits.max_total_bytes + 1;  // past the ceiling, and no overflow
            break;
        }
        total += member.size;
    }
    if (total > limits.max_total_bytes)
        throw core::ValueError("Gói cập nhật khi giải nén vượt quá giới hạn " + size_text(limits.max_total_bytes) + ".");
    const std::uint64_t free = limits.free_bytes ? limits.free_bytes(root) : statvfs_free_bytes(root);
    if (total > free)
        throw core::ValueError("Không đủ chỗ trống để giải nén gói cập nhật: cần " + size_text(total) + ", còn " +
                               size_text(free) + ".");
}

void make_folder(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) return;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail_errno("Không tạo được thư mục", path, errno);
    if (!fs::is_directory(fs::symlink_status(path, ec))) fail_errno("Không tạo được thư mục", path, ENOTDIR);
    ::chmod(path.c_str(), 0755);
}

// `piece_written` is called after each piece of the member while more of it is to come.
void write_member(zip_t* archive, const Member& member, const fs::path& target, const fs::path& package,
                  const std::function<void()>& piece_written) {
    std::unique_ptr<zip_file_t, MemberCloser> file(zip_fopen_index(archive, member.index, 0));
    if (!file) fail_archive("không mở được " + target.filename().string(), package, zip_error_text(zip_get_error(archive)));
    // Never through an existing link: an earlier file of the same name is replaced, not followed.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
    platform::Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) fail_errno("Không ghi được tệp", target, errno);
    std::vector<char> buffer(kChunk);
    std::uint64_t written = 0;
    while (true) {
        // The archive reader checks the member's CRC-32 when its end is reached, but not that the
        // member gave no more bytes than it declares.
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) fail_archive(target.filename().string(), package, zip_error_text(zip_file_get_error(file.get())));
        if (n == 0) break;
        // A member that lies about its size could otherwise fill the disk.
        if (static_cast<std::uint64_t>(n) > member.size - written)
            throw core::ValueError("Gói cập nhật bị hỏng: " + member_name(member) +
                                   " giải nén ra nhiều hơn kích thước đã khai báo.");
        written += static_cast<std::uint64_t>(n);
        if (const int err = platform::write_all(out.get(), buffer.data(), static_cast<size_t>(n)); err != 0)
            fail_errno("Không ghi được tệp", target, err);
        if (written < member.size && piece_written) piece_written();
    }
    if (::fchmod(out.get(), member.executable ? 0755 : 0644) != 0) fail_errno("Không đặt được quyền", target, errno);
    if (!out.close()) fail_errno("Không ghi được tệp", target, errno);
}

}  // namespace

bool re_full_sha256(std::string_view value) {
    if (value.size() != 64) return false;
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string file_sha256(const fs::path& path) {
    const platform::Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) fail_errno("Không mở được tệp", path, errno);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw core::Error("SHA-256 không khởi tạo được.");
    std::vector<unsigned char> chunk(kChunk);
    while (true) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("Không đọc được tệp", path, errno);
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(n)) != 1) throw core::Error("SHA-256 thất bại.");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw core::Error("SHA-256 thất bại.");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

void safe_extract_zip(const fs::path& package, const fs::path& destination, const UnpackLimits& limits,
                      const UnpackCallback& progress) {
    std::error_code ec;
    const fs::path root = fs::canonical(fs::absolute(destination), ec);
    if (ec) throw core::Error("Không mở được thư mục " + destination.string() + " (" + ec.message() + ")");

    int error_code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error_code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        fail_archive("không mở được", package, text);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) fail_archive("không đọc được danh mục", package, zip_error_text(zip_get_error(archive.get())));

    // Every name is placed before anything is written, so a rejected archive leaves nothing. Each
    // member makes at least its own entry: more members than the limit are refused unread.
    if (static_cast<std::uint64_t>(count) > limits.max_entries) fail_too_many_entries(limits);
    std::vector<Member> members;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i)
        members.push_back(place_member(archive.get(), i, root, limits));
    check_entries(members, limits);
    check_room(members, root, limits);

    const std::size_t total = members.size();
    std::size_t done = 0;
    const auto report = [&] {
        if (progress) progress(done, total);
    };
    report();
    for (const Member& member : members) {
        fs::path target = root;
        for (size_t i = 0; i + 1 < member.components.size(); ++i) {
            target /= member.components[i];
            make_folder(target);
        }
        if (!member.components.empty()) target /= member.components.back();
        if (member.folder) {
            make_folder(target);
        } else {
            // A link entry is written as an ordinary file holding its stored text; its content is
            // read like any other member's.
            write_member(archive.get(), member, target, package, report);
        }
        ++done;
        report();
    }
}

bool authenticode_answer_valid(int exit_code, std::string_view output, std::string_view expected_thumbprint) {
    if (exit_code != 0) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!output.empty() && blank(output.front())) output.remove_prefix(1);
    while (!output.empty() && blank(output.back())) output.remove_suffix(1);
    const size_t bar = output.find('|');
    const std::string_view status = output.substr(0, bar);
    const std::string_view thumbprint = bar == std::string_view::npos ? std::string_view() : output.substr(bar + 1);
    std::string folded;
    for (char c : thumbprint)
        if (c != ' ') folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return status == "Valid" && folded == expected_thumbprint;
}

void verify_authenticode(const fs::path& executable, std::string_view expected_thumbprint) {
    const platform::ProcessResult completed = platform::run_process(
        {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
         "$s=Get-AuthenticodeSignature -LiteralPath $args[0];Write-Output ($s.Status.ToString() + '|' + "
         "$s.SignerCertificate.Thumbprint)",
         fs::absolute(executable).string()},
        {.timeout_seconds = 20.0});
    if (!completed.started) throw core::Error("Không chạy được PowerShell: " + completed.start_error);
    if (completed.timed_out) throw core::Error("PowerShell không trả lời trong 20 giây.");
    if (!authenticode_answer_valid(completed.exit_code, completed.stdout_data, expected_thumbprint))
        throw core::ValueError("Chữ ký số Authenticode của KORVANE.exe không hợp lệ.");
}

void verify_macos_signature(const fs::path& bundle) {
    const platform::ProcessResult completed =
        platform::run_process({"/usr/bin/codesign", "--verify", "--deep", "--strict", bundle.string()},
                              {.timeout_seconds = 20.0});
    if (!completed.started) throw core::Error("Không chạy được codesign: " + completed.start_error);
    if (completed.timed_out) throw core::Error("codesign không trả lời trong 20 giây.");
    if (completed.exit_code != 0) throw core::ValueError("Chữ ký macOS của KORVANE.app không hợp lệ.");
}

}  // namespace korvane::update
