/*
 * These tests run atomic file replacement, renaming and child processes against the real file
 * system and real programs such as sh, cat and ls. The file tests work in a temporary folder of
 * their own and mostly count its entries afterwards, so a leftover temporary file shows up as a
 * wrong count. The process tests judge a run by the fields of its result; the last one starts a
 * detached child and has to wait for it itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/error.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace korvane::platform;

namespace {

// The folder goes when the test's scope ends, so an ASSERT that returns early still removes it.
struct TempDir {
    fs::path path = korvane::test_support::make_temp_folder("korvane-platform");
    ~TempDir() { fs::remove_all(path); }
};

// Binary mode keeps null bytes as they are. A file that cannot be opened reads as an empty string,
// just like an empty file.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts direct entries only, names starting with a dot included, so a hidden temporary file is
// counted too.
size_t entries(const fs::path& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

}  // namespace

TEST(AtomicFile, WritesReplacesAndKeepsMode) {
    TempDir dir;
    const fs::path f = dir.path / "state.json";
    write_file_atomic(f, "one");
    EXPECT_EQ(read_all(f), "one");
    ::chmod(f.c_str(), 0600);
    // The length is spelled out (3 + 1 + 5 = 9) because a plain C string would end at the null
    // byte and leave just "two".
    write_file_atomic(f, std::string("two\0three", 9));
    EXPECT_EQ(read_all(f), std::string("two\0three", 9));
    struct stat st {};
    ::stat(f.c_str(), &st);
    // The second write passed no mode, so the 0600 set between the writes has to be carried over
    // to the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path), 1u);  // no temporary file left
}

TEST(AtomicFile, FixedModeWhateverTheOldFileAndTheUmask) {
    TempDir dir;
    const fs::path f = dir.path / "record.bin";
    write_file_atomic(f, "old");
    ::chmod(f.c_str(), 0644);
    // With a mask of 0 the system strips no permission bits, so a mode that is too wide cannot be
    // hidden by it. The mask belongs to the whole process and is put back right after the write.
    const mode_t old_mask = ::umask(0);
    write_file_atomic(f, "new", 0600);
    ::umask(old_mask);
    struct stat st {};
    ::stat(f.c_str(), &st);
    // 07777 also covers the set-user, set-group and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_all(f), "new");
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(AtomicFile, FailureLeavesNothingBehind) {
    TempDir dir;
    EXPECT_THROW(write_file_atomic(dir.path / "missing-folder" / "x", "data"), korvane::core::Error);
    // A target that is a folder cannot be replaced: the folder stays, no temporary file remains.
    fs::create_directory(dir.path / "sub");
    fs::path inner = dir.path / "sub" / "keep";
    write_file_atomic(inner, "k");
    EXPECT_THROW(write_file_atomic(dir.path / "sub", "data"), korvane::core::Error);
    EXPECT_EQ(read_all(inner), "k");
    // The one entry is "sub": neither a temporary file nor "missing-folder" was created.
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(AtomicFile, MoveIntoPlaceReplacesAndLeavesAFailedTemporaryToTheCaller) {
    TempDir dir;
    write_file_atomic(dir.path / "target", "old");
    write_file_atomic(dir.path / ".temporary", "new");
    move_into_place(dir.path / ".temporary", dir.path / "target");
    EXPECT_EQ(read_all(dir.path / "target"), "new");
    EXPECT_EQ(entries(dir.path), 1u);
    // A folder in the way: the temporary file stays where it was.
    fs::create_directory(dir.path / "sub");
    write_file_atomic(dir.path / "sub" / "keep", "k");
    write_file_atomic(dir.path / ".temporary", "new");
    EXPECT_THROW(move_into_place(dir.path / ".temporary", dir.path / "sub"), korvane::core::Error);
    EXPECT_EQ(read_all(dir.path / ".temporary"), "new");
}

TEST(AtomicFile, RenameNeverReplaces) {
    TempDir dir;
    write_file_atomic(dir.path / "a", "A");
    write_file_atomic(dir.path / "b", "B");
    // A taken target is an ordinary answer, false, with both files untouched; a missing source
    // throws.
    EXPECT_FALSE(rename_no_replace(dir.path / "a", dir.path / "b"));
    EXPECT_EQ(read_all(dir.path / "a"), "A");
    EXPECT_EQ(read_all(dir.path / "b"), "B");
    EXPECT_TRUE(rename_no_replace(dir.path / "a", dir.path / "c"));
    EXPECT_FALSE(fs::exists(dir.path / "a"));
    EXPECT_EQ(read_all(dir.path / "c"), "A");
    EXPECT_THROW(rename_no_replace(dir.path / "nope", dir.path / "d"), korvane::core::Error);
}

TEST(Process, CapturesOutputAndExitCode) {
    const ProcessResult r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_data, "out");
    EXPECT_EQ(r.stderr_data, "err");
    EXPECT_FALSE(r.ok());
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
    // printf repeats its format for the remaining arguments, so three arguments give three pieces,
    // each closed by "|".
    const ProcessResult r = run_process({"printf", "%s|", "a b", "$(echo x)", ";rm -rf /"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdout_data, "a b|$(echo x)|;rm -rf /|");
}

TEST(Process, NoStandardInput) {
    // cat ends at once only if its input is already at the end; the timeout bounds the test
    // otherwise.
    const ProcessResult r = run_process({"cat"}, {.timeout_seconds = 10});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdout_data, "");
}

TEST(Process, TimeOutKillsTheChild) {
    const ProcessResult r = run_process({"sleep", "30"}, {.timeout_seconds = 0.3});
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
}

TEST(Process, MissingProgram) {
    const ProcessResult r = run_process({"korvane-no-such-program"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.start_error.empty());
    EXPECT_FALSE(find_executable("korvane-no-such-program"));
    EXPECT_TRUE(find_executable("sh"));
}

TEST(Process, LargeOutput) {
    // This is far more than a pipe holds, so the output must be drained while the child runs, or
    // the child would block on writing.
    const ProcessResult r = run_process({"head", "-c", "5000000", "/dev/zero"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdout_data.size(), 5000000u);
}

TEST(Process, DetachedChildKeepsOnlyTheStandardStreams) {
    TempDir dir;
    // Two descriptors without close-on-exec, as a library might leave them: a low and a high one.
    const int low = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 0);
    // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off on the copy.
    const int high = ::fcntl(low, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    const fs::path listing = dir.path / "fds";
    // The argument after the script becomes $0, so the path needs no quoting inside it. exec makes
    // ls replace the shell, and /proc/self/fd is then the list of ls itself.
    const pid_t pid = start_detached({"/bin/sh", "-c", "exec ls -1 /proc/self/fd > \"$0\"", listing.string()});
    int status = 0;
    // Waiting also makes sure that the listing is complete before it is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(low);
    ::close(high);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::set<int> open;
    std::istringstream lines(read_all(listing));
    for (std::string line; std::getline(lines, line);) open.insert(std::stoi(line));
    EXPECT_TRUE(open.count(0) && open.count(1) && open.count(2));
    // Beyond the standard streams only the folder that ls itself opened to list, under the lowest
    // free number: neither of ours came along.
    open.erase(0), open.erase(1), open.erase(2);
    EXPECT_TRUE(open.empty() || open == std::set<int>{3}) << read_all(listing);
}
