// Unsaved changes: the marks, the save button's action and the save of a list of tracks, and the
// wait for quality scans before files are written.
#include <QElapsedTimer>
#include <QLabel>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include "queue_support.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::QueueTest;
using support::wait_until;

// Exercises the marks for unsaved changes, the saves that clear them, and the wait that holds file
// writing back while a quality scan runs. Tests get their tracks from analysed_tracks, which lists
// real MP3 copies, puts an analysis on each record and marks it; select then builds the table
// selection that the save button works on. Marks are keyed by path_key of the track's path, so a
// save that renames a file also changes its key, and a test that needs the old key or path takes
// it before saving. Questions and warnings land in prompts->calls, and prompts->question_answer
// must be set before the save that asks.
class PendingChanges : public QueueTest {
protected:
    // Listed MP3 tracks holding an analysis that is not in their files, in row order.
    std::vector<TrackPtr> analysed_tracks(const std::vector<std::string>& names) {
        std::vector<fs::path> files;
        for (const std::string& name : names) files.push_back(support::mp3_copy(folder / (name + ".mp3")));
        add(files);
        std::vector<TrackPtr> tracks;
        for (const fs::path& file : files) {
            const TrackPtr record = track(file);
            support::set_analysis(*record);
            // set_analysis is given only the record, not the window, so the pending mark needs
            // this separate call.
            internals(*window)._mark_pending_file_change(*record);
            tracks.push_back(record);
        }
        return tracks;
    }
    void select(const std::vector<TrackPtr>& tracks) {
        // The Select flag below only adds rows, so an earlier selection would otherwise stay mixed
        // in.
        window->table->clearSelection();
        for (const TrackPtr& record : tracks) {
            // Rows are looked up by the current path key, and at() throws for a track that is not
            // listed.
            const int row = WindowAccess::rows(window->tracks()).at(path_key(record->path));
            window->table->selectionModel()->select(window->table->model()->index(row, 1),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
};

TEST_F(PendingChanges, MarksFollowTheKeys) {
    const std::vector<TrackPtr> tracks = analysed_tracks({"one", "two"});
    const QString one = path_key(tracks[0]->path);
    EXPECT_EQ(internals(*window)._pending_results().size(), 2u);
    // An empty second key is accepted, and the track's own mark still goes.
    internals(*window)._clear_pending_file_change(*tracks[0], QString());
    EXPECT_FALSE(window->pending_changes().contains(one));
    internals(*window)._clear_pending_file_change(*tracks[0], QStringLiteral("/never/marked.mp3"));  // no error
    // Marking the same track twice leaves one mark: with the other track's mark the set holds 2,
    // not 3.
    internals(*window)._mark_pending_file_change(*tracks[0]);
    internals(*window)._mark_pending_file_change(*tracks[0]);
    EXPECT_EQ(window->pending_changes().size(), 2u);
    // A mark whose key names no track is not a pending track.
    window->pending_changes().insert(QStringLiteral("/gone/track.mp3"));
    // The set now holds three keys, yet only the two that lead to a listed track come back.
    EXPECT_EQ(internals(*window)._pending_results().size(), 2u);
}

TEST_F(PendingChanges, SavingAListRenamesClearsMarksAndReportsFailures) {
    const std::vector<TrackPtr> tracks = analysed_tracks({"first", "second", "third"});
    // Taken before the save, because the rename changes the path and path_key would then give the
    // new key.
    const QString first_key = path_key(tracks[0]->path);
    // Only the file on disk goes; the record and its mark stay, so this save fails while the first
    // and third succeed: 2 saved, 1 error.
    fs::remove(tracks[1]->path);
    const QString second_key = path_key(tracks[1]->path);

    const auto [saved, errors] = internals(*window)._save_changes_for_results(tracks);
    EXPECT_EQ(saved, 2);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral(u"second.mp3: Không tìm thấy file"));
    // The record is updated in place, so the caller's pointer already shows the new name; the key
    // 8A goes into both the name and the TKEY tag.
    EXPECT_EQ(tracks[0]->path, folder / "first - 8A - 128.mp3");
    EXPECT_EQ(support::id3_text(tracks[0]->path, "TKEY"), "8A");
    // Neither the old nor the new key of a saved track stays marked; the missing one keeps its mark.
    EXPECT_FALSE(window->pending_changes().contains(first_key));
    EXPECT_FALSE(window->pending_changes().contains(path_key(tracks[0]->path)));
    EXPECT_TRUE(window->pending_changes().contains(second_key));
    // After a rename the record must be found under its new key, and the row map and the cell text
    // must follow it.
    EXPECT_EQ(window->tracks().records().find(path_key(tracks[0]->path)), tracks[0]);
    EXPECT_EQ(window->table->item(WindowAccess::rows(window->tracks()).at(path_key(tracks[0]->path)), 1)->text(),
              QStringLiteral("first - 8A - 128.mp3"));

    // Saved again: the name already fits the pattern, so it stays as it is.
    const auto [again, none] = internals(*window)._save_changes_for_results({tracks[0]});
    // A track that needs no rename still counts as saved. Adding the suffix blindly would give
    // "first - 8A - 128 - 8A - 128.mp3".
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(tracks[0]->path, folder / "first - 8A - 128.mp3");
    EXPECT_EQ(internals(*window)._save_changes_for_results({}), (std::pair<int, QStringList>{0, {}}));
}

// A file whose tags cannot be written keeps its name and its mark, is named in the warning and
// is not counted as saved; the others are saved.
TEST_F(PendingChanges, AFileWhoseTagsFailIsNeitherRenamedNorCountedAsSaved) {
    const std::vector<TrackPtr> tracks = analysed_tracks({"a", "b"});
    const fs::path broken = folder / "broken.mp3";
    // The file exists but holds plain text, so the failure comes from writing tags and not from a
    // missing file, as in the test above.
    support::touch_text(broken, "no audio");
    add({broken});
    const TrackPtr record = track(broken);
    support::set_analysis(*record);
    internals(*window)._mark_pending_file_change(*record);
    select({tracks[0], tracks[1], record});

    prompts->question_answer = QMessageBox::Yes;
    window->save_all_changes();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã lưu thay đổi cho 2 file"));
    // The question is recorded before the warning, so the warning is the last call.
    ASSERT_EQ(prompts->calls.back().kind, QStringLiteral("warning"));
    EXPECT_TRUE(prompts->calls.back().text.startsWith(QStringLiteral("broken.mp3: Tag: "))) << prompts->calls.back().text.toStdString();
    // No line break means a single line, so the two good files are not listed.
    EXPECT_EQ(prompts->calls.back().text.count(QLatin1Char('\n')), 0);
    EXPECT_EQ(record->path, broken);
    EXPECT_TRUE(fs::exists(broken));
    EXPECT_FALSE(fs::exists(folder / "broken - 8A - 128.mp3"));
    // Comparing the whole set also proves that a and b left no mark under their old or new keys.
    EXPECT_EQ(WindowAccess::keys(window->pending_changes()), QSet<QString>{path_key(broken)});
    for (const TrackPtr& saved : tracks) EXPECT_EQ(support::id3_text(saved->path, "TKEY"), "8A");
}

TEST_F(PendingChanges, TheSaveButtonRefusesWhileAnalysisRunsAndWithoutAnalysedTracks) {
    const std::vector<TrackPtr> tracks = analysed_tracks({"a"});
    window->queue().add(QStringLiteral("/running.mp3"));
    // Nothing is selected here either, so getting the "wait" message shows that the running
    // analysis is checked before the selection.
    window->save_all_changes();
    // The queue has to be empty again, or the second save would stop at the same refusal and never
    // reach the selection check.
    window->queue().remove_all();
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral(u"Lưu thay đổi"));
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral(u"Hãy chờ phân tích xong trước khi lưu thay đổi."));

