// The file actions and the track table: re-keying after renames, undo, moves and saves, removal
// and deletion, the tag editor's writes, the context menu, and showing a file in its folder.
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QSpinBox>
#include <QCheckBox>
#include <QUrl>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "file_actions_support.hpp"
#include "platform/process.hpp"
#include "ui/dialogs/tagdesk.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that byte-for-byte comparisons hold. A file that cannot be opened gives an
// empty string, so two missing files would compare equal: use it on a file known to exist.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The empty fixture classes only name their group of tests; the window, the folder, the scripted
// prompts and the helpers come from FileActionTest.
class Rekeying : public support::FileActionTest {};

// The steps build on each other: the selection, the prompt answers and the file names left by one
// step are the start of the next. The TrackPtrs stay valid throughout because a rename changes the
// record's path in place, and expect_keys_agree() runs after each step so that the first one to
// break the keys is the one that fails.
TEST_F(Rekeying, RenamesUndoMovesAndSavesKeepRecordRowAndMapInStep) {
    TrackPtr a = add("a.wav");
    TrackPtr b = add("b.wav");
    TrackPtr c = add("c.wav");
    // Marked before the rename, so the mark sits under the key of b.wav and has to be carried over
    // to the new key.
    internals(*window)._mark_pending_file_change(*b);
    window->write_tags_check->setChecked(false);

    // Rename by pattern of the second row: its row stays, its mark follows it.
    select_rows({1});
    // Prompt answers are set before the action that asks, since the action reads them while it
    // runs. This Yes stays in force for the rest of the test.
    prompts->question_answer = QMessageBox::Yes;
    window->rename_selected();
    EXPECT_EQ(b->path.filename().string(), "b - 8A - 128.wav");
    EXPECT_TRUE(fs::exists(b->path));
    // The map goes from path key to row number; at() throws if the new key was never entered, so a
    // forgotten re-key fails here too.
    EXPECT_EQ(WindowAccess::rows(window->tracks()).at(path_key(b->path)), 1);
    EXPECT_TRUE(window->pending_changes().contains(path_key(b->path)));
    expect_keys_agree();

    // Undo brings it back under its first name.
    window->undo_selected();
    // The selection is still row 1, so the undo acts on b without a new select_rows().
    EXPECT_EQ(b->path, folder / "b.wav");
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã khôi phục 1 file"));
    expect_keys_agree();

    // Hand rename of the first row.
    select_rows({0});
    // The answer carries no extension: the prompt opens on the stem "a", and "first" becomes
    // first.wav.
    prompts->text_answer = QStringLiteral("first");
    window->edit_selected_filename();
    EXPECT_EQ(prompts->text_initial, QStringLiteral("a"));
    EXPECT_EQ(a->path, folder / "first.wav");
    expect_keys_agree();

    // Move of the third row into a folder that already has its name.
    fs::create_directories(folder / "crate");
    // This file occupies crate/c.wav, so the moved track has to take the next numbered name, "c
    // (2).wav", rather than overwrite it.
    support::write_wav(folder / "crate" / "c.wav");
    select_rows({2});
    prompts->directory_answer = path_key(folder / "crate");
    window->move_selected_to_folder();
    EXPECT_EQ(c->path, folder / "crate" / "c (2).wav");
    // A move sets original_path as well, so afterwards both fields name crate/c (2).wav and the
    // old folder is no longer recorded there.
    EXPECT_EQ(c->original_path, c->path);
    EXPECT_EQ(c->status, core::TrackStatus::Moved);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã di chuyển 1 file"));
    expect_keys_agree();

    // Saving an unsaved track writes its tags and renames it by the pattern.
    window->auto_fix_check->setChecked(true);
    select_rows({1});
    window->save_all_changes();
    EXPECT_EQ(b->path.filename().string(), "b - 8A - 128.wav");
    EXPECT_FALSE(window->pending_changes().contains(path_key(b->path)));
    // The check above looks only at the new key. This one also catches a mark left behind under an
    // older key, such as that of b.wav.
    EXPECT_TRUE(window->pending_changes().isEmpty());
    expect_keys_agree();
}

