// Digests and the zip extraction: names that would leave the destination, link entries, modes,
// damaged members.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "update/upkeep.hpp"
#include "upkeep_support.hpp"

namespace korvane::update {
namespace {

namespace fs = std::filesystem;
using testing_support::make_zip;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::ZipEntry;

// Manifest parsing lowers the digest beforehand, so this check can insist on the one form that a
// computed digest has.
TEST(Sha256Text, OnlyFullLowerCaseDigests) {
    EXPECT_TRUE(re_full_sha256(std::string(64, 'a')));
    EXPECT_TRUE(re_full_sha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // Covers one character too few, one too many, no text at all, a capital letter, a letter
    // outside a to f, and a trailing blank that still makes 64 characters.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(),
                                  std::string(63, 'a') + "A", std::string(63, 'a') + "g", std::string(63, 'a') + " "})
        EXPECT_FALSE(re_full_sha256(bad)) << bad;
}

TEST(FileSha256, AgreesWithSha256sum) {
    TempDir dir;
    write_file(dir.path / "empty", "");
    // The well-known SHA-256 of zero bytes: an empty file is valid input, not an error.
    EXPECT_EQ(file_sha256(dir.path / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Several chunks and a partial last one.
    std::string big;
    // Gives byte values from 0 to 250. The pattern does not repeat in step with a power-of-two
    // buffer, so a chunk that is skipped or read twice changes the digest. The product exceeds 32
    // bits for large i and wraps, which is well defined for unsigned.
    for (unsigned i = 0; i < 2'500'000u; ++i) big += static_cast<char>((i * 7919u) % 251u);
    write_file(dir.path / "big", big);
    const auto r = platform::run_process({"sha256sum", (dir.path / "big").string()});
    ASSERT_TRUE(r.ok()) << "sha256sum (coreutils) is needed: " << r.start_error;
    // sha256sum prints the digest first and then the file name, so the first 64 characters are the
    // digest.
    EXPECT_EQ(file_sha256(dir.path / "big"), r.stdout_data.substr(0, 64));
    EXPECT_THROW(file_sha256(dir.path / "missing"), core::Error);
}

class Extract : public ::testing::Test {
protected:
    // Has to be declared before zip and dest, whose initialisers read its path. Being first, it is
    // also destroyed last.
    TempDir temp;
    fs::path zip = temp.path / "package.zip";
    fs::path dest = temp.path / "dest";
    // Gives the tests an existing, empty destination, which is what makes dest_empty() a proof
    // that nothing was written.
    void SetUp() override { fs::create_directory(dest); }
    bool dest_empty() const { return fs::is_empty(dest); }
};

// Extract already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class UnsafeName : public Extract, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsafeName, IsRejectedBeforeAnythingIsWritten) {
    // An ordinary member first: the rejection must come before it is written out.
    make_zip(zip, {{"KORVANE", "program", 0100755}, {GetParam(), "evil"}});
    try {
        safe_extract_zip(zip, dest);
        FAIL() << "accepted " << GetParam();
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Gói update chứa đường dẫn không an toàn.");
    }
    EXPECT_TRUE(dest_empty());
    // With dest at temp/dest, "../evil" and "a/../../evil" would land exactly here, one level
    // above the destination.
    EXPECT_FALSE(fs::exists(temp.path / "evil"));
}

// Backslashes and drive prefixes are ordinary file name characters on Linux, yet they are refused
// here too, so a package gets the same verdict on each platform. "c:evil" has no slash at all and
// still names another place on Windows.
INSTANTIATE_TEST_SUITE_P(Table, UnsafeName,
                         ::testing::Values("../evil", "a/../../evil", "a/b/../../../evil", "/tmp/korvane-abs-evil",
                                           "\\evil", "..\\evil", "C:/evil", "C:\\evil", "c:evil", "./../evil"));

// A name is judged by where it ends up, not by whether it contains dots: "lib/x/../b.txt" resolves
// to lib/b.txt and is accepted. The docs folder has no entry of its own, so parent folders must be
// created as needed.
TEST_F(Extract, NamesThatStayInsideAreAccepted) {
    make_zip(zip, {{"./", "", 040755, true},
                   {"lib/", "", 040755, true},
                   {"lib/plugins/a.so", "A"},
                   {"lib/x/../b.txt", "B"},
                   {"KORVANE", "program", 0100755},
                   {"docs/readme.txt", "R"}});
    safe_extract_zip(zip, dest);
    EXPECT_EQ(read_file(dest / "lib" / "plugins" / "a.so"), "A");
    EXPECT_EQ(read_file(dest / "lib" / "b.txt"), "B");
    EXPECT_EQ(read_file(dest / "KORVANE"), "program");
    EXPECT_EQ(read_file(dest / "docs" / "readme.txt"), "R");
    // The path is resolved before folders are made, so the step through x leaves no folder behind.
    EXPECT_FALSE(fs::exists(dest / "lib" / "x"));
}

// The text "link/evil" stays inside the destination; only following the link already on disk shows
// that it leads out. A check on the name alone would let this write through.
TEST_F(Extract, ExistingLinkOutOfTheDestinationIsNotFollowed) {
    const fs::path outside = temp.path / "outside";
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, dest / "link");
    make_zip(zip, {{"link/evil", "evil"}});
    EXPECT_THROW(safe_extract_zip(zip, dest), core::ValueError);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Extract, LinkEntryBecomesAnOrdinaryFileHoldingItsText) {
    make_zip(zip, {{"passwd", "/etc/passwd", 0120777}, {"up", "../../outside", 0120777}});
    safe_extract_zip(zip, dest);
    for (const char* name : {"passwd", "up"}) {
        // symlink_status looks at the entry itself. A plain status call would follow a link, and a
        // link to /etc/passwd would pass as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / name))) << name;
        // The stored mode has its executable bits set, yet the result is 0644: a link entry is
        // plain text and does not go through the executable rule tested below.
        EXPECT_EQ(mode_of(dest / name) & 07777, 0644u) << name;
    }
    EXPECT_EQ(read_file(dest / "passwd"), "/etc/passwd");
    EXPECT_EQ(read_file(dest / "up"), "../../outside");
}

// Only one thing is taken from the stored mode, whether the file is executable. That gives 0755 or
// 0644; setuid, sticky and write access for others are dropped, and an entry without any mode gets
// 0644.
TEST_F(Extract, ModesAreOnlyExecutableOrNot) {
    struct Case {
        const char* name;
        unsigned stored;
        unsigned restored;
    };
    const Case cases[] = {{"exe", 0100755, 0755}, {"owner_exe", 0100700, 0755}, {"setuid", 0104755, 0755},
                          {"sticky", 0101777, 0755}, {"private", 0100600, 0644}, {"world", 0100666, 0644},
                          {"windows", 0, 0644},      {"plain", 0100644, 0644}};
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) entries.push_back({c.name, c.name, c.stored});
    entries.push_back({"secret/", "", 040700, true});
    make_zip(zip, entries);
    ::umask(077);  // the restored modes do not depend on the umask
    // With the umask at 077, creating a file as 0755 would leave 0700, so the modes have to be set
    // explicitly after creation. The umask belongs to the whole process, hence the reset straight
    // afterwards.
    safe_extract_zip(zip, dest);
    ::umask(022);
    for (const Case& c : cases) {
        EXPECT_TRUE(fs::is_regular_file(dest / c.name));
        EXPECT_EQ(mode_of(dest / c.name) & 07777, c.restored) << c.name;
    }
    EXPECT_EQ(mode_of(dest / "secret") & 07777, 0755u);
}

