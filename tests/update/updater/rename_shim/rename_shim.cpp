// Stands in for file systems the tests cannot mount without root: loaded into the updater with
// LD_PRELOAD, it makes renames fail the way those file systems make them fail. Environment:
//   KORVANE_SHIM_NO_EXCHANGE=1    renameat2 with RENAME_EXCHANGE fails with EINVAL (ext2, exFAT, NFS)
//   KORVANE_SHIM_NO_NOREPLACE=1   renameat2 with RENAME_NOREPLACE fails with EINVAL (NFS, CIFS)
//   KORVANE_SHIM_EXDEV_FROM=PATH  a rename of exactly PATH fails with EXDEV (a bind mount)
//   KORVANE_SHIM_TRACE=FILE       each refusal appends a line to FILE ("exchange", "noreplace", "exdev")
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

bool enabled(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

bool refused_source(const char* path) {
    const char* from = std::getenv("KORVANE_SHIM_EXDEV_FROM");
    return from && *from && path && std::strcmp(path, from) == 0;
}

int refuse(const char* what, int error) {
    if (const char* trace = std::getenv("KORVANE_SHIM_TRACE"); trace && *trace) {
        const int fd = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const size_t length = std::strlen(what);
            (void)!::write(fd, what, length);
            (void)!::write(fd, "\n", 1);
            ::close(fd);
        }
    }
    errno = error;
    return -1;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags) noexcept {
    if ((flags & RENAME_EXCHANGE) && enabled("KORVANE_SHIM_NO_EXCHANGE")) return refuse("exchange", EINVAL);
    if ((flags & RENAME_NOREPLACE) && enabled("KORVANE_SHIM_NO_NOREPLACE")) return refuse("noreplace", EINVAL);
    if (refused_source(old_path)) return refuse("exdev", EXDEV);
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    return next<Real>("renameat2")(old_dir, old_path, new_dir, new_path, flags);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) noexcept {
    if (refused_source(old_path)) return refuse("exdev", EXDEV);
    using Real = int (*)(int, const char*, int, const char*);
    return next<Real>("renameat")(old_dir, old_path, new_dir, new_path);
}

int rename(const char* old_path, const char* new_path) noexcept {
    if (refused_source(old_path)) return refuse("exdev", EXDEV);
    using Real = int (*)(const char*, const char*);
    return next<Real>("rename")(old_path, new_path);
}

}  // extern "C"
