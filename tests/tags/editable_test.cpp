/*
 * Checks reading, full writing and partial patching of editable tag fields on small audio files. A
 * typical test copies a fixture into a TempDir, seeds tags with an outside program such as mutagen
 * or metaflac, calls the code under test, then judges the file both by reading it back and by
 * dumping it with other tools, so a reader and a writer that share one mistake cannot confirm each
 * other. The parameterised suite holds the contract common to seven suffixes, and the plain tests
 * pin rules of single tag formats. SEED_ALL and seeded_expectation() describe the same tags and
 * must change together.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "support.hpp"
#include "tags/errors.hpp"
#include "tags/metadata.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;
using core::Json;

// Every editable field with several values where the format allows, plus a PNG front cover; the
// ID3 forms also carry the energy-marker comment before the user's comment.
const char* SEED_ALL = R"PY(
if ext in ('mp3', 'wav', 'aiff'):
    f, t = id3_open()
    t.add(TIT2(encoding=3, text=['Title One', 'Title Two']))
    t.add(TPE1(encoding=3, text=['Artist A']))
    t.add(TPE4(encoding=3, text=['Remixer']))
    t.add(TALB(encoding=3, text=['Album']))
    t.add(TPE2(encoding=3, text=['Album Artist']))
    t.add(TCON(encoding=3, text=['Deep House']))
    t.add(TPUB(encoding=3, text=['Label']))
    t.add(TDRC(encoding=3, text=['2021']))
    t.add(TRCK(encoding=3, text=['5/12']))
    t.add(COMM(encoding=3, lang='eng', desc='VantorixLiteEnergy', text=['Energy: 7']))
    t.add(COMM(encoding=3, lang='fra', desc='', text=['User comment']))
    t.add(TXXX(encoding=3, desc='OTHER', text=['kept']))
    t.add(APIC(encoding=3, mime='image/png', type=3, desc='Front', data=png))
    id3_save(f, t)
elif ext == 'm4a':
    f = mp4_open()
    f['\u00a9nam'] = ['Title One', 'Title Two']; f['\u00a9ART'] = ['Artist A']; f['\u00a9alb'] = ['Album']
    f['aART'] = ['Album Artist']; f['\u00a9gen'] = ['Deep House']; f['\u00a9cmt'] = ['User comment']
    f['\u00a9day'] = ['2021']; f['trkn'] = [(5, 12)]
    f['----:com.apple.iTunes:REMIXER'] = [MP4FreeForm(b'Remixer')]
    f['----:com.apple.iTunes:LABEL'] = [MP4FreeForm(b'Label')]
    f['covr'] = [MP4Cover(png, imageformat=MP4Cover.FORMAT_PNG)]
    f.save()
else:
    f = vorbis_open()
    f['TITLE'] = ['Title One', 'Title Two']; f['ARTIST'] = ['Artist A']; f['REMIXER'] = ['Remixer']
    f['ALBUM'] = ['Album']; f['ALBUMARTIST'] = ['Album Artist']; f['GENRE'] = ['Deep House']
    f['LABEL'] = ['Label']; f['COMMENT'] = ['User comment']; f['DATE'] = ['2021']; f['TRACKNUMBER'] = ['5/12']
    f['OTHER'] = ['kept']
    vorbis_save_with_cover(f)
)PY";

// What a read of a file seeded with SEED_ALL must give. Of the two titles only the first is
// reported, the energy marker in ID3 files is passed over in favour of the user's comment, and the
// track number is the text "5/12" even for M4A, where the seed stores the integer pair (5, 12).
EditableMetadata seeded_expectation() {
    EditableMetadata m;
    m.title = "Title One";
    m.artist = "Artist A";
    m.remixer = "Remixer";
    m.album = "Album";
    m.album_artist = "Album Artist";
    m.genre = "Deep House";
    m.label = "Label";
    m.comment = "User comment";
    m.year = "2021";
    m.track_number = "5/12";
    m.cover_data = PNG_BYTES;
    m.cover_mime = "image/png";
    return m;
}

// Builds the array form in which dump() reports a text tag. Even a single value is wrapped, so a
// check against values({"Album"}) also fails when a second value was left in the file.
Json values(std::initializer_list<const char*> v) {
    Json a = Json::array();
    for (const char* s : v) a.push_back(s);
    return a;
}

// The parameter is the file suffix with its leading dot, which the tests both pass to
// fixture_copy() and compare when a format needs its own expectations.
class EveryContainer : public ::testing::TestWithParam<std::string> {
protected:
    // GoogleTest builds a new fixture object for each test and suffix, so the directory starts
    // without files from other runs. The exact dir.entries() checks rely on that.
    TempDir dir;
};

// The lambda drops the dot because GoogleTest accepts only letters, digits and underscores in a
// parameter name: ".mp3" becomes "mp3".
INSTANTIATE_TEST_SUITE_P(Tags, EveryContainer, ::testing::Values(".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"),
                         [](const auto& info) { return info.param.substr(1); });

TEST_P(EveryContainer, ReadsTagsSeededByAnotherWriter) {
    const fs::path f = fixture_copy(dir, "Seeded Track", GetParam());
    EXPECT_EQ(read_editable_metadata(f).title, "Seeded Track");  // no tags yet: the file name
    seed(SEED_ALL, f, PNG_BYTES);
    // Compares the whole struct, so a field that is read from the wrong tag fails here even
    // without a check of its own.
    EXPECT_EQ(read_editable_metadata(f), seeded_expectation());
}

TEST_P(EveryContainer, WritesEveryFieldThatOtherReadersSee) {
    const fs::path f = fixture_copy(dir, "track", GetParam());
    // Taken before the write so that the comparison near the end of the test can show that the
    // audio itself did not change.
    const std::string md5 = audio_md5(f);
    EditableMetadata m = seeded_expectation();
    // The spaces test trimming and the Vietnamese letters test the text encoding, which plain
    // ASCII values would not exercise in any of the formats.
    m.title = "  Tiêu đề  ";  // written stripped
    m.artist = "Nghệ sĩ";
    ASSERT_NO_THROW(write_editable_metadata(f, m, true));

    const Json d = dump(f);
    EXPECT_EQ(d.at("title"), values({"Tiêu đề"}));
    EXPECT_EQ(d.at("artist"), values({"Nghệ sĩ"}));
    EXPECT_EQ(d.at("album"), values({"Album"}));
    EXPECT_EQ(d.at("label"), values({"Label"}));
    EXPECT_EQ(d.at("remixer"), values({"Remixer"}));
    EXPECT_EQ(d.at("year"), values({"2021"}));
    // This has to be an ASSERT, because the next line indexes the first cover and must not run on
    // an empty array.
    ASSERT_EQ(d.at("covers").size(), 1u);
    const Json& cover = d.at("covers").as_array()[0];
    // MP4 has its own shape for both values: the track number is a pair of integers, and a cover
    // carries a format number in place of a MIME type, with no picture type or description. The
    // other containers keep "5/12" as text and describe the picture as a front cover, type 3,
    // named "Cover".
    if (GetParam() == ".m4a") {
        EXPECT_EQ(d.at("track_number").as_array()[0], Json(Json::Array{5, 12}));
        EXPECT_EQ(cover.as_array()[0], Json(14));  // PNG
    } else {
        EXPECT_EQ(d.at("track_number"), values({"5/12"}));
        EXPECT_EQ(cover.as_array()[0], Json("image/png"));
        EXPECT_EQ(cover.as_array()[1], Json(3));
        EXPECT_EQ(cover.as_array()[2], Json("Cover"));
    }
    // The image data is the last element in both cover shapes, so back() serves all containers.
    EXPECT_EQ(cover.as_array().back(), Json(hex(PNG_BYTES)));
    // The ID3 version depends on the container: MP3 files are saved as version 2.3, while WAVE and
    // AIFF keep version 2.4. The date tests further down depend on this difference.
    if (GetParam() == ".mp3") {
        EXPECT_EQ(d.at("version"), Json(3));
    }
    if (GetParam() == ".wav" || GetParam() == ".aiff") {
        EXPECT_EQ(d.at("version"), Json(4));
    }
    // On an untagged file the editor's comment is the only COMM frame, stored under its own
    // description rather than an empty one. That description is what later lets a save replace
    // this comment without touching those of other programs.
    if (GetParam() == ".mp3" || GetParam() == ".wav" || GetParam() == ".aiff") {
        EXPECT_EQ(d.at("comm"), core::parse_json(R"([["VantorixLiteComment", "eng", ["User comment"]]])"));
    }

    // Two more readers have to find the accented title, which guards against text that only one
    // library decodes as intended.
    EXPECT_NE(exiftool(f).find("Tiêu đề"), std::string::npos);
    EXPECT_NE(ffprobe_tags(f).find("Tiêu đề"), std::string::npos);
    EXPECT_EQ(audio_md5(f), md5);
    // The directory must hold the track alone, so a temporary file left behind by the save would
    // fail here.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});

    // The expectation drops the outer spaces before the comparison, since the file holds the
    // stripped title. All other fields, cover bytes and MIME type included, must come back as they
    // were given.
    m.title = "Tiêu đề";
    EXPECT_EQ(read_editable_metadata(f), m);
}

TEST_P(EveryContainer, BlankFieldsClearTheirTags) {
    const fs::path f = fixture_copy(dir, "track", GetParam());
    seed(SEED_ALL, f, PNG_BYTES);
    const Json before = dump(f);
    // Fields that are not set stay empty and the cover stays absent. Together with the true flag
    // and no field set, this asks for every other tag and the pictures to be removed.
    EditableMetadata blank;
    blank.title = "Only Title";
    // A value of spaces only counts as blank, so the artist tag must go rather than be stored as
    // an empty text.
    blank.artist = "   ";
    write_editable_metadata(f, blank, true);
    const Json d = dump(f);
    EXPECT_EQ(d.at("title"), values({"Only Title"}));
    // The comment is not in this list, because in ID3 files a comment that another program stored
    // under its own description outlives a cleared field.
    for (const char* field : {"artist", "remixer", "album", "album_artist", "genre", "label", "year", "track_number"})
        EXPECT_TRUE(d.at(field).is_null()) << field;
    EXPECT_EQ(d.at("covers").size(), 0u);
    // The "other" entry does not exist for every dump, hence find() and a null test instead of
    // at(), which is used where the key must be there.
    if (const Json* other = d.find("other")) {
        EXPECT_EQ(*other, before.at("other"));  // other keys stay
    }
}

TEST_P(EveryContainer, PatchChangesOnlyTheGivenFields) {
    const fs::path f = fixture_copy(dir, "track", GetParam());
    seed(SEED_ALL, f, PNG_BYTES);
    const std::string md5 = audio_md5(f);
    Json before = dump(f);
    write_metadata_patch(f, {{"title", "New Title"}});
    Json after = dump(f);
    EXPECT_EQ(after.at("title"), values({"New Title"}));
    // The one intended change is copied into the old dump, and then the two dumps are compared
    // whole. A patch that disturbs any other dumped tag therefore fails without the test having to
    // name that tag.
    before["title"] = after.at("title");
    if (GetParam() == ".mp3") before["version"] = 3;  // MP3 tags are saved as ID3v2.3
    EXPECT_EQ(to_json(after), to_json(before));
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});

    // A cover-only patch: removal, then a JPEG.
    write_metadata_patch(f, {}, std::optional<Bytes>{});
    EXPECT_EQ(dump(f).at("covers").size(), 0u);
    // The third argument has three meanings: left out, as in the title patch above, it keeps the
    // pictures; an empty optional removes them; a filled one replaces them. No MIME type is passed
    // here, and the result is still expected to be stored as JPEG.
    write_metadata_patch(f, {}, std::optional<Bytes>{JPEG_BYTES});
    const Json covers = dump(f).at("covers");
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers.as_array()[0].as_array()[0], GetParam() == ".m4a" ? Json(13) : Json("image/jpeg"));
    EXPECT_EQ(read_editable_metadata(f).title, "New Title");
}

// The energy marker is recognised by its exact description. "VantorixLiteEnergy" is skipped, while
// "vantorixliteenergy" differs in case and so counts as an ordinary comment, which makes "case
// differs" the comment that is read.
TEST(EditableRead, Id3CommentRuleAndFirstPicture) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".mp3");
    mutagen(R"PY(
from mutagen.id3 import ID3, COMM, APIC
t = ID3()
t.add(COMM(encoding=3, lang='eng', desc='VantorixLiteEnergy', text=['Energy: 7']))
t.add(COMM(encoding=3, lang='deu', desc='vantorixliteenergy', text=['case differs']))
t.add(APIC(encoding=3, mime='', type=4, desc='Back', data=b'back-bytes'))
t.add(APIC(encoding=3, mime='image/png', type=3, desc='Front', data=b'front-bytes'))
t.save(sys.argv[1])
)PY", f);
    const EditableMetadata m = read_editable_metadata(f);
    EXPECT_EQ(m.comment, "case differs");
    // The back cover is returned although a front cover is present, so position decides and not
    // picture type. Its empty MIME type is reported as image/jpeg.
    EXPECT_EQ(m.cover_data, Bytes("back-bytes"));
    EXPECT_EQ(m.cover_mime, "image/jpeg");

    // Frames count in the order the file holds them (this writer sorts the empty description first).
    mutagen("from mutagen.id3 import ID3, COMM\nt = ID3(sys.argv[1])\n"
            "t.add(COMM(encoding=3, lang='eng', desc='', text=['plain'])); t.save()", f);
    EXPECT_EQ(read_editable_metadata(f).comment, "plain");
    mutagen("from mutagen.id3 import ID3\nt = ID3(sys.argv[1]); t.delall('COMM'); t.save()", f);
    // Without COMM frames the comment is an empty string, not an error.
    EXPECT_EQ(read_editable_metadata(f).comment, "");
}

TEST(EditableWrite, Id3KeepsForeignCommentsAndReplacesOwn) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".mp3");
    mutagen(R"PY(
from mutagen.id3 import ID3, COMM
t = ID3()
t.add(COMM(encoding=3, lang='eng', desc='OtherApp', text=['theirs']))
t.add(COMM(encoding=3, lang='eng', desc='VantorixLiteEnergy', text=['Energy: 5']))
t.add(COMM(encoding=3, lang='fra', desc='VantorixLiteComment', text=['ancien']))
t.save(sys.argv[1])
)PY", f);
    // The field set limits the write to the comment; without it the empty title and the other
    // empty fields would be written too. The old own comment was stored with language "fra", so
    // this also shows that the description alone marks a comment as the editor's, and that the new
    // one is stored as "eng".
    write_editable_metadata(f, EditableMetadata{.comment = "Hi"}, false, std::set<std::string>{"comment"});
    EXPECT_EQ(dump(f).at("comm"), core::parse_json(R"([["OtherApp", "eng", ["theirs"]], )"
                                                   R"(["VantorixLiteEnergy", "eng", ["Energy: 5"]], )"
                                                   R"(["VantorixLiteComment", "eng", ["Hi"]]])"));
    // Clearing removes just the editor's own frame: of the three, the foreign comment and the
    // energy marker remain.
    write_editable_metadata(f, EditableMetadata{}, false, std::set<std::string>{"comment"});
    EXPECT_EQ(dump(f).at("comm").size(), 2u);
}

// Another program's older comment stays in the file beside the one the editor saves; reading shows
// the saved one, and the older one again once the user clears it.
TEST(EditableRead, Id3CommentSavedByTheEditorIsTheOneRead) {
    TempDir dir;
    // These three suffixes are the ones that carry ID3 tags, so the comment rule must hold for
    // each of them.
    for (const std::string suffix : {".mp3", ".wav", ".aiff"}) {
        const fs::path f = fixture_copy(dir, "track", suffix);
        mutagen(R"PY(
from mutagen.id3 import COMM
f = mutagen.File(sys.argv[1])
if f.tags is None: f.add_tags()
f.tags.add(COMM(encoding=3, lang='eng', desc='VantorixLiteEnergy', text=['Energy: 7']))
f.tags.add(COMM(encoding=3, lang='eng', desc='', text=['older, from another program']))
f.save()
)PY", f);
        // At this point the file has the energy marker and an older comment but none from the
        // editor, so the older one is what the user sees.
        EditableMetadata m = read_editable_metadata(f);
        EXPECT_EQ(m.comment, "older, from another program") << suffix;
        m.comment = "Mine";
        write_editable_metadata(f, m);
        EXPECT_EQ(read_editable_metadata(f).comment, "Mine") << suffix;
        // Three frames: the energy marker, the older comment and the editor's own. Two would mean
        // that the save had overwritten a comment of another program.
        EXPECT_EQ(dump(f).at("comm").size(), 3u) << suffix;  // the other frames stay
        m.comment = "";
        // An empty comment deletes the editor's frame only, so the next read falls back to the
        // older comment instead of giving an empty text.
        write_editable_metadata(f, m);
        EXPECT_EQ(read_editable_metadata(f).comment, "older, from another program") << suffix;
    }
}

TEST(EditableWrite, EmptyFieldSetWithCoverChangeTouchesOnlyPictures) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    seed(SEED_ALL, f, PNG_BYTES);
    Json before = dump(f);
    // An empty field set means "no text fields", which is not the same as leaving the argument
    // out, where every field is written. Were the two confused, the empty EditableMetadata would
    // wipe all text tags here. The true flag with no cover data removes the pictures.
    write_editable_metadata(f, EditableMetadata{}, true, std::set<std::string>{});
    Json after = dump(f);
    EXPECT_EQ(after.at("covers").size(), 0u);
    before["covers"] = Json::array();
    EXPECT_EQ(to_json(after), to_json(before));
}

TEST(EditableRead, Mp4TrackNumbersAndCoverFormats) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".m4a");
    // Hides the seed() helper within this test. Both arguments are pasted into the script as
    // source, so callers pass Python expressions and not plain values.
    const auto seed = [&](const std::string& trkn, const std::string& cover) {
        mutagen("from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\nf = MP4(sys.argv[1])\nf['trkn'] = [" + trkn +
                    "]\nf['covr'] = [" + cover + "]\nf['----:com.apple.itunes:label'] = [MP4FreeForm(b'lower')]\nf.save()",
                f);
    };
    seed("(5, 12)", "MP4Cover(b'png', imageformat=MP4Cover.FORMAT_PNG)");
    EditableMetadata m = read_editable_metadata(f);
    EXPECT_EQ(m.track_number, "5/12");
    EXPECT_EQ(m.cover_mime, "image/png");
    EXPECT_EQ(m.label, "");  // the freeform name is exact
    // A total of 0 stands for no total, so the pair (5, 0) reads as "5" and not as "5/0".
    seed("(5, 0)", "MP4Cover(b'jpg', imageformat=MP4Cover.FORMAT_JPEG)");
    m = read_editable_metadata(f);
    EXPECT_EQ(m.track_number, "5");
    EXPECT_EQ(m.cover_mime, "image/jpeg");
}

TEST(EditableWrite, Mp4TrackNumberFormsAndCoverType) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".m4a");
    // Each text is paired with the dumped atom. Spaces around the numbers are ignored and a
    // missing total becomes 0, so " 7 " gives [[7, 0]]. Text that is neither a number nor two
    // numbers with a slash gives null. As the file is reused, "A1" runs on a file that still holds
    // 3/12, which shows that such text removes the old value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3/12", "[[3, 12]]"}, {" 7 ", "[[7, 0]]"}, {"3 / 12", "[[3, 12]]"}, {"A1", "null"}, {"3-12", "null"}, {"", "null"}};
    for (const auto& [text, expected] : cases) {
        write_editable_metadata(f, EditableMetadata{.track_number = text}, false, std::set<std::string>{"track_number"});
        EXPECT_EQ(to_json(dump(f).at("track_number")), expected) << text;
    }
    // The image is PNG_BYTES, yet the MIME text in capitals is not taken as PNG, so the stored
    // format follows the given text and not the image content.
    write_editable_metadata(f, EditableMetadata{.cover_data = PNG_BYTES, .cover_mime = "IMAGE/PNG"}, true,
                            std::set<std::string>{});
    EXPECT_EQ(dump(f).at("covers").as_array()[0].as_array()[0], Json(13));  // only the exact "image/png" is PNG
}

TEST(EditableRead, VorbisKeyRules) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    // Seeds four rules at once: keys match in any case, "ALBUM ARTIST" with a space serves as
    // album artist, the first of two ARTIST values wins, and ORGANIZATION stands in when there is
    // no LABEL.
    run({"metaflac", "--set-tag=remixer=lower remixer", "--set-tag=ALBUM ARTIST=Spaced", "--set-tag=ARTIST=First",
         "--set-tag=ARTIST=Second", "--set-tag=ORGANIZATION=Org", f.string()});
    EditableMetadata m = read_editable_metadata(f);
    EXPECT_EQ(m.remixer, "lower remixer");
    EXPECT_EQ(m.album_artist, "Spaced");
    EXPECT_EQ(m.artist, "First");
    EXPECT_EQ(m.label, "Org");
    // A REMIXER of spaces reads as empty, and the VERSION value is not shown in its place.
    run({"metaflac", "--remove-tag=remixer", "--set-tag=REMIXER=  ", "--set-tag=VERSION=Version", f.string()});
    EXPECT_EQ(read_editable_metadata(f).remixer, "");
    // Clearing the label leaves the alternative key alone.
    write_editable_metadata(f, EditableMetadata{}, false, std::set<std::string>{"label"});
    EXPECT_EQ(read_editable_metadata(f).label, "Org");
}

// A FLAC file can hold pictures both as native blocks and as base64 text in a comment. The native
// block wins even though the comment picture is set first in the script, and its empty MIME type
// reads as image/jpeg.
TEST(EditableRead, FlacPictureBlockBeforeCommentPicture) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    mutagen(R"PY(
import base64
from mutagen.flac import FLAC, Picture
f = FLAC(sys.argv[1])
a = Picture(); a.type = 3; a.mime = 'image/png'; a.data = b'from-comment'
f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(a.write()).decode()]
b = Picture(); b.type = 3; b.mime = ''; b.data = b'from-block'
f.add_picture(b); f.save()
)PY", f);
    const EditableMetadata m = read_editable_metadata(f);
    EXPECT_EQ(m.cover_data, Bytes("from-block"));
    EXPECT_EQ(m.cover_mime, "image/jpeg");
}

TEST(EditableRead, OpusWithUndecodablePictureKeepsOtherFields) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".opus");
    mutagen("f = mutagen.File(sys.argv[1]); f['METADATA_BLOCK_PICTURE'] = ['***not base64***']; f['TITLE'] = ['T']; f.save()", f);
    const EditableMetadata m = read_editable_metadata(f);
    EXPECT_EQ(m.title, "T");
    // A picture that cannot be decoded counts as no cover. It must not make the whole read fail,
    // since the title is still usable.
    EXPECT_FALSE(m.cover_data.has_value());

    // Writing other fields keeps the undecodable value; replacing the cover removes it.
    const char* pictures = "print(mutagen.File(sys.argv[1]).get('METADATA_BLOCK_PICTURE'))";
    write_metadata_patch(f, {{"title", "U"}});
    EXPECT_EQ(mutagen(pictures, f), "['***not base64***']\n");
    // The analysis tag writer saves to the same file by its own path, so it must also leave a
    // picture value that it cannot decode as it was.
    core::TrackResult r(f);
    r.bpm = 120;
    r.camelot = "8A";
    r.energy = 5;
    write_tags(r);
    EXPECT_EQ(mutagen(pictures, f), "['***not base64***']\n");
    // Once a new cover is given, the old value has to go, or the file would hold two
    // METADATA_BLOCK_PICTURE entries, one of them unreadable.
    write_metadata_patch(f, {}, std::optional<Bytes>{PNG_BYTES}, "image/png");
    EXPECT_EQ(mutagen(pictures, f).find("not base64"), std::string::npos);
    EXPECT_EQ(read_editable_metadata(f).cover_data, PNG_BYTES);
}

// The same rule for FLAC, where a native picture block is also possible: saving the title must not
// drop a comment picture that fails to decode.
TEST(EditableWrite, FlacKeepsUndecodableCommentPicture) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    run({"metaflac", "--set-tag=METADATA_BLOCK_PICTURE=***not base64***", "--set-tag=TITLE=T", f.string()});
    write_editable_metadata(f, EditableMetadata{.title = "U"}, false, std::set<std::string>{"title"});
    EXPECT_EQ(mutagen("print(mutagen.File(sys.argv[1]).get('METADATA_BLOCK_PICTURE'), mutagen.File(sys.argv[1])['TITLE'])", f),
              "['***not base64***'] ['U']\n");
}

// The message repeats the suffix as the file name spells it, so ".XYZ" stays in capitals. A name
// without a suffix gets a general wording instead.
TEST(EditableRead, UnrecognisedFilesNameTheirSuffix) {
    TempDir dir;
    for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
             {"track.xyz", "Không đọc được metadata của .xyz."},
             {"track.XYZ", "Không đọc được metadata của .XYZ."},
             {"track", "Không đọc được metadata của file này."}}) {
        write_bytes(dir / name, "plain text, no audio here at all");
        try {
            read_editable_metadata(dir / name);
            // Reached only when no exception was thrown; without this line a read that wrongly
            // succeeds would pass unnoticed.
            ADD_FAILURE() << name;
        } catch (const core::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // A missing file is reported as FileError and not as an unrecognised format, even though its
    // suffix is a known one.
    EXPECT_THROW(read_editable_metadata(dir / "missing.mp3"), FileError);
}

TEST(EditableWrite, RefusalsAndFailuresLeaveTheFileByteIdentical) {
    TempDir dir;
    const fs::path wma = dir / "track.WMA";
    write_bytes(wma, "not really");
    const fs::path none = dir / "track";
    write_bytes(none, "not really");
    // Holds FLAC data under an .mp3 name. It passes a check of the suffix, so the refusal has to
    // come from looking at the content.
    const fs::path flac_named_mp3 = dir / "misnamed.mp3";
    fs::copy_file(fixture_copy(dir, "real", ".flac"), flac_named_mp3);
    // Removes the intermediate copy, so that the directory listing taken below has only the files
    // under test.
    fs::remove(dir / "real.flac");
    const fs::path xyz = dir / "track.xyz";
    write_bytes(xyz, "plain text");
    const auto snapshot = [&] {
        std::vector<std::string> all;
        for (const auto& p : {wma, none, flac_named_mp3, xyz}) all.push_back(read_bytes(p));
        return all;
    };
    const auto before = snapshot();
    const auto entries = dir.entries();

    // Turns a call into its error text. The fixed "<no failure>" text makes a call that wrongly
    // succeeds fail the comparison that follows.
    const auto message_of = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const core::Error& e) {
            return e.what();
        }
        return "<no failure>";
    };
    const EditableMetadata m{.title = "x"};
    // When writing, the suffix in the message is in lower case: track.WMA gives ".wma". Reading
    // keeps the spelling of the file name.
    EXPECT_EQ(message_of([&] { write_editable_metadata(wma, m); }), "Chưa hỗ trợ sửa metadata cho .wma.");
    EXPECT_EQ(message_of([&] { write_editable_metadata(none, m); }), "Chưa hỗ trợ sửa metadata cho file này.");
    EXPECT_EQ(message_of([&] { write_metadata_patch(xyz, {{"title", "x"}}); }), "Chưa hỗ trợ sửa metadata cho .xyz.");
    EXPECT_THROW(write_editable_metadata(flac_named_mp3, m), TagError);
    EXPECT_THROW(write_metadata_patch(flac_named_mp3, {{"title", "x"}}), TagError);
    EXPECT_THROW(write_metadata_patch(dir / "missing.mp3", {{"title", "x"}}), FileError);
    // Field names are checked before the file: .xyz cannot be edited either, but the message is
    // about the names. The bad ones are listed in sorted order, so key and bpm come out as "bpm,
    // key", and the valid title is not mentioned.
    EXPECT_EQ(message_of([&] { write_metadata_patch(xyz, {{"key", "1"}, {"bpm", "2"}, {"title", "t"}}); }),
              "Trường metadata không được hỗ trợ: bpm, key");
    // Patch names are case sensitive, and track_number is refused here although the field set of
    // write_editable_metadata() accepts it.
    EXPECT_EQ(message_of([&] { write_metadata_patch(xyz, {{"Title", "t"}, {"track_number", "1"}}); }),
              "Trường metadata không được hỗ trợ: Title, track_number");

    // Compared once after all the refused calls, so a change made by any of them shows up, as does
    // a file left behind in the directory.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(dir.entries(), entries);
}

TEST(EditableWrite, EmptyPatchDoesNothing) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".mp3");
    // The inode reveals a save that replaces the file with a new one, and the modification time
    // one that writes in place.
    struct stat st_before {};
    ::stat(f.c_str(), &st_before);
    write_metadata_patch(f, {});
    struct stat st_after {};
    ::stat(f.c_str(), &st_after);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);  // not even copied
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
}

TEST(EditableWrite, SymbolicLinkStaysALinkAndModeIsKept) {
    TempDir dir;
    fs::create_directory(dir / "real");
    // The target sits in a subdirectory, so the top-level listing at the end has only the link and
    // that directory unless the save leaves something beside the link.
    const fs::path target = fixture_copy(dir, "real/track", ".ogg");
    // Mode 0640 differs from the usual default for new files, so a replacement file that did not
    // copy the mode would be noticed.
    fs::permissions(target, fs::perms(0640));
    const fs::path link = dir / "link.ogg";
    fs::create_symlink(target, link);
    write_editable_metadata(link, EditableMetadata{.title = "Through Link"});
    // Renaming a new file over the given path would turn the link into a regular file and leave
    // the target with its old title, so the save has to work on the target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(read_editable_metadata(target).title, "Through Link");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.ogg", "real"}));
}

TEST(EditableWrite, Mp3WithId3v1KeepsItUpToDate) {
    TempDir dir;
    const fs::path with_v1 = fixture_copy(dir, "v1", ".mp3");
    run({"lame", "--silent", "--add-id3v2", "--ignore-tag-errors", "--tt", "Old", with_v1.string(), (dir / "t.mp3").string()});
    // With v1=2 mutagen creates an ID3v1 tag even where none exists, which gives the file the
    // old-style tag that the save must then update.
    mutagen("from mutagen.id3 import ID3, TIT2\nt = ID3(); t.add(TIT2(encoding=3, text=['Old'])); t.save(sys.argv[1], v1=2)", with_v1);
    write_editable_metadata(with_v1, EditableMetadata{.title = "New"}, false, std::set<std::string>{"title"});
    // An ID3v1 tag is the last 128 bytes of a file: the letters "TAG", then the title from offset
    // 3. The new title must appear there as well as in the ID3v2 tag.
    const std::string tail = read_bytes(with_v1).substr(read_bytes(with_v1).size() - 128);
    EXPECT_EQ(tail.substr(0, 3), "TAG");
    EXPECT_EQ(tail.substr(3, 3), "New");
    const fs::path plain = fixture_copy(dir, "plain", ".mp3");
    write_editable_metadata(plain, EditableMetadata{.title = "New"});
    EXPECT_NE(read_bytes(plain).substr(read_bytes(plain).size() - 128, 3), "TAG");  // none created
}

TEST(EditableWrite, WaveInfoChunkSurvives) {
    TempDir dir;
    const fs::path src = fixture_copy(dir, "src", ".wav");
    const fs::path f = dir / "info.wav";
    // Stream copy keeps the audio as it is while ffmpeg stores the artist in the RIFF INFO chunk,
    // a second place for tags beside the ID3 chunk that the editor writes.
    run({"ffmpeg", "-v", "error", "-i", src.string(), "-metadata", "artist=InfoArtist", "-c", "copy", f.string()});
    write_editable_metadata(f, EditableMetadata{.title = "Id3 Title"});
    const std::string tags = exiftool(f);
    // The bracketed group shows where exiftool found the value, which proves that the artist is
    // still in the RIFF chunk and was not moved to ID3. The spaces are part of the match.
    EXPECT_NE(tags.find("[RIFF]          Artist                          : InfoArtist"), std::string::npos) << tags;
    EXPECT_NE(tags.find("[ID3v2_4]       Title                           : Id3 Title"), std::string::npos) << tags;
}

// Dates and genres as other taggers write them into ID3v2.4 survive the editor's ID3v2.3 save of an
// MP3 file, whichever field the user changed: a timestamp goes into the year, date and time frames
// of that version (which end at the minute), any other year text stays whole in the year frame.
TEST(EditableWrite, Mp3KeepsFullDatesAndNumericGenres) {
    TempDir dir;
    struct Case {
        // Used twice: as the seeded date, and as the year that the user saves.
        const char* year;
        const char* year_after;  // as read after the version 2.3 save
        const char* frames;      // the date frames of that save, as mutagen finds them
        const char* genre;       // seeded by mutagen
        const char* genre_read;  // TagLib reads a genre number in brackets as the number
        // False for years that are no timestamps, such as "1990s". They do not come back from the
        // seeded file as typed, so the first year check is left out for them.
        bool timestamp = true;
    };
    // Version 2.3 splits a timestamp: 2019-03-15T07:00:00 becomes TYER=2019, TDAT=1503 (day, then
    // month) and TIME=0700, and the seconds are lost. A part that cannot fill its frame is
    // dropped: "2019-03-15T07" has no minutes and so no TIME, and "2019-03" has no day, so just
    // the year is left.
    const Case cases[] = {
        {"2019-03-15T07:00:00", "2019-03-15T07:00", "TYER=2019 TDAT=1503 TIME=0700", "(17)", "17"},
        {"2019-03-15T07:00", "2019-03-15T07:00", "TYER=2019 TDAT=1503 TIME=0700", "Deep House", "Deep House"},
        {"2019-03-15", "2019-03-15", "TYER=2019 TDAT=1503", "(17)Rock", "Rock"},
        {"2019-03-15T07", "2019-03-15", "TYER=2019 TDAT=1503", "(17)(18)", "17"},
        {"2019-03", "2019", "TYER=2019", "17", "17"},
        {"1990s", "1990s", "TYER=1990s", "(RX)", "RX", false},
        {"ab", "ab", "TYER=ab", "Rock (live)", "Rock (live)", false},
        {"2021", "2021", "TYER=2021", "Techno", "Techno"},
        {"2021", "2021", "TYER=2021", "(17)", "17"},
    };
    // translate=False stops mutagen from merging the old date frames into TDRC, so the script
    // prints what the file really holds. TDRC is in the list so that a version 2.4 date frame left
    // behind would show up in the output.
    const char* raw_dates = "from mutagen.id3 import ID3\nt = ID3(sys.argv[1], translate=False)\n"
                            "print(t.version[1], ' '.join(k + '=' + str(t[k]) for k in ('TDRC', 'TYER', 'TDAT', 'TIME') if k in t))";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.year) + " / " + c.genre);
        const fs::path f = fixture_copy(dir, "track", ".mp3");
        // Seeds version 2.4 on purpose, so that the editor's save has to convert the frames to
        // version 2.3.
        mutagen("from mutagen.id3 import ID3, TIT2, TDRC, TCON\nt = ID3()\nt.add(TIT2(encoding=3, text=['Old']))\n"
                "t.add(TDRC(encoding=3, text=[sys.argv[2]]))\nt.add(TCON(encoding=3, text=[sys.argv[3]]))\n"
                "t.save(sys.argv[1], v2_version=4)",
                f, {c.year, c.genre});
        EditableMetadata m = read_editable_metadata(f);
        // That writer stores timestamps only; a year of other text is typed by the user.
        if (c.timestamp) {
            EXPECT_EQ(m.year, c.year);
        }
        EXPECT_EQ(m.genre, c.genre_read);
        m.year = c.year;
        m.title = "New";
        ASSERT_NO_THROW(write_editable_metadata(f, m));  // the editor writes every field
        // From here on m stands for the file after the save, with the year cut to what version 2.3
        // can hold, so whole structs can be compared again.
        m.year = c.year_after;
        EditableMetadata read = read_editable_metadata(f);
        EXPECT_EQ(read.year, c.year_after);
        EXPECT_EQ(read.genre, c.genre_read);
        EXPECT_EQ(read, m);
        // The leading 3 is the ID3 version that the save must have produced, followed by the date
        // frames in the order of the script.
        EXPECT_EQ(mutagen(raw_dates, f), "3 " + std::string(c.frames) + "\n");
        // A second save of the version 2.3 tag keeps one set of date frames.
        ASSERT_NO_THROW(write_metadata_patch(f, {{"title", "Newer"}}));
        m.title = "Newer";
        EXPECT_EQ(read_editable_metadata(f), m);
        EXPECT_EQ(mutagen(raw_dates, f), "3 " + std::string(c.frames) + "\n");
        // So does the analysis tag writer's save.
        core::TrackResult r(f);
        r.bpm = 128;
        r.camelot = "8A";
        r.energy = 5;
        write_tags(r);
        EXPECT_EQ(read_editable_metadata(f).year, c.year_after);
        EXPECT_EQ(mutagen(raw_dates, f), "3 " + std::string(c.frames) + "\n");
    }
    // A typed genre number in brackets is saved and reads back as TagLib reads it.
    const fs::path f = fixture_copy(dir, "typed", ".mp3");
    // The seconds are given here too: 07:00:31 must read back as 07:00 from the MP3 file, while
    // the WAVE file below keeps them.
    ASSERT_NO_THROW(write_metadata_patch(f, {{"genre", "(17)"}, {"year", "2019-03-15T07:00:31"}}));
    EXPECT_EQ(read_editable_metadata(f).genre, "17");
    EXPECT_EQ(read_editable_metadata(f).year, "2019-03-15T07:00");
    // WAVE keeps version 2.4, so the full timestamp stays as typed.
    const fs::path wav = fixture_copy(dir, "typed", ".wav");
    ASSERT_NO_THROW(write_metadata_patch(wav, {{"genre", "(17)"}, {"year", "2019-03-15T07:00:31"}}));
    EXPECT_EQ(read_editable_metadata(wav).year, "2019-03-15T07:00:31");
    EXPECT_EQ(read_editable_metadata(wav).genre, "17");
}

// Maps ID3 frame names to field names. COMM has no entry and throws, as a comment cannot be told
// from its frame name alone: its description decides.
TEST(EditableRead, Id3FieldNames) {
    EXPECT_EQ(_id3_field("TPUB"), "label");
    EXPECT_EQ(_id3_field("TRCK"), "track_number");
    EXPECT_THROW(_id3_field("COMM"), core::KeyError);
}

}  // namespace
}  // namespace korvane::tags
