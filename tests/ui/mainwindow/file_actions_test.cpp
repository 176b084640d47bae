// The file actions of the selection on real files: what each says on success, refusal and
// failure, and the status line of the end-of-action report.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_actions_support.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::FileActionTest;

// One row of the table below. The first part says how to set the scene and what to run, the rest
// what the user must see afterwards. When box_kind is null, the title and text are not compared
// and may be null too.
struct ActionCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Lists the tracks, selects and scripts the answers.
    std::function<void(FileActionTest&, MainWindow&, support::RecordingPrompts&, const support::Folder&)> arrange;
    void (MainWindow::*action)();
    // The status line afterwards; nullptr when the action must leave it alone.
    const char* status;
    // The last box shown (kind, title, text); a null kind when no box may open.
    const char* box_kind;
    const char* box_title;
    const char* box_text;
};

// googletest finds this by argument lookup and prints the case's name in its messages, instead of
// the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

// Makes two protected helpers of the fixture public, because the arrange lambdas are not members
// and could not call them otherwise. The lambdas receive a FileActionTest and cast it down to this
// class; that holds because StatusAndBox passes itself.
class ActionTexts : public FileActionTest, public ::testing::WithParamInterface<ActionCase> {
public:
    using FileActionTest::add;
    using FileActionTest::select_rows;
};

// Runs one row: arrange lists and selects the tracks and scripts the answers, the action runs once
// through its member pointer, then the status line and the last box are compared with the row.
TEST_P(ActionTexts, StatusAndBox) {
    const ActionCase& c = GetParam();
    // A marker no action writes, so that a null status can be checked: the text must still be
    // there afterwards.
    window->status_label->setText(QStringLiteral("untouched"));
    c.arrange(*this, *window, *prompts, folder);
    // Cleared after arrange, so that the boxes examined below come from the action alone.
    prompts->calls.clear();
    (window.get()->*c.action)();
    EXPECT_EQ(window->status_label->text().toStdString(), c.status ? std::string(c.status) : std::string("untouched"));
    const support::PromptCall* box = nullptr;
    // Searches from the newest call back and stops at the first message box. Questions and
    // requests for a name or folder are passed over, so a confirmed action without a message
    // leaves box null.
    for (auto it = prompts->calls.rbegin(); it != prompts->calls.rend() && !box; ++it)
        if (it->kind == "information" || it->kind == "warning" || it->kind == "critical") box = &*it;
    if (!c.box_kind) {
        EXPECT_EQ(box, nullptr) << (box ? box->text.toStdString() : "");
        return;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind.toStdString(), c.box_kind);
    EXPECT_EQ(box->title.toStdString(), c.box_title);
    EXPECT_EQ(box->text.toStdString(), c.box_text);
}

using W = MainWindow;
using P = support::RecordingPrompts;
using T = FileActionTest;
using F = support::Folder;

// Title of the report that opens when an action has run but some of the selected files were
// refused.
const char* const REPORT = "Một số file chưa xử lý được";

