// Copies, moves and deletions of the file actions on real files: free names, a name taken
// meanwhile, what a copy keeps, a failed copy, a move to another file system, deletion failures.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "temp_dir.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/fileactions/file_transfer.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::Folder;
using support::touch_text;

std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted because a directory is read in no fixed order. Listing every entry, not just the expected
// ones, is what exposes a leftover temporary file.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FreeName, TakesTheFirstFreeNumberedName) {
    Folder folder;
    struct Case {
        std::vector<std::string> taken;
        std::string wanted;
        std::string expected;
    };
    // Numbering starts at 2 and goes before the last extension only, so "Live.at.Club.mp3" becomes
    // "Live.at.Club (2).mp3". A number already in the name is not counted up: a taken "Intro
    // (2).mp3" gives "Intro (2) (2).mp3".
    const std::vector<Case> cases = {
        {{}, "Intro.mp3", "Intro.mp3"},
        {{"Intro.mp3"}, "Intro.mp3", "Intro (2).mp3"},
        {{"Intro.mp3", "Intro (2).mp3"}, "Intro.mp3", "Intro (3).mp3"},
        {{"Intro (2).mp3"}, "Intro (2).mp3", "Intro (2) (2).mp3"},
        {{"Intro"}, "Intro", "Intro (2)"},
        {{"Live.at.Club.mp3"}, "Live.at.Club.mp3", "Live.at.Club (2).mp3"},
    };
    for (const Case& c : cases) {
        // The folder is emptied for each case, since names left from an earlier one would count as
        // taken.
        fs::remove_all(folder.path);
        fs::create_directories(folder.path);
        for (const std::string& name : c.taken) touch_text(folder / name);
        EXPECT_EQ(available_copy_destination(folder / c.wanted).filename().string(), c.expected) << c.wanted;
    }
}

