// What a tag edit leaves alone: fields the user did not change keep every value (in each container,
// as mutagen and TagLib read them), and an edit with nothing to change does not touch the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "support.hpp"
#include "tags/errors.hpp"
#include "tags/metadata.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;
using core::Json;

// Several values in the genre, the artist, the label and a comment, a year and a cover; ID3 forms are
// version 2.4 as mutagen writes it. The comment is a foreign frame in ID3 (one text per frame there).
const char* SEED_MULTI = R"PY(
if ext in ('mp3', 'wav', 'aiff'):
    f, t = id3_open()
    t.add(TIT2(encoding=3, text=['Old Title']))
    t.add(TPE1(encoding=3, text=['Artist A', 'Nghệ sĩ B']))
    t.add(TCON(encoding=3, text=['Deep House', 'Tech House']))
    t.add(TPUB(encoding=3, text=['Label A', 'Label B']))
    t.add(TDRC(encoding=3, text=['2021']))
    t.add(COMM(encoding=3, lang='eng', desc='Notes', text=['Note one']))
    t.add(APIC(encoding=3, mime='image/png', type=3, desc='Front', data=png))
    id3_save(f, t)
elif ext == 'm4a':
    f = mp4_open()
    f['\u00a9nam'] = ['Old Title']; f['\u00a9ART'] = ['Artist A', 'Nghệ sĩ B']
    f['\u00a9gen'] = ['Deep House', 'Tech House']; f['\u00a9cmt'] = ['Note one', 'Note two']
    f['\u00a9day'] = ['2021']
    f['----:com.apple.iTunes:LABEL'] = [MP4FreeForm(b'Label A'), MP4FreeForm(b'Label B')]
    f.save()
else:
    f = vorbis_open()
    f['TITLE'] = ['Old Title']; f['ARTIST'] = ['Artist A', 'Nghệ sĩ B']; f['GENRE'] = ['Deep House', 'Tech House']
    f['LABEL'] = ['Label A', 'Label B']; f['COMMENT'] = ['Note one', 'Note two']; f['DATE'] = ['2021']
    vorbis_save_with_cover(f)
)PY";

// TagLib's own reading of the file's tags, every value of every key.
std::map<std::string, std::vector<std::string>> taglib_properties(const fs::path& p) {
    TagLib::FileRef ref(p.c_str());
    if (ref.isNull()) throw std::runtime_error("TagLib cannot open " + p.string());
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [key, values] : ref.file()->properties()) {
        auto& list = out[key.to8Bit(true)];
        for (const auto& v : values) list.push_back(v.to8Bit(true));
    }
    return out;
}

struct Edit {
    const char* name;
    bool patch;  // write_metadata_patch instead of the editor's write
};

class UntouchedFields : public ::testing::TestWithParam<std::tuple<std::string, Edit>> {
protected:
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(
    Tags, UntouchedFields,
    ::testing::Combine(::testing::Values(".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"),
                       ::testing::Values(Edit{"editor", false}, Edit{"patch", true})),
    [](const auto& info) { return std::get<0>(info.param).substr(1) + "_" + std::get<1>(info.param).name; });

TEST_P(UntouchedFields, KeepEveryValueWhenAnotherFieldIsEdited) {
    const auto& [suffix, edit] = GetParam();
    const fs::path f = fixture_copy(dir, "track", suffix);
    seed(SEED_MULTI, f, PNG_BYTES);
    Json before = dump(f);
    auto props_before = taglib_properties(f);
    const std::string md5 = audio_md5(f);

    if (edit.patch) {
        write_metadata_patch(f, {{"title", "New Title"}});
    } else {
        EditableMetadata m = read_editable_metadata(f);
        m.title = "New Title";
        write_editable_metadata(f, m, false, std::set<std::string>{"title"});
    }

    const Json after = dump(f);
    EXPECT_EQ(after.at("title"), Json(Json::Array{"New Title"}));
    EXPECT_EQ(after.at("genre"), Json(Json::Array{"Deep House", "Tech House"}));
    before["title"] = after.at("title");
    if (suffix == ".mp3") before["version"] = 3;  // MP3 tags are saved as ID3v2.3
    EXPECT_EQ(to_json(after), to_json(before));

    auto props_after = taglib_properties(f);
    EXPECT_EQ(props_after["TITLE"], std::vector<std::string>{"New Title"});
    props_before.erase("TITLE");
    props_after.erase("TITLE");
    EXPECT_EQ(props_after, props_before);
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});

    // A second edit reads the saved tag (in MP3 now version 2.3) and keeps the values again.
    write_metadata_patch(f, {{"year", "2022"}});
    const Json again = dump(f);
    EXPECT_EQ(again.at("year"), Json(Json::Array{"2022"}));
    before["year"] = again.at("year");
    EXPECT_EQ(to_json(again), to_json(before));
}