TEST_F(Rekeying, ANameThatAListedMissingTrackHoldsIsNotTaken) {
    // A listed track whose file is gone still owns its key: a rename onto that name is refused,
    // so two records never share a key.
    add("gone - 8A - 128.wav", true, false);
    // The missing track took row 0, so this one is row 1. In add(), the last argument false lists
    // a track without creating its file.
    TrackPtr live = add("gone.wav");
    // The pattern turns gone.wav into "gone - 8A - 128.wav", exactly the key of row 0. Nothing on
    // disk has that name, so a check of the file system alone would let the rename through.
    select_rows({1});
    prompts->question_answer = QMessageBox::Yes;
    window->write_tags_check->setChecked(false);
    window->rename_selected();
    EXPECT_EQ(live->path, folder / "gone.wav");
    ASSERT_NE(last("warning"), nullptr);
    EXPECT_EQ(last("warning")->text,
              QStringLiteral(u"gone.wav: Đã có bài khác trong danh sách dùng tên gone - 8A - 128.wav."));
    expect_keys_agree();

    // The hand rename goes through a different prompt but must meet the same refusal: with the
    // extension kept, this answer gives the name of row 0 again.
    prompts->text_answer = QStringLiteral("gone - 8A - 128");
    window->edit_selected_filename();
    EXPECT_EQ(live->path, folder / "gone.wav");
    expect_keys_agree();
}

TEST_F(Rekeying, AHandRenameLetsThePreviewPlayerGoOfTheFile) {
    TrackPtr a = add("a.wav");
    // The player has to hold the file before the rename, otherwise the empty source checked at the
    // end would prove nothing.
    internals(*window)._preview_player()->setSource(QUrl::fromLocalFile(path_key(a->path)));
    select_rows({0});
    prompts->text_answer = QStringLiteral("b");
    window->edit_selected_filename();
    EXPECT_EQ(a->path, folder / "b.wav");
    EXPECT_TRUE(internals(*window)._preview_player()->source().isEmpty());
}

class Removal : public support::FileActionTest {};

// The rows are a, b, c, d and held, numbered 0 to 4. Rows 0, 2 and 4 are to be deleted; a and c
// go, held.wav cannot, and so b, d and held remain.
TEST_F(Removal, DeletingRemovesFilesAndRowsAndKeepsWhatCouldNotBeDeleted) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) add(name);
    fs::create_directories(folder / "locked");
    support::write_wav(folder / "locked" / "held.wav");
    // held.wav lies in a subfolder, so its record and its row are entered by hand. Both are
    // needed: the record under its path key and the table row, which becomes row 4.
    auto held = std::make_shared<core::TrackResult>(folder / "locked" / "held.wav");
    window->tracks().put(path_key(held->path), held);
    internals(*window)._append_row(*held);
    internals(*window)._mark_pending_file_change(*held);
    internals(*window)._mark_pending_file_change(*window->tracks().records().find(path_key(folder / "a.wav")));
    // Root ignores permissions, but not an immutable folder; an ordinary user cannot make one, and
    // a folder it may not write holds the file just as well.
    const bool root_user = ::geteuid() == 0;
    // Deleting a file needs write permission on its folder, not on the file. Read and execute stay
    // granted so that held.wav can still be seen by the exists() check below.
    if (root_user) support::run_tool({"chattr", "+i", (folder / "locked").string()});
    else fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Lifts the lock when the test body is left, also when an ASSERT returns early; a folder still
    // locked could not be emptied during clean-up. The error code keeps a failed permission change
    // from throwing out of the destructor.
    struct Unlock {
        fs::path path;
        bool immutable;
        ~Unlock() {
            std::error_code ignored;
            if (immutable) platform::run_process({"chattr", "-i", path.string()});
            else fs::permissions(path, fs::perms::owner_all, ignored);
        }
    } unlock{folder / "locked", root_user};

    select_rows({0, 2, 4});
    // Deletion from disk asks through the warning question, whereas removing from the list and
    // clearing it use the plain one, so the two answers are set separately.
    prompts->warning_question_answer = QMessageBox::Yes;
    window->delete_selected_files();

    const support::PromptCall* ask = last("warning_question");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->title, QStringLiteral(u"Xóa hẳn file khỏi máy?"));
    // The names appear in row order, and held.wav is among them because its failure only shows
    // once the deletion is tried.
    EXPECT_EQ(ask->text, QStringLiteral(u"Thao tác này không thể hoàn tác và không đưa vào Thùng rác:\n\n"
                                        u"• a.wav\n• c.wav\n• held.wav"));
    EXPECT_FALSE(fs::exists(folder / "a.wav"));
    EXPECT_FALSE(fs::exists(folder / "c.wav"));
    EXPECT_TRUE(fs::exists(held->path));
    // Only files really deleted are counted: 2 of the 3 selected. The third is reported in the
    // warning with its reason.
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã xóa vĩnh viễn 2 file"));
    ASSERT_NE(last("warning"), nullptr);
    EXPECT_EQ(last("warning")->text, QStringLiteral(u"held.wav: Không xóa được file: không có quyền"));
    EXPECT_EQ(window->tracks().records().size(), 3u);
    EXPECT_TRUE(window->tracks().records().contains(path_key(held->path)));
    EXPECT_TRUE(window->pending_changes().contains(path_key(held->path)));
    // Both a.wav and held.wav were marked. The mark of the deleted file goes with it, and the mark
    // of the one that stayed is kept.
    EXPECT_EQ(window->pending_changes().size(), 1);
    expect_keys_agree();
}