    prompts->calls.clear();
    window->save_all_changes();  // nothing selected
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].text, QStringLiteral(u"Hãy chọn ít nhất một bài đã phân tích để lưu."));
}

TEST_F(PendingChanges, TheSaveButtonAsksThenSavesTheAnalysedSelection) {
    const std::vector<TrackPtr> tracks = analysed_tracks({"a", "b"});
    // This track gets no analysis: three rows are selected, but the question speaks of 2.
    const fs::path plain = folder / "plain.wav";
    support::write_wav(plain);
    add({plain});
    const fs::path a_before = tracks[0]->path;
    select({tracks[0], tracks[1], track(plain)});

    // No (also the default answer): nothing is written and no history saved.
    fs::remove(history);
    prompts->question_answer = QMessageBox::NoButton;
    window->save_all_changes();
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral(u"Lưu thay đổi đang chọn"));
    EXPECT_EQ(prompts->calls[0].text, save_selected_question_text(2, QStringLiteral("Artist")));  // the unanalysed track is not counted
    // The check above compares with a text built by a function; these two pin parts of the wording
    // literally.
    EXPECT_TRUE(prompts->calls[0].text.endsWith(QStringLiteral(u"từng bài.\n\nKorva Energy sẽ được ghi vào: Artist.")));
    EXPECT_TRUE(prompts->calls[0].text.contains(QStringLiteral(u"\n\nKORVANE sẽ ghi BPM/Key/Korva Energy")));
    EXPECT_TRUE(fs::exists(a_before));
    EXPECT_FALSE(fs::exists(history));

    prompts->calls.clear();
    prompts->question_answer = QMessageBox::Yes;
    window->save_all_changes();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã lưu thay đổi cho 2 file"));
    EXPECT_EQ(prompts->calls.size(), 1u);  // the question only: no failures
    EXPECT_FALSE(fs::exists(a_before));
    EXPECT_TRUE(fs::exists(folder / "a - 8A - 128.mp3"));
    EXPECT_TRUE(window->pending_changes().isEmpty());
    EXPECT_TRUE(fs::exists(history));
    EXPECT_TRUE(fs::exists(plain));
}