// The genre frame of an MP3 in the forms other taggers leave it, through the version 2.3 saves of
// the editor, the patch and the analysis tag writer.
TEST(UntouchedMp3Genre, KeepsEveryGenreWhateverTheTagFormAndWriter) {
    struct Case {
        const char* name;
        int version;       // ID3v2 version mutagen writes
        int encoding;      // text encoding of the genre frame
        int count;         // genres, "Deep House", "Tech House", then "Genre 3", ...
        bool no_padding;   // the kept frame must then grow the tag
    };
    const Case cases[] = {
        {"2.4 UTF-8", 4, 3, 2, false},
        {"2.4 UTF-16BE", 4, 2, 2, false},
        {"2.3 Latin-1", 3, 0, 2, false},
        {"2.3 UTF-16", 3, 1, 3, false},
        {"2.4 long list, no padding", 4, 3, 400, true},
    };
    const char* seed = R"PY(
from mutagen.id3 import ID3, TIT2, TCON, TPE1
version, encoding, count, no_padding = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1'
genres = ['Deep House', 'Tech House'] + ['Genre %d' % i for i in range(3, count + 1)]
t = ID3()
t.add(TIT2(encoding=encoding, text=['Old']))
t.add(TPE1(encoding=encoding, text=['A', 'B']))
t.add(TCON(encoding=encoding, text=genres))
kw = {'padding': (lambda info: 0)} if no_padding else {}
t.save(sys.argv[1], v2_version=version, v23_sep=None, **kw)
)PY";
    const char* genres = "from mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                         "print(t.version[1], '|'.join(t['TCON'].text), '|'.join(t['TPE1'].text))";
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = fixture_copy(dir, "track", ".mp3");
        mutagen(seed, f, {core::format_int(c.version), core::format_int(c.encoding), core::format_int(c.count), c.no_padding ? "1" : "0"});
        const std::string before = mutagen(genres, f);
        const std::string kept = before.substr(2);  // without the version
        const auto genre_before = taglib_properties(f)["GENRE"];
        ASSERT_EQ(genre_before.size(), static_cast<size_t>(c.count));
        const std::string md5 = audio_md5(f);

        EditableMetadata m = read_editable_metadata(f);
        m.title = "Editor";
        ASSERT_NO_THROW(write_editable_metadata(f, m, false, std::set<std::string>{"title"}));
        EXPECT_EQ(mutagen(genres, f), "3 " + kept);
        EXPECT_EQ(taglib_properties(f)["GENRE"], genre_before);

        ASSERT_NO_THROW(write_metadata_patch(f, {{"title", "Patch"}}));
        EXPECT_EQ(mutagen(genres, f), "3 " + kept);
        EXPECT_EQ(taglib_properties(f)["GENRE"], genre_before);

        core::TrackResult r(f);
        r.bpm = 124;
        r.camelot = "8A";
        r.energy = 6;
        ASSERT_NO_THROW(write_tags(r));
        EXPECT_EQ(mutagen(genres, f), "3 " + kept);
        EXPECT_EQ(taglib_properties(f)["GENRE"], genre_before);
        EXPECT_EQ(read_editable_metadata(f).title, "Patch");
        EXPECT_EQ(audio_md5(f), md5);
    }
    // A genre the user changes is written as given, one value.
    const fs::path f = fixture_copy(dir, "changed", ".mp3");
    mutagen(seed, f, {"4", "3", "2", "0"});
    ASSERT_NO_THROW(write_metadata_patch(f, {{"genre", "Techno"}}));
    EXPECT_EQ(mutagen(genres, f), "3 Techno A|B\n");
}

// A genre frame that cannot be carried over as stored (here inside a tag flagged as unsynchronised)
// fails the save after the check, instead of losing genres; the file stays as it was.
TEST(UntouchedMp3Genre, RefusesASaveThatWouldDropGenres) {
    TempDir dir;
    const fs::path plain = fixture_copy(dir, "plain", ".mp3");
    const auto frame = [](const std::string& id, const std::string& body) {
        const auto n = static_cast<unsigned>(body.size());
        return id + std::string{char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF), 0, 0} + body;
    };
    const std::string frames = frame("TIT2", std::string("\0Old", 4)) +
                               frame("TCON", std::string("\0Deep House\0Tech House", 22)) + std::string(64, '\0');
    const auto n = static_cast<unsigned>(frames.size());
    const std::string header = std::string("ID3\x03\x00\x80", 6) +
                               std::string{char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F), char(n & 0x7F)};
    const fs::path f = dir / "unsync.mp3";
    write_bytes(f, header + frames + read_bytes(plain));
    ASSERT_EQ(taglib_properties(f)["GENRE"], (std::vector<std::string>{"Deep House", "Tech House"}));
    const std::string bytes = read_bytes(f);
    EXPECT_THROW(write_metadata_patch(f, {{"title", "New"}}), TagError);
    EXPECT_TRUE(read_bytes(f) == bytes);
    core::TrackResult r(f);
    r.bpm = 124;
    r.camelot = "8A";
    r.energy = 6;
    EXPECT_THROW(write_tags(r), TagError);
    EXPECT_TRUE(read_bytes(f) == bytes);
    // Naming the genre as changed writes it.
    ASSERT_NO_THROW(write_metadata_patch(f, {{"title", "New"}, {"genre", "Deep House"}}));
    EXPECT_EQ(taglib_properties(f)["GENRE"], std::vector<std::string>{"Deep House"});
}

class NothingToWrite : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Tags, NothingToWrite, ::testing::Values(".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"),
                         [](const auto& info) { return info.param.substr(1); });

TEST_P(NothingToWrite, LeavesTheFileByteIdentical) {
    const fs::path f = fixture_copy(dir, "track", GetParam());
    seed(SEED_MULTI, f, PNG_BYTES);
    const std::string bytes = read_bytes(f);
    struct stat st_before {};
    ASSERT_EQ(::stat(f.c_str(), &st_before), 0);

    EditableMetadata m = read_editable_metadata(f);
    write_editable_metadata(f, m, false, std::set<std::string>{});
    m.title = "Not asked for";  // a value that differs, but is not named as changed
    write_editable_metadata(f, m, false, std::set<std::string>{});
    write_metadata_patch(f, {});

    struct stat st_after {};
    ASSERT_EQ(::stat(f.c_str(), &st_after), 0);
    EXPECT_TRUE(read_bytes(f) == bytes);  // byte-identical
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);  // no copy took its place
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});
}

}  // namespace
}  // namespace korvane::tags
