/*
 * Drives the batch rename dialog by setting its widgets from code, then checks which rows it
 * shows, the rule that spec() gathers and the preview text. Data runs from the input widgets into
 * a BatchRenameSpec, from there into the preview builder handed to the constructor, and the
 * returned name pairs come back as text through preview_text_for. The builder runs once during
 * construction; later edits only mark the preview as pending, until a short delay passes,
 * flush_preview is called or the dialog is accepted. Each test builds its own dialogs, so no
 * widget state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>

#include <set>
#include <stdexcept>

#include "event_loop.hpp"
#include "support.hpp"
#include "ui/dialogs/bulkdesk.hpp"

namespace korvane::dialogs {
namespace {

using namespace korvane::dialogs::testing;

// A builder that names five tracks after the rule and counts its calls.
struct FakeBuilder {
    // Counts the runs of the function below, so a test can tell one combined rebuild from several.
    int calls = 0;
    // Empty until the first call, then a copy of the latest rule; the copy stays valid after the
    // call that passed it has returned.
    std::optional<tags::BatchRenameSpec> last;
    // The returned function captures this, so the FakeBuilder must outlive the dialog that holds
    // it. The tests declare the builder first, which makes it the last to be destroyed.
    PreviewBuilder function() {
        return [this](const tags::BatchRenameSpec& spec) {
            ++calls;
            last.emplace(spec);
            return std::vector<RenamePreviewPair>{
                {"a.mp3", QString::fromStdString(spec.prefix) + "a.mp3"},
                {"b.flac", QString::fromStdString(spec.prefix) + "b.flac"}};
        };
    }
};

// Fixture for the dialog tests; it holds no data and exists for its set-up step.
class BatchRename : public ::testing::Test {
protected:
    // Runs before each test body, because Qt needs its application object before the first widget
    // is constructed.
    void SetUp() override { qt_app(); }
};

// Passes the length explicitly, since a string_view need not end in a null byte, and decodes as
// UTF-8 because the captions hold Vietnamese letters.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Lists the keys of the rows not hidden, in the iteration order of _field_rows, so comparisons
// with the result check order as well as membership. It asks isHidden() rather than isVisible():
// in a dialog that was never shown, isVisible() is false for every child, while isHidden() still
// tells which ones were hidden on purpose.
std::vector<std::string> visible_rows(const BatchRenameDialog& dialog) {
    std::vector<std::string> out;
    for (const auto& [key, row] : dialog._field_rows) {
        // The two widgets of a row must appear and vanish together; a mismatch is reported with
        // the row's key and the walk goes on.
        EXPECT_EQ(row.first->isHidden(), row.second->isHidden()) << key;
        if (!row.second->isHidden()) out.push_back(key);
    }
    return out;
}

TEST_F(BatchRename, TheVocabularyTables) {
    BatchRenameDialog dialog(3);
    ASSERT_EQ(dialog.mode_combo->count(), 5);
    const char* ids[] = {"prefix", "suffix", "replace", "number", "template"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(BatchRenameDialog::MODES[i].id, ids[i]);
        EXPECT_EQ(dialog.mode_combo->itemText(i), qs(BatchRenameDialog::MODES[i].caption));
        EXPECT_EQ(dialog.mode_combo->itemData(i, Qt::ToolTipRole).toString(),
                  "Chọn cách đổi tên: " + qs(BatchRenameDialog::MODES[i].caption) + ".");
    }
    ASSERT_EQ(dialog.preset_combo->count(), 5);
    EXPECT_EQ(dialog.preset_combo->itemText(0), "Tự nhập mẫu");
    EXPECT_EQ(dialog.preset_combo->itemData(0).toString(), "custom");
    EXPECT_EQ(dialog.preset_combo->itemText(4), "DJ Key + BPM + Korva Energy + Tên bài");
    // This preset's data is a two-item list, an id followed by the template text, whereas the
    // hand-written entry at index 0 holds the plain string "custom".
    EXPECT_EQ(dialog.preset_combo->itemData(4).toStringList(),
              (QStringList{"camelot_bpm_energy", "{key} - {bpm} - E{energy} - {filename}"}));
    EXPECT_EQ(dialog.preset_combo->itemData(2, Qt::ToolTipRole).toString(),
              "Dùng mẫu DJ Key + BPM + Tên bài: {key} - {bpm} - {filename}");
    EXPECT_EQ(dialog.key_format_combo->itemData(0).toString(), "camelot");
    EXPECT_EQ(dialog.key_format_combo->itemData(1).toString(), "musical");

    // Ten chips in two rows of five, in table order, none of them a default button.
    std::vector<QPushButton*> chips;
    for (auto* b : dialog.token_box->findChildren<QPushButton*>()) chips.push_back(b);
    ASSERT_EQ(chips.size(), 10u);
    auto* grid = dialog.token_box->findChild<QGridLayout*>();
    ASSERT_TRUE(grid);
    // Position p maps to row p / 5 and column p % 5, so chip 7 is expected in row 1, column 2.
    for (int p = 0; p < 10; ++p) {
        auto* chip = qobject_cast<QPushButton*>(grid->itemAtPosition(p / 5, p % 5)->widget());
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->text(), qs(BatchRenameDialog::TOKEN_CHIPS[p].token));
        EXPECT_EQ(chip->toolTip(), qs(BatchRenameDialog::TOKEN_CHIPS[p].tooltip));
        // A push button inside a QDialog is auto-default unless this is switched off, and Enter
        // pressed in a text field could then trigger a chip.
        EXPECT_FALSE(chip->autoDefault());
    }
    EXPECT_EQ(BatchRenameDialog::TOKEN_CHIPS.front().token, "{filename}");
    EXPECT_EQ(BatchRenameDialog::TOKEN_CHIPS.back().token, "{number}");

    EXPECT_EQ(dialog.suffix_input->placeholderText(), "Ví dụ:  - KORVANE");
    EXPECT_EQ(dialog.template_input->text(), "{artist} - {title}");
    // The 3 given to the constructor has to reach both this heading and the text of the accept
    // button.
    EXPECT_EQ(dialog.findChild<QLabel*>("title")->text(), "Đổi tên 3 bài đã chọn");
    QStringList buttons;
    for (auto* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    EXPECT_TRUE(buttons.contains("Đổi tên 3 bài"));
    EXPECT_TRUE(buttons.contains("Hủy"));
}

// Checks the rows for each mode on fresh dialogs, then on a single dialog whose prefix gains and
// loses the token.
TEST_F(BatchRename, EachModeShowsItsRows) {
    struct Case {
        int mode;
        const char* prefix;
        const char* suffix;
        std::vector<std::string> rows;
        bool tokens;
    };
    // In the prefix and suffix modes the key_format row depends on {key} in that mode's own field,
    // in upper or lower case: "{KeY}" counts as a prefix, but a {key} in the suffix does nothing
    // while the mode is prefix. The template mode shows the row even though the template here
    // keeps its default text, which has no {key}.
    const Case cases[] = {
        {0, "", "", {"mode", "prefix"}, false},
        {0, "{key} - ", "", {"mode", "key_format", "prefix"}, false},
        {0, "{KeY}", "", {"mode", "key_format", "prefix"}, false},
        {0, "", "{key}", {"mode", "prefix"}, false},
        {1, "{key}", "", {"mode", "suffix"}, false},
        {1, "", " {key}", {"mode", "key_format", "suffix"}, false},
        {2, "{key}", "{key}", {"mode", "find", "replace"}, false},
        {3, "{key}", "{key}", {"mode", "start_number", "number_width"}, false},
        {4, "", "", {"mode", "preset", "key_format", "template"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        BatchRenameDialog dialog(2);
        dialog.mode_combo->setCurrentIndex(c.mode);
        dialog.prefix_input->setText(c.prefix);
        dialog.suffix_input->setText(c.suffix);
        EXPECT_EQ(visible_rows(dialog), c.rows);
        // The chip box is not one of the keyed rows, so its visibility needs a check of its own.
        EXPECT_EQ(!dialog.token_box->isHidden(), c.tokens);
    }
    BatchRenameDialog dialog(2);
    EXPECT_EQ(visible_rows(dialog), (std::vector<std::string>{"mode", "prefix"}));  // the opening state
    dialog.prefix_input->setText("{key}");
    EXPECT_EQ(visible_rows(dialog), (std::vector<std::string>{"mode", "key_format", "prefix"}));
    dialog.prefix_input->clear();
    EXPECT_EQ(visible_rows(dialog), (std::vector<std::string>{"mode", "prefix"}));
}

TEST_F(BatchRename, TypingKeepsTheFocusInTheField) {
    BatchRenameDialog dialog(2);
    dialog.show();
    dialog.activateWindow();
    // A widget reports hasFocus() only while its window is active, so the test stops here if
    // activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.prefix_input->setFocus();
    // The closing brace, the fifth character, makes the key_format row appear in the middle of the
    // typing. The last two characters reach the field only if that layout change leaves the focus
    // alone.
    QTest::keyClicks(dialog.prefix_input, "{key} x");
    EXPECT_EQ(dialog.prefix_input->text(), "{key} x");
    EXPECT_TRUE(dialog.prefix_input->hasFocus());
    EXPECT_FALSE(dialog._field_rows.at("key_format").second->isHidden());
}

TEST_F(BatchRename, PresetsSwitchToTheTemplateMode) {
    BatchRenameDialog dialog(2);
    // Puts a distinct text in the template, which choosing preset 2 below has to replace.
    dialog.template_input->setText("mine");
    dialog.preset_combo->setCurrentIndex(0);  // already current: nothing happens
    EXPECT_EQ(dialog._mode(), "prefix");
    dialog.preset_combo->setCurrentIndex(2);
    EXPECT_EQ(dialog._mode(), "template");
    EXPECT_EQ(dialog.template_input->text(), "{key} - {bpm} - {filename}");
    EXPECT_FALSE(dialog.token_box->isHidden());
    dialog.preset_combo->setCurrentIndex(0);  // the hand-written entry changes neither mode nor template
    EXPECT_EQ(dialog._mode(), "template");
    EXPECT_EQ(dialog.template_input->text(), "{key} - {bpm} - {filename}");
    dialog.preset_combo->setCurrentIndex(4);
    EXPECT_EQ(dialog.spec().template_, "{key} - {bpm} - E{energy} - {filename}");
    EXPECT_EQ(dialog.spec().mode, "template");
}

TEST_F(BatchRename, AChipInsertsItsTokenAtTheCursor) {
    BatchRenameDialog dialog(2);
    dialog.mode_combo->setCurrentIndex(4);
    dialog.template_input->setText("{artist} - XXX");
    // "{artist} - " is 11 characters long, so this selects exactly the XXX after it. The chip
    // replaces the selection with the 7 characters of {title}, which leaves the cursor at 11 + 7 =
    // 18.
    dialog.template_input->setSelection(11, 3);
    QPushButton* title = nullptr;
    for (auto* b : dialog.token_box->findChildren<QPushButton*>())
        if (b->text() == "{title}") title = b;
    ASSERT_TRUE(title);
    title->click();
    EXPECT_EQ(dialog.template_input->text(), "{artist} - {title}");
    EXPECT_EQ(dialog.template_input->cursorPosition(), 18);
    // With no selection and the cursor at the start, the token is inserted and nothing is
    // overwritten.
    dialog.template_input->setCursorPosition(0);
    for (auto* b : dialog.token_box->findChildren<QPushButton*>())
        if (b->text() == "{number}") b->click();
    EXPECT_EQ(dialog.template_input->text(), "{number}{artist} - {title}");
}

TEST_F(BatchRename, PreviewText) {
    // Makes n numbered pairs counting from 1, so the last one shown and the number left out can be
    // read from the text.
    auto pairs = [](int n) {
        std::vector<RenamePreviewPair> out;
        for (int i = 1; i <= n; ++i) out.push_back({QString("old%1.mp3").arg(i), QString("new%1.mp3").arg(i)});
        return out;
    };
    EXPECT_EQ(preview_text_for({}), "Không có bài để xem trước.");
    // The six spaces after the second label bring it to 14 characters, the width of the first
    // label with its space, so the two names line up in a fixed-width font.
    EXPECT_EQ(preview_text_for(pairs(1)), "Tên hiện tại: old1.mp3\nTên mới:      new1.mp3");
    EXPECT_EQ(preview_text_for(pairs(2)),
              "Tên hiện tại: old1.mp3\nTên mới:      new1.mp3\n\nTên hiện tại: old2.mp3\nTên mới:      new2.mp3");
    // Five pairs give 5 * 2 name lines and 4 blank separators, 14 lines in all, and still fit
    // without a remainder line.
    EXPECT_EQ(preview_text_for(pairs(5)).split('\n').size(), 14);
    EXPECT_FALSE(preview_text_for(pairs(5)).contains("…"));
    // Beyond five pairs the rest is only counted: the same 14 lines, one blank line and the
    // remainder line make 16, and 7 - 5 = 2 is the number reported.
    const QStringList seven = preview_text_for(pairs(7)).split('\n');
    ASSERT_EQ(seven.size(), 16);
    EXPECT_EQ(seven[13], "Tên mới:      new5.mp3");
    EXPECT_EQ(seven[14], "");
    EXPECT_EQ(seven[15], "… và 2 bài khác");
    // An empty new name leaves the line ending at the colon, without the alignment spaces.
    EXPECT_TRUE(preview_text_for({{"a.mp3", ""}}).endsWith("\nTên mới:"));

    struct Case {
        const char* name;
        PreviewBuilder builder;
        QString shown;
    };
    const Case cases[] = {
        {"no builder", nullptr, "Xem trước sẽ xuất hiện khi mở từ danh sách bài đã chọn."},
        {"empty", [](const tags::BatchRenameSpec&) { return std::vector<RenamePreviewPair>{}; },
         "Không có bài để xem trước."},
        {"fails", [](const tags::BatchRenameSpec&) -> std::vector<RenamePreviewPair> {
             // The exception must not escape the dialog; its message is shown after the fixed
             // introduction.
             throw std::runtime_error("Không đọc được metadata của .mp3.");
         },
         "Không tạo được phần xem trước: Không đọc được metadata của .mp3."},
        {"fails silently", [](const tags::BatchRenameSpec&) -> std::vector<RenamePreviewPair> {
             // An empty message still yields the introduction, trailing space included.
             throw std::runtime_error("");
         },
         "Không tạo được phần xem trước: "},
        {"pairs", [&](const tags::BatchRenameSpec&) { return pairs(6); }, preview_text_for(pairs(6))},
    };
    // Each case is checked twice, after construction and after an edit with a forced update, so
    // both routes must give the same text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchRenameDialog dialog(2, nullptr, c.builder);
        EXPECT_EQ(dialog.preview_text->toPlainText(), c.shown);
        EXPECT_TRUE(dialog.preview_text->isReadOnly());
        dialog.find_input->setText("x");
        dialog.flush_preview();
        EXPECT_EQ(dialog.preview_text->toPlainText(), c.shown);
    }
}

// The rule holds the values of all fields, including those whose rows the current mode hides, and
// keeps leading and trailing spaces, as in " y ".
TEST_F(BatchRename, TheRuleCarriesEveryFieldAsTyped) {
    struct Case {
        int mode;
        int key_format;
        const char* mode_id;
        const char* key;
    };
    const Case cases[] = {{0, 0, "prefix", "camelot"}, {1, 1, "suffix", "musical"}, {2, 0, "replace", "camelot"},
                          {3, 1, "number", "musical"}, {4, 0, "template", "camelot"}};
    for (const auto& c : cases) {
        BatchRenameDialog dialog(2);
        dialog.mode_combo->setCurrentIndex(c.mode);
        dialog.key_format_combo->setCurrentIndex(c.key_format);
        dialog.prefix_input->setText("[DJ] ");
        dialog.suffix_input->setText(" - x");
        dialog.find_input->setText("");
        dialog.replace_input->setText(" y ");
        dialog.template_input->setText("{bpm}");
        dialog.start_number->setValue(7);
        dialog.number_width->setValue(2);
        dialog.mode_combo->setCurrentIndex(c.mode);  // the prefix and suffix edits keep the mode
        const tags::BatchRenameSpec expected{.mode = c.mode_id, .prefix = "[DJ] ", .suffix = " - x", .find = "",
                                             .replace = " y ", .template_ = "{bpm}", .start_number = 7,
                                             .number_width = 2, .key_format = c.key};
        EXPECT_EQ(dialog.spec(), expected) << c.mode_id;
    }
    BatchRenameDialog dialog(2);
    dialog.key_format_combo->setItemData(0, QVariant());  // an item without data counts as camelot
    EXPECT_EQ(dialog.spec().key_format, "camelot");
    // Both values lie above the limits of their spin boxes, which clamp them: 5,000,000 becomes
    // 1,000,000 and a width of 9 becomes 6.
    dialog.start_number->setValue(5'000'000);
    dialog.number_width->setValue(9);
    EXPECT_EQ(dialog.spec().start_number, 1'000'000);
    EXPECT_EQ(dialog.spec().number_width, 6);
}

TEST_F(BatchRename, ThePreviewFollowsTypingAfterAShortPause) {
    FakeBuilder builder;
    BatchRenameDialog dialog(5000, nullptr, builder.function());
    EXPECT_EQ(builder.calls, 1);  // once, at the end of construction, and no slot before it
    EXPECT_FALSE(dialog.preview_pending());
    EXPECT_EQ(builder.last->mode, "prefix");
    EXPECT_EQ(dialog.preview_text->toPlainText(), "Tên hiện tại: a.mp3\nTên mới:      a.mp3\n\n"
                                                  "Tên hiện tại: b.flac\nTên mới:      b.flac");

    // These five texts and the two changes after them are seven edits in a row, and together they
    // may cost only one more builder call.
    for (const char* text : {"[", "[D", "[DJ", "[DJ]", "[DJ] "}) dialog.prefix_input->setText(text);
    dialog.start_number->setValue(3);
    dialog.key_format_combo->setCurrentIndex(1);
    // No event loop has run since the edits, so the delayed update cannot have happened yet.
    EXPECT_EQ(builder.calls, 1);
    EXPECT_TRUE(dialog.preview_pending());
    // Processes events until the count reaches 2; the 20 seconds are an upper limit that is used
    // up only when the update fails to come.
    QTRY_COMPARE_WITH_TIMEOUT(builder.calls, 2, 20000);
    EXPECT_EQ(builder.last->prefix, "[DJ] ");
    EXPECT_EQ(builder.last->start_number, 3);
    EXPECT_EQ(builder.last->key_format, "musical");
    EXPECT_TRUE(dialog.preview_text->toPlainText().contains("Tên mới:      [DJ] a.mp3"));
    test_support::settle();
    EXPECT_FALSE(dialog.preview_pending());  // nothing more comes without a change
    EXPECT_EQ(builder.calls, 2);

    dialog.preset_combo->setCurrentIndex(2);  // mode, template and preview in one action
    // Runs the pending update at once instead of waiting for the delay.
    dialog.flush_preview();
    EXPECT_EQ(builder.calls, 3);
    EXPECT_EQ(builder.last->template_, "{key} - {bpm} - {filename}");
    // With nothing pending, a further flush must not call the builder again.
    dialog.flush_preview();
    EXPECT_EQ(builder.calls, 3);
}

// The rename button pressed before the preview caught up with the typing: the preview is brought
// up to date first, so the names shown are those of the rule the window reads.
TEST_F(BatchRename, AcceptingWithinThePreviewDelayShowsTheRuleItAccepts) {
    FakeBuilder builder;
    BatchRenameDialog dialog(2, nullptr, builder.function());
    dialog.prefix_input->setText("[DJ] ");
    // Without a pending preview the click below would have nothing to catch up with, and the test
    // would prove nothing.
    ASSERT_TRUE(dialog.preview_pending());
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Đổi tên 2 bài") b->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.preview_pending());
    ASSERT_TRUE(builder.last);
    // The last rule previewed must equal the one the dialog reports after acceptance, in every
    // field the comparison covers.
    EXPECT_EQ(*builder.last, dialog.spec());
    EXPECT_TRUE(dialog.preview_text->toPlainText().contains("Tên mới:      [DJ] a.mp3"));
}

// Accepting works here without a preview builder, as none is passed.
TEST_F(BatchRename, ButtonsAcceptAndReject) {
    BatchRenameDialog dialog(2);
    for (auto* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Đổi tên 2 bài") b->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Uses a second dialog, because the first already carries the Accepted result.
    BatchRenameDialog other(2);
    other.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace korvane::dialogs
