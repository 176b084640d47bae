#pragma once
// A fresh folder made with mkdtemp for one test (or one test program), removed with its contents
// when the object goes; the tests of every folder build their own temporary folders on it.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane::test_support {

// Makes a folder named <prefix>-XXXXXX under `base` (mode 0700) and returns its path.
inline std::filesystem::path make_temp_folder(const std::string& prefix,
                                              const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder under " + base.string());
    return pattern;
}

class TempDir {
public:
    // A folder named <prefix>-XXXXXX under `base`.
    explicit TempDir(const std::string& prefix, const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : path_(make_temp_folder(prefix, base)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A folder for a child that runs as another user (nobody, under setpriv): under /tmp whatever
// TMPDIR names, since that may lie in a private folder, and open to every user (0755).
class SharedTempDir : public TempDir {
public:
    explicit SharedTempDir(const std::string& prefix) : TempDir(prefix, "/tmp") {
        namespace fs = std::filesystem;
        fs::permissions(path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
};

}  // namespace korvane::test_support
