/*
 * Checks that key, tempo and energy are written to seven audio file types, and removed again,
 * without changing the audio or the user's own tags beyond the field chosen as target. A typical
 * case copies a fixture into a temporary folder, seeds user tags, calls write_tags, then compares
 * a JSON dump made by mutagen with the expected text. Reading back through mutagen keeps the check
 * independent of the code that wrote the tags. Other cases cover refused input, rounding, missing
 * tempo and full tag removal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/models.hpp"
#include "support.hpp"
#include "tags/metadata.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;
using core::Json;

// User values in the shared fields, and in ID3 a foreign comment and a TXXX that only resembles ours.
const char* SEED_USER = R"PY(
if ext in ('mp3', 'wav', 'aiff'):
    f, t = id3_open()
    t.add(TPE1(encoding=3, text=['User Artist'])); t.add(TPUB(encoding=3, text=['User Label']))
    t.add(COMM(encoding=3, lang='eng', desc='', text=['User Comment']))
    t.add(TXXX(encoding=3, desc='Energy', text=['x']))
    id3_save(f, t)
elif ext == 'm4a':
    f = MP4(p); f['\u00a9ART'] = ['User Artist']; f['\u00a9cmt'] = ['User Comment']
    f['----:com.apple.iTunes:LABEL'] = [MP4FreeForm(b'User Label')]; f.save()
else:
    f = mutagen.File(p); f['ARTIST'] = ['User Artist']; f['LABEL'] = ['User Label']; f['COMMENT'] = ['User Comment']; f.save()
)PY";

// key, bpm, energy and the three shared fields as mutagen reads them.
const char* DUMP_ANALYSIS = R"PY(
import json
p = sys.argv[1]; ext = p.rsplit('.', 1)[-1].lower()
f = mutagen.File(p); t = f.tags
def texts(k):
    return [str(x) for x in t[k].text] if t is not None and k in t else None
def items(k, freeform=False):
    if t is None or k not in t: return None
    return [bytes(x).decode('utf-8') if freeform else (x if isinstance(x, int) else str(x)) for x in t[k]]
if ext in ('mp3', 'wav', 'aiff'):
    out = {'key': texts('TKEY'), 'bpm': texts('TBPM'), 'energy': texts('TXXX:ENERGY'), 'artist': texts('TPE1'),
           'label': texts('TPUB'), 'comment': sorted([c.desc, c.lang, list(c.text)] for c in t.getall('COMM')),
           'lookalike': texts('TXXX:Energy'), 'version': t.version[1]}
elif ext == 'm4a':
    out = {'key': items('----:com.apple.iTunes:initialkey', True), 'bpm': items('tmpo'),
           'energy': items('----:com.apple.iTunes:ENERGY', True), 'artist': items('\u00a9ART'),
           'label': items('----:com.apple.iTunes:LABEL', True), 'comment': items('\u00a9cmt')}
else:
    g = lambda k: list(t[k]) if k in t else None
    out = {'key': g('INITIALKEY'), 'bpm': g('BPM'), 'energy': g('ENERGY'), 'artist': g('ARTIST'),
           'label': g('LABEL'), 'comment': g('COMMENT')}
print(json.dumps(out, sort_keys=True))
)PY";

// The defaults match the constants in expected_analysis: 127.5 must appear as 128 after rounding,
// with energy 7 and key 8A. A test that changes them can't compare against that text.
core::TrackResult analysed(const fs::path& path, double bpm = 127.5, int energy = 7, std::string camelot = "8A") {
    core::TrackResult r(path);
    r.bpm = bpm;
    r.energy = energy;
    r.camelot = camelot;
    r.musical_key = "A Minor";
    return r;
}

// Builds the exact text that DUMP_ANALYSIS should print for a file seeded with SEED_USER and
// written once with the default analysed() values. Target names the one field that carries the
// energy; the other shared fields must still hold the user's values.
std::string expected_analysis(const std::string& suffix, const std::string& target) {
    const bool id3 = suffix == ".mp3" || suffix == ".wav" || suffix == ".aiff";
    const bool mp4 = suffix == ".m4a";
    Json out = Json::object();
    out["key"] = Json(Json::Array{"8A"});
    // The MP4 tempo atom holds integers and the dump keeps them as numbers, so .m4a expects 128
    // where the other types expect the string "128".
    out["bpm"] = mp4 ? Json(Json::Array{128}) : Json(Json::Array{"128"});
    // The dedicated energy field is null when the energy goes to a shared field. For target
    // "artist", energy is null and artist is "Energy: 7".
    out["energy"] = target == "energy" ? Json(Json::Array{"7"}) : Json();
    out["artist"] = Json(Json::Array{target == "artist" ? "Energy: 7" : "User Artist"});
    out["label"] = Json(Json::Array{target == "label" ? "Energy: 7" : "User Label"});
    if (id3) {
        Json comments = core::parse_json(R"([["", "eng", ["User Comment"]]])");
        // ID3 allows several comment frames, so the marker gets its own description and sits
        // beside the user's comment. It comes second because the dump sorts by description and the
        // empty one sorts first.
        if (target == "comment") comments.push_back(core::parse_json(R"(["VantorixLiteEnergy", "eng", ["Energy: 7"]])"));
        out["comment"] = comments;
        // The user's TXXX frame named "Energy" differs from "ENERGY" only in case and must survive
        // each target.
        out["lookalike"] = Json(Json::Array{"x"});
        // The dump reports the second part of the ID3 version: 2.3 for .mp3, 2.4 for .wav and
        // .aiff.
        out["version"] = suffix == ".mp3" ? 3 : 4;
    } else {
        out["comment"] = Json(Json::Array{target == "comment" ? "Energy: 7" : "User Comment"});
    }
    // The dump sorts its keys; so does this text.
    Json sorted = Json::object();
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.as_object()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) sorted[k] = out.at(k);
    // The comparison is on text, so to_json must use the same spacing as Python's json.dumps.
    return to_json(sorted);
}

// Each parameter pair is a file suffix and a target; seven suffixes times four targets give 28
// cases.
class ContainerTarget : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

INSTANTIATE_TEST_SUITE_P(Tags, ContainerTarget,
                         ::testing::Combine(::testing::Values(".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"),
                                            ::testing::Values("energy", "comment", "artist", "label")),
                         [](const auto& info) {
                             // GoogleTest names may not contain a dot, so ".mp3" with "energy"
                             // becomes "mp3_energy".
                             return std::get<0>(info.param).substr(1) + "_" + std::get<1>(info.param);
                         });

TEST_P(ContainerTarget, WritesTheTargetAndClearsOldMarkers) {
    const auto& [suffix, target] = GetParam();
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", suffix);
    seed(SEED_USER, f);
    // Taken after seeding, so a later difference can come only from the calls to write_tags.
    const std::string md5 = audio_md5(f);
    core::TrackResult r = analysed(f);
    write_tags(r, target);
    EXPECT_EQ(r.status, core::TrackStatus::TagsWritten);
    EXPECT_EQ(mutagen(DUMP_ANALYSIS, f), expected_analysis(suffix, target) + "\n");
    EXPECT_EQ(audio_md5(f), md5);
    // The folder must hold just the track, so a temporary file left behind by the write fails
    // here.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});
    const std::string exif = exiftool(f);
    EXPECT_NE(exif.find("8A"), std::string::npos) << exif;

    // Writing again to the dedicated field takes the marker out of the shared field.
    write_tags(r, "energy");
    const Json after = core::parse_json(mutagen(DUMP_ANALYSIS, f));
    EXPECT_EQ(after.at("energy"), Json(Json::Array{"7"}));
    const bool id3 = suffix == ".mp3" || suffix == ".wav" || suffix == ".aiff";
    // For target "energy" no name matches and the loop checks nothing. For the others, only the
    // field that held the marker is examined.
    for (const char* shared : {"artist", "label", "comment"}) {
        if (target != shared) continue;
        if (id3 && target == "comment") {
            // The user's comment frame was never touched.
            EXPECT_EQ(to_json(after.at("comment")), R"([["", "eng", ["User Comment"]]])");
        } else {
            EXPECT_TRUE(after.at(shared).is_null()) << shared;  // the marker had replaced the user's value
        }
    }
    EXPECT_EQ(audio_md5(f), md5);
}

TEST(WriteTags, RefusalsLeaveFileAndStatus) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".mp3");
    const std::string bytes = read_bytes(f);
    // Takes the result by value, so each call works on its own copy and the status check in the
    // handler sees just that call. If nothing is thrown, the placeholder text makes the caller's
    // comparison fail.
    const auto message_of = [](core::TrackResult r, std::string_view target) -> std::string {
        try {
            write_tags(r, target);
        } catch (const core::Error& e) {
            EXPECT_EQ(r.status, core::TrackStatus::New);
            return e.what();
        }
        return "<no failure>";
    };
    core::TrackResult no_key = analysed(f);
    no_key.camelot = "";
    core::TrackResult no_bpm = analysed(f);
    no_bpm.bpm.reset();
    // Both the key and the target are bad here; the message shows that missing analysis is
    // reported before an unknown target.
    EXPECT_EQ(message_of(no_key, "nowhere"), "Bai nhac chua duoc phan tich.");
    EXPECT_EQ(message_of(no_bpm, "energy"), "Bai nhac chua duoc phan tich.");
    // Target names are case-sensitive: "Energy" is refused although "energy" is valid.
    EXPECT_EQ(message_of(analysed(f), "Energy"), "Vị trí ghi Energy không hợp lệ.");
    // 11 and 0 lie just outside the two ends of the accepted range 1 to 10.
    EXPECT_EQ(message_of(analysed(f, 128, 11), "energy"), "Energy phải từ 1 đến 10, không ghi được giá trị 11.");
    EXPECT_EQ(message_of(analysed(f, 128, 0), "energy"), "Energy phải từ 1 đến 10, không ghi được giá trị 0.");
    EXPECT_EQ(read_bytes(f), bytes);

    // The message shows the suffix in lower case, and an empty one for a file without a suffix.
    write_bytes(dir / "x.WMA", "x");
    write_bytes(dir / "noext", "x");
    EXPECT_EQ(message_of(analysed(dir / "x.WMA"), "energy"),
              "Chua ho tro ghi tag cho .wma; van co the doi ten va xuat ket qua.");
    EXPECT_EQ(message_of(analysed(dir / "noext"), "energy"), "Chua ho tro ghi tag cho ; van co the doi ten va xuat ket qua.");
    // The suffix promises Opus but the content comes from the .ogg fixture, so the write must fail
    // on content, not on the name.
    fs::copy_file(fixture_copy(dir, "real", ".ogg"), dir / "opus-named.opus");
    // write_tags changes the result it is given and so needs an lvalue; dereferencing the
    // temporary pointer supplies one that lives until the call ends.
    EXPECT_THROW(write_tags(*std::make_unique<core::TrackResult>(analysed(dir / "opus-named.opus"))), core::Error);
}

// 127.5 and 128.5 both give 128, where rounding halves up would give 129 for the second. 0.4 is
// positive, so it still counts as a tempo and is written as "0".
TEST(WriteTags, TempoRoundsHalfToEvenAndUpperCaseSuffixWorks) {
    TempDir dir;
    const fs::path f = dir / "TRACK.MP3";
    fs::rename(fixture_copy(dir, "track", ".mp3"), f);
    // The same file is written four times, so each pass also shows that the new tempo replaces the
    // previous one.
    for (const auto& [bpm, text] : std::vector<std::pair<double, std::string>>{{127.5, "128"}, {128.5, "128"}, {127.4, "127"}, {0.4, "0"}}) {
        core::TrackResult r = analysed(f, bpm);
        write_tags(r);
        EXPECT_EQ(core::parse_json(mutagen(DUMP_ANALYSIS, f)).at("bpm"), Json(Json::Array{text})) << bpm;
    }
    EXPECT_EQ(core::parse_json(mutagen(DUMP_ANALYSIS, f)).at("version"), Json(3));
}

// A tempo that is not a positive finite number is no tempo: the BPM field is left out (the old one
// cleared), in every container, and the key and the energy are still written.
TEST(WriteTags, NoTempoLeavesOutOnlyTheBpm) {
    TempDir dir;
    for (const std::string suffix : {".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"}) {
        const fs::path f = fixture_copy(dir, "track", suffix);
        // This first write stores tempo 128, key 8A and energy 7, so the next one has an old BPM
        // to clear and different values to replace.
        core::TrackResult first = analysed(f);
        write_tags(first);
        // NaN fails every ordered comparison, while positive infinity passes a plain "greater than
        // zero" test, so both limits need checking.
        for (const double bpm : {-120.0, 0.0, -0.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
            core::TrackResult r = analysed(f, bpm, 4, "11B");
            write_tags(r);
            EXPECT_EQ(r.status, core::TrackStatus::TagsWritten);
            const Json dump = core::parse_json(mutagen(DUMP_ANALYSIS, f));
            EXPECT_TRUE(dump.at("bpm").is_null()) << suffix << " " << bpm << " " << to_json(dump.at("bpm"));
            EXPECT_EQ(dump.at("key"), Json(Json::Array{"11B"})) << suffix << " " << bpm;
            EXPECT_EQ(dump.at("energy"), Json(Json::Array{"4"})) << suffix << " " << bpm;
        }
    }
}

// A shared field is treated as ours when its first value is a marker, and then the whole field
// goes, "user text" included. With the order reversed, the field counts as the user's and both
// values stay.
TEST(WriteTags, VorbisSharedFieldCountsOnlyItsFirstValue) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", ".flac");
    run({"metaflac", "--set-tag=COMMENT=Energy: 3", "--set-tag=COMMENT=user text", f.string()});
    core::TrackResult r = analysed(f);
    // The target is "artist", so the comment field is touched only by the clearing of old markers.
    write_tags(r, "artist");
    EXPECT_TRUE(core::parse_json(mutagen(DUMP_ANALYSIS, f)).at("comment").is_null());
    run({"metaflac", "--remove-tag=COMMENT", "--set-tag=COMMENT=user text", "--set-tag=COMMENT=Energy: 3", f.string()});
    write_tags(r, "artist");
    EXPECT_EQ(core::parse_json(mutagen(DUMP_ANALYSIS, f)).at("comment"), Json(Json::Array{"user text", "Energy: 3"}));
}

class RemoveAll : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Tags, RemoveAll, ::testing::Values(".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"),
                         [](const auto& info) { return info.param.substr(1); });

TEST_P(RemoveAll, LeavesNoTagAndTheSameAudio) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "track", GetParam());
    seed(SEED_USER, f);
    core::TrackResult r = analysed(f);
    write_tags(r, "comment");
    // Adds a title and a cover, so the removal has to deal with a picture as well as text and
    // analysis fields.
    write_editable_metadata(f, EditableMetadata{.title = "T", .cover_data = PNG_BYTES, .cover_mime = "image/png"}, true);
    const std::string md5 = audio_md5(f);
    remove_all_tags(f);
    // With the stored title "T" gone, reading falls back to the file name without its suffix,
    // "track"; the other fields are back at their defaults.
    EXPECT_EQ(read_editable_metadata(f), EditableMetadata{.title = "track"});
    EXPECT_EQ(read_existing_analysis(f).size(), 0u);
    // Encoder and vendor entries are not counted. Pictures are added separately because mutagen
    // keeps FLAC pictures outside the tag keys; types without that attribute add zero.
    const std::string leftovers = mutagen(
        "f = mutagen.File(sys.argv[1]); t = f.tags\n"
        "keys = [k for k in (t.keys() if t is not None else []) if k.upper() not in ('ENCODER', 'VENDOR')]\n"
        "print(len(keys) + len(getattr(f, 'pictures', [])))",
        f);
    EXPECT_EQ(leftovers, "0\n");
    EXPECT_EQ(audio_md5(f), md5);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{f.filename().string()});
}

TEST(RemoveAllTags, UntaggedFilesAreNotWrittenAndForeignFilesRefused) {
    TempDir dir;
    for (const char* suffix : {".flac", ".mp3"}) {
        const fs::path f = fixture_copy(dir, "plain", suffix);
        // The struct keyword is needed because a function named stat exists too.
        struct stat before {};
        ::stat(f.c_str(), &before);
        remove_all_tags(f);
        struct stat after {};
        ::stat(f.c_str(), &after);
        // Replacing the file with a newly written one would give it another inode, so equal
        // numbers show that the original is still in place.
        EXPECT_EQ(after.st_ino, before.st_ino) << suffix;
    }
    // Only ValueError is caught; another exception type escapes and fails the test.
    const auto message_of = [](const fs::path& p) -> std::string {
        try {
            remove_all_tags(p);
        } catch (const core::ValueError& e) {
            return e.what();
        }
        return "<no failure>";
    };
    write_bytes(dir / "notes.TXT", "plain text");
    write_bytes(dir / "notes", "plain text");
    // Here the suffix keeps its original case, unlike in the write_tags message, and a file
    // without one gets its own wording.
    EXPECT_EQ(message_of(dir / "notes.TXT"), "Khong doc duoc metadata cua .TXT.");
    EXPECT_EQ(message_of(dir / "notes"), "Khong doc duoc metadata cua file nay.");
}

}  // namespace
}  // namespace korvane::tags
