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

// The ordinary user the program runs as in the tests (nobody).
inline constexpr uid_t TEST_UID = 65534;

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

// Open to every user: the updater's children run as nobody inside it.
class TempDir : public korvane::test_support::TempDir {
public:
    explicit TempDir(const fs::path& base = fs::temp_directory_path())
        : korvane::test_support::TempDir("korvane-updater", base) {
        ::chmod(path().c_str(), 0755);
    }
};

inline void chown_tree(const fs::path& root, uid_t uid) {
    ::lchown(root.c_str(), uid, uid);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ::lchown(it->path().c_str(), uid, uid);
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
