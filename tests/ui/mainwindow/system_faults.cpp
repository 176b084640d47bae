// The test program's own openat and renameat2: the C library's, except where a test asked for a
// fault. The C++ library opens folders with openat, and the no-replace rename is renameat2.
#undef _FORTIFY_SOURCE
#include "system_faults.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <string>
#include <system_error>

namespace korvane::mainwindow::support {

namespace fs = std::filesystem;

namespace {

// Shared by the setters and the two replaced calls, so the mutex covers all three fields; a zero
// rename_error means no rename fault is set.
struct Faults {
    std::mutex mutex;
    std::function<void(const fs::path&)> open_hook;
    fs::path rename_target;
    int rename_error = 0;
};

Faults& faults() {
    static Faults instance;
    return instance;
}

// Set while a hook runs on this thread, so that what the hook does itself passes untouched.
thread_local bool in_hook = false;

// A relative path on a descriptor is joined to what its /proc link names: folder 7 open on /tmp/a
// with "../b" gives /tmp/b. Symbolic links inside the path are not followed.
fs::path absolute_at(int folder, const char* path) {
    std::error_code ignored;
    if (path[0] == '/' || folder == AT_FDCWD) return fs::absolute(path, ignored).lexically_normal();
    const fs::path base = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), ignored);
    return (base / path).lexically_normal();
}

}  // namespace

void before_opening_folders(std::function<void(const fs::path&)> hook) {
    const std::lock_guard lock(faults().mutex);
    faults().open_hook = std::move(hook);
}

void fail_renames_onto(const fs::path& target, int error) {
    const std::lock_guard lock(faults().mutex);
    // Normalised the same way as in absolute_at, because renameat2 compares the two paths with
    // plain equality.
    faults().rename_target = target.empty() ? fs::path() : fs::absolute(target).lexically_normal();
    faults().rename_error = target.empty() ? 0 : error;
}

}  // namespace korvane::mainwindow::support

using korvane::mainwindow::support::absolute_at;
using korvane::mainwindow::support::faults;
using korvane::mainwindow::support::in_hook;

extern "C" int openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    // The fourth argument exists only with these flags. O_TMPFILE contains the O_DIRECTORY bit, so
    // all its bits must match, or a plain folder open would read an argument nobody passed.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    // RTLD_NEXT skips this definition and finds the C library's; calling openat by name would
    // recurse.
    static const auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
    if ((flags & O_DIRECTORY) && (flags & O_TMPFILE) != O_TMPFILE && !in_hook) {
        std::function<void(const std::filesystem::path&)> hook;
        {
            const std::lock_guard lock(faults().mutex);
            // Copied out so the hook runs unlocked; a hook that calls a setter or renames a file
            // would otherwise block on this mutex.
            hook = faults().open_hook;
        }
        if (hook) {
            in_hook = true;
            hook(absolute_at(folder, path));
            in_hook = false;
        }
    }
    return real(folder, path, flags, mode);
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) noexcept {
    static const auto real =
        reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(dlsym(RTLD_NEXT, "renameat2"));
    int error = 0;
    {
        const std::lock_guard lock(faults().mutex);
        // The error is tested first, so without a fault no path is worked out. Only the
        // destination counts, not the source or the flags.
        if (faults().rename_error != 0 && absolute_at(to_folder, to) == faults().rename_target)
            error = faults().rename_error;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real(from_folder, from, to_folder, to, flags);
}