INSTANTIATE_TEST_SUITE_P(
    FileActions, ActionTexts,
    ::testing::Values(
        ActionCase{"TagNothingAnalysed", [](T& t, W&, P&, const F&) { static_cast<ActionTexts&>(t).add("a.wav", false); static_cast<ActionTexts&>(t).select_rows({0}); },
                   &W::tag_selected, nullptr, "information", "Ghi tag", "Hãy chọn ít nhất một bài đã phân tích."},
        ActionCase{"TagOneWrittenOneRefused",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       support::touch_text(f / "b.xyz");
                       // The file was just written as text, so add() must not create it: that
                       // would write a WAV over it. Both tracks count as analysed, and b.xyz is
                       // refused for its extension. The other file is still tagged, hence a count
                       // of 1 together with a warning.
                       a.add("b.xyz", true, false);
                       a.select_rows({0, 1});
                       p.question_answer = QMessageBox::Yes;
                   },
                   &W::tag_selected, "Đã ghi tag 1 file", "warning", REPORT,
                   "b.xyz: Chua ho tro ghi tag cho .xyz; van co the doi ten va xuat ket qua."},
        ActionCase{"RenameNothingAnalysed", [](T& t, W&, P&, const F&) { static_cast<ActionTexts&>(t).add("a.wav", false); static_cast<ActionTexts&>(t).select_rows({0}); },
                   &W::rename_selected, nullptr, "information", "Đổi tên", "Hãy chọn ít nhất một bài đã phân tích."},
        ActionCase{"RenameByPattern",
                   [](T& t, W&, P& p, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.select_rows({0});
                       p.question_answer = QMessageBox::Yes;
                   },
                   &W::rename_selected, "Đã đổi tên 1 file", nullptr, nullptr, nullptr},
        ActionCase{"HandRenameTwoSelected",
                   [](T& t, W&, P&, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.add("b.wav");
                       a.select_rows({0, 1});
                   },
                   &W::edit_selected_filename, nullptr, "information", "Sửa tên bài", "Mỗi lần chỉ sửa tên một bài để tránh nhầm file."},
        ActionCase{"HandRenameBlank",
                   [](T& t, W&, P& p, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       // Not analysed, unlike in the pattern rename: renaming by hand gets past
                       // that point and is stopped only by the blank name.
                       a.add("a.wav", false);
                       a.select_rows({0});
                       p.text_answer = QStringLiteral("   ");
                   },
                   &W::edit_selected_filename, nullptr, "warning", "Không sửa được tên", "Tên bài nhạc không được để trống."},
        ActionCase{"HandRenameOntoATakenName",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       // On disk but not in the list, so the refusal has to come from the folder's
                       // contents. The answer "b" has no extension; the message shows that it was
                       // completed to b.wav.
                       support::write_wav(f / "b.wav");
                       a.add("a.wav");
                       a.select_rows({0});
                       p.text_answer = QStringLiteral("b");
                   },
                   &W::edit_selected_filename, nullptr, "warning", "Không sửa được tên", "Đã có file trùng tên: b.wav"},
        ActionCase{"HandRename",
                   [](T& t, W&, P& p, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.select_rows({0});
                       // Blanks around the answer are dropped and the old extension is put back,
                       // which gives "Bài mới.wav".
                       p.text_answer = QStringLiteral(u"  Bài mới ");
                   },
                   &W::edit_selected_filename, "Đã sửa tên: Bài mới.wav", nullptr, nullptr, nullptr},
        ActionCase{"UndoNothingSelected", [](T&, W&, P&, const F&) {}, &W::undo_selected, "Đã khôi phục 0 file", nullptr,
                   nullptr, nullptr},
        ActionCase{"UndoOntoATakenName",
                   [](T& t, W&, P&, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       TrackPtr track = a.add("now.wav");
                       // add() sets the original path to the file itself. This makes the track
                       // look as if it had been renamed from first.wav, the name undo goes back
                       // to. That name is then taken on disk, so nothing is restored and the file
                       // is reported.
                       track->original_path = f / "first.wav";
                       support::write_wav(f / "first.wav");
                       a.select_rows({0});
                   },
                   &W::undo_selected, "Đã khôi phục 0 file", "warning", REPORT,
                   "now.wav: Khong the khoi phuc vi file da ton tai: first.wav"},
        ActionCase{"SaveCopyTwoSelected",
                   [](T& t, W&, P&, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.add("b.wav");
                       a.select_rows({0, 1});
                   },
                   &W::save_selected_copy_as, nullptr, "information", "Lưu bản sao", "Hãy chọn một bài để dùng Lưu bản sao thành…"},
        ActionCase{"SaveCopyOntoItself",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.select_rows({0});
                       // The path takes a detour through ".", yet the answer must still be
                       // recognised as the source file and refused.
                       p.save_answer = path_key(f.path / "." / "a.wav");
                   },
                   &W::save_selected_copy_as, nullptr, "warning", "Lưu bản sao", "Hãy chọn tên hoặc vị trí khác file gốc."},
        ActionCase{"SaveCopy",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.select_rows({0});
                       // No extension is given, and the status line names the copy just so.
                       p.save_answer = path_key(f / "copy");
                   },
                   &W::save_selected_copy_as, "Đã lưu bản sao: copy", nullptr, nullptr, nullptr},
        ActionCase{"SaveCopyOfAMissingFile",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       // Listed as analysed without a file on disk, as if it had been deleted
                       // since. Opening the source fails, which gives a critical box and leaves
                       // the status line alone.
                       a.add("gone.wav", true, false);
                       a.select_rows({0});
                       p.save_answer = path_key(f / "copy.wav");
                   },
                   &W::save_selected_copy_as, nullptr, "critical", "Không lưu được bản sao",
                   "Không mở được file nguồn gone.wav: file hoặc thư mục không còn tồn tại"},
        ActionCase{"CopyWithOneMissing",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       // A missing file does not stop the others: a.wav is copied and counted,
                       // while this one appears in the report.
                       a.add("gone.wav", true, false);
                       a.select_rows({0, 1});
                       fs::create_directories(f / "out");
                       p.directory_answer = path_key(f / "out");
                   },
                   &W::copy_selected_to_folder, "Đã sao chép 1 file", "warning", REPORT,
                   "gone.wav: Không mở được file nguồn gone.wav: file hoặc thư mục không còn tồn tại"},
        ActionCase{"MoveIntoItsOwnFolder",
                   [](T& t, W&, P& p, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.select_rows({0});
                       // The target is the folder the file is already in. Nothing moves, but this
                       // is no failure either: the count is 0 and no box opens.
                       p.directory_answer = path_key(f.path);
                   },
                   &W::move_selected_to_folder, "Đã di chuyển 0 file", nullptr, nullptr, nullptr},
        ActionCase{"RemoveAllTags",
                   [](T& t, W&, P& p, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.select_rows({0});
                       // This action asks through the warning question, which has its own scripted
                       // answer; question_answer would not confirm it.
                       p.warning_question_answer = QMessageBox::Yes;
                   },
                   &W::remove_all_tags_selected, "Đã xóa tag 1 file", nullptr, nullptr, nullptr},
        ActionCase{"EditorNothingSelected", [](T&, W&, P&, const F&) {}, &W::edit_selected_tag, nullptr, "information",
                   "Chỉnh sửa bài nhạc", "Hãy chọn một bài nhạc."},
        ActionCase{"EditorTwoSelected",
                   [](T& t, W&, P&, const F&) {
                       auto& a = static_cast<ActionTexts&>(t);
                       a.add("a.wav");
                       a.add("b.wav");
                       a.select_rows({0, 1});
                   },
                   &W::edit_selected_tag, nullptr, "information", "Chỉnh sửa bài nhạc",
                   "Mỗi lần hãy chọn một bài để tránh ghi nhầm metadata."},
        ActionCase{"EditorOnAFileItCannotRead",
                   [](T& t, W&, P&, const F& f) {
                       auto& a = static_cast<ActionTexts&>(t);
                       support::touch_text(f / "noise.mp3", "not audio at all");
                       // Keeps the text written above instead of replacing it with a WAV, so that
                       // the editor meets an .mp3 whose contents it cannot read.
                       a.add("noise.mp3", true, false);
                       a.select_rows({0});
                   },
                   &W::edit_selected_tag, nullptr, "warning", "Không đọc được metadata", "Không đọc được metadata của .mp3."}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