TEST(FreeName, ACopyPassesOverANameTakenMeanwhileAndKeepsModeAndTimes) {
    Folder folder;
    touch_text(folder / "in" / "Song.wav", "audio");
    ::chmod((folder / "in" / "Song.wav").c_str(), 0640);
    // The odd nanoseconds would be lost by a copy that keeps times only to the second.
    support::set_mtime(folder / "in" / "Song.wav", 1600000000, 123456789);
    fs::create_directories(folder / "out");
    touch_text(folder / "out" / "Song.wav", "older");

    // Between the look and the claim another program takes "Song (2).wav".
    std::vector<std::string> tried;
    // The callback runs after a candidate was found free and before it is claimed. Taking the
    // first candidate there forces the claim to fail, and the copy has to go on to "Song (3).wav"
    // without overwriting the file it lost the name to.
    const fs::path placed = copy_to_free_name(folder / "in" / "Song.wav", folder / "out" / "Song.wav",
                                              [&](const fs::path& candidate) {
                                                  tried.push_back(candidate.filename().string());
                                                  if (tried.size() == 1) touch_text(candidate, "someone else");
                                              });
    EXPECT_EQ(tried, (std::vector<std::string>{"Song (2).wav", "Song (3).wav"}));
    EXPECT_EQ(placed.filename().string(), "Song (3).wav");
    EXPECT_EQ(content(folder / "out" / "Song.wav"), "older");
    EXPECT_EQ(content(folder / "out" / "Song (2).wav"), "someone else");
    EXPECT_EQ(content(placed), "audio");
    struct stat st {};
    ASSERT_EQ(::stat(placed.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permission bits to compare with 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(names_in(folder / "out"), (std::vector<std::string>{"Song (2).wav", "Song (3).wav", "Song.wav"}));
}

TEST(SaveCopy, AFailedCopyLeavesTheTargetAndNoTemporaryFile) {
    Folder folder;
    touch_text(folder / "target.wav", "keep me");
    fs::create_directories(folder / "not-a-file.wav");
    // A folder as the source and a missing source both fail. The last argument allows replacing,
    // so the target is at risk and has to survive both attempts.
    EXPECT_THROW(save_copy(folder / "not-a-file.wav", folder / "target.wav", true), core::Error);
    EXPECT_THROW(save_copy(folder / "missing.wav", folder / "target.wav", true), core::Error);
    EXPECT_EQ(content(folder / "target.wav"), "keep me");
    // A temporary file left by either failed copy would appear here as a third name.
    EXPECT_EQ(names_in(folder.path), (std::vector<std::string>{"not-a-file.wav", "target.wav"}));

    touch_text(folder / "source.wav", "new");
    save_copy(folder / "source.wav", folder / "target.wav", true);
    EXPECT_EQ(content(folder / "target.wav"), "new");
    // Without leave to replace, a target that appeared meanwhile is refused and kept.
    touch_text(folder / "other.wav", "someone's");
    // The same call with true would replace other.wav; false makes an existing target an error.
    EXPECT_THROW(save_copy(folder / "source.wav", folder / "other.wav", false), core::Error);
    EXPECT_EQ(content(folder / "other.wav"), "someone's");
    EXPECT_EQ(names_in(folder.path),
              (std::vector<std::string>{"not-a-file.wav", "other.wav", "source.wav", "target.wav"}));
}

TEST(Move, OnOneFileSystemRenamesAndAcrossCopiesChecksAndRemoves) {
    Folder folder;
    touch_text(folder / "a" / "Song.wav", "one");
    fs::create_directories(folder / "b");
    touch_text(folder / "b" / "Song.wav", "taken");
    // Both folders lie in the same temporary folder, so the move stays on one file system.
    // "Song.wav" is taken in b, so the file arrives as "Song (2).wav".
    const fs::path placed = move_to_free_name(folder / "a" / "Song.wav", folder / "b" / "Song.wav");
    EXPECT_EQ(placed, folder / "b" / "Song (2).wav");
    EXPECT_FALSE(fs::exists(folder / "a" / "Song.wav"));
    EXPECT_EQ(content(placed), "one");

    // A name that the caller counts as taken (a listed track whose file is gone) is passed over.
    touch_text(folder / "a" / "Next.wav", "two");
    // b/Next.wav does not exist on disk; only the predicate calls it taken. The empty argument
    // before it leaves out the callback.
    const fs::path skipped = move_to_free_name(folder / "a" / "Next.wav", folder / "b" / "Next.wav", {},
                                               [&](const fs::path& c) { return c == folder / "b" / "Next.wav"; });
    EXPECT_EQ(skipped.filename().string(), "Next (2).wav");

    // /dev/shm is a memory file system of its own.
    struct stat here {};
    struct stat shm {};
    ASSERT_EQ(::stat(folder.path.c_str(), &here), 0);
    ASSERT_EQ(::stat("/dev/shm", &shm), 0) << "the test needs /dev/shm";
    // Different device numbers are a precondition: on one file system the rest would only repeat
    // the plain rename.
    ASSERT_NE(here.st_dev, shm.st_dev) << "the temporary folder and /dev/shm must be on different file systems";
    const test_support::TempDir shm_folder("korvane-move", "/dev/shm");
    const fs::path& away = shm_folder.path();
    touch_text(folder / "a" / "Far.wav", "far away");
    // A rename keeps the time by itself, but a copy gets a new one unless it is set again, so the
    // old time has to be checked after this move.
    support::set_mtime(folder / "a" / "Far.wav", 1500000000, 5);
    const fs::path far = move_to_free_name(folder / "a" / "Far.wav", away / "Far.wav");
    EXPECT_EQ(far, away / "Far.wav");
    EXPECT_FALSE(fs::exists(folder / "a" / "Far.wav"));
    EXPECT_EQ(content(far), "far away");
    struct stat st {};
    ASSERT_EQ(::stat(far.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    // The copy must end under its final name alone, with no partial file beside it.
    EXPECT_EQ(names_in(away), (std::vector<std::string>{"Far.wav"}));
}

TEST(Delete, SaysWhyAFileStays) {
    Folder folder;
    fs::create_directories(folder / "dir.wav");
    try {
        delete_file(folder / "missing.wav");
        // Reached only if nothing was thrown. It records a failure without throwing, so the
        // handler below does not take it for the expected error.
        ADD_FAILURE();
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Không xóa được file: file hoặc thư mục không còn tồn tại");
    }
    try {
        // The folder is empty, so std::filesystem::remove() would delete it. The type has to be
        // checked first, and the folder must still be there afterwards.
        delete_file(folder / "dir.wav");
        ADD_FAILURE();
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Không xóa được file: đây là thư mục, không phải file");
    }
    EXPECT_TRUE(fs::is_directory(folder / "dir.wav"));
    touch_text(folder / "x.wav");
    delete_file(folder / "x.wav");
    EXPECT_FALSE(fs::exists(folder / "x.wav"));
}

}  // namespace
}  // namespace korvane::mainwindow
