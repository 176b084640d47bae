/*
 * Writes a small track list with the CSV and JSON exporters into a temporary folder, then compares
 * the files with literal bytes and with what a Python interpreter reads from them. The refusal
 * tests run both exporters through one loop, holding them to the same rule: an empty list or text
 * that is not UTF-8 raises core::ValueError and leaves the destination alone. Each test builds its
 * own folder, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "store/exporter.hpp"
#include "store_test_util.hpp"

using namespace korvane;
using namespace store_test;

namespace {

// The first track carries a comma, quotes, a line break and non-ASCII text; the second leaves
// nearly everything unset, so that empty cells and null appear in the output.
std::vector<core::TrackResult> sample(const fs::path& dir) {
    core::TrackResult a(dir / "Bài, hát.mp3");
    a.bpm = 128.0;
    a.bpm_note = "say \"hi\"\nnext";
    a.energy = 7;
    a.key_ambiguous = true;
    a.camelot = "8A";
    a.confidence = 1e-05;
    // Both bitrates lie halfway between whole kilobits and halves go to even: 320500 is 320.5 and
    // must read 320 in the CSV, while the 321500 below is 321.5 and must read 322.
    a.quality = core::AudioQuality(core::AudioQualityInit{.bitrate = 320500, .state = "valid", .spectral_cutoff_hz = 16000.0});
    core::TrackResult b(dir / "b.flac");
    b.quality = core::AudioQuality(core::AudioQualityInit{.bitrate = 321500});
    return {a, b};
}

}  // namespace

TEST(Export, CsvBytesAndPythonReadsTheSameCells) {
    TempDir dir;
    const fs::path out = dir.path / "out.csv";
    EXPECT_EQ(store::export_csv(sample(dir.path), out), out);
    const std::string bytes = read_all(out);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(3, 34), "path,original_path,status,bpm,bpm_");
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // utf-8-sig drops the byte order mark, and newline='' leaves the line break inside the quoted
    // note to the csv module.
    const std::string cells = python(
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
        "print(len(rows))\n"
        "for r in rows[1:]:\n"
        "  print(repr([r[0].split('/')[-1], r[3], r[10], r[13], r[15], r[16], r[20], r[24]]))",
        {out.string()});
    EXPECT_EQ(cells,
              "3\n['Bài, hát.mp3', '128.0', 'say \"hi\"\\nnext', '7', '1e-05', 'True', '320', 'Phổ tần thấp']\n"
              "['b.flac', '', '', '', '', 'False', '322', 'Chưa xác định']\n");
}

TEST(Export, JsonForm) {
    TempDir dir;
    const fs::path out = dir.path / "out.json";
    store::export_json(sample(dir.path), out);
    const std::string bytes = read_all(out);
    const std::string again = python(
        "import json,sys\nraw=open(sys.argv[1],encoding='utf-8').read()\n"
        "d=json.loads(raw)\nk=list(d[0].keys())\nprint(len(d),k[0],k[18],k[-1],d[0]['bpm'],d[1]['bpm'],d[0]['key_ambiguous'])\n"
        "sys.stdout.write(json.dumps(d,indent=2,ensure_ascii=False))",
        {out.string()});
    // Appending the file's own bytes demands that json.dumps reproduce them exactly: indentation,
    // key order, number text and no newline at the end.
    EXPECT_EQ(again, "2 path original_path quality 128.0 None True\n" + bytes);
}

TEST(Export, EmptyListTouchesNothing) {
    TempDir dir;
    const fs::path out = dir.path / "keep.csv";
    write_all(out, "old");
    for (auto fn : {store::export_csv, store::export_json}) {
        try {
            fn({}, out);
            ADD_FAILURE();
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), "Khong co ket qua de xuat.");
        }
        EXPECT_EQ(read_all(out), "old");
    }
    // A missing parent folder is an error and is not created, unlike in save_history.
    EXPECT_THROW(store::export_csv(sample(dir.path), dir.path / "no" / "such" / "x.csv"), core::Error);
    EXPECT_FALSE(fs::exists(dir.path / "no"));
}

// A track path (or any text) that is not UTF-8 cannot be exported faithfully: a value error, and
// neither an existing destination nor a new one is touched.
TEST(Export, TextThatIsNotUtf8IsRefusedBeforeWriting) {
    TempDir dir;
    auto bad_path = sample(dir.path);
    bad_path[1].path = dir.path / "b\xff\xfe.flac";
    bad_path[1].original_path = bad_path[1].path;
    auto bad_note = sample(dir.path);
    bad_note[0].bpm_note = "caf\xe9";  // Latin-1
    // The messages count tracks from one: bad_path spoils index 1 and is reported as 2.
    const struct {
        const std::vector<core::TrackResult>* tracks;
        const char* message;
    } cases[] = {
        {&bad_path, "Không xuất được: track thứ 2 có đường dẫn không phải UTF-8 hợp lệ."},
        {&bad_note, "Không xuất được: track thứ 1 có nội dung không phải UTF-8 hợp lệ."},
    };
    const fs::path kept = dir.path / "keep.out";
    write_all(kept, "old");
    for (const auto& c : cases) {
        for (auto fn : {store::export_csv, store::export_json}) {
            for (const fs::path& out : {kept, dir.path / "new.out"}) {
                try {
                    fn(*c.tracks, out);
                    ADD_FAILURE() << "no error for " << c.message;
                } catch (const core::ValueError& e) {
                    EXPECT_STREQ(e.what(), c.message);
                }
            }
            EXPECT_EQ(read_all(kept), "old");
            EXPECT_FALSE(fs::exists(dir.path / "new.out"));
        }
    }
}
