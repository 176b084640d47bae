#include "platform/file_signature.hpp"

#include <sys/stat.h>

namespace korvane::platform {

std::optional<FileSignature> file_signature(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileSignature signature;
    signature.size = static_cast<long long>(st.st_size);
    signature.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    return signature;
}

}  // namespace korvane::platform