// Eleven tracks fill rows 0 to 10, and ten are selected: song0 to song8 and hidden.wav. The
// question names the first eight, up to song7, so "2 more files" stands for song8 and hidden.wav,
// and one of the ten is hidden by the search.
TEST_F(Removal, TheWarningCountsSelectedFilesTheSearchHides) {
    for (int i = 0; i < 10; ++i) add("song" + std::to_string(i) + ".wav");
    add("hidden.wav");
    select_rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 10});
    window->search_input->setText(QStringLiteral("song"));
    window->filter_tracks(QStringLiteral("song"));
    // The selection was made before the filter. If the row were not hidden here, the sentence
    // about hidden files would not be put to the test.
    ASSERT_TRUE(window->table->isRowHidden(10));
    window->delete_selected_files();  // answered No
    const support::PromptCall* ask = last("warning_question");
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->text.endsWith(QStringLiteral(u"• song7.wav\n… và 2 file khác\n\nTrong số này có 1 file đang bị ẩn bởi "
                                                  u"bộ lọc tìm kiếm hiện tại (không hiện trong danh sách).")))
        << ask->text.toStdString();
    EXPECT_TRUE(fs::exists(folder / "hidden.wav"));
    EXPECT_EQ(window->tracks().records().size(), 11u);
}

