/*
 * Drives the bulk tag form without showing it: each dialog test builds a BatchTagDialog, sets its
 * editors, ticks boxes or clicks buttons, and then reads back the result. Text edits come out of
 * changes(), BPM, key and energy out of analysis_changes(), and the cover out of public members
 * such as cover_data and cover_changed. Picked files reach the dialog through FakePrompts, which
 * stands in for the file chooser. An editor's value counts only once its row is ticked, while a
 * cover counts as soon as it is accepted or removed.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>

#include "support.hpp"
#include "tags/support.hpp"
#include "ui/dialogs/bulkdesk.hpp"

namespace korvane::dialogs {
namespace {

using namespace korvane::dialogs::testing;
using tags::testing::TempDir;
using tags::testing::write_bytes;
namespace fs = std::filesystem;

// Qt needs a QApplication before the first widget is constructed, so every test that builds a
// dialog goes through this fixture. qt_app() hands back one process-wide instance, so calling it
// before each test creates nothing new after the first.
class BatchTag : public ::testing::Test {
protected:
    void SetUp() override { qt_app(); }
};

// Matches the whole visible text, so a label such as "Apply to 12 tracks" also pins the track
// count given to the constructor. The result is null when no button matches; callers assert on it
// before clicking.
QPushButton* button(QDialog& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Keeps the container's own iteration order, which makes comparisons on the result sensitive to
// order. The expected text keys run title, artist, album and so on, which is not alphabetical, so
// a container that sorts its keys would fail these tests.
std::vector<std::string> keys(const auto& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
}

TEST_F(BatchTag, TheFullFormOpensUntickedWithItsDefaults) {
    BatchTagDialog dialog(1);
    EXPECT_EQ(dialog.windowTitle(), "Sửa TAG hàng loạt");
    EXPECT_EQ(dialog.minimumSize(), QSize(680, 520));
    EXPECT_EQ(dialog.findChild<QLabel*>("title")->text(), "Đã chọn: 1 tracks");
    ASSERT_TRUE(button(dialog, "Apply to 1 tracks"));
    EXPECT_EQ(button(dialog, "Apply to 1 tracks")->objectName(), "primary");
    EXPECT_EQ(keys(dialog.checks), (std::vector<std::string>{"title", "artist", "album", "genre", "year", "comment"}));
    EXPECT_EQ(keys(dialog.inputs), keys(dialog.checks));
    // Ties the form to the tag module: a key renamed on one side only would fail here instead of
    // yielding a change for a field that is not editable.
    for (const auto& key : keys(dialog.checks)) EXPECT_TRUE(tags::EDITABLE_METADATA_FIELDS.count(key)) << key;
    EXPECT_EQ(keys(dialog.analysis_checks), (std::vector<std::string>{"bpm", "key", "energy"}));
    for (const auto& [key, check] : dialog.checks) EXPECT_FALSE(check->isChecked()) << key;
    // The casts are unchecked, so each key must hold exactly this widget class. Giving an editor
    // another class means changing every cast made on its key in these tests.
    EXPECT_DOUBLE_EQ(static_cast<QDoubleSpinBox*>(dialog.analysis_inputs.at("bpm"))->value(), 120.0);
    EXPECT_EQ(static_cast<QComboBox*>(dialog.analysis_inputs.at("key"))->currentText(), "8A");
    EXPECT_EQ(static_cast<QSpinBox*>(dialog.analysis_inputs.at("energy"))->value(), 5);
    // The editors already show 120, 8A and 5, yet both results are empty, because a shown default
    // is not a change until its box is ticked.
    EXPECT_TRUE(dialog.changes().empty());
    EXPECT_TRUE(dialog.analysis_changes().empty());
    EXPECT_FALSE(dialog.cover_changed);
    EXPECT_FALSE(dialog.cover_data);
    EXPECT_EQ(dialog.cover_preview->text(), "CHƯA CHỌN COVER\nJPG · PNG");
    EXPECT_EQ(dialog.cover_preview->size(), QSize(150, 150));
}

TEST_F(BatchTag, StartingValuesOfTheAnalysisEditors) {
    struct Case {
        std::optional<double> bpm;
        std::string camelot;
        std::optional<int> energy;
        double bpm_shown;
        const char* key_shown;
        int energy_shown;
    };
    // The rows cover values taken as given, missing ones and ones out of range. BPM 0 and energy 0
    // count as missing and give 120 and 5, while BPM 300 and 12 are clamped to 260 and 40, and
    // energy 12 to 10. 99.96 shows as 100.0 because the field holds one decimal. An empty key
    // gives 8A, but an unusable one such as "zz" gives 1A.
    const Case cases[] = {
        {128.0, "5B", 7, 128.0, "5B", 7}, {0.0, "", 0, 120.0, "8A", 5},      {300.0, "8a", 12, 260.0, "8A", 10},
        {12.0, "08B", 3, 40.0, "8B", 3},  {99.96, "zz", 1, 100.0, "1A", 1},
    };
    for (const auto& c : cases) {
        BatchTagDialog dialog(3, {.bpm = c.bpm, .camelot = c.camelot, .energy = c.energy, .energy_target_label = "Artist"});
        EXPECT_DOUBLE_EQ(static_cast<QDoubleSpinBox*>(dialog.analysis_inputs.at("bpm"))->value(), c.bpm_shown);
        EXPECT_EQ(static_cast<QComboBox*>(dialog.analysis_inputs.at("key"))->currentText(), c.key_shown) << c.camelot;
        EXPECT_EQ(static_cast<QSpinBox*>(dialog.analysis_inputs.at("energy"))->value(), c.energy_shown);
    }
}

// One row per way of filling the form: what is ticked, what is typed, what the window receives.
struct TickCase {
    const char* name;
    std::vector<std::pair<std::string, QString>> typed;  // every editor typed into, ticked or not
    std::vector<std::string> ticked;
    // Expected in form order, whatever order the row types or ticks in; empty means no text field
    // may be reported.
    std::vector<std::pair<std::string, std::string>> changes;
    // Fields left out of the initialiser stay unset, which is how a row says that an analysis
    // value was not ticked.
    AnalysisChanges analysis;
};

TEST_F(BatchTag, TickedRowsBuildExactlyTheResultMaps) {
    // Typing and ticking vary independently here. A ticked blank field must appear with an empty
    // string, since that is a request to clear the tag, while an unticked field must not appear at
    // all. The "every box" row ticks in a scrambled order to show that the result still follows
    // the form.
    const TickCase cases[] = {
        {"nothing ticked", {{"title", "Typed"}, {"comment", "Typed"}}, {}, {}, {}},
        {"a typed but unticked field is absent", {{"title", " New "}, {"artist", "Ignored"}}, {"title"},
         {{"title", "New"}}, {}},
        {"a ticked empty field clears it", {{"genre", "   "}}, {"genre", "year"}, {{"genre", ""}, {"year", ""}}, {}},
        {"comment keeps its inner line break", {{"comment", "  first\nsecond  "}}, {"comment"},
         {{"comment", "first\nsecond"}}, {}},
        {"every box, in form order",
         {{"comment", "c"}, {"year", "2024"}, {"genre", "g"}, {"album", "al"}, {"artist", "ar"}, {"title", "t"}},
         {"energy", "comment", "key", "year", "bpm", "genre", "album", "artist", "title"},
         {{"title", "t"}, {"artist", "ar"}, {"album", "al"}, {"genre", "g"}, {"year", "2024"}, {"comment", "c"}},
         {.bpm = 128.0, .key = "3B", .energy = 9}},
        {"only the key", {}, {"key"}, {}, {.key = "3B"}},
        {"bpm and energy", {}, {"bpm", "energy"}, {}, {.bpm = 128.0, .energy = 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchTagDialog dialog(4, {.bpm = 100.0, .camelot = "8A", .energy = 5});
        // All three editors are moved off their starting values of 100, 8A and 5 in every row, so
        // rows that tick none of them prove that changing a value alone reports nothing.
        static_cast<QDoubleSpinBox*>(dialog.analysis_inputs.at("bpm"))->setValue(128.0);
        static_cast<QComboBox*>(dialog.analysis_inputs.at("key"))->setCurrentText("3B");
        static_cast<QSpinBox*>(dialog.analysis_inputs.at("energy"))->setValue(9);
        for (const auto& [key, text] : c.typed) {
            QWidget* editor = dialog.inputs.at(key);
            // The comment is the multi-line editor. A failed qobject_cast returns null and sends
            // the key to the QTextEdit branch, whose cast is unchecked, so a third kind of text
            // editor would need a branch of its own.
            if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setText(text);
            else static_cast<QTextEdit*>(editor)->setPlainText(text);
        }
        for (const auto& key : c.ticked) {
            // Text and analysis boxes live in two maps with no key in common, so a key missing
            // from the first is looked up in the second.
            if (auto* check = dialog.checks.find(key)) (*check)->setChecked(true);
            else dialog.analysis_checks.at(key)->setChecked(true);
        }
        const auto changes = dialog.changes();
        // Copying to a vector of pairs makes the comparison cover order as well as content.
        std::vector<std::pair<std::string, std::string>> got(changes.begin(), changes.end());
        EXPECT_EQ(got, c.changes);
        EXPECT_EQ(dialog.analysis_changes(), c.analysis);
        // Ticking changed no editor.
        for (const auto& [key, text] : c.typed) {
            // Trimming belongs to changes() alone: " New " is reported as "New" while the editor
            // still holds the spaces. The multi-line comment editor is passed over here.
            if (auto* edit = qobject_cast<QLineEdit*>(dialog.inputs.at(key))) {
                EXPECT_EQ(edit->text(), text);
            }
        }
    }
}

TEST_F(BatchTag, TheCoverOnlyFormHasOnlyTheCover) {
    BatchTagDialog dialog(12, {.cover_only = true});
    EXPECT_EQ(dialog.windowTitle(), "Thay Cover hàng loạt");
    EXPECT_EQ(dialog.minimumSize(), QSize(680, 360));
    EXPECT_TRUE(dialog.inputs.empty() && dialog.checks.empty());
    EXPECT_TRUE(dialog.analysis_inputs.empty() && dialog.analysis_checks.empty());
    // A spin box contains a line edit of its own, so finding none also shows that no BPM or energy
    // editor was built.
    EXPECT_TRUE(dialog.findChildren<QLineEdit*>().isEmpty());
    EXPECT_TRUE(dialog.findChildren<QCheckBox*>().isEmpty());
    EXPECT_TRUE(dialog.changes().empty());
    EXPECT_TRUE(dialog.analysis_changes().empty());
    ASSERT_TRUE(button(dialog, "Apply to 12 tracks"));
    ASSERT_TRUE(button(dialog, "Xóa cover"));
    // Removal counts as a decision even though no cover was picked first, so the form can ask for
    // covers to be cleared from the chosen tracks.
    button(dialog, "Xóa cover")->click();
    EXPECT_TRUE(dialog.cover_changed);
    EXPECT_EQ(dialog.cover_preview->text(), "SẼ XÓA COVER");
    button(dialog, "Apply to 12 tracks")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// One picked file per row; `preview` empty means the picture is shown.
struct CoverRule {
    const char* name;
    // A std::string rather than a C string, because image bytes contain NULs.
    std::string content;
    bool changed;
    const char* mime;
    const char* preview;
};

// Two gates are tested apart. A suffix other than PNG or JPEG, in either case of letters, is
// ignored and leaves the hint; after that the content decides, so PNG bytes named .jpg are
// accepted as image/png.
TEST_F(BatchTag, CoverRules) {
    TempDir dir;
    const std::string png = image_bytes("PNG", 300, 150);
    const std::string jpeg = image_bytes("JPG");
    std::string exact = png;
    // Padding a valid PNG with NULs reaches the limit exactly without spoiling the picture, since
    // decoding stops at the image's end. One more byte gives the smallest file that must be
    // refused.
    exact.resize(BatchTagDialog::MAX_COVER_BYTES, '\0');
    const std::string over = exact + '\0';
    const char* hint = "CHƯA CHỌN COVER\nJPG · PNG";
    const char* invalid = "ẢNH KHÔNG HỢP LỆ";
    const CoverRule rules[] = {
        {"cover.png", png, true, "image/png", ""},
        {"cover.PNG", png, true, "image/png", ""},
        {"cover.jpg", jpeg, true, "image/jpeg", ""},
        {"cover.JPEG", jpeg, true, "image/jpeg", ""},
        {"png-named.jpg", png, true, "image/png", ""},  // the bytes decide the type
        {"jpeg-named.png", jpeg, true, "image/jpeg", ""},
        {"gif-named.png", GIF_BYTES, false, "", invalid},
        {"gif-named.jpg", GIF_BYTES, false, "", invalid},
        {"cover.gif", png, false, "", hint},  // another suffix: ignored without a word
        {"cover.webp", jpeg, false, "", hint},
        {"no-suffix", png, false, "", hint},
        {"text.png", "just text", false, "", invalid},
        {"empty.jpg", "", false, "", invalid},
        {"exact.png", exact, true, "image/png", ""},
        {"over.png", over, false, "", "ẢNH QUÁ LỚN\nTối đa 15 MB"},
    };
    for (const auto& r : rules) {
        SCOPED_TRACE(r.name);
        const fs::path file = dir / r.name;
        write_bytes(file, r.content);
        // The hooks capture the address of this object, so it is declared before the dialog and
        // outlives it.
        FakePrompts prompts;
        prompts.files = {QString::fromStdString(file.string())};
        BatchTagDialog dialog(2, {.prompts = prompts.hooks()});
        dialog._choose_cover();
        // Comparing the whole vector checks the folder and also that the chooser was opened
        // exactly once.
        EXPECT_EQ(prompts.folders, std::vector<QString>{QDir::homePath() + "/Pictures"});
        // This form reports a refusal in the preview area, not through the warning prompt.
        EXPECT_TRUE(prompts.warnings.empty());
        EXPECT_EQ(dialog.cover_changed, r.changed);
        EXPECT_EQ(dialog.cover_mime, r.mime);
        if (r.changed) {
            // The stored data is the file's own bytes, not a re-encoded picture; for "exact.png"
            // that includes the padding.
            EXPECT_EQ(dialog.cover_data, r.content);
            EXPECT_TRUE(dialog.cover_preview->text().isEmpty());
            EXPECT_FALSE(dialog.cover_preview->pixmap().isNull());
        } else {
            EXPECT_FALSE(dialog.cover_data);
            EXPECT_EQ(dialog.cover_preview->text(), QString::fromUtf8(r.preview));
        }
        fs::remove(file);
    }
}

// The preview and the stored cover are separate state. A refusal replaces the preview with its
// message, but the image accepted earlier is still what would be applied, until _remove_cover()
// drops it.
TEST_F(BatchTag, ALaterRefusedChoiceKeepsTheEarlierImage) {
    TempDir dir;
    const std::string png = image_bytes("PNG", 300, 150);
    write_bytes(dir / "good.png", png);
    write_bytes(dir / "bad.png", GIF_BYTES);
    FakePrompts prompts;
    BatchTagDialog dialog(2, {.prompts = prompts.hooks()});
    prompts.files = {QString::fromStdString((dir / "good.png").string())};
    dialog._choose_cover();
    // 300 × 150 is fitted into the 150-pixel box with its proportions kept, giving 150 × 75.
    EXPECT_EQ(dialog.cover_preview->pixmap().size(), QSize(150, 75));
    prompts.files = {QString::fromStdString((dir / "bad.png").string())};
    dialog._choose_cover();
    EXPECT_EQ(dialog.cover_preview->text(), "ẢNH KHÔNG HỢP LỆ");
    EXPECT_EQ(dialog.cover_data, png);
    EXPECT_EQ(dialog.cover_mime, "image/png");
    // The previous call took the only queued name, so the fake chooser now returns a null string,
    // as a cancelled one does.
    dialog._choose_cover();  // cancelled
    EXPECT_EQ(dialog.cover_data, png);
    prompts.files = {QString::fromStdString((dir / "vanished.png").string())};
    dialog._choose_cover();  // gone before it was read: nothing changes, nothing is said
    EXPECT_EQ(dialog.cover_data, png);
    EXPECT_EQ(dialog.cover_preview->text(), "ẢNH KHÔNG HỢP LỆ");
    EXPECT_TRUE(prompts.warnings.empty());
    dialog._remove_cover();
    EXPECT_TRUE(dialog.cover_changed);
    EXPECT_FALSE(dialog.cover_data);
    EXPECT_EQ(dialog.cover_mime, "");
    EXPECT_TRUE(dialog.cover_preview->pixmap().isNull());
    prompts.files = {QString::fromStdString((dir / "good.png").string())};
    dialog._choose_cover();
    EXPECT_EQ(dialog.cover_data, png);
}

TEST_F(BatchTag, CancelRejects) {
    BatchTagDialog dialog(2);
    auto* cancel = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// A plain TEST without the fixture, because the function takes bytes and needs no widget.
TEST(CoverMime, TheBytesDecide) {
    // The length is passed explicitly: eight signature bytes and five more. What follows the
    // signature need not be a valid image for the type to be named.
    EXPECT_EQ(cover_mime_from_bytes(std::string("\x89PNG\r\n\x1a\n rest", 13)), "image/png");
    EXPECT_EQ(cover_mime_from_bytes(std::string("\xff\xd8\xff\xe0", 4)), "image/jpeg");
    EXPECT_EQ(cover_mime_from_bytes(std::string("\x89PNG", 4)), std::nullopt);  // a cut signature
    EXPECT_EQ(cover_mime_from_bytes(GIF_BYTES), std::nullopt);
    EXPECT_EQ(cover_mime_from_bytes("RIFF\x10\x00\x00\x00WEBPVP8 "), std::nullopt);
    EXPECT_EQ(cover_mime_from_bytes(""), std::nullopt);
}

}  // namespace
}  // namespace korvane::dialogs
