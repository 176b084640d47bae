/*
 * Copies, moves and deletes single files with POSIX calls and reports failures as core::Error with
 * a readable reason. A copy is first written in full to a temporary file beside its destination,
 * then takes its final name by a rename, so a reader of that name never sees part of it. Free
 * names are found by trying numbered candidates until a no-replace rename succeeds. A move is a
 * plain rename within one file system and a checked copy followed by removal of the source between
 * two. No state is kept between calls.
 */
#include "ui/mainwindow/fileactions/file_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"

namespace korvane::mainwindow {

namespace fs = std::filesystem;

namespace {

std::string name_of(const fs::path& path) { return path.filename().string(); }

[[noreturn]] void fail(const std::string& what, int error_number) {
    throw core::Error(what + ": " + file_error_reason(error_number));
}

// The stem and suffix of a file name as the free-name rule reads them: the last extension only.
fs::path numbered(const fs::path& destination, long long n) {
    const std::string name = name_of(destination);
    // "a.b.mp3" with n = 2 gives "a.b (2).mp3". A dot in first place does not start a suffix, so
    // ".hidden" becomes ".hidden (2)".
    const std::size_t dot = name.rfind('.');
    const bool has_suffix = dot != std::string::npos && dot > 0;
    const std::string stem = has_suffix ? name.substr(0, dot) : name;
    const std::string suffix = has_suffix ? name.substr(dot) : std::string();
    return destination.parent_path() / (stem + " (" + core::format_int(n) + ")" + suffix);
}

// Something exists at the path (links followed; a dangling link counts as nothing).
bool exists_following_links(const fs::path& path) {
    // Any failure of stat reads as free, not just a missing file. That is enough for a first look,
    // since the rename that follows has the final say.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A flushed copy of `source` (content, permission bits, times) in a new temporary file beside
// `target`; its path. On failure nothing is left behind.
fs::path write_temporary_copy(const fs::path& source, const fs::path& target) {
    const platform::Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) fail("Không mở được file nguồn " + name_of(source), errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) fail("Không đọc được file nguồn " + name_of(source), errno);
    // A folder can be opened for reading, so the type is checked on the open descriptor, before a
    // temporary file is created.
    if (!S_ISREG(st.st_mode)) fail("Không sao chép được " + name_of(source), EISDIR);

    // Being in the target's folder keeps the temporary file on the same file system, which a
    // rename needs.
    const fs::path temporary = platform::temporary_path_beside(target);
    // O_EXCL refuses a name that already exists instead of writing into that file. Mode 0600 keeps
    // the unfinished copy to its owner until the source's permissions are set below.
    platform::Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) fail("Không tạo được file trong thư mục đích", errno);
    // Every failure after the file is created must leave through here, so the temporary file is
    // removed. The error number comes in by value, so unlink cannot change it before it is
    // reported.
    const auto give_up = [&](const std::string& what, int error_number) {
        ::unlink(temporary.c_str());
        fail(what, error_number);
    };

    char buffer[1 << 16];
    long long copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal has transferred nothing and is simply tried again.
            if (errno == EINTR) continue;
            give_up("Không đọc được file nguồn " + name_of(source), errno);
        }
        if (got == 0) break;
        if (const int error = platform::write_all(out.get(), buffer, static_cast<std::size_t>(got)); error != 0)
            give_up("Không ghi được bản sao", error);
        copied += got;
    }
    struct stat written {};
    if (::fstat(out.get(), &written) != 0) give_up("Không kiểm tra được bản sao", errno);
    // Both the bytes read and the size on disk must equal the size seen at the start. A source of
    // 1000 bytes that grows to 1200 during the copy fails here, as does one cut short.
    if (copied != static_cast<long long>(st.st_size) || written.st_size != st.st_size)
        give_up("Bản sao không đủ dung lượng của file gốc", EIO);
    // The mask drops the file type bits and keeps the permissions: 0100644 becomes 0644. Unlike
    // the mode given to open, this is not reduced by the umask.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) give_up("Không đặt được quyền của bản sao", errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // Set after the last write, because writing would move the modification time forward again.
    if (::futimens(out.get(), times) != 0) give_up("Không đặt được thời gian của bản sao", errno);
    if (::fsync(out.get()) != 0) give_up("Không ghi được bản sao xuống đĩa", errno);
    // Some file systems report a failed write only on close, so its result counts as well.
    if (!out.close()) give_up("Không ghi được bản sao xuống đĩa", errno);
    return temporary;
}

// Puts `from` at the first free name for `wanted` with the no-replace rename: a name taken between
// the look and the rename is passed over.
fs::path claim_free_name(const fs::path& from, const fs::path& wanted, const ClaimHook& before_claim,
                         const TakenTest& taken = {}) {
    fs::path candidate = wanted;
    // Round 1 tries the wanted name itself, later rounds "(2)", "(3)" and so on, always built from
    // the wanted name so the numbers do not pile up. A false from the rename moves on to the next
    // number.
    for (long long n = 1;; ++n) {
        if (n > 1) candidate = numbered(wanted, n);
        if (exists_following_links(candidate) || (taken && taken(candidate))) continue;
        if (before_claim) before_claim(candidate);
        if (platform::rename_no_replace(from, candidate)) return candidate;
    }
}