TEST_F(Removal, RemovingAndClearingTheList) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) add(name);
    internals(*window)._mark_pending_file_change(*window->tracks().records().find(path_key(folder / "b.wav")));
    window->search_input->setText(QStringLiteral("c"));
    window->filter_tracks(QStringLiteral("c"));
    // The search for "c" hides rows 0 and 1, so this selects a hidden row: removal works on the
    // selection, not on what is visible.
    select_rows({1});
    window->remove_selected_from_app();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã xóa khỏi danh sách app"));
    EXPECT_TRUE(fs::exists(folder / "b.wav"));
    EXPECT_TRUE(window->pending_changes().isEmpty());
    EXPECT_EQ(WindowAccess::rows(window->tracks()).at(path_key(folder / "a.wav")), 0);  // hidden rows are re-indexed too
    // c.wav was row 2 and moves up to 1 once b is gone. Rows behind a removed one have to be
    // renumbered, or the map would point past the end of the table.
    EXPECT_EQ(WindowAccess::rows(window->tracks()).at(path_key(folder / "c.wav")), 1);
    expect_keys_agree();

    window->clear_tracks();  // answered No
    EXPECT_EQ(last("question")->text,
              QStringLiteral(u"Bạn có chắc muốn xóa toàn bộ 2 bài khỏi danh sách?\n\nFile nhạc trên máy sẽ không bị xóa."));
    EXPECT_EQ(window->tracks().records().size(), 2u);
    prompts->question_answer = QMessageBox::Yes;
    window->clear_tracks();
    EXPECT_TRUE(window->tracks().records().empty());
    EXPECT_EQ(window->table->rowCount(), 0);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã xóa danh sách"));
    // The detail card falls back to its invitation text, and the key chip to a dash, instead of
    // keeping values of a cleared track.
    EXPECT_EQ(window->track_title->text(), QStringLiteral(u"Chọn một bài nhạc để xem chi tiết"));
    EXPECT_EQ(window->key_chip->text(), QStringLiteral(u"—"));
}

// Every change of the row set ends with a true counter and a detail card that shows no track that
// has left the list.
TEST_F(Removal, CounterAndDetailCardFollowEveryChangeOfTheRows) {
    // Each case performs one change on the same starting state, three tracks with b selected but
    // hidden, and states the counter and card title that must follow. The counter reads visible
    // rows / all rows: without b, only a matches the search among two tracks, hence "1 / 2".
    struct Case {
        const char* name;
        std::function<void()> change;
        QString counter;
        QString title;
    };
    const QString empty_card = QStringLiteral(u"Chọn một bài nhạc để xem chi tiết");
    const Case cases[] = {
        {"remove", [&] { window->remove_selected_from_app(); }, QStringLiteral(u"1 / 2 bài"), empty_card},
        {"delete",
         [&] {
             prompts->warning_question_answer = QMessageBox::Yes;
             window->delete_selected_files();
         },
         QStringLiteral(u"1 / 2 bài"), empty_card},
        {"clear",
         [&] {
             prompts->question_answer = QMessageBox::Yes;
             window->clear_tracks();
         },
         QStringLiteral(u"0 / 0 bài"), empty_card},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string name : {"a.wav", "b.wav", "c.wav"}) add(name);
        // The filter comes before the selection, so b.wav is hidden and yet shown on the detail
        // card. The ASSERT below makes sure the card really has a track to lose.
        window->search_input->setText(QStringLiteral("a.wav"));  // hides b and c
        select_rows({1});
        ASSERT_EQ(window->track_title->text(), QStringLiteral("b.wav"));
        c.change();
        EXPECT_EQ(window->search_count_label->text(), c.counter);
        EXPECT_EQ(window->track_title->text(), c.title);
        // Puts the next case back on an empty window and folder. The answer must be Yes or
        // clear_tracks() would keep the list, and the files must go as well because removing and
        // clearing leave them on disk.
        prompts->question_answer = QMessageBox::Yes;
        window->search_input->clear();
        window->clear_tracks();
        for (const auto& entry : fs::directory_iterator(folder.path)) fs::remove(entry.path());
    }
}

class Editor : public support::FileActionTest {};