TEST_F(Extract, DamagedMemberFailsItsCrcCheck) {
    const std::string content(4096, 'k');
    make_zip(zip, {{"KORVANE", content, 0100755}});
    std::string bytes = read_file(zip);
    const size_t at = bytes.find(content);
    // The content can be found in the archive only because this member is stored uncompressed. If
    // it were compressed, the test would stop here instead of damaging some unrelated byte.
    ASSERT_NE(at, std::string::npos);
    // Alters one byte inside the data and leaves headers and lengths intact, so nothing but the
    // checksum can notice.
    bytes[at + 100] = 'X';
    write_file(zip, bytes);
    try {
        safe_extract_zip(zip, dest);
        FAIL() << "a damaged member was accepted";
    } catch (const core::ValueError&) {
        // Damage must not look like a refused name. This handler stands before the one for
        // core::Error, which would otherwise take both.
        FAIL() << "a damaged member is no unsafe name";
    } catch (const core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
    }
}

TEST_F(Extract, NotAZipFails) {
    write_file(zip, "not a zip at all");
    EXPECT_THROW(safe_extract_zip(zip, dest), core::Error);
}

TEST_F(Extract, ReservedNamesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* stored;
        const char* shown;  // the name as it would land at the top of the folder
    };
    // The rows show that the name is resolved first, compared without regard to case, and refused
    // for its top component alone, so a folder of that name or a file below it counts too. The
    // message shows the resolved name in the package's own spelling.
    const Case cases[] = {{".vantorix-update.json", ".vantorix-update.json"},
                          {"./.vantorix-update.json", ".vantorix-update.json"},
                          {"lib/../.vantorix-update.json", ".vantorix-update.json"},
                          {".VANTORIX-Update.JSON", ".VANTORIX-Update.JSON"},
                          {".vantorix-update.json/", ".vantorix-update.json"},
                          {".vantorix-update.json/inner", ".vantorix-update.json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        make_zip(zip, {{"KORVANE", "program", 0100755}, {c.stored, "{\"version\": \"9.9.9\"}"}});
        try {
            safe_extract_zip(zip, dest);
            // Unlike FAIL(), this does not leave the test, so the remaining rows still run.
            // SCOPED_TRACE names the row in the output.
            ADD_FAILURE() << "accepted";
        } catch (const core::ValueError& e) {
            EXPECT_EQ(e.what(), "Gói cập nhật chứa tên dành riêng cho thư mục cập nhật: " + std::string(c.shown) + ".");
        }
        EXPECT_TRUE(dest_empty());
    }
}

