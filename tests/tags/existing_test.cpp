/*
 * Checks which key, tempo and energy read_existing_analysis() recovers from the tags already in a
 * file. The tests seed tags with mutagen or metaflac, or through write_tags(), and compare the
 * result as JSON text. A value that is missing or refused is simply absent from that text, so the
 * expected strings also show that one bad tag does not take the others with it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "support.hpp"
#include "tags/metadata.hpp"

namespace korvane::tags {
namespace {

using namespace korvane::tags::testing;
using core::Json;

// Seeds ID3 frames from a Python list of frame constructors.
void seed_id3(const fs::path& f, const std::string& frames) {
    // Starts from an empty ID3 object, so each call replaces the whole tag and no frame of an
    // earlier case can influence the next. The frames are Python source, pasted into a list.
    mutagen("from mutagen.id3 import ID3, TKEY, TBPM, TXXX, TPE1, TPUB, COMM\nt = ID3()\nfor fr in [" + frames +
                "]: t.add(fr)\nt.save(sys.argv[1])",
            f);
}

// The text form fixes the order of the members as well as their values, and "{}" means that
// nothing was found.
std::string result_of(const fs::path& f) { return to_json(Json(read_existing_analysis(f))); }

TEST(ExistingAnalysis, Id3FramesInOrder) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "t", ".mp3");
    EXPECT_EQ(result_of(f), "{}");  // no tags
    // "Am" alone yields root, mode, Camelot code and full name, and the tempo 127.5 is rounded to
    // 128.
    seed_id3(f, "TKEY(encoding=3, text=['Am']), TBPM(encoding=3, text=['127.5']), TXXX(encoding=3, desc='ENERGY', text=['7'])");
    EXPECT_EQ(result_of(f),
              R"({"root": "A", "mode": "minor", "camelot": "8A", "musical_key": "A Minor", "bpm": 128, "energy": 7})");
}

TEST(ExistingAnalysis, Id3EnergySources) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "t", ".mp3");
    // A frame meant for energy may hold a bare number, while other frames count only with the
    // marker text: an artist of "Energy: 6" gives 6, but "6" gives nothing. A comment needs both
    // the exact description and the language "eng". In order of rank, the ENERGY frame beats the
    // marker comment (2 over 4), which beats the label (4 over 9).
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The EnergyLevel frame wins even when unreadable; no marker anywhere.
        {"TXXX(encoding=3, desc='EnergyLevel', text=['x']), TXXX(encoding=3, desc='ENERGY', text=['7'])", "{}"},
        {"TPE1(encoding=3, text=['Energy: 6'])", R"({"energy": 6})"},
        {"TPE1(encoding=3, text=['6'])", "{}"},
        {"COMM(encoding=3, lang='eng', desc='Other', text=['Energy: 3'])", "{}"},
        {"COMM(encoding=3, lang='fra', desc='VantorixLiteEnergy', text=['Energy: 3'])", "{}"},
        {"COMM(encoding=3, lang='eng', desc='VantorixLiteEnergy', text=['Energy: 4']), TPUB(encoding=3, text=['Energy: 9'])",
         R"({"energy": 4})"},
        {"COMM(encoding=3, lang='eng', desc='VantorixLiteEnergy', text=['Energy: 4']), TXXX(encoding=3, desc='ENERGY', text=['2'])",
         R"({"energy": 2})"},
        // A key without a code drops the key alone.
        {"TKEY(encoding=3, text=['E#']), TBPM(encoding=3, text=['120']), TXXX(encoding=3, desc='ENERGY', text=['5'])",
         R"({"bpm": 120, "energy": 5})"},
        {"TKEY(encoding=3, text=['Am7']), TBPM(encoding=3, text=['120']), TXXX(encoding=3, desc='ENERGY', text=['5'])",
         R"({"bpm": 120, "energy": 5})"},
    };
    for (const auto& [frames, expected] : cases) {
        seed_id3(f, frames);
        EXPECT_EQ(result_of(f), expected) << frames;
    }
}

TEST(ExistingAnalysis, TempoTexts) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "t", ".flac");
    // Halves round to the even number, so 120.5 gives 120 and 121.5 gives 122. The limits of 40
    // and 260 apply after rounding: 39.5 becomes 40 and is kept, 39.4 becomes 39 and is dropped,
    // and 260.6 becomes 261 and is dropped. The whole text must be a finite number, which rules
    // out "128 BPM", "nan" and the overflowing 1e999.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"39.5", R"({"bpm": 40, "energy": 5})"},  {"260.5", R"({"bpm": 260, "energy": 5})"},
        {"120.5", R"({"bpm": 120, "energy": 5})"}, {"121.5", R"({"bpm": 122, "energy": 5})"},
        {"260.6", R"({"energy": 5})"},            {"39.4", R"({"energy": 5})"},
        {"0", R"({"energy": 5})"},                {"128 BPM", R"({"energy": 5})"},
        {"nan", R"({"energy": 5})"},              {"inf", R"({"energy": 5})"},
        {"1e999", R"({"energy": 5})"},            {"1.28e2", R"({"bpm": 128, "energy": 5})"},
    };
    for (const auto& [bpm, expected] : cases) {
        // Old tags are removed first to keep the cases independent. The energy is always set, so a
        // refused tempo is seen to drop out alone.
        run({"metaflac", "--remove-all-tags", "--set-tag=BPM=" + bpm, "--set-tag=ENERGY=5", f.string()});
        EXPECT_EQ(result_of(f), expected) << bpm;
    }
}

TEST(ExistingAnalysis, TempoReadsAlikeUnderACommaLocale) {
    TempDir dir;
    const fs::path f = fixture_copy(dir, "t", ".flac");
    // The Vietnamese locale writes decimals with a comma, so a parser that follows the locale
    // would stop at the point and give 127. The fraction .6 makes that visible, since the right
    // answer rounds to 128.
    run({"metaflac", "--set-tag=BPM=127.6", f.string()});
    const std::locale previous = std::locale::global(std::locale("vi_VN.UTF-8"));  // throws when the locale is missing
    ::setlocale(LC_ALL, "vi_VN.UTF-8");
    // Read while the comma locale is active but compared after the old one is back, so the change
    // does not reach later tests.
    const std::string result = result_of(f);
    std::locale::global(previous);
    ::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(result, R"({"bpm": 128})");
}

TEST(ExistingAnalysis, VorbisAndMp4Maps) {
    TempDir dir;
    const fs::path flac = fixture_copy(dir, "t", ".flac");
    // Keys in lower or mixed case are found, and the energy comes from the marker text in the
    // comment.
    run({"metaflac", "--set-tag=initialkey=11B", "--set-tag=Bpm=124", "--set-tag=COMMENT=Energy: 8", flac.string()});
    EXPECT_EQ(result_of(flac),
              R"({"root": "A", "mode": "major", "camelot": "11B", "musical_key": "A Major", "bpm": 124, "energy": 8})");

    const fs::path m4a = fixture_copy(dir, "t", ".m4a");
    mutagen("from mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1]); f['tmpo'] = [128]\n"
            "f['\\u00a9ART'] = ['Energy: 5']\nf['----:com.apple.iTunes:initialkey'] = [MP4FreeForm(b'8A')]\n"
            "f['----:com.apple.iTunes:ENERGY'] = [MP4FreeForm(b'9')]\nf.save()",
            m4a);
    // The key and energy atoms of the freeform kind are read; the energy atom before the marker.
    EXPECT_EQ(result_of(m4a),
              R"({"root": "A", "mode": "minor", "camelot": "8A", "musical_key": "A Minor", "bpm": 128, "energy": 9})");
    mutagen("from mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
            "f['----:com.apple.iTunes:LABEL'] = [MP4FreeForm(b'Energy: 2')]\nf['----:com.apple.iTunes:COMPOSER'] = [MP4FreeForm(b'9A')]\n"
            "del f['----:com.apple.iTunes:initialkey']\ndel f['----:com.apple.iTunes:ENERGY']\nf.save()",
            m4a);
    // With the energy atom gone, the marker in the artist counts and gives 5. The "Energy: 2" in
    // LABEL and the "9A" in COMPOSER must have no effect.
    EXPECT_EQ(result_of(m4a), R"({"bpm": 128, "energy": 5})");  // other freeform atoms are not read
}

// A file that the analysis tag writer tagged shows its whole analysis again, in every container.
TEST(ExistingAnalysis, ReadsBackWhatTheTagWriterWrote) {
    TempDir dir;
    for (const std::string suffix : {".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"}) {
        const fs::path f = fixture_copy(dir, "t", suffix);
        core::TrackResult r(f);
        // A fractional tempo shows the rounding on the round trip: 127.6 has to come back as 128
        // from every container.
        r.bpm = 127.6;
        r.camelot = "8A";
        r.musical_key = "A Minor";
        r.energy = 7;
        write_tags(r);
        EXPECT_EQ(result_of(f),
                  R"({"root": "A", "mode": "minor", "camelot": "8A", "musical_key": "A Minor", "bpm": 128, "energy": 7})")
            << suffix;
    }
}

// Unlike read_editable_metadata(), which throws for such files, this reader gives an empty result
// for a file that is not audio, for a missing one and for one without tags.
TEST(ExistingAnalysis, UnreadableFilesGiveNothing) {
    TempDir dir;
    write_bytes(dir / "x.mp3", "not audio");
    EXPECT_EQ(result_of(dir / "x.mp3"), "{}");
    EXPECT_EQ(result_of(dir / "missing.flac"), "{}");
    EXPECT_EQ(result_of(fixture_copy(dir, "t", ".wav")), "{}");
}

}  // namespace
}  // namespace korvane::tags