// Writing tags with the rename, its question names where the energy goes, as the other writes do.
TEST_F(FileActionTest, ThePatternRenameQuestionNamesTheEnergyTargetWhenItWritesTags) {
    add("a.wav");
    select_rows({0});
    window->energy_target_combo->setCurrentIndex(2);
    for (const bool write_tags : {false, true}) {
        window->write_tags_check->setChecked(write_tags);
        prompts->calls.clear();
        // Refusing keeps a.wav under its name, so the second pass asks about the same file and
        // expects the same proposed name.
        prompts->question_answer = QMessageBox::No;
        window->rename_selected();
        const support::PromptCall* question = last(QStringLiteral("question"));
        ASSERT_NE(question, nullptr);
        // Taken from the combo box, so the test follows the wording of the chosen entry. Without
        // tags the sentence is empty and the two fixed parts of the question join directly.
        const QString target = write_tags ? QStringLiteral(u"\n\nKorva Energy sẽ được ghi vào: ") +
                                                window->energy_target_combo->currentText() + QLatin1Char('.')
                                          : QString();
        // The proposed name is built from the stem "a" and the key 8A and 128 BPM that add() gave
        // the track; its energy is not part of the name.
        EXPECT_EQ(question->text, QStringLiteral(u"Tên mới dự kiến:\n\n• a - 8A - 128.wav") + target +
                                      QStringLiteral(u"\n\nKhông ghi đè file trùng tên. Tiếp tục?"));
    }
}

}  // namespace
}  // namespace korvane::mainwindow