TEST_F(Extract, DeclaredSizesMustFitTheCeilingAndTheFreeSpace) {
    struct Case {
        std::uint64_t ceiling;
        std::uint64_t free;
        const char* failure;  // nullptr: unpacked
    };
    // The members declare 200 + 1000 = 1200 bytes. The first row breaks the ceiling with plenty of
    // room on disk, the second has room for only 1000, and the third shows that both limits are
    // inclusive. Sizes in the messages are rounded up to whole KB: 1200 bytes read as 2 KB, 1000
    // as 1 KB.
    const Case cases[] = {
        {1000, 1u << 20, "Gói cập nhật khi giải nén vượt quá giới hạn 1 KB."},
        {MAX_UNPACKED_BYTES, 1000, "Không đủ chỗ trống để giải nén gói cập nhật: cần 2 KB, còn 1 KB."},
        {1200, 1200, nullptr},  // exactly what the members declare
    };
    // 1,200 bytes in all, most of them in a member that compresses to almost nothing.
    make_zip(zip, {{"KORVANE", std::string(200, 'k'), 0100755}, {"lib/zeros", std::string(1000, '\0'), 0100644, false, true}});
    // The row that unpacks has to stay last: the refused rows check that the destination is empty,
    // and it is not cleared in between.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ceiling);
        fs::path asked;
        // Replaces the real query for free space and remembers which folder was asked about. It
        // has to be the destination, since another folder may lie on a different disk.
        const UnpackLimits limits{.max_total_bytes = c.ceiling, .free_bytes = [&](const fs::path& folder) {
                                      asked = folder;
                                      return c.free;
                                  }};
        try {
            safe_extract_zip(zip, dest, limits);
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(fs::file_size(dest / "lib" / "zeros"), 1000u);
            EXPECT_EQ(asked, fs::canonical(dest));
        } catch (const core::ValueError& e) {
            ASSERT_TRUE(c.failure) << e.what();
            EXPECT_STREQ(e.what(), c.failure);
            EXPECT_TRUE(dest_empty());
        }
    }
}

