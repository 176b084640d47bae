/*
 * Opens TrackMetadataDialog on real audio files and checks both what the form shows and what a
 * save leaves behind. The container tests seed a copy of a fixture, edit it through the dialog,
 * write it with save_like_the_window() and compare the file's bytes or a dump of its tags. The
 * dialog only reports its state through values(), changed_fields(), analysis_changes() and the
 * cover members; the writing happens outside it. The later tests need no particular container and
 * cover key, number, text and cover rules on a single format.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>

#include "core/error.hpp"
#include "core/json.hpp"
#include "support.hpp"
#include "tags/metadata.hpp"
#include "tags/support.hpp"
#include "ui/dialogs/tagdesk.hpp"

namespace korvane::dialogs {
namespace {

using namespace korvane::tags::testing;
using namespace korvane::dialogs::testing;
using core::Json;

// Every text field, the title (and outside ID3 the genre) with two values, and a front cover; ID3
// forms also carry a comment frame of another program and a frame the editor does not know.
const char* SEED = R"PY(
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
    t.add(COMM(encoding=3, lang='fra', desc='', text=['User comment']))
    t.add(TXXX(encoding=3, desc='OTHER', text=['kept']))
    t.add(APIC(encoding=3, mime='image/png', type=3, desc='Front', data=png))
    id3_save(f, t)
elif ext == 'm4a':
    f = mp4_open()
    f['\u00a9nam'] = ['Title One', 'Title Two']; f['\u00a9ART'] = ['Artist A']; f['\u00a9alb'] = ['Album']
    f['aART'] = ['Album Artist']; f['\u00a9gen'] = ['Deep House', 'Tech House']; f['\u00a9cmt'] = ['User comment']
    f['\u00a9day'] = ['2021']; f['trkn'] = [(5, 12)]
    f['----:com.apple.iTunes:REMIXER'] = [MP4FreeForm(b'Remixer')]
    f['----:com.apple.iTunes:LABEL'] = [MP4FreeForm(b'Label')]
    f['covr'] = [MP4Cover(png, imageformat=MP4Cover.FORMAT_PNG)]
    f.save()
else:
    f = vorbis_open()
    f['TITLE'] = ['Title One', 'Title Two']; f['ARTIST'] = ['Artist A']; f['REMIXER'] = ['Remixer']
    f['ALBUM'] = ['Album']; f['ALBUMARTIST'] = ['Album Artist']; f['GENRE'] = ['Deep House', 'Tech House']
    f['LABEL'] = ['Label']; f['COMMENT'] = ['User comment']; f['DATE'] = ['2021']; f['TRACKNUMBER'] = ['5/12']
    f['OTHER'] = ['kept']
    vorbis_save_with_cover(f)
)PY";

// Encoded once, so the bytes seeded into a file and the bytes expected back are the same object
// rather than two encodings.
const std::string& cover_png() {
    static const std::string bytes = image_bytes("PNG", 40, 20);
    return bytes;
}

// Starting values that need no clamping or normalising. When prompts are given, the returned
// options hold hooks pointing at that object, so it must outlive the dialog made from them.
TrackMetadataDialog::Options track(FakePrompts* prompts = nullptr) {
    TrackMetadataDialog::Options o{.bpm = 128.0, .camelot = "8A", .energy = 7, .energy_target_label = "Comment"};
    if (prompts) o.prompts = prompts->hooks();
    return o;
}

// The window's write after an accepted close.
void save_like_the_window(const TrackMetadataDialog& dialog) {
    // The check comes first because skipping the write is what keeps an unedited file identical.
    // values() carries every field, so changed_fields() is what limits the write to the edited
    // ones; a cover choice appears in neither the field set nor a text value, and is passed as its
    // own flag.
    if (dialog.has_tag_changes())
        tags::write_editable_metadata(dialog.path, dialog.values(), dialog.cover_changed, dialog.changed_fields());
}

// The parameter is the file suffix with its dot. GoogleTest builds a new fixture object for each
// test, so each one has its own directory and never sees another test's file.
class EditorOnEveryContainer : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { qt_app(); }
    // Copies the fixture for the current container first and then writes the seed tags and the
    // cover into the copy, leaving the shared fixture untouched.
    fs::path seeded(const std::string& name = "Seeded Track") {
        const fs::path f = fixture_copy(dir, name, GetParam());
        seed(SEED, f, cover_png());
        return f;
    }
    TempDir dir;
};

// Test names may hold only letters, digits and underscores, so the dot is cut off: ".mp3" becomes
// "mp3".
INSTANTIATE_TEST_SUITE_P(Dialogs, EditorOnEveryContainer, ::testing::Values(".mp3", ".wav", ".aiff", ".flac", ".ogg", ".opus", ".m4a"),
                         [](const auto& info) { return info.param.substr(1); });

TEST_P(EditorOnEveryContainer, ShowsTheFileTagsAndCover) {
    const fs::path f = seeded();
    TrackMetadataDialog dialog(f, track());
    EXPECT_EQ(dialog.title_input->text(), "Title One");
    EXPECT_EQ(dialog.artist_input->text(), "Artist A");
    EXPECT_EQ(dialog.remixer_input->text(), "Remixer");
    EXPECT_EQ(dialog.album_input->text(), "Album");
    EXPECT_EQ(dialog.album_artist_input->text(), "Album Artist");
    // Outside ID3 the seed stores two genres, and every container has two titles; the single-line
    // editors show just the first value.
    EXPECT_EQ(dialog.genre_input->text(), "Deep House");
    EXPECT_EQ(dialog.label_input->text(), "Label");
    EXPECT_EQ(dialog.year_input->text(), "2021");
    EXPECT_EQ(dialog.track_input->text(), "5/12");
    EXPECT_EQ(dialog.comment_input->toPlainText(), "User comment");
    EXPECT_EQ(dialog.cover_data, cover_png());
    EXPECT_EQ(dialog.cover_mime, "image/png");
    EXPECT_FALSE(dialog.cover_changed);
    // 40 × 20 fills the 220-pixel box at 220 × 110.
    ASSERT_FALSE(dialog.cover_preview->pixmap().isNull());
    EXPECT_EQ(dialog.cover_preview->pixmap().size(), QSize(220, 110));
    EXPECT_TRUE(dialog.cover_preview->text().isEmpty());
}

TEST_P(EditorOnEveryContainer, SavingWithoutAnEditLeavesTheFileByteForByte) {
    const fs::path f = seeded();
    // Read after seeding, so that the comparison covers only what the dialog and the save do.
    const std::string before = read_bytes(f);
    TrackMetadataDialog dialog(f, track());
    // The form shows one of the two stored titles. That shortened view must not count as an edit,
    // or a save would drop the second title.
    EXPECT_TRUE(dialog.changed_fields().empty());
    EXPECT_FALSE(dialog.has_tag_changes());
    EXPECT_TRUE(dialog.analysis_changes().empty());
    EXPECT_EQ(dialog.values(), dialog.original);  // nothing differs from what was read
    save_like_the_window(dialog);
    EXPECT_EQ(read_bytes(f), before);
}

// The expected dump is the one taken before the edit with a single entry replaced. Any other
// difference, in a field, frame or cover, makes the comparison fail.
TEST_P(EditorOnEveryContainer, OneEditedFieldChangesOnlyThatField) {
    const fs::path f = seeded();
    const Json before = dump(f);
    TrackMetadataDialog dialog(f, track());
    // The surrounding spaces check trimming on the way to the file: the expected artist below has
    // none.
    dialog.artist_input->setText("  Nghệ sĩ mới ");
    EXPECT_EQ(dialog.changed_fields(), std::set<std::string>{"artist"});
    save_like_the_window(dialog);

    Json expected = before;
    // The tag writer stores ID3 as version 2.3 whatever the file had.
    expected.as_object().erase("version");
    Json after = dump(f);
    after.as_object().erase("version");
    // The dump lists tag values as arrays, so one artist is an array holding one string.
    Json artist = Json::array();
    artist.push_back("Nghệ sĩ mới");
    expected.as_object().set("artist", artist);
    // The two-valued title and genre, the other comment, the unknown frames and the cover stay.
    EXPECT_EQ(after, expected) << mutagen(DUMP_TAGS, f);
}

// With no title in the file, the form falls back to the file name without its suffix. This shown
// text is part of the starting state, so it is not reported as a change.
TEST_P(EditorOnEveryContainer, ATitleShownFromTheFileNameIsNeverWritten) {
    const fs::path f = fixture_copy(dir, "Stem Only", GetParam());
    TrackMetadataDialog dialog(f, track());
    EXPECT_EQ(dialog.title_input->text(), "Stem Only");
    // An edit elsewhere is needed to make the save write at all; without it the title would stay
    // absent for a trivial reason.
    dialog.album_input->setText("Album");
    EXPECT_EQ(dialog.changed_fields(), std::set<std::string>{"album"});
    save_like_the_window(dialog);
    const Json after = dump(f);
    EXPECT_TRUE(after.at("title").is_null()) << mutagen(DUMP_TAGS, f);
    EXPECT_FALSE(after.at("album").is_null());
}

// Each half uses its own dialog in its own scope, so the second one reads the file as the first
// save left it.
TEST_P(EditorOnEveryContainer, CoverChosenOrRemovedReachesTheFile) {
    const fs::path f = seeded();
    FakePrompts prompts;
    const std::string jpeg = image_bytes("JPG", 30, 30);
    const fs::path image = dir / "new cover.jpg";
    write_bytes(image, jpeg);
    {
        prompts.files = {QString::fromStdString(image.string())};
        TrackMetadataDialog dialog(f, track(&prompts));
        dialog._choose_cover();
        // A cover is not a text field, so the field set stays empty; has_tag_changes() has to take
        // the cover into account or this save would be skipped.
        EXPECT_TRUE(dialog.changed_fields().empty());
        save_like_the_window(dialog);
    }
    Json d = dump(f);
    ASSERT_EQ(d.at("covers").as_array().size(), 1u);
    // Refers into d, so d must stay alive and unassigned while cover is in use. The last item of a
    // dumped cover is its image data in hex.
    const Json& cover = d.at("covers").as_array()[0];
    EXPECT_EQ(cover.as_array().back().as_string(), hex(jpeg));
    EXPECT_EQ(d.at("title").as_array().size(), 2u);  // no text field was touched
    {
        TrackMetadataDialog dialog(f, track(&prompts));
        dialog._remove_cover();
        save_like_the_window(dialog);
    }
    EXPECT_TRUE(dump(f).at("covers").as_array().empty());
}

class TrackEditor : public ::testing::Test {
protected:
    void SetUp() override { qt_app(); }
    TempDir dir;
};

TEST_F(TrackEditor, FrameTabsAndButtons) {
    const fs::path f = fixture_copy(dir, "Frame Track", ".mp3");
    TrackMetadataDialog dialog(f, track());
    EXPECT_EQ(dialog.windowTitle(), "Chỉnh sửa bài nhạc");
    EXPECT_EQ(dialog.minimumSize(), QSize(760, 590));
    auto* heading = dialog.findChild<QLabel*>("title");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "Frame Track.mp3");
    EXPECT_EQ(heading->toolTip(), "Track đang chỉnh sửa:\n" + QString::fromStdString(f.string()));
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "THÔNG TIN && ẢNH BÌA");  // shown as one ampersand, not a shortcut mark
    EXPECT_EQ(tabs->tabText(1), "BPM · KEY · KORVA ENERGY");
    QStringList buttons;
    // Gathers every push button below the dialog, including those on the tab that is not current.
    for (auto* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    EXPECT_TRUE(buttons.contains("LƯU THAY ĐỔI"));
    EXPECT_TRUE(buttons.contains("＋ Chọn ảnh"));
    EXPECT_TRUE(dialog.findChild<QPushButton*>("danger"));
    // The file without a cover opens with the hint and no cover state.
    EXPECT_FALSE(dialog.cover_data);
    EXPECT_EQ(dialog.cover_preview->text(), "CHƯA CÓ ẢNH BÌA\nJPG · PNG");
    EXPECT_FALSE(dialog.write_analysis_check->isChecked());
}

// Failure to read comes out of the constructor as core::Error, so the caller never holds a
// half-filled form. The first file exists but is not audio, and its message is checked in full;
// the second does not exist.
TEST_F(TrackEditor, AFileThatCannotBeReadGivesNoDialog) {
    const fs::path text = dir / "notes.mp3";
    write_bytes(text, std::string(4096, 'x'));
    try {
        TrackMetadataDialog dialog(text, track());
        FAIL() << "a dialog was made";
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Không đọc được metadata của .mp3.");
    }
    EXPECT_THROW(TrackMetadataDialog(dir / "missing.flac", track()), core::Error);
}

// Each row: the key the window passes, what the combo shows, whether a save writes a key.
struct KeyCase {
    const char* given;
    const char* shown;
};

// Case, outer spaces and leading zeros are dropped, so "008B" shows as 8B. An empty key starts at
// 8A, while text that is no wheel code, such as "13A" or "A minor", starts at the first entry, 1A.
TEST_F(TrackEditor, KeysAreNormalisedToTheWheelCode) {
    const fs::path f = fixture_copy(dir, "keys", ".flac");
    const KeyCase cases[] = {
        {"8A", "8A"}, {"8a", "8A"}, {"08A", "8A"}, {" 12b ", "12B"}, {"008B", "8B"},
        {"", "8A"},   {"13A", "1A"}, {"A minor", "1A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        auto options = track();
        options.camelot = c.given;
        TrackMetadataDialog dialog(f, options);
        EXPECT_EQ(dialog.camelot_input->currentText(), c.shown);
        EXPECT_TRUE(dialog.analysis_changes().empty());  // a normalised key is no change
        // Changes are measured against the normalised start and not the given text, so only moving
        // the combo reports a key.
        dialog.camelot_input->setCurrentText("3B");
        EXPECT_EQ(dialog.analysis_changes(), AnalysisChanges{.key = "3B"});
    }
    // Twelve numbers with an A and a B each make 24 codes, ordered 1A, 1B, 2A and so on up to 12B.
    EXPECT_EQ(camelot_codes().size(), 24);
    EXPECT_EQ(camelot_codes().front(), "1A");
    EXPECT_EQ(camelot_codes()[1], "1B");
    EXPECT_EQ(camelot_codes().back(), "12B");
}

TEST_F(TrackEditor, AnalysisValuesCountOnlyWhenTheyDifferFromTheStart) {
    const fs::path f = fixture_copy(dir, "analysis", ".flac");
    struct Case {
        std::optional<double> bpm;
        std::optional<int> energy;
        double bpm_shown;
        int energy_shown;
    };
    // Missing or zero values start at 120 and 5. The others are brought into 40 to 260 BPM and 1
    // to 10 energy, so 35 becomes 40 and -3 becomes 1. 128.04 shows as 128.0, and none of these
    // adjustments may be reported as a change.
    const Case cases[] = {{std::nullopt, std::nullopt, 120.0, 5}, {0.0, 0, 120.0, 5}, {128.04, 7, 128.0, 7},
                          {35.0, 12, 40.0, 10},                 {300.0, -3, 260.0, 1}};
    for (const auto& c : cases) {
        auto options = track();
        options.bpm = c.bpm;
        options.energy = c.energy;
        TrackMetadataDialog dialog(f, options);
        EXPECT_DOUBLE_EQ(dialog.bpm_input->value(), c.bpm_shown);
        EXPECT_EQ(dialog.energy_input->value(), c.energy_shown);
        EXPECT_TRUE(dialog.analysis_changes().empty());
        // Picks a value that is in range yet differs from the one shown. A row starting at 40.0
        // moves to 41.5 and the others to 40.0; energy switches between 1 and 2 in the same way.
        dialog.bpm_input->setValue(c.bpm_shown == 40.0 ? 41.5 : 40.0);
        dialog.energy_input->setValue(c.energy_shown == 1 ? 2 : 1);
        const AnalysisChanges changes = dialog.analysis_changes();
        // The key was left alone, so it must stay unset even though the other two values are
        // reported.
        EXPECT_TRUE(changes.bpm && changes.energy && !changes.key);
    }
}

// Only the ends are trimmed: the line break inside the comment and the spaces in "3 / 12" survive.
// A year of nothing but spaces trims to empty, which equals the starting value and so is no
// change.
TEST_F(TrackEditor, ValuesAreTrimmedAndKeepInnerLineBreaks) {
    const fs::path f = fixture_copy(dir, "values", ".flac");
    TrackMetadataDialog dialog(f, track());
    dialog.comment_input->setPlainText("  first line\nsecond line \n");
    dialog.year_input->setText("   ");
    dialog.track_input->setText(" 3 / 12 ");
    const tags::EditableMetadata v = dialog.values();
    EXPECT_EQ(v.comment, "first line\nsecond line");
    EXPECT_EQ(v.year, "");
    EXPECT_EQ(v.track_number, "3 / 12");
    EXPECT_EQ(dialog.changed_fields(), (std::set<std::string>{"comment", "track_number"}));  // the year stays empty
    // Asking twice gives the same answer, so reading the values alters nothing in the form.
    EXPECT_EQ(dialog.values(), v);
}

// The editor's cover choice, one row per picked file.
struct CoverCase {
    const char* name;
    std::string bytes;
    const char* warning;  // empty: accepted
    const char* mime;
};

// A refused file here raises one warning and leaves both the preview and the cover state as they
// were.
TEST_F(TrackEditor, CoverChoiceRules) {
    const fs::path f = fixture_copy(dir, "cover rules", ".mp3");
    const std::string png = image_bytes("PNG");
    const std::string jpeg = image_bytes("JPG");
    const std::string gif = GIF_BYTES;
    // Shows that Qt can decode this GIF, so the rows refusing it test the rule on image types and
    // not a failed decode. QPixmap needs the application made in SetUp().
    ASSERT_TRUE(QPixmap().loadFromData(QByteArray::fromStdString(gif))) << "the GIF fixture must decode";
    std::string exact = png;
    exact.resize(TrackMetadataDialog::MAX_COVER_BYTES, '\0');  // trailing bytes after the image: still a PNG
    std::string over = exact + '\0';
    const char* invalid = "Ảnh không hợp lệ|Hãy chọn file JPG hoặc PNG đọc được.";
    const CoverCase cases[] = {
        {"a.png", png, "", "image/png"},
        {"b.jpg", png, "", "image/png"},  // the content decides, not the name
        {"c.jpg", jpeg, "", "image/jpeg"},
        {"d.png", jpeg, "", "image/jpeg"},
        {"e.png", gif, invalid, ""},
        {"f.jpg", gif, invalid, ""},
        {"g.png", "not an image", invalid, ""},
        {"h.png", "", invalid, ""},
        {"exact.png", exact, "", "image/png"},
        {"over.png", over, "Ảnh quá lớn|Ảnh bìa tối đa 15 MB.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / c.name;
        write_bytes(image, c.bytes);
        FakePrompts prompts;
        prompts.files = {QString::fromStdString(image.string())};
        TrackMetadataDialog dialog(f, track(&prompts));
        dialog._choose_cover();
        ASSERT_EQ(prompts.folders.size(), 1u);
        // The chooser starts in the folder that holds the track being edited.
        EXPECT_EQ(prompts.folders[0], QString::fromStdString(dir.path().string()));
        // An empty string marks an accepted row, so its first character is the terminating NUL and
        // the test is false.
        if (*c.warning) {
            EXPECT_EQ(prompts.warnings, std::vector<QString>{QString::fromUtf8(c.warning)});
            EXPECT_FALSE(dialog.cover_changed);
            // The track copy has no cover of its own, so after a refusal there is still no data to
            // hold.
            EXPECT_FALSE(dialog.cover_data);
            EXPECT_EQ(dialog.cover_preview->text(), "CHƯA CÓ ẢNH BÌA\nJPG · PNG");
        } else {
            EXPECT_TRUE(prompts.warnings.empty());
            EXPECT_TRUE(dialog.cover_changed);
            EXPECT_EQ(dialog.cover_data, c.bytes);
            EXPECT_EQ(dialog.cover_mime, c.mime);
            EXPECT_FALSE(dialog.cover_preview->pixmap().isNull());
        }
        fs::remove(image);
    }
}

// One dialog goes through the whole sequence, so every step starts from the state the step before
// it left; moving a step changes what the later ones prove.
TEST_F(TrackEditor, CoverStatesChooseRemoveCancel) {
    const fs::path f = fixture_copy(dir, "states", ".flac");
    const fs::path image = dir / "cover.png";
    // Larger than the preview box, so 1000 × 500 must shrink to 220 × 110 with its proportions
    // kept.
    write_bytes(image, image_bytes("PNG", 1000, 500));
    FakePrompts prompts;
    TrackMetadataDialog dialog(f, track(&prompts));

    dialog._choose_cover();  // cancelled: nothing changes
    EXPECT_FALSE(dialog.cover_changed);

    dialog._remove_cover();  // removing a cover the file lacks still counts as a decision
    EXPECT_TRUE(dialog.cover_changed);
    EXPECT_FALSE(dialog.cover_data);
    EXPECT_EQ(dialog.cover_mime, "");
    EXPECT_EQ(dialog.cover_preview->text(), "CHƯA CÓ ẢNH BÌA\nJPG · PNG");

    prompts.files = {QString::fromStdString(image.string())};
    dialog._choose_cover();
    EXPECT_EQ(dialog.cover_mime, "image/png");
    EXPECT_EQ(dialog.cover_preview->pixmap().size(), QSize(220, 110));
    // values() has to carry the chosen image, since the save passes nothing else that holds the
    // cover bytes.
    EXPECT_EQ(dialog.values().cover_data, dialog.cover_data);

    dialog._choose_cover();  // cancelled after a choice: the choice stays
    EXPECT_EQ(dialog.cover_mime, "image/png");
    prompts.files = {QString::fromStdString((dir / "vanished.png").string())};
    dialog._choose_cover();  // gone before it was read: nothing changes, nothing is said
    EXPECT_EQ(dialog.cover_mime, "image/png");
    EXPECT_TRUE(prompts.warnings.empty());

    dialog._remove_cover();
    EXPECT_TRUE(dialog.cover_preview->pixmap().isNull());
    // After a removal values() holds no image, and cover_changed is what tells a deliberate
    // removal from an untouched cover.
    EXPECT_FALSE(dialog.values().cover_data);
    EXPECT_TRUE(dialog.cover_changed);
}

// Failing to decode affects the preview alone. The original bytes stay in cover_data and nothing
// is marked as changed, so a save does not write and the file keeps its cover exactly as it was.
TEST_F(TrackEditor, AnUndecodableCoverInTheFileShowsTheTextAndStays) {
    const fs::path f = fixture_copy(dir, "broken cover", ".flac");
    seed(SEED, f, PNG_BYTES);  // a PNG signature with no image behind it
    const std::string before = read_bytes(f);
    TrackMetadataDialog dialog(f, track());
    EXPECT_EQ(dialog.cover_preview->text(), "KHÔNG ĐỌC ĐƯỢC ẢNH");
    EXPECT_EQ(dialog.cover_data, PNG_BYTES);
    save_like_the_window(dialog);
    EXPECT_EQ(read_bytes(f), before);
}

}  // namespace
}  // namespace korvane::dialogs
