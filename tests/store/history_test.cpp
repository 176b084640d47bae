/*
 * Drives the history store through real files: records are saved, read back, compared and often
 * saved again, and hand-written JSON is loaded to pin how odd input is treated. Saving is held to
 * the exact text Python's json module would write, so several tests hand the file or its numbers
 * to a Python interpreter. Loading is held to being tolerant: a bad value becomes none, a bad
 * entry is skipped, and a damaged file is moved aside rather than lost. A track's status after
 * loading depends on more than its stored text, namely on whether its audio file exists, on the
 * document version and on the analysis revision, so tests about other things create the file and
 * write the current revision when they need the status to survive.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "core/revision.hpp"
#include "store/history.hpp"
#include "store_test_util.hpp"

using namespace korvane;
using namespace store_test;
using core::Json;

namespace {

// Sets most fields to values that differ from an untouched record, so that a field lost on the way
// to disk and back shows up in a plain comparison. The note needs JSON escapes, and 1e-05 needs
// exponent form.
core::TrackResult analysed(const fs::path& p) {
    core::TrackResult r(p);
    r.status = core::TrackStatus::Analyzed;
    r.bpm = 128.0;
    r.bpm_type = "Ổn định";
    r.bpm_min = 127.5;
    r.bpm_max = 128.25;
    r.grid_confidence = 0.9;
    r.time_signature = "4/4";
    r.bpm_note = "note \"quoted\"\nline";
    r.musical_key = "A Minor";
    r.camelot = "8A";
    r.energy = 7;
    r.duration = 245.6;
    r.confidence = 0.35;
    // Must be the current revision: an analysed record with a key but no revision comes back as
    // EngineOutdated, and the round-trip comparisons would fail.
    r.analysis_revision = std::string(core::ANALYSIS_REVISION);
    r.added_at = 1700000000.123456;
    r.features.set("energy_score", 6.512);
    r.features.set("rms_db", -12.0);
    r.features.set("tiny", 1e-05);
    r.quality = core::AudioQuality(core::AudioQualityInit{
        .codec = "MP3", .bitrate = 320000, .sample_rate = 44100, .channels = 2, .duration = 245.6,
        .state = "valid", .spectral_cutoff_hz = 16000.0, .nyquist_hz = 22050.0, .cutoff_confidence = 0.873,
        .analyzed_frames = 120, .valid_frames = 118, .quality_analysis_version = 3, .source_size = 123456,
        .source_mtime_ns = 1700000000123456789LL});
    return r;
}

// A saved file without its time of saving, the one line that differs between two saves.
std::string without_saved_at(std::string text) {
    // Cuts from the key up to the next line break and leaves the break itself. The key must be
    // present, since erase throws std::out_of_range when find gives npos.
    const size_t at = text.find("\"saved_at\"");
    return text.erase(at, text.find('\n', at) - at);
}

}  // namespace

TEST(History, DefaultPathFollowsXdgDataHome) {
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    // XDG_DATA_HOME stands in for the whole .local/share part, and HOME plays no role in the
    // expected path.
    EXPECT_EQ(store::default_history_path(), fs::path("/tmp/xdg-data/Vantorix Zede/history.json"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/dj", 1);
    EXPECT_EQ(store::default_history_path(), fs::path("/home/dj/.local/share/Vantorix Zede/history.json"));
}

TEST(History, FileIsWhatPythonWritesForTheSameDocument) {
    TempDir dir;
    // Neither folder exists yet, so save_history has to create the whole chain of parents.
    const fs::path file = dir.path / "nested" / "folder" / "history.json";
    std::vector<core::TrackResult> tracks = {analysed(dir.path / "Bài hát, số 1.mp3"), core::TrackResult(dir.path / "b.flac")};
    // Non-finite numbers must neither cost the record its place, as two tracks are expected below,
    // nor give text that Python's parser rejects.
    tracks[1].features.set("nan", std::numeric_limits<double>::quiet_NaN());
    tracks[1].bpm = std::numeric_limits<double>::infinity();
    store::save_history(file, tracks);
    const std::string bytes = read_all(file);
    EXPECT_EQ(bytes.substr(0, 2), "{\n");
    EXPECT_NE(bytes.find("/Bài hát, số 1.mp3\""), std::string::npos);  // raw UTF-8, not escaped
    EXPECT_NE(bytes.back(), '\n');
    // The temporary name used while writing must be gone once the save has succeeded.
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    // Python parses the file and dumps it again with the same settings. Equal bytes mean that
    // indentation, separators, escapes and float text all follow its json module, including the
    // absence of a final newline.
    const std::string again = python(
        "import json,sys\n"
        "raw=open(sys.argv[1],encoding='utf-8').read()\n"
        "sys.stdout.write(json.dumps(json.loads(raw),indent=2,ensure_ascii=False))",
        {file.string()});
    EXPECT_EQ(again, bytes);
    const Json doc = core::parse_json(bytes);
    EXPECT_EQ(doc.at("version").as_int(), 5);
    ASSERT_EQ(doc.at("tracks").size(), 2u);
    const auto& first = doc.at("tracks").as_array()[0];
    // The counts fix the number of keys in a record and in its quality part, so adding or dropping
    // a stored field has to be matched here.
    EXPECT_EQ(first.size(), 22u);
    EXPECT_EQ(first.at("quality").size(), 19u);
    // A track that was never given a separate original path stores its path under both keys.
    EXPECT_EQ(first.at("original_path").as_string(), first.at("path").as_string());
}

TEST(History, SavedAtForm) {
    TempDir dir;
    store::save_history(dir.path / "state.json", {});
    const Json doc = core::parse_json(read_all(dir.path / "state.json"));
    EXPECT_EQ(doc.at("tracks").size(), 0u);
    // The two lengths follow from the parts: 19 characters of date and time, 7 for a point and six
    // digits when there is a fraction, and 6 for the offset, giving 32 or 25.
    const std::string saved = doc.at("saved_at").as_string();
    // 2025-03-01T18:04:05.123456+00:00 or 2025-03-01T18:04:05+00:00
    EXPECT_TRUE(saved.size() == 32 || saved.size() == 25) << saved;
    EXPECT_EQ(saved.substr(saved.size() - 6), "+00:00");
    EXPECT_EQ(saved[10], 'T');
}

TEST(History, FloatTextMatchesPythonRepr) {
    // The list straddles the points where repr changes form: 1e15 prints in full but 1e16 with an
    // exponent, and 0.0001 as a decimal but 1e-05 with an exponent. It also holds the smallest and
    // largest positive doubles and negative zero, whose sign must be kept.
    std::vector<double> values = {0.1, 1e-05, 1e16, 1e15, 123456789.125, 2.0 / 3.0, 5e-324, 1.7976931348623157e308,
                                  -0.0, 0.0001, 120.0, 0.35, 3.0e-7};
    // A xorshift generator with a fixed seed gives the same 64-bit patterns on every run, so a
    // failure can be repeated.
    unsigned long long s = 88172645463325252ull;
    for (int i = 0; i < 200; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        double d;
        // Copying the bits, rather than converting the integer, spreads the values over the whole
        // exponent range and makes some of them subnormal, infinite or not a number.
        std::memcpy(&d, &s, sizeof d);
        // Infinities and NaN are left out because the bare words inf and nan are undefined names
        // in the Python list built below.
        if (std::isfinite(d)) values.push_back(d);
    }
    std::string ours, list;
    for (double v : values) {
        ours += core::format_repr(v) + "\n";
        list += core::format_repr(v) + ",";
    }
    // Python reads each number from our text and prints its own repr, so the text must already be
    // in the form repr would choose. The trailing comma in the list is legal Python.
    EXPECT_EQ(python("import sys\nfor v in [" + list + "]: print(repr(v))"), ours);
}

TEST(History, RoundTrip) {
    TempDir dir;
    const fs::path audio = dir.path / "a.mp3";
    // The audio file has to exist, otherwise loading would turn the status into Missing and the
    // records would differ.
    write_all(audio, "x");
    core::TrackResult r = analysed(audio);
    // Differs from the current path, so a loader that filled one from the other would be caught.
    r.original_path = dir.path / "first name.mp3";
    store::save_history(dir.path / "history.json", {r});
    const auto loaded = store::load_history(dir.path / "history.json");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], r);
}

// Values at the edges of what the loader accepts come back exactly: the next save writes the same
// bytes (only "saved_at" differs).
TEST(History, InRangeValuesAreSavedAgainUnchanged) {
    TempDir dir;
    const fs::path audio = dir.path / "a.mp3";
    write_all(audio, "x");
    write_all(dir.path / "b.mp3", "x");
    core::TrackResult r = analysed(audio);
    // 7 * 24 * 3600 = 604800 seconds, one week, is the longest duration the loader keeps; the
    // limit itself is included.
    r.duration = 604800.0;
    // The sum is 0.30000000000000004, which needs all 17 significant digits to come back as the
    // same double.
    r.bpm_transition_at = 0.1 + 0.2;
    // The present moment lies near the upper end for this field, as a time clearly in the future
    // is replaced on loading.
    r.added_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    core::AudioQualityInit q;
    q.state = "valid";
    q.duration = 245.60000000000002;
    q.spectral_cutoff_hz = 384000.0;
    q.nyquist_hz = 22050.5;
    r.quality = core::AudioQuality(q);
    core::TrackResult edge = analysed(dir.path / "b.mp3");
    edge.duration = 0.0;
    edge.bpm_transition_at = 604800.0;
    // Tiny but above zero, so it still counts as a moment and must not be swapped for the entry's
    // position.
    edge.added_at = 1e-300;
    store::save_history(dir.path / "first.json", {r, edge});
    // Any value dropped, clamped or rounded by the load would change the second file's bytes.
    store::save_history(dir.path / "second.json", store::load_history(dir.path / "first.json"));
    EXPECT_EQ(without_saved_at(read_all(dir.path / "second.json")), without_saved_at(read_all(dir.path / "first.json")));
}

// A long history, with escapes and non-ASCII text in its paths and texts, some of its files gone,
// is read back whole: every record as it was saved (bar the status of a file that has gone), and
// saved again it gives the same bytes.
TEST(History, LongHistoryComesBackWhole) {
    TempDir dir;
    // Quotes, backslash and tab must be escaped in JSON, while the accented letters and the
    // four-byte emoji test multi-byte text. The space after \xB5 is needed, because a hex escape
    // swallows every hex digit that follows it, and the e of emoji is one.
    const char* names[] = {"Sơn Tùng – \"Chạy\" Ngay Đi", "back\\slash", "tab\there", "plain", "\xF0\x9F\x8E\xB5 emoji"};
    std::vector<core::TrackResult> tracks;
    for (int i = 0; i < 3000; ++i) {
        const fs::path audio = dir.path / (std::string(names[i % 5]) + " " + std::to_string(i) + ".mp3");
        // Indexes 0, 3, 6 and so on get no file, which makes 1000 of the 3000 tracks missing when
        // loaded.
        if (i % 3 != 0) write_all(audio, "x");
        core::TrackResult r = analysed(audio);
        r.added_at = 1700000000.0 + i * 0.125;
        r.original_path = dir.path / ("first name " + std::to_string(i) + ".mp3");
        // The optional parts come and go with periods of 2, 4 and 5, so neighbouring records
        // differ in length and a reader that loses its place in the text cannot go unnoticed for
        // long.
        if (i % 2) r.bpm_note.clear();
        if (i % 4 == 0) r.features.set("extra " + std::to_string(i), i / 7.0);
        if (i % 5 == 0) r.error = "Lỗi \"giải mã\"\tở giây " + std::to_string(i);
        tracks.push_back(r);
    }
    store::save_history(dir.path / "first.json", tracks);
    // Guards the test itself: at over 1000 bytes a record the file is large enough to count as a
    // long history.
    EXPECT_GT(fs::file_size(dir.path / "first.json"), 3'000'000u);
    const auto loaded = store::load_history(dir.path / "first.json");
    ASSERT_EQ(loaded.size(), tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        core::TrackResult expected = tracks[i];
        // Only the status may differ from what was saved, and only for the tracks whose file was
        // never created.
        if (i % 3 == 0) expected.status = core::TrackStatus::Missing;
        ASSERT_EQ(loaded[i], expected) << tracks[i].path;
    }
    store::save_history(dir.path / "second.json", loaded);
    // The second and third files are compared, not the first, because the first load changes the
    // status of the missing tracks. From the second file on nothing is left to change.
    store::save_history(dir.path / "third.json", store::load_history(dir.path / "second.json"));
    EXPECT_EQ(without_saved_at(read_all(dir.path / "third.json")), without_saved_at(read_all(dir.path / "second.json")));
}

TEST(History, FailedSaveLeavesThePreviousFile) {
    TempDir dir;
    const fs::path file = dir.path / "history.json";
    store::save_history(file, {core::TrackResult("/a.mp3")});
    const std::string before = read_all(file);
    // A folder under the temporary name makes opening that file for writing fail, which stops the
    // save before the real file is replaced.
    fs::create_directory(file.string() + ".tmp");  // the temporary file cannot be written
    EXPECT_THROW(store::save_history(file, {}), core::Error);
    EXPECT_EQ(read_all(file), before);
}

TEST(History, RecordThatCannotBeWrittenIsSkipped) {
    TempDir dir;
    // The byte 0xFF never occurs in UTF-8. Here only the affected record is dropped and the rest
    // is saved, whereas an export refuses the whole list.
    std::vector<core::TrackResult> tracks = {core::TrackResult("/music/bad\xff name.mp3"), core::TrackResult("/music/ok.mp3")};
    store::save_history(dir.path / "history.json", tracks);
    const Json doc = core::parse_json(read_all(dir.path / "history.json"));
    ASSERT_EQ(doc.at("tracks").size(), 1u);
    EXPECT_EQ(doc.at("tracks").as_array()[0].at("path").as_string(), "/music/ok.mp3");
}

TEST(History, DamagedFilesAreKeptAsideAndGiveNothing) {
    // Damage covers more than broken syntax: a byte order mark before a sound document, a top
    // level that is no object, and a track list that is absent or not an array all count.
    const char* damaged[] = {"\xEF\xBB\xBF{\"version\": 5, \"tracks\": []}", "{not json", "[{\"path\": \"/a\"}]",
                             "{\"tracks\": {}}", "\xff\xfe", "{\"version\": 5}"};
    for (const char* text : damaged) {
        TempDir dir;
        const fs::path file = dir.path / "history.json";
        write_all(file, text);
        const auto load = store::load_history_file(file);
        EXPECT_TRUE(load.tracks.empty());
        // Has to be an ASSERT, since the optional is dereferenced below.
        ASSERT_TRUE(load.set_aside) << text;
        EXPECT_FALSE(fs::exists(file));
        // The set-aside copy holds the original bytes, so the content can still be recovered by
        // hand.
        EXPECT_EQ(read_all(*load.set_aside), text);
        EXPECT_NE(load.set_aside->filename().string().find("history.json.corrupt-"), std::string::npos);
        EXPECT_FALSE(load.notice.empty());
    }
    // A file with nothing in it is an empty history: nothing is moved and nothing is said.
    for (const char* text : {"", " \n\t\r\n"}) {
        TempDir dir;
        const fs::path file = dir.path / "history.json";
        write_all(file, text);
        const auto load = store::load_history_file(file);
        EXPECT_TRUE(load.tracks.empty());
        EXPECT_FALSE(load.set_aside);
        EXPECT_TRUE(load.notice.empty());
        EXPECT_EQ(read_all(file), text);
    }
    TempDir dir;
    // A path that does not exist and one that names a folder both give an empty history without an
    // exception, and the folder stays where it is.
    EXPECT_TRUE(store::load_history(dir.path / "missing.json").empty());
    EXPECT_TRUE(store::load_history(dir.path).empty());  // a folder
    EXPECT_TRUE(fs::exists(dir.path));
}

TEST(History, EntriesAndValuesAreReadTolerantly) {
    TempDir dir;
    const fs::path present = dir.path / "here.mp3";
    write_all(present, "x");
    const std::string p = present.string();
    // Once the doubled slash and the dot are removed this equals the first path, so its entry is a
    // duplicate and is dropped; the earlier entry's values stand.
    const std::string doubled = dir.path.string() + "//./here.mp3";
    // Seven entries that name no track come first, at positions 0 to 6. The usable one is at 7,
    // its duplicate at 8, HERE.mp3 at 9 and e.mp3 at 10, which leaves three tracks and explains
    // the added_at values 7 and 10 below.
    const std::string text = std::string("{\"version\": 5, \"tracks\": [") +
        "1, \"x\", null, [], {\"path\": \"\"}, {\"path\": null}, {}," +
        "{\"path\": \"" + p + "\", \"added_at\": null, \"energy\": 7.9, \"features\": {\"a\": 1, \"b\": null, \"c\": \"abc\", \"d\": \"2.5\"}," +
        " \"key_ambiguous\": \"false\", \"quality\": {\"state\": \"pending\", \"spectral_cutoff_hz\": 16000, \"lossless\": \"false\"}}," +
        "{\"path\": \"" + doubled + "\"}," +
        "{\"path\": \"" + dir.path.string() + "/HERE.mp3\", \"energy\": \"7.0\", \"added_at\": \"12.5\", \"bpm\": NaN, \"quality\": null}," +
        "{\"path\": \"" + dir.path.string() + "/e.mp3\", \"energy\": 11, \"added_at\": Infinity, \"bpm_min\": -Infinity, \"quality\": {\"state\": \"valid\"}}" +
        "]}";
    write_all(dir.path / "history.json", text);
    const auto tracks = store::load_history(dir.path / "history.json");
    ASSERT_EQ(tracks.size(), 3u);
    const auto& a = tracks[0];
    EXPECT_EQ(a.path, present);
    EXPECT_EQ(a.original_path, present);
    EXPECT_EQ(a.added_at, 7.0);  // its position, skipped entries counted
    // A real number is cut towards zero, so 7.9 gives 7.
    EXPECT_EQ(a.energy, 7);
    // The null and the text "abc" are dropped one by one without losing the other features; the
    // text "2.5" is read as a number.
    ASSERT_EQ(a.features.size(), 2u);
    EXPECT_EQ(a.features.at("a"), 1.0);
    EXPECT_EQ(a.features.at("d"), 2.5);
    // The stored value is the text "false", and a non-empty text counts as true, as in Python. The
    // same holds for lossless.
    EXPECT_TRUE(a.key_ambiguous);
    EXPECT_TRUE(a.quality.lossless);
    // A usable cutoff decides the state here, overriding the stored "pending"; the last track
    // shows the reverse, where "valid" without a cutoff gives "unknown".
    EXPECT_EQ(a.quality.state, "valid");
    EXPECT_EQ(a.status, core::TrackStatus::Pending);
    const auto& b = tracks[1];  // letter case makes another path
    // The text "7.0" is no integer, although the number 7.0 would be.
    EXPECT_FALSE(b.energy);
    EXPECT_EQ(b.added_at, 12.5);
    EXPECT_FALSE(b.bpm);  // not-a-number from a damaged file loads as none
    // Relies on a file system that tells letter case apart, as is usual on Linux; otherwise
    // HERE.mp3 would be found as here.mp3.
    EXPECT_EQ(b.status, core::TrackStatus::Missing);
    EXPECT_EQ(b.quality.state, "unknown");
    EXPECT_EQ(b.quality.analyzed_frames, 0);
    const auto& c = tracks[2];
    EXPECT_FALSE(c.energy);  // out of range
    EXPECT_EQ(c.added_at, 10.0);
    EXPECT_FALSE(c.bpm_min);
    EXPECT_EQ(c.quality.state, "unknown");
}

TEST(History, StatusRederivation) {
    TempDir dir;
    const fs::path here = dir.path / "here.mp3";
    write_all(here, "x");
    const std::string missing = (dir.path / "gone.mp3").string();
    const std::string rev(core::ANALYSIS_REVISION);
    // The extra texts that take the revision end inside an open JSON string, which rev and the
    // escaped quote after it complete. With no version, or version 1, a stored key is cleared and
    // the track becomes KeyOutdated; with an empty key there is nothing to clear and it stays
    // Analyzed. In the last row the missing file decides the status, yet the key is cleared all
    // the same.
    const struct {
        const char* version;  // JSON text or empty for none
        std::string path;
        std::string extra;
        core::TrackStatus status;
        bool key_cleared;
    } cases[] = {
        {"", here.string(), R"("camelot": "8A", "musical_key": "A Minor", "confidence": 0.5, "status": "Đã phân tích")", core::TrackStatus::KeyOutdated, true},
        {"1", here.string(), R"("camelot": "", "status": "Đã phân tích")", core::TrackStatus::Analyzed, false},
        {"5", here.string(), R"("camelot": "8A", "status": "Đã phân tích")", core::TrackStatus::EngineOutdated, false},
        {"5", here.string(), R"("camelot": "8A", "status": "Đã phân tích", "analysis_revision": ")" + rev + "\"", core::TrackStatus::Analyzed, false},
        {"5", here.string(), R"("status": "Đang phân tích…")", core::TrackStatus::Pending, false},
        {"5", missing, R"("status": "Đang phân tích…")", core::TrackStatus::Missing, false},
        {"5", here.string(), R"("status": "Không tìm thấy file", "analysis_revision": ")" + rev + "\"", core::TrackStatus::Missing, false},
        {"1", missing, R"("camelot": "8A", "musical_key": "A Minor", "confidence": 0.5)", core::TrackStatus::Missing, true},
    };
    for (const auto& c : cases) {
        std::string doc = "{";
        // An empty version text leaves the key out of the document altogether, which is treated
        // like an old version.
        if (*c.version) doc += std::string("\"version\": ") + c.version + ", ";
        doc += "\"tracks\": [{\"path\": \"" + c.path + "\", \"bpm\": 128.0, \"energy\": 6, " + c.extra + "}]}";
        write_all(dir.path / "history.json", doc);
        const auto tracks = store::load_history(dir.path / "history.json");
        ASSERT_EQ(tracks.size(), 1u) << doc;
        EXPECT_EQ(tracks[0].status, c.status) << doc;
        // Tempo and energy survive in every case, also when the key fields are cleared.
        EXPECT_EQ(tracks[0].bpm, 128.0);
        EXPECT_EQ(tracks[0].energy, 6);
        if (c.key_cleared) {
            EXPECT_EQ(tracks[0].camelot, "");
            EXPECT_EQ(tracks[0].musical_key, "");
            EXPECT_FALSE(tracks[0].confidence);
        }
    }
}

// Every stored status text comes back as its value and is written again byte for byte; a text this
// version does not name (an older program's, another normalisation) is kept as it was.
TEST(History, StatusTextsAreWrittenBackAsRead) {
    TempDir dir;
    std::vector<std::pair<std::string, std::optional<core::TrackStatus>>> statuses;
    // Walks the enumerators by number, so they must run from 0 without gaps and Stored must stay
    // last. Stored has no text of its own and is covered by the unnamed texts below.
    for (int index = 0; index < static_cast<int>(core::TrackStatus::Stored); ++index) {
        const auto value = static_cast<core::TrackStatus>(index);
        // A present file, stored while analysed, is pending on the next start.
        if (value != core::TrackStatus::Analyzing) statuses.emplace_back(core::status_text(value), value);
    }
    // The second text looks like a named status but uses combining accents. It must not match,
    // because normalising it would change the bytes written back.
    for (const char* unnamed :
         {"Da phan tich", "\u0110a\u0303 pha\u0302n ti\u0301ch", "Tr\u1ea1ng th\u00e1i c\u0169 \U0001F3B5"})
        statuses.emplace_back(unnamed, std::nullopt);
    const std::string rev(core::ANALYSIS_REVISION);
    std::string doc = "{\"version\": 5, \"tracks\": [";
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The file exists and the revision is current, so neither Missing nor EngineOutdated can
        // replace the stored status.
        const fs::path file = dir.path / ("t" + std::to_string(i) + ".mp3");
        write_all(file, "x");
        doc += std::string(i ? ", " : "") + "{\"path\": \"" + file.string() + "\", \"analysis_revision\": \"" + rev +
               "\", \"status\": \"" + statuses[i].first + "\"}";
    }
    write_all(dir.path / "history.json", doc + "]}");
    const auto tracks = store::load_history(dir.path / "history.json");
    ASSERT_EQ(tracks.size(), statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // Texts without a value of their own are expected as Stored, with the original wording
        // still available from text().
        const core::TrackStatus expected = statuses[i].second.value_or(core::TrackStatus::Stored);
        EXPECT_EQ(tracks[i].status.value(), expected) << statuses[i].first;
        EXPECT_EQ(tracks[i].status.text(), statuses[i].first);
    }
    store::save_history(dir.path / "again.json", tracks);
    const Json saved = core::parse_json(read_all(dir.path / "again.json"));
    ASSERT_EQ(saved.at("tracks").size(), statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(saved.at("tracks").as_array()[i].at("status").as_string(), statuses[i].first);
}

TEST(History, ValueRules) {
    // Numbers are cut towards zero, so -7.9 gives -7 and not -8. Text must be a whole number, with
    // spaces around it allowed, which is why "7.0" gives none.
    const struct { Json in; std::optional<long long> out; } ints[] = {
        {Json(7.9), 7}, {Json(-7.9), -7}, {Json("7"), 7}, {Json(" 7 "), 7}, {Json("7.0"), std::nullopt},
        {Json(true), 1}, {Json(std::nan("")), std::nullopt}, {Json(Json::array()), std::nullopt}, {Json(), std::nullopt}};
    for (const auto& c : ints) EXPECT_EQ(store::_optional_int(&c.in), c.out) << core::to_json(c.in);
    const struct { Json in; std::optional<double> out; } reals[] = {
        {Json(3), 3.0}, {Json(false), 0.0}, {Json(" 2.5 "), 2.5}, {Json("abc"), std::nullopt}, {Json(Json::object()), std::nullopt}};
    for (const auto& c : reals) EXPECT_EQ(store::_optional_float(&c.in), c.out);
    const Json inf_text("INF");
    // The plain conversion lets infinity through; the range check of each field is what later
    // turns it into none.
    EXPECT_TRUE(std::isinf(*store::_optional_float(&inf_text)));
    EXPECT_EQ(store::normal_path_text("/a//b/./c/"), "/a/b/c");
    // Dot-dot parts are kept, since a may be a symbolic link and a/../b then names something other
    // than b.
    EXPECT_EQ(store::normal_path_text("a/../b"), "a/../b");
    EXPECT_EQ(store::normal_path_text("./x"), "x");
}

// Values no analysis ever stores load as none, in every real-valued field of a record and of its
// quality part; values inside each field's range load as written.
TEST(History, OutOfRangeValuesLoadAsNone) {
    TempDir dir;
    const std::string p = (dir.path / "here.mp3").string();
    write_all(dir.path / "here.mp3", "x");
    using Field = std::function<std::optional<double>(const core::TrackResult&)>;
    // Links each field name to the way to read it from a loaded track. The name also decides where
    // the value goes in the JSON: a "quality." prefix puts it inside the quality object.
    const std::map<std::string, Field> fields = {
        {"bpm", [](const core::TrackResult& r) { return r.bpm; }},
        {"bpm_min", [](const core::TrackResult& r) { return r.bpm_min; }},
        {"bpm_max", [](const core::TrackResult& r) { return r.bpm_max; }},
        {"confidence", [](const core::TrackResult& r) { return r.confidence; }},
        {"grid_confidence", [](const core::TrackResult& r) { return r.grid_confidence; }},
        {"duration", [](const core::TrackResult& r) { return r.duration; }},
        {"bpm_transition_at", [](const core::TrackResult& r) { return r.bpm_transition_at; }},
        {"quality.duration", [](const core::TrackResult& r) { return r.quality.duration; }},
        {"quality.spectral_cutoff_hz", [](const core::TrackResult& r) { return r.quality.spectral_cutoff_hz; }},
        {"quality.nyquist_hz", [](const core::TrackResult& r) { return r.quality.nyquist_hz; }},
        {"quality.cutoff_confidence", [](const core::TrackResult& r) { return r.quality.cutoff_confidence; }},
    };
    const std::vector<std::string> bpm_fields = {"bpm", "bpm_min", "bpm_max"};
    const std::vector<std::string> confidence_fields = {"confidence", "grid_confidence", "quality.cutoff_confidence"};
    // Shares the rules common to lengths of time and frequencies, such as no negatives; the two
    // lists below split it because the upper limits differ.
    const std::vector<std::string> extent_fields = {"duration", "bpm_transition_at", "quality.duration",
                                                    "quality.spectral_cutoff_hz", "quality.nyquist_hz"};
    const std::vector<std::string> seconds_fields = {"duration", "bpm_transition_at", "quality.duration"};
    const std::vector<std::string> hertz_fields = {"quality.spectral_cutoff_hz", "quality.nyquist_hz"};
    struct Case {
        // Points at one of the lists above, which therefore have to outlive the cases.
        const std::vector<std::string>* fields;
        std::string json;
        std::optional<double> loaded;
    };
    // Limits are tested from both sides where they matter: 604800 loads but 604800.5 does not, and
    // a confidence of 1 loads but 1.0000001 does not. Numbers given as text follow the same
    // limits, so "174" loads and "-5" gives none.
    const std::vector<Case> cases = {
        {&bpm_fields, "-120", std::nullopt},     {&bpm_fields, "1e308", std::nullopt},
        {&bpm_fields, "-1e308", std::nullopt},   {&bpm_fields, "\"-5\"", std::nullopt},
        {&bpm_fields, "NaN", std::nullopt},      {&bpm_fields, "Infinity", std::nullopt},
        {&bpm_fields, "-Infinity", std::nullopt}, {&bpm_fields, "128.5", 128.5},
        {&bpm_fields, "\"174\"", 174.0},         {&bpm_fields, "0.0", 0.0},  // the no-tempo result
        {&confidence_fields, "NaN", std::nullopt}, {&confidence_fields, "Infinity", std::nullopt},
        {&confidence_fields, "-Infinity", std::nullopt}, {&confidence_fields, "11", std::nullopt},
        {&confidence_fields, "-120", std::nullopt}, {&confidence_fields, "1.0000001", std::nullopt},
        {&confidence_fields, "1", 1.0},          {&confidence_fields, "0.35", 0.35},
        {&extent_fields, "-1", std::nullopt},    {&extent_fields, "-0.5", std::nullopt},
        {&extent_fields, "NaN", std::nullopt},   {&extent_fields, "Infinity", std::nullopt},
        {&extent_fields, "-Infinity", std::nullopt}, {&extent_fields, "\"NaN\"", std::nullopt},
        {&extent_fields, "245.6", 245.6},        {&extent_fields, "1e308", std::nullopt},
        {&extent_fields, "9.2e18", std::nullopt}, {&extent_fields, "1e30", std::nullopt},
        {&extent_fields, "2147483648", std::nullopt}, {&extent_fields, "0", 0.0},
        // Up to a week of audio; up to half of a 768 kHz sample rate.
        {&seconds_fields, "604800", 604800.0},   {&seconds_fields, "604800.5", std::nullopt},
        {&hertz_fields, "384000", 384000.0},     {&hertz_fields, "384000.5", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const std::string& name : *c.fields) {
            std::string entry = "{\"path\": \"" + p + "\", ";
            // Removing the 8 characters of "quality." leaves the JSON key. The 16000 keeps the
            // measurement usable while another quality field is tested. When the cutoff itself is
            // tested the key appears twice, and the expected results need the later value to win.
            if (name.rfind("quality.", 0) == 0)
                entry += "\"quality\": {\"state\": \"valid\", \"spectral_cutoff_hz\": 16000, \"" + name.substr(8) +
                         "\": " + c.json + "}}";
            else
                entry += "\"" + name + "\": " + c.json + "}";
            write_all(dir.path / "history.json", "{\"version\": 5, \"tracks\": [" + entry + "]}");
            const auto tracks = store::load_history(dir.path / "history.json");
            ASSERT_EQ(tracks.size(), 1u) << entry;
            EXPECT_EQ(fields.at(name)(tracks[0]), c.loaded) << entry;
        }
    }
    // A time added that is no moment of the clock so far gives the entry's position, as a missing one
    // does (here 2: two entries that are no tracks come first); the rest of the track stays.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The time two days ahead, 2 * 86400 = 172800 seconds, is rejected as not yet reached. 7.5 is
    // kept as written, being a moment shortly after the start of 1970.
    std::vector<std::pair<std::string, double>> added = {
        {"1e308", 2.0},  {"9.2e18", 2.0},          {"1e30", 2.0},
        {"-5", 2.0},     {"NaN", 2.0},             {core::format_repr(now + 2 * 86400), 2.0},
        {"7.5", 7.5},    {"1700000000.123456", 1700000000.123456}};
    // 2147483648 is 2^31 seconds. It is added only while it lies more than two days ahead, because
    // later it becomes an ordinary moment that the loader should keep.
    if (2147483648.0 > now + 2 * 86400) added.push_back({"2147483648", 2.0});  // until 2038
    for (const auto& [json, loaded] : added) {
        write_all(dir.path / "history.json", "{\"version\": 5, \"tracks\": [1, null, {\"path\": \"" + p +
                                                 "\", \"bpm\": 128.0, \"added_at\": " + json + "}]}");
        const auto tracks = store::load_history(dir.path / "history.json");
        ASSERT_EQ(tracks.size(), 1u) << json;
        EXPECT_EQ(tracks[0].added_at, loaded) << json;
        // Replacing the time must not cost the track its other values.
        EXPECT_EQ(tracks[0].bpm, 128.0) << json;
    }
    // A stored "valid" measurement whose cutoff is out of range is no measurement.
    write_all(dir.path / "history.json", "{\"version\": 5, \"tracks\": [{\"path\": \"" + p +
                                             "\", \"quality\": {\"state\": \"valid\", \"spectral_cutoff_hz\": -16000}}]}");
    EXPECT_EQ(store::load_history(dir.path / "history.json").at(0).quality.state, "unknown");
}