// A folder entry declares no bytes: the number of files and folders a package makes (the folders
// above its members too) and the depth of its names are what bound it, with the limits the program
// ships. A refused package writes nothing and reports nothing.
TEST_F(Extract, FoldersAndDepthMustFitTheLimits) {
    // The top folder is the first level, so the loop adds levels - 1 more: nested("a", 3) gives
    // "a/d/d/".
    const auto nested = [](const std::string& top, size_t levels) {
        std::string name = top + "/";
        for (size_t i = 1; i < levels; ++i) name += "d/";
        return name;
    };
    const auto folders = [&](size_t count, size_t levels) {
        std::vector<ZipEntry> entries = {{"KORVANE", "program", 0100755}};
        for (size_t i = 0; i < count; ++i)
            entries.push_back({nested("f" + std::to_string(i), levels), "", 040755, true});
        return entries;
    };
    const std::string too_many = "Gói cập nhật khi giải nén vượt quá giới hạn 20000 tệp và thư mục.";
    const std::string too_deep = "Gói cập nhật chứa đường dẫn sâu quá giới hạn 32 cấp.";
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string failure;  // empty: unpacked
    };
    // The file's own name counts as a level: 31 folders and a file make 32 and pass, 32 folders
    // and a file make 33 and fail. The program plus MAX_UNPACKED_ENTRIES folders is one entry too
    // many. 700 entries of 30 levels mean 21,000 folders, over 20,000 although the archive lists
    // only 701 entries; 100 of 20 levels mean 2,000 and pass.
    const std::vector<Case> cases = {
        {"60 folder entries 1,500 levels deep", folders(60, 1500), too_deep},
        {"a file one level too deep", {{"KORVANE", "program", 0100755}, {nested("a", 32) + "x", "x"}}, too_deep},
        {"more folder entries than the limit", folders(MAX_UNPACKED_ENTRIES, 1), too_many},
        {"few entries holding more folders than the limit", folders(700, 30), too_many},
        {"a file at the deepest level", {{"KORVANE", "program", 0100755}, {nested("a", 31) + "x", "x"}}, ""},
        {"a hundred folders twenty deep", folders(100, 20), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(zip, c.entries);
        size_t reports = 0;
        try {
            safe_extract_zip(zip, dest, {}, [&](size_t, size_t) { ++reports; });
            EXPECT_EQ(c.failure, "");
            EXPECT_TRUE(fs::is_regular_file(dest / "KORVANE"));
            EXPECT_GT(reports, 0u);
        } catch (const core::ValueError& e) {
            EXPECT_EQ(e.what(), c.failure);
            EXPECT_TRUE(dest_empty());
            // No progress report at all, so the limits are checked before the first member is
            // announced.
            EXPECT_EQ(reports, 0u);
        }
        // Recreated for the next row, since an accepted package leaves its files here.
        fs::remove_all(dest);
        fs::create_directory(dest);
    }
}

TEST_F(Extract, FolderHoldingSeveralMembersCountsOnce) {
    // lib, lib/a, lib/a/x, lib/a/y, README: five entries in all.
    make_zip(zip, {{"lib/", "", 040755, true}, {"lib/a/x", "x"}, {"lib/a/y", "y"}, {"README", "r"}});
    // Exactly at the limit, which passes; with 4 the same package is refused. lib/a has no entry
    // of its own but is counted, and only once although two files lie in it.
    EXPECT_NO_THROW(safe_extract_zip(zip, dest, {.max_entries = 5}));
    fs::remove_all(dest);
    fs::create_directory(dest);
    EXPECT_THROW(safe_extract_zip(zip, dest, {.max_entries = 4}), core::ValueError);
    EXPECT_TRUE(dest_empty());
}