// The three edits act on one track in turn: accept without a change, change title and key, then
// change BPM and energy with the write box ticked. Each starts from the record and the file left
// by the one before.
TEST_F(Editor, WritesOnlyWhatTheUserChanged) {
    // A track never analysed: the editor opens on 120 BPM, 8A and energy 5, which are no results.
    TrackPtr track = add("song.mp3", false, false);
    // add() was told not to create a file, so a real MP3 is put in its place; the ID3 checks need
    // a file that can hold such tags.
    support::mp3_copy(track->path);
    const std::string before = bytes_of(track->path);
    select_rows({0});

    // The callback stands where the user would be. Returning Accepted without touching a field is
    // the same as pressing OK straight away.
    prompts->dialog_answer = [](QDialog&) { return int(QDialog::Accepted); };
    window->edit_selected_tag();
    // Comparing all bytes also catches a rewrite that stores the same tags again, which a
    // comparison of single fields would miss.
    EXPECT_EQ(bytes_of(track->path), before);
    EXPECT_FALSE(track->analyzed());
    EXPECT_FALSE(track->bpm);
    EXPECT_TRUE(window->pending_changes().isEmpty());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã cập nhật metadata: song.mp3"));

    // The title and the key changed: the title is written, the key applied, BPM and energy stay
    // empty, and the track is marked unsaved (the write box is unticked).
    prompts->dialog_answer = [](QDialog& dialog) {
        // The cast is unchecked, so this answer fits only the dialog that edit_selected_tag()
        // opens. It must be replaced before an action that shows another dialog.
        auto& editor = static_cast<dialogs::TrackMetadataDialog&>(dialog);
        editor.title_input->setText(QStringLiteral(u"Mới"));
        editor.camelot_input->setCurrentText(QStringLiteral("11B"));
        return int(QDialog::Accepted);
    };
    window->edit_selected_tag();
    EXPECT_EQ(support::id3_text(track->path, "TIT2"), "Mới");
    // The editor showed 120 BPM only as a starting value. Finding it in the file would mean that
    // an untouched default had been stored as a result.
    EXPECT_EQ(support::id3_text(track->path, "TBPM"), "");
    EXPECT_EQ(track->camelot, "11B");
    // The musical key is derived from the Camelot code and has to change with it: 11B is A major.
    EXPECT_EQ(track->musical_key, "A Major");
    EXPECT_FALSE(track->bpm);
    EXPECT_FALSE(track->energy);
    EXPECT_EQ(track->status, core::TrackStatus::TagsEdited);
    EXPECT_TRUE(window->pending_changes().contains(path_key(track->path)));

    // All three changed with the write box ticked: written, mark cleared.
    prompts->dialog_answer = [](QDialog& dialog) {
        auto& editor = static_cast<dialogs::TrackMetadataDialog&>(dialog);
        editor.bpm_input->setValue(127.5);
        editor.energy_input->setValue(9);
        // This box decides whether the analysis values reach the file. Ticked, nothing stays
        // unsaved, so the mark left by the previous edit has to disappear.
        editor.write_analysis_check->setChecked(true);
        return int(QDialog::Accepted);
    };
    window->edit_selected_tag();
    EXPECT_EQ(track->bpm, 127.5);
    EXPECT_EQ(track->bpm_min, 127.5);
    EXPECT_EQ(track->bpm_type, "Manual");
    // The key frame holds the Camelot code, not "A Major". It was chosen in the previous edit and
    // is written only now, together with the new values.
    EXPECT_EQ(support::id3_text(track->path, "TKEY"), "11B");
    // The tag stores a whole number, so 127.5 is written as 128 while the record keeps the exact
    // value.
    EXPECT_EQ(support::id3_text(track->path, "TBPM"), "128");
    EXPECT_TRUE(window->pending_changes().isEmpty());
    EXPECT_EQ(last("warning"), nullptr);
}

