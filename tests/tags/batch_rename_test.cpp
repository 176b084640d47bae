/*
 * Checks batch renaming from its smallest steps up to whole plans: removing a key and tempo prefix
 * from a stem, picking token values, expanding them, building one destination path, then planning
 * a batch without collisions. The inputs come from track(), which makes an analysis result in
 * memory, so the path tests can pass tags and number directly. The planning tests write files into
 * a temporary folder, because a plan depends on the names found on disk. Plans refer to tracks by
 * pointer, so a vector of tracks has to be complete before its pointers are collected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <QString>
#include <set>

#include "platform/atomic_file.hpp"
#include "support.hpp"
#include "tags/rename.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;

// The defaults of 8A, 128 and 7 are what the expected names below rely on. The musical name is set
// for 8A alone and stays empty for other codes. It is derived from r.camelot because the parameter
// has already been moved from.
core::TrackResult track(const fs::path& path, std::string camelot = "8A", std::optional<double> bpm = 128.0,
                        std::optional<int> energy = 7) {
    core::TrackResult r(path);
    r.camelot = std::move(camelot);
    r.musical_key = r.camelot == "8A" ? "A Minor" : "";
    r.bpm = bpm;
    r.energy = energy;
    return r;
}

TEST(BatchPrefix, StripsOnlyThisTracksKeyAndTempo) {
    const core::TrackResult r = track("/m/x.mp3");
    // A prefix needs this track's key and tempo side by side, in either order, with one optional
    // energy before or after them, and a title must remain: "8A - 128" stays whole. In "7 - 8A -
    // 128 - 7 - Night Drive" the leading 7 uses up the energy, so the second 7 belongs to the
    // title. A complete repeated prefix goes as well, but in "8A - 128 - 8A - Night Drive" the
    // second key has no tempo and stays. 9A or 126 does not match the track, so nothing is
    // removed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"8A - 128 - Night Drive", "Night Drive"},
        {"8A - 128 - 7 - Night Drive", "Night Drive"},
        {"128 - 8A - Night Drive", "Night Drive"},
        {"128 - 8A - 7E - Night Drive", "Night Drive"},
        {"7 - 8A - 128 - Night Drive", "Night Drive"},
        {"7 - 128 - 8A - Night Drive", "Night Drive"},
        {"7 - 8A - 128 - 7 - Night Drive", "7 - Night Drive"},
        {"a minor - 128 - Night Drive", "Night Drive"},
        {"8a - 128 BPM - Night Drive", "Night Drive"},
        {"8A - 127.5 - Night Drive", "Night Drive"},
        {"8A - 128 - 7 - 8A - 128 - Night Drive", "Night Drive"},
        {"8A - 128 - 7 - 5 - Night Drive", "5 - Night Drive"},
        {"8A - 128 - 8A - Night Drive", "8A - Night Drive"},
        {"8A - 128 - 10 Years Later", "10 Years Later"},
        {"8A - 128 - Night Drive - Live", "Night Drive - Live"},
        {"9A - 128 - Night Drive", "9A - 128 - Night Drive"},
        {"8A - 126 - Night Drive", "8A - 126 - Night Drive"},
        {"08A - 128 - Night Drive", "08A - 128 - Night Drive"},
        {"8A - 7 - Night Drive", "8A - 7 - Night Drive"},
        {"7 - 128 - Night Drive", "7 - 128 - Night Drive"},
        {"8A-128-Night Drive", "8A-128-Night Drive"},
        {"8A - 128", "8A - 128"},
        {"8A - 128 - 7", "8A - 128 - 7"},
        {"8A  -  128 -   Night  Drive", "Night  Drive"},  // spaces around a separator go, inner ones stay
    };
    for (const auto& [stem, expected] : cases) EXPECT_EQ(_strip_known_drellix_prefix(stem, r), expected) << stem;

    // Halves round to the even neighbour: 126.5 becomes 126, so "127" does not match, while 127.5
    // in the table above becomes 128.
    const core::TrackResult half = track("/m/x.mp3", "8A", 126.5);
    EXPECT_TRUE(_looks_like_batch_bpm("126", half));
    EXPECT_FALSE(_looks_like_batch_bpm("127", half));
    // The text is rounded before it is compared, so 127.6 matches 128 and 128.6, which gives 129,
    // does not.
    for (const char* yes : {"128", "128.0", "0128", "127.6", "128 BPM", "128bpm", "128 Bpm"})
        EXPECT_TRUE(_looks_like_batch_bpm(yes, r)) << yes;
    // "+128" and "1.28e2" equal 128 as numbers, yet they are refused: the form of the text counts
    // as well as its value.
    for (const char* no : {"126", "129", "128.6", "128.", "+128", "1.28e2", "128.4.1", "BPM 128"})
        EXPECT_FALSE(_looks_like_batch_bpm(no, r)) << no;
    // The energy check is given no track, so it accepts whole numbers from 1 to 10, not just this
    // track's 7. The key and tempo next to it are what tie a prefix to the track.
    for (const char* yes : {"7", "10", "7E", "7 e", "10E"}) EXPECT_TRUE(_looks_like_batch_energy(yes)) << yes;
    for (const char* no : {"0", "07", "11", "E7", "7 Energy"}) EXPECT_FALSE(_looks_like_batch_energy(no)) << no;
    // Without a tempo or a key on the track there is nothing to compare with, so text that looks
    // like a prefix is kept.
    EXPECT_EQ(_strip_known_drellix_prefix("8A - 128 - X", track("/m/x.mp3", "8A", std::nullopt)), "8A - 128 - X");
    EXPECT_EQ(_strip_known_drellix_prefix("8A - 128 - X", track("/m/x.mp3", "")), "8A - 128 - X");
}

TEST(BatchTokens, FilenameValueAndTokenValues) {
    core::TrackResult r = track("/m/8A - 128 - Night Drive.mp3");
    r.original_path = "/m/Night Drive.mp3";
    EXPECT_EQ(_clean_batch_filename(r), "Night Drive");
    // The result lacks "(2)", which shows that it comes from the original name, with that name's
    // own prefix removed.
    r.path = "/m/Night Drive (2).mp3";
    r.original_path = "/m/8A - 128 - Night Drive.mp3";
    EXPECT_EQ(_clean_batch_filename(r), "Night Drive");
    r.path = "/m/8A - 128 - Intro.mp3";
    r.original_path = "/m/8a - 128 - INTRO.mp3";  // same but for letter case: the current stem
    EXPECT_EQ(_clean_batch_filename(r), "Intro");
    r.original_path.reset();
    EXPECT_EQ(_clean_batch_filename(r), "Intro");

    // With no readable tags the title falls back to the stem, "Song". The missing energy becomes
    // empty text, not "0".
    core::TrackResult t = track("/nowhere/Song.mp3", "8A", 127.5, std::nullopt);
    const auto values = _batch_template_values(t, std::nullopt, 7);  // unreadable file: blank tags
    std::vector<std::string> keys;
    for (const auto& [k, v] : values) keys.push_back(k);
    // The order of the keys is checked too, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "title", "artist", "album", "genre", "year", "bpm", "key",
                                              "energy", "number"}));
    EXPECT_EQ(values.at("title"), "Song");
    // Tempo tokens follow the same half-to-even rule as prefix matching: 127.5 is written as 128
    // and 126.5 as 126. If the two disagreed, a name written by one batch would not be recognised
    // by the next.
    EXPECT_EQ(values.at("bpm"), "128");
    EXPECT_EQ(values.at("energy"), "");
    EXPECT_EQ(values.at("number"), "7");
    t.bpm = 126.5;
    EXPECT_EQ(_batch_template_values(t, EditableMetadata{.title = " T ", .artist = " A "}, 1).at("bpm"), "126");
    t.bpm.reset();
    EXPECT_EQ(_batch_template_values(t, EditableMetadata{}, 1).at("bpm"), "");
}

TEST(BatchTokens, ExpansionIsOnePass) {
    core::OrderedMap<std::string> v;
    v.set("title", "Night Drive");
    v.set("artist", "Lumen Vale");
    // Token names ignore letter case, and an unknown word such as {mood} expands to nothing.
    // Braces around blanks, digits or nothing are not tokens and stay as typed. In "{{title}}" the
    // inner pair is replaced and the outer pair remains.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"{Title} - {ARTIST}", "Night Drive - Lumen Vale"},
        {"{title}_{mood}", "Night Drive_"},
        {"{{title}}", "{Night Drive}"},
        {"{ title } {title2} {} {1}", "{ title } {title2} {} {1}"},
        {std::nullopt, ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(_expand_batch_tokens(text, v), expected);
    // A value that looks like a token is not expanded again, so a tag containing "{title}" cannot
    // pull in another field.
    v.set("artist", "{title}");
    EXPECT_EQ(_expand_batch_tokens("{artist}", v), "{title}");
}

TEST(BatchPath, ModesAndCleaning) {
    struct Case {
        std::string file;
        BatchRenameSpec spec;
        EditableMetadata tags;
        long long number;
        std::string expected;
    };
    const EditableMetadata song{.title = "Song"};
    const EditableMetadata song_artist{.title = "Song", .artist = "Artist"};
    // An empty token takes its separator along in the middle or at the end, but a leading "- "
    // stays. A mode that is not matched exactly, such as "Prefix", acts as the template mode.
    // Number widths end up between 1 and 6, with 0 meaning the default 3, so 9 gives 000001 and -2
    // gives 1; the {number} token itself is not padded. Find text is literal and case-sensitive.
    // An empty result keeps the current stem, and "con" gains an underscore because Windows
    // reserves that name.
    const std::vector<Case> cases = {
        {"x.mp3", {}, song, 1, "Song.mp3"},
        {"x.mp3", {.mode = "Prefix", .prefix = "P "}, song, 1, "Song.mp3"},
        {"x.mp3", {.template_ = "{title} - {album} - {artist}"}, song_artist, 1, "Song - Artist.mp3"},
        {"x.mp3", {.template_ = "{artist} - {title}"}, song, 1, "- Song.mp3"},
        {"x.mp3", {.template_ = "{key} | {bpm}"}, EditableMetadata{}, 1, "8A _ 128.mp3"},  // a bar left is cleaned
        {"x.MP3", {.template_ = "{title}.mp3"}, song, 1, "Song.MP3"},
        {"x.mp3", {.template_ = "   "}, song, 1, "Song.mp3"},
        {"x.mp3", {.mode = "number"}, song, 1, "001 - Song.mp3"},
        {"x.mp3", {.mode = "number", .number_width = 0}, song, 1, "001 - Song.mp3"},
        {"x.mp3", {.mode = "number", .number_width = 9}, song, 1, "000001 - Song.mp3"},
        {"x.mp3", {.mode = "number", .number_width = -2}, song, 1, "1 - Song.mp3"},
        {"x.mp3", {.mode = "number"}, song, 1000, "1000 - Song.mp3"},
        {"x.mp3", {.template_ = "{number} - {title}", .number_width = 5}, song, 7, "7 - Song.mp3"},
        {"Song.mp3", {.mode = "prefix", .prefix = "{key} - "}, EditableMetadata{}, 1, "8A - Song.mp3"},
        {"Song.mp3", {.mode = "prefix", .prefix = "[DJ] {FileName} x"}, EditableMetadata{}, 1, "[DJ] Song x.mp3"},
        {"Song.mp3", {.mode = "suffix", .suffix = " ({bpm})"}, EditableMetadata{}, 1, "Song (128).mp3"},
        {"My_Song_Name.mp3", {.mode = "replace", .find = "_", .replace = " "}, EditableMetadata{}, 1, "My Song Name.mp3"},
        {"Song.mp3", {.mode = "replace", .find = "song", .replace = "x"}, EditableMetadata{}, 1, "Song.mp3"},
        {"a{title}.mp3", {.mode = "replace", .find = "{title}", .replace = "b"}, song, 1, "ab.mp3"},
        {"x.mp3", {.template_ = "{key}", .key_format = "Musical"}, EditableMetadata{}, 1, "A Minor.mp3"},
        {"x.mp3", {.template_ = "{key}", .key_format = "dj"}, EditableMetadata{}, 1, "8A.mp3"},
        {"keep.mp3", {.template_ = "{artist}"}, EditableMetadata{}, 1, "keep.mp3"},
        {"x.mp3", {.template_ = "con"}, EditableMetadata{}, 1, "_con.mp3"},
    };
    for (const auto& c : cases) {
        const core::TrackResult r = track("/m/" + c.file);
        EXPECT_EQ(build_batch_rename_path(r, c.spec, c.number, c.tags), fs::path("/m") / c.expected) << c.expected;
    }
    // With no musical name to show, the key token falls back to the code as it stands, even 13A,
    // which lies outside the Camelot range of 1 to 12.
    core::TrackResult odd = track("/m/x.mp3", "13A");
    odd.musical_key = "";
    EXPECT_EQ(build_batch_rename_path(odd, {.template_ = "{key}", .key_format = "note"}, 1, EditableMetadata{}).filename(),
              "13A.mp3");
    // The bar ends up last once the tempo is missing, so it is trimmed; between two values it
    // becomes an underscore instead.
    core::TrackResult no_bpm = track("/m/x.mp3", "8A", std::nullopt);
    EXPECT_EQ(build_batch_rename_path(no_bpm, {.template_ = "{key} | {bpm}"}, 1, EditableMetadata{}).filename(), "8A.mp3");
    // A control character of a tag is dropped from the name; one typed into the rule itself is refused.
    EXPECT_EQ(build_batch_rename_path(track("/m/x.mp3"), {}, 1, EditableMetadata{.title = "a\x01" "b"}).filename(), "ab.mp3");
    // The literal is split because a hex escape takes in all hex digits that follow: "\x01b" would
    // be the single character 0x1B.
    EXPECT_THROW(build_batch_rename_path(track("/m/x.mp3"), {.template_ = "a\x01" "b"}, 1, EditableMetadata{}), core::ValueError);
}

TEST(BatchSpec, DefaultsEqualityAndHash) {
    const BatchRenameSpec a, b;
    EXPECT_EQ(a.mode, "template");
    EXPECT_EQ(a.template_, "{title} - {artist}");
    EXPECT_EQ(a.start_number, 1);
    EXPECT_EQ(a.number_width, 3);
    EXPECT_EQ(a.key_format, "camelot");
    EXPECT_EQ(a, b);
    // Equal specs must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<BatchRenameSpec>{}(a), std::hash<BatchRenameSpec>{}(b));
    EXPECT_NE(a, (BatchRenameSpec{.mode = "number"}));
    static_assert(!std::is_copy_assignable_v<BatchRenameSpec>, "a spec is never changed after construction");
}

TEST(BatchPlan, CollisionsAndNumbers) {
    TempDir dir;
    // "X" and "X (2)" belong to no track in the batch, but they occupy their names, so the first
    // free one is "X (3)".
    for (const char* n : {"a.mp3", "b.mp3", "c.mp3", "X.mp3", "X (2).mp3"}) write_bytes(dir / n, n);
    std::vector<core::TrackResult> tracks = {track(dir / "a.mp3"), track(dir / "b.mp3"), track(dir / "c.mp3")};
    std::vector<core::TrackResult*> ptrs = {&tracks[0], &tracks[1], &tracks[2]};
    EXPECT_TRUE(plan_batch_rename({}, {}).empty());

    // Every track wants "X": the names on disk and earlier destinations push them on.
    auto plan = plan_batch_rename(ptrs, {.template_ = "X"});
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].first, &tracks[0]);
    EXPECT_EQ(plan[0].second.filename(), "X (3).mp3");
    EXPECT_EQ(plan[1].second.filename(), "X (4).mp3");
    EXPECT_EQ(plan[2].second.filename(), "X (5).mp3");

    // Track a wants b's current name; b keeps its own name; numbers follow positions.
    plan = plan_batch_rename(ptrs, {.mode = "number", .start_number = 0});
    // A start number of 0 counts as 1. The third track therefore gets 003, not 002.
    EXPECT_EQ(plan[0].second.filename(), "001 - a.mp3");
    EXPECT_EQ(plan[2].second.filename(), "003 - c.mp3");
    plan = plan_batch_rename(ptrs, {.mode = "replace", .find = "a", .replace = "b"});
    // The name b.mp3 is on disk and belongs to the second track, which keeps it, so the first
    // track moves on to "b (2)".
    EXPECT_EQ(plan[0].second.filename(), "b (2).mp3");
    EXPECT_EQ(plan[1].second, dir / "b.mp3");
    plan = plan_batch_rename(ptrs, {.mode = "number", .start_number = 998});
    // The third number is 998 + 2 = 1000, and a width of 3 pads short numbers without cutting
    // longer ones.
    EXPECT_EQ(plan[2].second.filename(), "1000 - c.mp3");
}

// Property check over generated batches: the five promises the renaming caller relies on.
TEST(BatchPlan, GeneratedBatchesKeepThePromises) {
    // The fixed seed makes a failing round repeatable. The standard defines the output of mt19937
    // exactly, and taking remainders avoids the library distributions, whose results may differ
    // between implementations.
    std::mt19937 rng(20261219);
    // The stems and templates overlap on purpose: "A (2)" is both a file name and the first
    // alternative for "A", and "8A - 128 - A" shrinks to "A" under {filename}.
    const std::vector<std::string> stems = {"A", "B", "A (2)", "8A - 128 - A", "B (2)", "C"};
    const std::vector<std::string> templates = {"A", "B", "{filename}", "{key}", "A (2)", "C"};
    for (int round = 0; round < 60; ++round) {
        TempDir dir;
        std::vector<core::TrackResult> tracks;
        std::set<std::string> used;
        // One to five tracks are drawn from six stems, so an unused name is left whenever the loop
        // below still needs one.
        const int n = 1 + static_cast<int>(rng() % 5);
        while (static_cast<int>(tracks.size()) < n) {
            const std::string name = stems[rng() % stems.size()] + ".mp3";
            if (!used.insert(name).second) continue;
            write_bytes(dir / name, name);
            tracks.push_back(track(dir / name));
        }
        for (int extra = static_cast<int>(rng() % 3); extra > 0; --extra) {  // untouched files in the folder
            const std::string name = stems[rng() % stems.size()] + ".mp3";
            if (used.insert(name).second) write_bytes(dir / name, "bystander");
        }
        // Pointers are taken after the last push_back, since a growing vector moves its elements
        // and would leave earlier pointers dangling.
        std::vector<core::TrackResult*> ptrs;
        for (auto& t : tracks) ptrs.push_back(&t);
        const std::string templ = templates[rng() % templates.size()];
        const auto plan = plan_batch_rename(ptrs, {.template_ = templ});

        ASSERT_EQ(plan.size(), tracks.size());
        std::set<fs::path> destinations, sources;
        for (const auto& t : tracks) sources.insert(t.path);
        for (size_t i = 0; i < plan.size(); ++i) {
            const auto& [t, dest] = plan[i];
            EXPECT_EQ(t, ptrs[i]);
            EXPECT_EQ(dest.parent_path(), t->path.parent_path());
            EXPECT_TRUE(destinations.insert(dest).second) << "shared destination " << dest;
            // A track that keeps its name is in the sources and on disk, so the next two checks
            // apply just to real moves. Even a name that another track is about to give up is
            // refused, which lets the plan run in order without temporary names.
            if (dest != t->path) {
                EXPECT_FALSE(sources.count(dest)) << "takes another track's file " << dest;
                EXPECT_FALSE(fs::exists(dest)) << "overwrites " << dest;
            }
        }
        // Carried out in plan order with the no-replace rename, every rename succeeds.
        for (const auto& [t, dest] : plan) {
            // An unchanged destination already exists as the track's own file, so a no-replace
            // rename has nothing to do there.
            if (dest == t->path) continue;
            ASSERT_TRUE(platform::rename_no_replace(t->path, dest)) << dest;
        }
    }
}

// Tags and file names with control characters still give every track of a batch a name: the
// white-space controls turn into a blank, the others are dropped.
TEST(BatchPlan, ControlCharactersInTagsAndNamesAreDropped) {
    TempDir dir;
    // The codes 1 to 31 and 127 to 159 make 64 entries. For the first 31 the index is the code
    // minus one, so track 8 carries the tab, U+0009.
    std::vector<char32_t> controls;
    for (char32_t c = 1; c < 0x20; ++c) controls.push_back(c);
    for (char32_t c = 0x7F; c <= 0x9F; ++c) controls.push_back(c);
    // One MP3 file per control character, its title "T<n><control>x" and its artist "<control>Artist".
    const fs::path first = fixture_copy(dir, "seed", ".mp3");
    std::string codes;
    for (char32_t c : controls) codes += std::to_string(static_cast<unsigned>(c)) + ",";
    mutagen(R"PY(
import shutil, os
from mutagen.id3 import ID3, TIT2, TPE1, TALB
folder = os.path.dirname(sys.argv[1])
for n, code in enumerate(int(x) for x in sys.argv[2].rstrip(',').split(',')):
    path = os.path.join(folder, 'track%d.mp3' % n)
    shutil.copyfile(sys.argv[1], path)
    t = ID3(); c = chr(code)
    t.add(TIT2(encoding=3, text=['T%d%sx' % (n, c)])); t.add(TPE1(encoding=3, text=[c + 'Artist']))
    t.add(TALB(encoding=3, text=[c]))
    t.save(path)
)PY", first, {codes});
    // The seed goes once the script has copied it, leaving just the numbered tracks in the folder.
    fs::remove(first);
    std::vector<core::TrackResult> tracks;
    for (size_t n = 0; n < controls.size(); ++n) tracks.push_back(track(dir / ("track" + std::to_string(n) + ".mp3")));
    // And a file whose own name holds a control character, with a key name that holds one.
    const fs::path odd = dir / "bell\x07name.mp3";
    write_bytes(odd, "not read");
    tracks.push_back(track(odd));
    tracks.back().musical_key = "A\x01 Minor";
    std::vector<core::TrackResult*> ptrs;
    for (auto& t : tracks) ptrs.push_back(&t);

    // The name is decoded before the test because bytes 0x80 to 0x9F also occur inside ordinary
    // UTF-8 characters: É is C3 89, and a byte-by-byte check would report it as a control.
    const auto is_control = [](const std::string& name) {
        const QString q = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        return std::any_of(q.begin(), q.end(), [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); });
    };
    for (const std::string templ : {"{title} - {artist}", "{album}{title}", "{filename} {key}"}) {
        SCOPED_TRACE(templ);
        BatchRenamePlan plan;
        ASSERT_NO_THROW(plan = plan_batch_rename(ptrs, {.template_ = templ, .key_format = "musical_key"}));
        ASSERT_EQ(plan.size(), tracks.size());
        for (const auto& [t, dest] : plan) EXPECT_FALSE(is_control(dest.filename().string())) << dest;
        if (templ == "{title} - {artist}") {
            EXPECT_EQ(plan[0].second.filename(), "T0x - Artist.mp3");  // U+0001 goes
            EXPECT_EQ(plan[8].second.filename(), "T8 x - Artist.mp3");  // a tab is a blank
            // The last of the 64 controls is U+009F at index 63, so the expected name is "T63x -
            // Artist.mp3".
            EXPECT_EQ(plan[controls.size() - 1].second.filename(), std::to_string(controls.size() - 1).insert(0, "T") + "x - Artist.mp3");
        }
    }
    const auto plan = plan_batch_rename(ptrs, {.template_ = "{filename} {key}", .key_format = "musical_key"});
    // The odd file was added last, so it is the plan's last entry. The bell leaves its stem and
    // U+0001 leaves the key name, while the ordinary blank before "Minor" stays.
    EXPECT_EQ(plan.back().second.filename(), "bellname A Minor.mp3");
}

}  // namespace
}  // namespace korvane::tags