TEST_F(Extract, ReportsEachMemberAndThePiecesOfALargeOne) {
    const std::string big(std::string::size_type{3} << 20 | 5, 'b');  // three pieces of 1 MiB and 5 bytes
    make_zip(zip, {{"KORVANE", "program", 0100755}, {"lib/", "", 040755, true}, {"lib/big", big}, {"README", "r"}});
    std::vector<std::pair<size_t, size_t>> reports;
    // Runs in the middle of the extraction, so the checks inside it see the disk as it is at the
    // moment of the report.
    safe_extract_zip(zip, dest, {}, [&](size_t done, size_t total) {
        reports.emplace_back(done, total);
        // What is reported done is on disk.
        if (done >= 1) {
            EXPECT_TRUE(fs::exists(dest / "KORVANE"));
        }
        if (done >= 3) {
            EXPECT_EQ(fs::file_size(dest / "lib" / "big"), big.size());
        }
    });
    // {0, 4} comes before any work, then the program and lib/ raise the count to 2. The three full
    // pieces of lib/big repeat {2, 4}, because the count moves only when a member is complete; its
    // last 5 bytes arrive with {3, 4}. A caller must therefore accept the same pair several times.
    const std::vector<std::pair<size_t, size_t>> expected = {{0, 4}, {1, 4}, {2, 4}, {2, 4},
                                                             {2, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(reports, expected);
}

TEST_F(Extract, MemberLongerThanItDeclaresIsStopped) {
    // 4 MiB of zeros that claim to be 1,000 bytes: the archive reader would only notice at the end.
    make_zip(zip, {{"KORVANE", std::string(4u << 20, '\0'), 0100755, false, true}});
    // Rewrites the declared size inside the archive. With 1,000 bytes declared, the checks on the
    // total pass, and only counting the bytes while they are written can stop the member.
    write_file(zip, testing_support::with_declared_size(read_file(zip), 1000));
    try {
        safe_extract_zip(zip, dest);
        FAIL() << "a member longer than declared was unpacked";
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Gói cập nhật bị hỏng: KORVANE giải nén ra nhiều hơn kích thước đã khai báo.");
    }
    // The extraction leaves the partly written file behind, though no longer than declared.
    // Clearing it away is left to the caller; download_and_stage removes its whole staging folder.
    EXPECT_LE(fs::file_size(dest / "KORVANE"), 1000u);
}

TEST(Authenticode, AnswerTable) {
    const std::string expected = "ABCDEF0123";
    struct Case {
        int exit_code;
        const char* output;
        bool valid;
    };
    // The answer is a status and a thumbprint joined by a bar. It counts only with exit code 0,
    // the status spelled exactly "Valid" and an equal thumbprint. Blanks, line ends and letter
    // case are forgiven in the thumbprint, but not the case of the status: "valid" is refused.
    const Case cases[] = {{0, "Valid|ABCDEF0123", true},      {0, "  Valid|ab cd ef 01 23\r\n", true},
                          {0, "valid|ABCDEF0123", false},     {0, "NotSigned|ABCDEF0123", false},
                          {1, "Valid|ABCDEF0123", false},     {0, "", false},
                          {0, "Valid", false},                {0, "Valid|ABCDEF0124", false},
                          {0, "HashMismatch|ABCDEF0123", false}};
    for (const Case& c : cases)
        EXPECT_EQ(authenticode_answer_valid(c.exit_code, c.output, expected), c.valid) << c.output;
}

TEST(Authenticode, WithoutPowerShellTheRunnerErrorPasses) {
    // Linux has no PowerShell: the check can never pass here.
    try {
        verify_authenticode("/bin/true", "ABCDEF");
        FAIL();
    } catch (const core::ValueError&) {
        // a PowerShell on PATH that answers otherwise
    } catch (const core::Error& e) {
        // The failure to start PowerShell has to reach the caller as it is and name the program,
        // so that a missing tool is not mistaken for a bad signature.
        EXPECT_NE(std::string(e.what()).find("PowerShell"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace korvane::update