TEST(ManualTag, ChecksComeFirstAndInOrder) {
    struct Case {
        double bpm;
        std::string code;
        int energy;
        const char* error;  // nullptr: accepted
    };
    // The first two rows show that the limits themselves are accepted and that " 08a " is trimmed,
    // stripped of its zero and capitalised to 8A. The fourth row breaks all three rules and
    // expects the BPM message, so BPM is checked first.
    const std::vector<Case> cases = {
        {40.0, "8A", 1, nullptr},
        {260.0, " 08a ", 10, nullptr},
        {39.9, "8A", 5, "BPM phải nằm trong khoảng 40–260."},
        {260.1, "13A", 11, "BPM phải nằm trong khoảng 40–260."},
        {120.0, "8A", 0, "Korva Energy phải nằm trong khoảng 1–10."},
        {120.0, "13A", 5, "Mã DJ Key không hợp lệ: 13A"},
    };
    for (const Case& c : cases) {
        core::TrackResult track(fs::path("/music/x.wav"));
        // Set so that both outcomes can be seen: an accepted edit has to clear it, and a refused
        // one has to leave it.
        track.bpm_transition_at = 60.0;
        const core::TrackResult before = track;
        try {
            WindowAccess::_apply_manual_tag(track, c.bpm, c.code, c.energy);
            // Reached only if nothing was thrown, so a case that should have been refused fails
            // here.
            ASSERT_EQ(c.error, nullptr) << c.bpm;
            EXPECT_EQ(track.bpm, c.bpm);
            EXPECT_EQ(track.camelot, "8A");
            EXPECT_EQ(track.musical_key, "A Minor");
            EXPECT_FALSE(track.bpm_transition_at);
            EXPECT_EQ(track.status, core::TrackStatus::TagsEdited);
        } catch (const core::Error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
            // The whole record is compared: a refusal must come before the first field is written,
            // or a half-applied edit would remain.
            EXPECT_EQ(track, before);
        }
    }
}

class Reanalysis : public support::FileActionTest {};

TEST_F(Reanalysis, MissingFilesAreMarkedAndTheOthersQueued) {
    // Every analysis returns this fixed result without reading audio, so finding 5A in a record
    // shows that it was analysed again.
    window->queue().analysis_function() = [](const fs::path& path, const std::function<void(int)>&) {
        core::TrackResult result(path);
        result.bpm = 100.0;
        result.camelot = "5A";
        result.musical_key = "C Minor";
        result.energy = 4;
        return result;
    };
    TrackPtr a = add("a.wav");
    add("gone1.wav", true, false);
    add("gone2.wav", true, false);

    // Every selected file gone: both marked, no relocation offered, nothing queued.
    select_rows({1, 2});
    window->reanalyze_selected();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Không thể phân tích lại: file đã bị di chuyển hoặc xóa"));
    EXPECT_EQ(window->tracks().records().find(path_key(folder / "gone1.wav"))->status, core::TrackStatus::Missing);
    EXPECT_EQ(window->tracks().records().find(path_key(folder / "gone2.wav"))->status, core::TrackStatus::Missing);
    // With no selected file left there is nothing to analyse, so the action ends with the status
    // text and does not open the choice prompt.
    EXPECT_EQ(last("choice"), nullptr);
    EXPECT_TRUE(window->queue().jobs().empty());

    // One of two gone: its relocation is offered; cancelled, the other is analysed again.
    select_rows({0, 1});
    window->reanalyze_selected();
    EXPECT_NE(last("choice"), nullptr);
    // The analysis finishes later, so the test waits for both an empty queue and the new key. The
    // record is looked up by key each time, which works even if the result replaces the record
    // object.
    ASSERT_TRUE(support::wait_until([&] { return window->queue().jobs().empty() && window->tracks().records().find(path_key(a->path))->camelot == "5A"; }));
    EXPECT_EQ(window->tracks().records().find(path_key(folder / "gone1.wav"))->status, core::TrackStatus::Missing);
}

class Menu : public support::FileActionTest {};

