/*
 * Checks how new track file names are built, cleaned and applied on disk. The pattern tests
 * compare the paths from build_renamed_path without touching files, while the rename and undo
 * tests work in a temporary folder and check the file contents, the path and status in the
 * TrackResult, and the error text. Throughout, a file that already holds the wanted name must
 * survive, and a refused rename must leave the track where it was.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support.hpp"
#include "tags/errors.hpp"
#include "tags/naming.hpp"
#include "tags/rename.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;

// The default tempo of 127.5 appears as 128 in the expected names, so it also exercises rounding.
// The path need not exist until a test renames it.
core::TrackResult track(const fs::path& path, std::string camelot = "8A", double bpm = 127.5, std::optional<int> energy = 7) {
    core::TrackResult r(path);
    r.camelot = std::move(camelot);
    r.musical_key = "A Minor";
    r.bpm = bpm;
    r.energy = energy;
    return r;
}

std::string name_of(const fs::path& p) { return p.filename().string(); }

template <class F>
std::string message_of(F&& call) {
    // Only core::Error is turned into text; any other exception escapes and fails the test. The
    // fallback text makes a missing refusal show up as a plain string mismatch.
    try {
        call();
    } catch (const core::Error& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(Patterns, TableAndRendering) {
    ASSERT_EQ(PATTERNS.size(), 15u);
    EXPECT_EQ(PATTERNS.front().first, "Tên file - Key - Tempo");
    EXPECT_EQ(WINDOWS_RESERVED_NAMES.size(), 22u);
    const core::TrackResult r = track("/music/Intro.mp3");
    // An unknown pattern must give the same name as the first table entry, and "Korva Energy" must
    // give the same value as "Energy". A field may also occur more than once.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tên file - Key - Tempo", "Intro - 8A - 128.mp3"},
        {"Energy - Key - Tempo - Tên file", "7 - 8A - 128 - Intro.mp3"},
        {"Tên file Tên file - Energy - Key - Tên file", "Intro Intro - 7 - 8A - Intro.mp3"},
        {"no such pattern", "Intro - 8A - 128.mp3"},
        {"Key - Korva Energy - Tên file", "8A - 7 - Intro.mp3"},
    };
    for (const auto& [pattern, expected] : cases) {
        const fs::path p = build_renamed_path(r, pattern);
        EXPECT_EQ(name_of(p), expected) << pattern;
        EXPECT_EQ(p.parent_path(), fs::path("/music"));
    }
}

TEST(Patterns, KeyFormsValuesAndCleaning) {
    struct Case {
        std::string path, camelot, musical;
        RenameOptions options;
        std::string pattern, expected;
    };
    // Zero padding turns 5A into 05A but leaves 12A and musical names alone. The key format
    // ignores case, and an unknown one falls back to the Camelot code. With no musical key stored,
    // 8A is translated to A Minor, while 13A has no translation and is kept. Braces in a file name
    // are ordinary text, and the extension keeps its case.
    const std::vector<Case> cases = {
        {"/m/a.mp3", "5A", "", {.zero_pad = true}, "Key - Tên file", "05A - a.mp3"},
        {"/m/a.mp3", "12A", "", {.zero_pad = true}, "Key - Tên file", "12A - a.mp3"},
        {"/m/a.mp3", "5A", "X Minor", {.zero_pad = true, .key_format = "Musical"}, "Key - Tên file", "X Minor - a.mp3"},
        {"/m/a.mp3", "8A", "", {.key_format = "NOTE"}, "Key - Tên file", "A Minor - a.mp3"},
        {"/m/a.mp3", "13A", "", {.key_format = "note"}, "Key - Tên file", "13A - a.mp3"},
        {"/m/a.mp3", "8A", "A Minor", {.key_format = "xyz"}, "Key - Tên file", "8A - a.mp3"},
        {"/m/AC_DC.flac", "8A", "", {.base_stem = "AC/DC: Live?"}, "Tên file - Key", "AC_DC_ Live_ - 8A.flac"},
        {"/m/x.mp3", "8A", "", {.base_stem = "a : b"}, "Tên file - Key", "a _ b - 8A.mp3"},
        {"/m/....mp3", "8A", "", {}, "Tên file - Key - Tempo", " - 8A - 128.mp3"},
        {"/m/{bpm}.MP3", "8A", "", {}, "Tên file - Key", "{bpm} - 8A.MP3"},
    };
    for (const auto& c : cases) {
        core::TrackResult r = track(c.path, c.camelot);
        // This replaces the helper's "A Minor", so rows with an empty value really test the
        // translation from the Camelot code.
        r.musical_key = c.musical;
        EXPECT_EQ(name_of(build_renamed_path(r, c.pattern, c.options)), c.expected) << c.expected;
    }
    core::TrackResult unanalysed = track("/m/a.mp3");
    // A missing energy is refused even though the pattern used below does not contain it.
    unanalysed.energy.reset();
    EXPECT_EQ(message_of([&] { build_renamed_path(unanalysed, "Key - Tên file"); }), "Bai nhac chua duoc phan tich.");
    // A key name from damaged data may not bring a separator or a control character into the name.
    for (const char* bad : {"A/Minor", "A\tMinor", "A\x01"}) {
        core::TrackResult r = track("/m/a.mp3", "");
        r.camelot = "8A";
        r.musical_key = bad;
        // Bad characters in a key are refused, whereas those in base_stem are replaced with
        // underscores.
        EXPECT_THROW(build_renamed_path(r, "Key - Tên file", {.key_format = "musical"}), core::ValueError) << bad;
    }
}

TEST(RenameTrack, CollisionChainsAndNoOverwrite) {
    TempDir dir;
    write_bytes(dir / "Intro.mp3", "mine");
    write_bytes(dir / "Intro - 8A - 128.mp3", "other 1");
    write_bytes(dir / "Intro - 8A - 128 (2).mp3", "other 2");
    core::TrackResult r = track(dir / "Intro.mp3");
    // The plain name and "(2)" are both taken, so the search goes on to "(3)".
    EXPECT_EQ(name_of(rename_track(r, "Tên file - Key - Tempo")), "Intro - 8A - 128 (3).mp3");
    EXPECT_EQ(r.status, core::TrackStatus::Renamed);
    EXPECT_EQ(read_bytes(r.path), "mine");
    EXPECT_EQ(read_bytes(dir / "Intro - 8A - 128.mp3"), "other 1");
    // Renaming again with the same stem keeps the numbered name instead of hopping.
    r.status = core::TrackStatus::Analyzed;
    // Without base_stem the current stem, which already contains key and tempo, would be the
    // starting point. The unchanged status below shows that keeping the name does not count as a
    // rename.
    EXPECT_EQ(name_of(rename_track(r, "Tên file - Key - Tempo", {.base_stem = "Intro"})), "Intro - 8A - 128 (3).mp3");
    EXPECT_EQ(r.status, core::TrackStatus::Analyzed);
    // Its own current name is free for it.
    core::TrackResult same = track(dir / "Intro - 8A - 128.mp3", "8A", 128);
    EXPECT_EQ(rename_track(same, "Tên file - Key - Tempo", {.base_stem = "Intro"}), dir / "Intro - 8A - 128.mp3");
    // The three entries are the two foreign files and the moved one; no leftover of the old name
    // remains.
    EXPECT_EQ(dir.entries().size(), 3u);
}

TEST(RenameTrackTo, ChecksInOrder) {
    TempDir dir;
    write_bytes(dir / "a.mp3", "a");
    write_bytes(dir / "taken.mp3", "t");
    core::TrackResult r = track(dir / "a.mp3");
    const std::string forbidden = "Tên file không được chứa < > : \" / \\ | ? * hoặc kết thúc bằng dấu chấm.";
    // Reserved names are matched without regard to case. The control character passes the
    // forbidden-character check and is refused with a message of its own.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"   ", "Tên bài nhạc không được để trống."},
        {"My Song.", forbidden},
        {"a:b", forbidden},
        {"x/y", forbidden},
        {"nul", "Tên này được Windows dành riêng, vui lòng chọn tên khác."},
        {"Com1", "Tên này được Windows dành riêng, vui lòng chọn tên khác."},
        {"taken", "Đã có file trùng tên: taken.mp3"},
        {"bell\x07", "Tên file không hợp lệ: bell\x07.mp3"},
    };
    for (const auto& [name, message] : refused) EXPECT_EQ(message_of([&] { rename_track_to(r, name); }), message) << name;
    // The loop above compares only texts through message_of, so the exception type is checked
    // separately.
    EXPECT_THROW(rename_track_to(r, "taken"), FileExistsError);
    EXPECT_EQ(r.path, dir / "a.mp3");
    EXPECT_EQ(read_bytes(dir / "taken.mp3"), "t");

    // The track's own name is not a collision, although a file with that name exists.
    EXPECT_EQ(rename_track_to(r, "a"), dir / "a.mp3");
    EXPECT_EQ(name_of(rename_track_to(r, "  My Song  ")), "My Song.mp3");
    EXPECT_EQ(r.status, core::TrackStatus::NameEdited);
    // The reserved check looks at the whole typed name, so COM10 and con.old are accepted.
    EXPECT_EQ(name_of(rename_track_to(r, "COM10")), "COM10.mp3");
    EXPECT_EQ(name_of(rename_track_to(r, "con.old")), "con.old.mp3");
    // The typed text is taken as a stem and the track's extension is added to it, even if it
    // already ends in one.
    EXPECT_EQ(name_of(rename_track_to(r, "Song.mp3")), "Song.mp3.mp3");
    EXPECT_EQ(name_of(rename_track_to(r, ".hidden")), ".hidden.mp3");
}

// A name the file system cannot hold says so, by name or by whole path, and nothing moves.
TEST(RenameTrack, ANameTooLongForTheFileSystemIsRefusedAsSuch) {
    TempDir dir;
    // The phrase takes 13 bytes, so 19 copies make 247 and dropping the final space leaves 246.
    // With ".mp3" the source has 250 bytes and can be created, but the 15 bytes of " - 8A -
    // 128.mp3" bring the new name to 261, over the limit of 255.
    const std::string stem = [] {
        std::string s;
        while (s.size() < 240) s += "Bản phối ";
        s.pop_back();
        return s;
    }();
    write_bytes(dir / (stem + ".mp3"), "mine");
    core::TrackResult r = track(dir / (stem + ".mp3"));
    const std::string expected = "Tên file mới dài " + std::to_string(stem.size() + std::string(" - 8A - 128.mp3").size()) +
                                 " byte, quá giới hạn 255 byte của hệ thống file (ENAMETOOLONG)";
    EXPECT_EQ(message_of([&] { rename_track(r, "Tên file - Key - Tempo"); }), expected);
    // The same call can be repeated because the first refusal left the path and the file as they
    // were.
    EXPECT_THROW(rename_track(r, "Tên file - Key - Tempo"), NameTooLongError);
    EXPECT_EQ(r.path, dir / (stem + ".mp3"));
    EXPECT_EQ(read_bytes(r.path), "mine");
    EXPECT_EQ(dir.entries().size(), 1u);
}

TEST(UndoRename, BackToTheFirstName) {
    TempDir dir;
    write_bytes(dir / "now.mp3", "x");
    core::TrackResult r = track(dir / "now.mp3");
    EXPECT_EQ(undo_rename(r), dir / "now.mp3");  // no first name
    r.original_path = dir / "now.mp3";
    EXPECT_EQ(undo_rename(r), dir / "now.mp3");
    r.original_path = dir / "first.mp3";
    // The first name now belongs to another file, so the undo must fail until that file is
    // removed.
    write_bytes(dir / "first.mp3", "someone else");
    EXPECT_EQ(message_of([&] { undo_rename(r); }), "Khong the khoi phuc vi file da ton tai: first.mp3");
    EXPECT_EQ(r.path, dir / "now.mp3");
    fs::remove(dir / "first.mp3");
    EXPECT_EQ(undo_rename(r), dir / "first.mp3");
    EXPECT_EQ(r.status, core::TrackStatus::NameRestored);
    EXPECT_EQ(read_bytes(dir / "first.mp3"), "x");
    EXPECT_EQ(r.original_path, dir / "first.mp3");  // kept for another round
    // A stored first name is checked as well, since it could point at a parent folder or hold a
    // line break.
    for (const char* bad : {"..", "new\nline.mp3"}) {
        r.original_path = dir / bad;
        EXPECT_THROW(undo_rename(r), core::ValueError) << bad;
    }
}

TEST(NoReplaceRename, LeavesBothFilesWhenTheNameIsTaken) {
    TempDir dir;
    write_bytes(dir / "mine.mp3", "mine");
    write_bytes(dir / "theirs.mp3", "theirs");
    // A plain POSIX rename would silently replace the target, so its content is compared
    // afterwards too.
    EXPECT_THROW(naming::move_no_replace(dir / "mine.mp3", dir / "theirs.mp3", "taken"), FileExistsError);
    EXPECT_EQ(read_bytes(dir / "mine.mp3"), "mine");
    EXPECT_EQ(read_bytes(dir / "theirs.mp3"), "theirs");
}

TEST(SanitizeStem, Table) {
    // A run of forbidden characters becomes one underscore, and trailing dots and spaces are
    // dropped. If nothing is left, the fallback is cleaned in the same way, and an empty fallback
    // gives "Track". The line separator and the no-break space count as whitespace.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"  a<>b  ..  ", "Track", "a_b"},
        {"Deep\t\tHouse   Mix", "Track", "Deep House Mix"},
        {"....", "  My Track. ", "My Track"},
        {"", "", "Track"},
        {"con", "Track", "_con"},
        {"COM10", "Track", "COM10"},
        {"Line\u2028Break\u00a0x", "Track", "Line Break x"},
    };
    for (const auto& [value, fallback, expected] : cases) EXPECT_EQ(_sanitize_filename_stem(value, fallback), expected) << value;
}

TEST(AvailableDestination, SourceIsFreeForItself) {
    TempDir dir;
    write_bytes(dir / "X.mp3", "1");
    write_bytes(dir / "X (2).mp3", "2");
    EXPECT_EQ(_available_destination(dir / "X.mp3"), dir / "X (3).mp3");
    EXPECT_EQ(_available_destination(dir / "X.mp3", dir / "X.mp3"), dir / "X.mp3");
    // The search reaches "(2)" and stops there, because that name belongs to the source itself.
    EXPECT_EQ(_available_destination(dir / "X.mp3", dir / "X (2).mp3"), dir / "X (2).mp3");
    EXPECT_EQ(_available_destination(dir / "Y.mp3"), dir / "Y.mp3");
    // fs::exists follows links and would report this name as free, so the link itself has to be
    // looked at.
    fs::create_symlink(dir / "gone", dir / "Y.mp3");  // a dangling link is taken too
    EXPECT_EQ(_available_destination(dir / "Y.mp3"), dir / "Y (2).mp3");
}

}  // namespace
}  // namespace korvane::tags
