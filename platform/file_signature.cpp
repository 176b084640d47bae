/*
 * Reduces a status read to two integers, so signatures compare exactly.
 */
#include "platform/file_signature.hpp"

#include <sys/stat.h>

namespace korvane::platform {

FileSignature signature_of(const struct stat& status) {
    // The seconds are scaled before the nanoseconds are added: 2 s and 5 ns give 2000000005.
    return FileSignature{static_cast<long long>(status.st_size),
                         static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

std::optional<FileSignature> file_signature(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return signature_of(st);
}

}  // namespace korvane::platform