TEST_F(Menu, EntriesAndTheirStatesForEachSelection) {
    add("a.wav");
    add("b.wav");
    add("gone.wav", true, false);
    // The order matters twice: it is the order of the menu, and the position of each name is the
    // position of its digit in the strings below.
    const QStringList entries = {"open_folder", "relink_missing", "auto_relocate", "open_old_folder", "save_copy",
                                 "copy_to", "move_to", "reanalyze", "edit_filename", "edit_tag", "retag",
                                 "batch_edit_tag", "batch_edit_cover", "batch_edit_name", "remove_from_app",
                                 "remove_tags", "delete_file"};
    struct Case {
        const char* name;
        std::vector<int> rows;
        bool busy;
        // 1 = enabled, per entry in order.
        const char* enabled;
    };
    // Missing files switch on digits 2 to 4, with relink_missing only for a single track. A busy
    // queue leaves just open_folder, plus open_old_folder for a missing track:
    // "10010000000000000". An empty selection gives the same states as an existing file.
    const std::vector<Case> cases = {
        {"none", {}, false, "10001111111111111"},
        {"one", {0}, false, "10001111111111111"},
        {"several", {0, 1}, false, "10001111111111111"},
        {"one missing", {2}, false, "11111111111111111"},
        {"several with a missing one", {1, 2}, false, "10111111111111111"},
        {"busy", {0}, true, "10000000000000000"},
        {"busy with a missing one", {2}, true, "10010000000000000"},
    };
    for (const Case& c : cases) {
        window->table->clearSelection();
        // Select adds to the selection instead of replacing it, so rows pile up within a case and
        // the clearing above is needed between cases.
        for (int row : c.rows)
            window->table->selectionModel()->select(window->table->model()->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // One queued job is enough to count as busy. The other branch removes it again, so that a
        // busy case cannot affect a later one.
        if (c.busy)
            window->queue().add(QStringLiteral("job"));
        else
            window->queue().remove_all();
        // The menu is built but never shown, and the caller owns it; the unique_ptr frees it after
        // each case.
        std::unique_ptr<QMenu> menu(internals(*window)._build_track_context_menu());
        QStringList names;
        QString states;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            names << action->property("entry").toString();
            states += action->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        }
        EXPECT_EQ(names, entries) << c.name;
        EXPECT_EQ(states.toStdString(), c.enabled) << c.name;
        // The entry that deletes from disk has to be the very last action, with no separator after
        // it.
        QAction* danger = menu->actions().back();
        EXPECT_EQ(danger->objectName(), QStringLiteral("dangerAction"));
        EXPECT_EQ(danger->toolTip(), QStringLiteral(u"Xóa vĩnh viễn khỏi máy; thao tác này không thể hoàn tác."));
    }
    window->queue().remove_all();
}

TEST_F(Menu, RightClickSettlesTheSelectionAndStartsTheEntry) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) add(name);
    // Row positions are only meaningful in a laid-out table, and this height leaves empty space
    // below the four rows for the click outside them.
    window->resize(1200, 800);
    window->show();
    const auto point_on = [&](int row) { return QPoint(10, window->table->rowViewportPosition(row) + 2); };
    std::vector<fs::path> revealed;
    // Replaces the hook that would open a file manager and records the path it is given.
    window->reveal_in_folder = [&](const fs::path& path) { revealed.push_back(path); };

    // Outside the rows: no menu, selection kept.
    select_rows({0, 1});
    window->show_track_context_menu(QPoint(10, window->table->viewport()->height() - 2));
    EXPECT_EQ(last("popup_menu"), nullptr);
    EXPECT_EQ(internals(*window)._selected_results().size(), 2u);

    // Inside the selection: kept; the folder of the topmost selected track is shown.
    prompts->menu_choice = QStringLiteral("open_folder");
    // The click is on row 1, b.wav, but the selection starts at row 0, so a.wav is the one
    // revealed. The menu choice stays set for the later clicks as well.
    window->show_track_context_menu(point_on(1));
    EXPECT_EQ(internals(*window)._selected_results().size(), 2u);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed.back(), folder / "a.wav");

    // Outside it: only the clicked row.
    window->show_track_context_menu(point_on(3));
    ASSERT_EQ(internals(*window)._selected_results().size(), 1u);
    EXPECT_EQ(revealed.back(), folder / "d.wav");

    // A file that is gone is not shown.
    fs::remove(folder / "d.wav");
    window->show_track_context_menu(point_on(3));
    // Still the two earlier calls: the missing file leads to a warning with its full path and
    // never reaches the hook.
    EXPECT_EQ(revealed.size(), 2u);
    EXPECT_EQ(last("warning")->title, QStringLiteral(u"Không tìm thấy file"));
    EXPECT_EQ(last("warning")->text, path_key(folder / "d.wav"));
}

}  // namespace
}  // namespace korvane::mainwindow
