#pragma once
// Folders and files for the updater tests, made at test time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/numbers.hpp"
#include "temp_dir.hpp"

namespace updater_test {

namespace fs = std::filesystem;

inline bool running_as_root() { return ::geteuid() == 0; }

// The user the updater runs as in the tests, since it refuses root: nobody when the tests run as
// root, otherwise the tests' own user.
inline uid_t child_uid() { return running_as_root() ? 65534 : ::geteuid(); }
inline gid_t child_gid() { return running_as_root() ? 65534 : ::getegid(); }

// The words before a command that run it as that user.
inline std::vector<std::string> as_child_user() {
    if (!running_as_root()) return {};
    return {"/usr/bin/setpriv", "--reuid=" + korvane::core::format_int(child_uid()),
            "--regid=" + korvane::core::format_int(child_gid()), "--clear-groups"};
}

inline void write_file(const fs::path& p, std::string_view content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + p.string());
    }
    if (::chmod(p.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + p.string());
}

inline std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The messages of the updater's log, each line checked for its UTC time stamp and cut after it.
inline std::vector<std::string> log_messages(const fs::path& log) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log).value_or(""));
    std::string line;
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00 )");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        lines.push_back(line.size() > 26 ? line.substr(26) : line);
    }
    return lines;
}

// Gives every folder of a tree its owner's full rights, so that the tree can be changed or removed
// (the updater's trees hold read-only folders in some tests).
inline void make_writable(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) return;
    ::chmod(root.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
}

inline void remove_tree(const fs::path& root) {
    make_writable(root);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A folder of its own under /tmp, open to every user: as root, the updater runs as nobody in it,
// wherever the checkout lies.
class TempDir : public korvane::test_support::TempDir {
public:
    explicit TempDir(const fs::path& base = "/tmp") : korvane::test_support::TempDir("korvane-updater", base) {
        ::chmod(path().c_str(), 0755);
    }
    ~TempDir() { make_writable(path()); }
};

// Hands a tree to the user the updater runs as (nothing to do when that is the tests' own user).
inline void chown_tree(const fs::path& root) {
    if (!running_as_root()) return;
    ::lchown(root.c_str(), child_uid(), child_gid());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ::lchown(it->path().c_str(), child_uid(), child_gid());
}

// Every entry below `root` with its kind, mode and content, so that two trees compare as wholes.
using Snapshot = std::map<std::string, std::string>;

inline std::optional<Snapshot> snapshot(const fs::path& root) {
    struct stat top {};
    if (::lstat(root.c_str(), &top) != 0) return std::nullopt;
    Snapshot shot;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string rel = fs::relative(it->path(), root).string();
        const std::string mode = korvane::core::format_int(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode)) shot[rel] = "dir " + mode;
        else if (S_ISLNK(st.st_mode)) shot[rel] = "link " + fs::read_symlink(it->path()).string();
        else shot[rel] = "file " + mode + " " + read_file(it->path()).value_or("?");
    }
    return shot;
}

}  // namespace updater_test