TEST_F(PendingChanges, FinishingAnActionShowsAtMostTwelveLines) {
    QStringList errors;
    // Thirteen errors are one more than fits: f1 to f12 are shown and f13 is dropped, with no
    // extra line to say so.
    for (int i = 1; i <= 13; ++i) errors << QStringLiteral("f%1.mp3: lỗi").arg(i);
    internals(*window)._finish_file_action(QStringLiteral(u"Đã ghi tag"), 0, errors);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã ghi tag 0 file"));
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts->calls[0].title, QStringLiteral(u"Một số file chưa xử lý được"));
    EXPECT_EQ(prompts->calls[0].text.split(QLatin1Char('\n')).size(), 12);
    EXPECT_FALSE(prompts->calls[0].text.contains(QStringLiteral("f13")));
    // With no errors only the status changes, so the count of prompts stays at 1.
    internals(*window)._finish_file_action(QStringLiteral(u"Đã ghi tag"), 3, {});
    EXPECT_EQ(prompts->calls.size(), 1u);
}

TEST_F(PendingChanges, TheScanWaitReturnsAtOnceWithoutScansAndAfterItsLimitWithOne) {
    const fs::path file = folder / "scan.wav";
    support::write_wav(file);
    add({file});
    bool handled = false;
    // A zero timer fires only when events are processed, so handled tells whether the wait ran the
    // event loop.
    QTimer::singleShot(0, window.get(), [&] { handled = true; });
    internals(*window)._wait_for_quality_scans({path_key(file)});
    EXPECT_FALSE(handled);  // no scan of the file: no events were processed

    auto reader = std::make_shared<support::GatedReader>();
    // The gated reader holds the scan until open() is called, and it must be in place before the
    // scan is scheduled.
    window->quality_scans().reader() = [reader](const fs::path& path) { return (*reader)(path); };
    internals(*window)._schedule_quality_scan(*track(file));
    QElapsedTimer clock;
    clock.start();
    internals(*window)._wait_for_quality_scans({path_key(file)});
    const qint64 waited = clock.elapsed();
    EXPECT_TRUE(handled);
    // The scan cannot finish while the gate is shut, so the wait must end by its own limit; the
    // upper bound is wide to allow for slow machines.
    EXPECT_GE(waited, 2400);
    EXPECT_LT(waited, 10000);
    // Running out of time does not drop the scan: its worker is still registered.
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(file)), 1u);
    // The gate must open before the waits below, since waitForDone without a limit would block on
    // a held scan.
    reader->open();
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    window->quality_scans().pool()->waitForDone();
}

}  // namespace
}  // namespace korvane::mainwindow