// Flushes the folder entry so that a finished rename survives a crash. A failure is ignored
// because the file already has its name. An empty path, the parent of a bare file name, means the
// current folder.
void sync_folder(const fs::path& folder) {
    const platform::Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

std::string file_error_reason(int error_number) {
    switch (error_number) {
        case ENOENT: return "file hoặc thư mục không còn tồn tại";
        case EACCES:
        case EPERM: return "không có quyền";
        case EROFS: return "ổ đĩa chỉ cho phép đọc";
        case ENOSPC:
        case EDQUOT: return "ổ đĩa đã đầy";
        case EBUSY:
        case ETXTBSY: return "file đang được dùng";
        case EISDIR: return "đây là thư mục, không phải file";
        case ENOTDIR: return "đường dẫn không phải thư mục";
        case EIO: return "lỗi đọc/ghi ổ đĩa";
        default: return std::strerror(error_number);
    }
}

bool same_resolved_path(const fs::path& a, const fs::path& b) {
    std::error_code ea;
    std::error_code eb;
    const fs::path ra = fs::weakly_canonical(fs::absolute(a), ea);
    const fs::path rb = fs::weakly_canonical(fs::absolute(b), eb);
    // If either path cannot be resolved, both are compared as plain text, so a resolved path is
    // never set against an unresolved one.
    if (ea || eb) return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
    return ra == rb;
}

fs::path available_copy_destination(const fs::path& destination) {
    if (!exists_following_links(destination)) return destination;
    for (long long n = 2;; ++n) {
        fs::path candidate = numbered(destination, n);
        if (!exists_following_links(candidate)) return candidate;
    }
}

fs::path copy_to_free_name(const fs::path& source, const fs::path& wanted, const ClaimHook& before_claim) {
    const fs::path temporary = write_temporary_copy(source, wanted);
    try {
        fs::path placed = claim_free_name(temporary, wanted, before_claim);
        sync_folder(placed.parent_path());
        return placed;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// The temporary copy is complete before the target is touched in either mode, so a source that
// cannot be read leaves an existing target as it was.
void save_copy(const fs::path& source, const fs::path& target, bool replace) {
    const fs::path temporary = write_temporary_copy(source, target);
    if (replace) {
        // Flushes, renames over the target and removes the temporary file on failure.
        platform::replace_file_atomic(temporary, target);
        return;
    }
    try {
        if (!platform::rename_no_replace(temporary, target))
            throw core::Error("Đã có file trùng tên: " + name_of(target));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_folder(target.parent_path());
}

fs::path move_to_free_name(const fs::path& source, const fs::path& wanted, const ClaimHook& before_claim,
                           const TakenTest& taken) {
    struct stat from {};
    if (::stat(source.c_str(), &from) != 0) fail("Không di chuyển được " + name_of(source), errno);
    if (!S_ISREG(from.st_mode)) fail("Không di chuyển được " + name_of(source), EISDIR);
    struct stat folder {};
    // A bare file name has an empty parent, which stat would reject.
    const fs::path target_folder = wanted.parent_path().empty() ? fs::path(".") : wanted.parent_path();
    if (::stat(target_folder.c_str(), &folder) != 0) fail("Không mở được thư mục đích", errno);

    // Equal device numbers mean one file system, where a rename moves the file without copying its
    // data.
    if (from.st_dev == folder.st_dev) {
        fs::path placed = claim_free_name(source, wanted, before_claim, taken);
        sync_folder(placed.parent_path());
        return placed;
    }
    // Another file system: copy, check, then let the source go.
    const fs::path temporary = write_temporary_copy(source, wanted);
    fs::path placed;
    try {
        placed = claim_free_name(temporary, wanted, before_claim, taken);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_folder(placed.parent_path());
    struct stat copy {};
    // The placed copy is measured against the source's size from the start of the move. On a
    // mismatch the copy is removed and the source kept.
    if (::stat(placed.c_str(), &copy) != 0 || copy.st_size != from.st_size) {
        ::unlink(placed.c_str());
        fail("Bản sao ở thư mục đích không khớp file gốc", EIO);
    }
    // The source goes last, after the copy has been flushed, placed and measured, so a failure at
    // an earlier step still leaves the source in place.
    if (::unlink(source.c_str()) != 0)
        fail("Đã chép tới " + name_of(placed) + " nhưng không xóa được file gốc", errno);
    sync_folder(source.parent_path());
    return placed;
}

void delete_file(const fs::path& path) {
    struct stat st {};
    // lstat looks at the link itself, as unlink does: deleting a symbolic link removes the link
    // and leaves the file it points to.
    if (::lstat(path.c_str(), &st) != 0) fail("Không xóa được file", errno);
    if (S_ISDIR(st.st_mode)) fail("Không xóa được file", EISDIR);
    if (::unlink(path.c_str()) != 0) fail("Không xóa được file", errno);
}

}  // namespace korvane::mainwindow
