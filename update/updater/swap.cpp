// The swap of the installation folder with its rollback: the journal, the install lock, the Swap
// itself and apply_update.
//
// How the swap keeps the installation whole: the new tree is first brought beside the installation
// folder under a hidden name (a rename when staging and installation share a mount, else a full
// copy), then the two names are exchanged in one step (renameat2 with RENAME_EXCHANGE; where the file
// system cannot, two renames), the new tree is checked, and only then does the earlier backup go and
// the old tree take the name "<install>.backup". Every step is first recorded in a small journal
// beside the installation folder (written atomically), and a run that finds a journal finishes or
// undoes the interrupted swap before it tests anything: after a kill at any moment the next run
// leaves the old or the new tree installed, whole, with nothing hidden beside it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>

#include "platform/atomic_file.hpp"
#include "platform/descriptor.hpp"
#include "update/updater/file_steps.hpp"
#include "update/updater/records.hpp"

namespace korvane::update::updater {

namespace fs = std::filesystem;

namespace {

std::string unsigned_text(unsigned long long value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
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

}  // namespace korvane::update::updater
