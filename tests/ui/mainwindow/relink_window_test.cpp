// Missing tracks in the window: the folder relink on a real folder, the manual relocation, the
// guard of the file actions and the re-keying of a track under its new path.
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "relink_support.hpp"
#include "store/history.hpp"
#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace fs = std::filesystem;

namespace korvane::mainwindow {
namespace {

// Answers the folder and file dialogs and each question in turn.
class ScriptedPrompts : public support::RecordingPrompts {
public:
    // Left unset, this returns an empty QString, which the window takes as a cancelled folder
    // dialog; the eight-pairs test relies on that for its first pass.
    QString directory_answer;
    QString file_answer;
    // Both overrides that ask pop from the front, so answers must be queued in the order the
    // window asks, whichever kind of box comes first.
    std::deque<QMessageBox::StandardButton> question_answers;

    // The base call is made for its side effect of adding an entry to `calls`, and its own return
    // value is dropped. The entry's title is the caption and its text is the start folder, which
    // is what the tests compare.
    QString existing_directory(QWidget* parent, const QString& caption, const QString& folder) override {
        RecordingPrompts::existing_directory(parent, caption, folder);
        return directory_answer;
    }
    QString open_file_name(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) override {
        RecordingPrompts::open_file_name(parent, caption, folder, filter);
        return file_answer;
    }
    // Goes through the base first so the call is recorded as "question". The kind is kept apart
    // from "warning_question", which lets a test tell a neutral question from a warning that asks.
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton fallback) override {
        RecordingPrompts::question(parent, title, text, buttons, fallback);
        return next_answer(fallback);
    }
    QMessageBox::StandardButton warning_question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton fallback) override {
        RecordingPrompts::warning_question(parent, title, text, buttons, fallback);
        return next_answer(fallback);
    }
    // Questions and warnings that ask take their answers from one queue, in turn.
    QMessageBox::StandardButton next_answer(QMessageBox::StandardButton fallback) {
        // With no answer queued, the button the window named as its default is returned. This also
        // keeps front() and pop_front() from running on an empty deque, which would be undefined
        // behaviour.
        if (question_answers.empty()) return fallback;
        const QMessageBox::StandardButton answer = question_answers.front();
        question_answers.pop_front();
        return answer;
    }

    // Returns copies in call order, so a result taken earlier stays valid after a test clears
    // `calls` for its next step.
    std::vector<support::PromptCall> of_kind(const QString& kind) const {
        std::vector<support::PromptCall> found;
        for (const support::PromptCall& call : calls)
            if (call.kind == kind) found.push_back(call);
        return found;
    }
};

// Fixture for tests that need real files: paths lie under a temporary folder, tracks are restored
// through a history file, and dialogs are answered by the script. A track counts as missing simply
// because its record names a path where no file was made.
class RelinkWindowTest : public support::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal check, because every path in the tests is built from this folder; if it could
        // not be created, the test body is not run.
        ASSERT_TRUE(dir_.isValid());
        root = fs::path(dir_.path().toStdString());
        // Made anew for each test, so no answers or recorded calls carry over. It is shared with
        // the window, which lets a test change the answers while the window is already running.
        scripted = std::make_shared<ScriptedPrompts>();
    }

    fs::path wav(const fs::path& relative, double seconds) { return support::make_wav(root / relative, seconds); }

    // A record for the history file; analysed ones carry a key, a tempo and an energy.
    static core::TrackResult record(const fs::path& path, bool analysed, std::optional<double> duration,
                                    double added_at) {
        // The path need not exist. `added_at` also sets the row order, since the list shows the
        // newest track first: a record with 1003 stands above one with 1001.
        core::TrackResult track(path);
        track.original_path = path;
        track.duration = duration;
        track.added_at = added_at;
        // This choice decides the status expected after a relink: a track with analysis results
        // becomes Found, while one without them becomes Pending.
        if (analysed) {
            track.bpm = 124.0;
            track.camelot = "8A";
            track.musical_key = "A Minor";
            track.energy = 7;
            track.status = core::TrackStatus::Analyzed;
        }
        return track;
    }

    // A window whose list holds these records, restored from the history file.
    std::unique_ptr<MainWindow> window_with(const std::vector<core::TrackResult>& records) {
        // The records must be on disk before the window is constructed, because the constructor is
        // what restores the list from this file.
        store::save_history(history, records);
        auto window = std::make_unique<MainWindow>(history, nullptr, nullptr, scripted);
        // Switched off so that tracks entering the list are not analysed on their own, which would
        // change the statuses the tests check.
        window->auto_analyze_check->setChecked(false);
        // Restoring the list can start quality scans. Waiting until none is left means that a
        // worker seen later was started by the action under test.
        support::wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); });
        return window;
    }

    // Replaces the current selection with the rows of these paths. Each path must already be
    // listed under its key, because the row is looked up with at().
    static void select(MainWindow& window, const std::vector<fs::path>& paths) {
        window.table->clearSelection();
        for (const fs::path& path : paths) {
            const int row = WindowAccess::rows(window.tracks()).at(path_key(path));
            // Select without a Clear flag adds each row to those already chosen; with
            // ClearAndSelect only the last path would stay selected.
            window.table->selectionModel()->select(window.table->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Gives a null pointer when no track is listed under the path's key, so tests check the result
    // before they use it.
    static TrackPtr track_at(MainWindow& window, const fs::path& path) { return window.tracks().records().find(path_key(path)); }

    // The key stored in the row's items agrees with the list.
    static void expect_row_keyed(MainWindow& window, const fs::path& path) {
        const QString key = path_key(path);
        // A fatal check in a helper leaves only the helper, not the calling test. It comes first
        // so that the at() below is not reached with an unlisted key.
        ASSERT_EQ(WindowAccess::rows(window.tracks()).count(key), 1u) << path;
        const int row = WindowAccess::rows(window.tracks()).at(key);
        // Goes through all columns because each item carries its own copy of the key; a re-key
        // that updated only the name column would leave the others pointing at the old path.
        for (int column = 0; column < window.table->columnCount(); ++column)
            EXPECT_EQ(window.table->item(row, column)->data(Qt::UserRole).toString().toStdString(), key.toStdString());
    }

    // Removes the folder and all files in it when the fixture is destroyed. The windows are locals
    // of the test bodies, so they are gone by then.
    QTemporaryDir dir_;
    fs::path root;
    std::shared_ptr<ScriptedPrompts> scripted;
};

// Six missing tracks go through one relink, each to show a different outcome: found by name and
// duration, found despite a decorated name, ambiguous, confirmed by the user, blocked by a listed
// file, and blocked by a file that gets listed halfway. Three end up relinked and three stay
// missing.
TEST_F(RelinkWindowTest, FolderRelinkOnARealTree) {
    // The files moved from old/ (gone) into library/, some under new names.
    const fs::path moved = wav("library/a/Artist - Title.wav", 20);
    const fs::path suffixed = wav("library/b/8A - 128 - Night Drive (Extended Mix) [128 BPM].wav", 30);
    wav("library/c/Sunrise Alpha (Remix).wav", 10);
    wav("library/c/Sunrise Alpha (Edit).wav", 10);
    const fs::path asked = wav("library/d/DJ Alfa - Deep Water (Remix).wav", 40);
    const fs::path kept_file = wav("library/e/Kept Song.wav", 15);
    // On disk but not listed when the relink starts, so it is a valid candidate for the old "Late
    // Song.wav" until the drop below gives it a track of its own.
    const fs::path late_file = wav("library/f/Late Song.wav", 15);

    const fs::path old_moved = root / "old/Artist - Title.wav";
    const fs::path old_suffixed = root / "old/Night Drive (Extended Mix).wav";
    const fs::path old_ambiguous = root / "old/Sunrise Alfa.wav";
    const fs::path old_asked = root / "old/DJ Alpha - Deep Water.wav";
    const fs::path old_kept = root / "old/Kept Song.wav";
    const fs::path old_late = root / "old/Late Song.wav";
    auto window = window_with({
        record(old_moved, true, 20.0, 1000),
        record(old_suffixed, false, std::nullopt, 1001),
        record(old_ambiguous, false, std::nullopt, 1002),
        record(old_asked, true, std::nullopt, 1003),
        record(old_kept, false, std::nullopt, 1004),
        record(old_late, false, std::nullopt, 1005),
        record(kept_file, true, 15.0, 1006),  // listed, and its file lies in the searched folder
    });
    // Marks an unsaved change under the old key, so that the test can see the mark move along with
    // the track.
    window->pending_changes().insert(path_key(old_moved));
    // The seventh path still has its file. It is selected to show that present files are left out
    // of the count, which stays at 6 in the status texts.
    select(*window, {old_moved, old_suffixed, old_ambiguous, old_asked, old_kept, old_late, kept_file});

    scripted->directory_answer = QString::fromStdString((root / "library").string());
    // A single Yes, for the one uncertain match. A second question would get its default button
    // instead, and the question count checked below would no longer be one.
    scripted->question_answers = {QMessageBox::Yes};
    // While the relink handles events, "Late Song.wav" is added to the list by a drop.
    bool dropped = false;
    QString status_at_drop;
    // A zero timer fires only once an event loop runs. It is armed after window_with(), whose wait
    // may already process events, so that it goes off inside the relink call and not before it.
    QTimer::singleShot(0, window.get(), [&] {
        status_at_drop = window->status_label->text();
        window->add_paths({QString::fromStdString(late_file.string())});
        dropped = true;
    });
    window->relink_selected_missing_files();
    // Nothing between arming the timer and this line runs events except the relink, so this proves
    // that the window stayed responsive during the search. The later checks on the dropped file
    // depend on it.
    ASSERT_TRUE(dropped);
    // The window handled events while matching, before the per-track loop began.
    EXPECT_EQ(status_at_drop, QStringLiteral(u"Đang tìm lại 6 file…"));

    // The folder dialog starts at the first missing track's folder that still exists: none does.
    const auto folders = scripted->of_kind("existing_directory");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].title, QStringLiteral(u"Chọn thư mục để tìm lại file nhạc"));
    // The folder old/ was never created, so there is no earlier location to start from and the
    // dialog falls back to Music in the home folder.
    EXPECT_EQ(folders[0].text, QDir(QDir::homePath()).filePath(QStringLiteral("Music")));

    // Moved, analysed, found by its name and duration without a question.
    const TrackPtr found = track_at(*window, moved);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, core::TrackStatus::Found);
    EXPECT_EQ(found->error, "");
    EXPECT_EQ(found->original_path, moved);
    // Re-keying must remove the old entry as well as add the new one, or the same track would be
    // listed twice.
    EXPECT_FALSE(window->tracks().records().contains(path_key(old_moved)));
    expect_row_keyed(*window, moved);
    EXPECT_TRUE(window->pending_changes().contains(path_key(moved)));
    EXPECT_FALSE(window->pending_changes().contains(path_key(old_moved)));
    // A new key goes to the end of the list order.
    EXPECT_EQ(window->tracks().records().at(window->tracks().records().size() - 1).first.toStdString(), path_key(moved).toStdString());

    // Renamed with a key and BPM suffix, not analysed.
    const TrackPtr renamed = track_at(*window, suffixed);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->status, core::TrackStatus::Pending);
    expect_row_keyed(*window, suffixed);

    // 79 % by name: asked, and taken on Yes.
    const auto questions = scripted->of_kind("question");
    // One question for three successful matches: the other two were accepted without asking,
    // including the decorated name, whose record holds no duration to compare.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral(u"Xác nhận file tìm thấy"));
    EXPECT_EQ(questions[0].text, QStringLiteral(u"Ứng viên cho DJ Alpha - Deep Water.wav:\n"
                                                u"DJ Alfa - Deep Water (Remix).wav\nConfidence: 79%\n\n"
                                                u"Gắn file này vào track?"));
    ASSERT_TRUE(track_at(*window, asked));
    EXPECT_EQ(track_at(*window, asked)->status, core::TrackStatus::Found);

    // Two near candidates: left for the user. The listed track's file is never proposed; the file
    // dropped meanwhile belongs to its new track and is refused.
    for (const fs::path& old : {old_ambiguous, old_kept, old_late}) {
        const TrackPtr left = track_at(*window, old);
        ASSERT_TRUE(left) << old;
        EXPECT_EQ(left->status, core::TrackStatus::Missing) << old;
    }
    EXPECT_EQ(track_at(*window, kept_file)->path, kept_file);
    ASSERT_TRUE(track_at(*window, late_file));
    EXPECT_EQ(track_at(*window, late_file)->original_path, late_file);
    // Seven restored tracks plus the dropped one make 8. A relink changes the key of an entry and
    // neither adds nor removes any.
    EXPECT_EQ(window->tracks().records().size(), 8u);

    // The 3 are the moved, the decorated and the confirmed track; the 6 are the selected tracks
    // whose files were gone, without the one still present.
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã tìm lại 3/6 file"));
    const auto reports = scripted->of_kind("information");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, QStringLiteral(u"Kết quả tìm lại file"));
    // The found pairs come first and a refused match follows with its reason, although Late Song
    // is the newest of these tracks. The ambiguous and the kept track get no line of their own and
    // appear only in the total of 3 not found.
    EXPECT_EQ(reports[0].text.toStdString(),
              // In row order: the newest track first.
              QStringLiteral(u"✓ DJ Alpha - Deep Water.wav  →  DJ Alfa - Deep Water (Remix).wav\n"
                             u"✓ Night Drive (Extended Mix).wav  →  8A - 128 - Night Drive (Extended Mix) [128 BPM].wav\n"
                             u"✓ Artist - Title.wav  →  Artist - Title.wav\n"
                             u"✗ Late Song.wav: Late Song.wav đã thuộc một track khác trong danh sách\n"
                             u"\nChưa tìm thấy 3 file. Có thể chọn lại một thư mục khác.")
                  .toStdString());

    // The history holds the new paths.
    std::vector<fs::path> saved;
    // Reads the file again instead of asking the window, so the check covers what was really
    // written to disk.
    for (const core::TrackResult& track : store::load_history(history)) saved.push_back(track.path);
    EXPECT_NE(std::find(saved.begin(), saved.end(), moved), saved.end());
    EXPECT_NE(std::find(saved.begin(), saved.end(), asked), saved.end());
    EXPECT_EQ(std::find(saved.begin(), saved.end(), old_moved), saved.end());
}

// A history that cannot be written is not reported as saved: the failure stays on the status
// line behind the action's own report. The history's folder is a file, for root too.
TEST_F(RelinkWindowTest, AFailedHistorySaveStaysInView) {
    // One row of the table: `act` performs a single action on a fresh window, and `report` is the
    // text that action must still show at the start of the status line.
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
        QString report;
    };
    // Nothing is created at this path up front, so the track is missing in each case except the
    // metadata one, which makes the file itself.
    const fs::path old = root / "old/Song.wav";
    const fs::path found = root / "found/Song.wav";
    const Case cases[] = {
        {"re-sort", [](MainWindow& w) { w.sort_order_combo->setCurrentIndex(1); },
         QStringLiteral(u"Đã sắp xếp: cũ thêm lên trên")},
        {"relocation",
         [&](MainWindow& w) {
             scripted->file_answer = QString::fromStdString(found.string());
             EXPECT_TRUE(w.relocate_selected_missing_file());
         },
         QStringLiteral(u"Đã tìm lại: Song.wav")},
        {"folder relink",
         [&](MainWindow& w) {
             scripted->directory_answer = QString::fromStdString(found.parent_path().string());
             w.relink_selected_missing_files();
         },
         QStringLiteral(u"Đã tìm lại 1/1 file")},
        {"re-analysis of a missing file", [](MainWindow& w) { w.reanalyze_selected(); },
         QStringLiteral(u"Không thể phân tích lại: file đã bị di chuyển hoặc xóa")},
        {"analysis with nothing to analyse", [](MainWindow& w) { w.analyze_pending(); },
         QStringLiteral(u"Không có file còn tồn tại cần phân tích")},
        {"metadata editor",
         [&](MainWindow& w) {
             // The editor case needs a file that exists, unlike the other cases. It is made only
             // here, after the window has been restored.
             wav("old/Song.wav", 3);
             // Accepts the dialog without user input. It is reset right after the call so that the
             // answer does not carry over to another dialog.
             scripted->dialog_answer = [](QDialog&) { return int(QDialog::Accepted); };
             w.edit_selected_tag();
             scripted->dialog_answer = nullptr;
         },
         QStringLiteral(u"Đã cập nhật metadata: Song.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made again on every pass, because the end of the loop deletes the folder.
        wav("found/Song.wav", 3);
        auto window = window_with({record(old, false, 3.0, 1)});
        select(*window, {old});
        // A plain file takes the name that the history path then uses as a folder, so no file can
        // be created below it.
        support::touch_text(root / "blocked");
        // Redirected only after the window has loaded its records from the good path; otherwise
        // there would be no track to act on.
        WindowAccess::set_path(window->history(), root / "blocked" / "history.json");
        c.act(*window);
        const QString status = window->status_label->text();
        // Only the beginning is compared, because the text after the colon is the reason for the
        // failure. The action's own report must come first and must not be replaced by the error.
        EXPECT_TRUE(status.startsWith(c.report + QStringLiteral(u" · Không lưu được lịch sử phân tích: "))) << status.toStdString();
        fs::remove_all(root / "found");
        // Needed after the metadata case, which created a file here; for the others the folder
        // does not exist and remove_all() simply removes nothing.
        fs::remove_all(root / "old");
    }
}

// The detail card follows its track to the file the relink found.
TEST_F(RelinkWindowTest, TheDetailCardShowsTheFileARelinkFound) {
    const fs::path old = root / "old/Song.wav";
    wav("found/Song.wav", 3);
    auto window = window_with({record(old, false, 3.0, 2), record(root / "old/Other.wav", false, 3.0, 1)});
    // The filter matches one of the two tracks. It is set before the relink so that the count at
    // the end shows the filter still holding after the key has changed.
    window->search_input->setText(QStringLiteral("Song"));
    select(*window, {old});
    // The warning sign in front of the title marks a missing file. Checking it first shows that
    // the plain title after the relink is a real change.
    ASSERT_EQ(window->track_title->text(), QStringLiteral(u"\u26a0  Song.wav"));
    scripted->directory_answer = QString::fromStdString((root / "found").string());
    window->relink_selected_missing_files();
    EXPECT_EQ(window->track_title->text(), QStringLiteral("Song.wav"));
    // The title reads the same for both locations apart from the sign, so the tooltip with the
    // full path is what proves that the card shows the new file.
    EXPECT_EQ(window->track_title->toolTip(), plain_tooltip(path_key(root / "found/Song.wav")));
    EXPECT_EQ(window->search_count_label->text(), QStringLiteral(u"1 / 2 bài"));
}

// When each selected file is still in place, the relink stops at an information box. The total of
// one recorded call shows that neither a folder dialog nor a question came up.
TEST_F(RelinkWindowTest, FolderRelinkWithNothingMissingAsksForNoFolder) {
    const fs::path present = wav("here/Song.wav", 5);
    auto window = window_with({record(present, false, std::nullopt, 1)});
    select(*window, {present});
    window->relink_selected_missing_files();
    ASSERT_EQ(scripted->calls.size(), 1u);
    EXPECT_EQ(scripted->calls[0].kind, QStringLiteral("information"));
    EXPECT_EQ(scripted->calls[0].text, QStringLiteral(u"Các file đang chọn vẫn tồn tại ở vị trí cũ."));
}

// Runs three relinks on the same window and selection: cancelled, without candidates, and
// successful. The first two must leave the tracks as they were, since the third finds all ten
// without selecting them again.
TEST_F(RelinkWindowTest, FolderRelinkReportListsEightPairsAndCountsAll) {
    std::vector<core::TrackResult> records;
    std::vector<fs::path> olds;
    for (int n = 0; n < 10; ++n) {
        // Gives "Song a.wav" to "Song j.wav". The names differ in one letter, so every track has
        // one exact match among nine near ones, and the exact one has to win without a question.
        const std::string name = "Song " + std::string(1, static_cast<char>('a' + n)) + ".wav";
        wav(fs::path("found") / name, 3);
        olds.push_back(root / "old" / name);
        // Times run from 100 down to 91, so "Song a" is the newest and stands in the top row,
        // which gives the report a known order.
        records.push_back(record(olds.back(), false, std::nullopt, 100 - n));  // row order = list order
    }
    auto window = window_with(records);
    select(*window, olds);

    // Cancelled: nothing happens, not even in the status line.
    const QString before = window->status_label->text();
    window->relink_selected_missing_files();
    EXPECT_EQ(window->status_label->text(), before);
    EXPECT_TRUE(window->tracks().records().contains(path_key(olds[0])));

    // A folder without audio files: every track stays missing.
    fs::create_directories(root / "empty");
    // Cleared so that the counts below cover this pass alone.
    scripted->calls.clear();
    scripted->directory_answer = QString::fromStdString((root / "empty").string());
    window->relink_selected_missing_files();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã tìm lại 0/10 file"));
    ASSERT_EQ(scripted->of_kind("information").size(), 1u);
    // The text begins with a line break because the summary is set off from the list of pairs, and
    // here that list is empty.
    EXPECT_EQ(scripted->of_kind("information")[0].text,
              QStringLiteral(u"\nChưa tìm thấy 10 file. Có thể chọn lại một thư mục khác."));

    scripted->calls.clear();
    scripted->directory_answer = QString::fromStdString((root / "found").string());
    window->relink_selected_missing_files();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã tìm lại 10/10 file"));
    const auto reports = scripted->of_kind("information");
    ASSERT_EQ(reports.size(), 1u);
    const QStringList lines = reports[0].text.split(QLatin1Char('\n'));
    // Ten tracks were found but only eight get a line. With none left over there is no closing
    // summary either, so the split gives exactly 8 parts.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], QStringLiteral(u"✓ Song a.wav  →  Song a.wav"));
    EXPECT_EQ(lines[7], QStringLiteral(u"✓ Song h.wav  →  Song h.wav"));
    // The limit applies to the report only: the ninth and tenth tracks are re-keyed like the rest.
    for (const fs::path& old : olds) EXPECT_TRUE(window->tracks().records().contains(path_key(root / "found" / old.filename())));
}

// The function is given the old key and a track whose path has already been changed, and works out
// the new key from that path. The test covers a taken key, an unlisted old key and a free key.
TEST_F(RelinkWindowTest, ReplacingAKeyRefusesOneThatAnotherTrackHolds) {
    const fs::path first = wav("a/First.wav", 5);
    const fs::path second = wav("a/Second.wav", 5);
    auto window = window_with({record(first, false, std::nullopt, 1), record(second, false, std::nullopt, 2)});
    const TrackPtr track = track_at(*window, first);
    const int first_row = WindowAccess::rows(window->tracks()).at(path_key(first));
    // The path is set before the call because the new key comes from it; here it leads to the key
    // the second track already holds.
    track->path = second;
    EXPECT_THROW(internals(*window)._replace_result_key(path_key(first), track), core::Error);
    // Put back by the test, so that the following checks and the next call start from a track
    // whose path agrees with its key again.
    track->path = first;
    // Nothing moved.
    EXPECT_EQ(window->tracks().records().find(path_key(first)), track);
    EXPECT_EQ(WindowAccess::rows(window->tracks()).at(path_key(first)), first_row);
    // The other track must still be the one under its key; a plain insert or overwrite would have
    // lost it from the list.
    EXPECT_NE(window->tracks().records().find(path_key(second)), track);
    EXPECT_EQ(window->tracks().records().size(), 2u);
    // A key that is not listed is refused too.
    EXPECT_THROW(internals(*window)._replace_result_key(QStringLiteral("/nowhere/x.wav"), track), core::Error);

    // A free key: the track moves there, to the end of the list order, and keeps its row.
    const fs::path renamed = wav("a/Renamed.wav", 5);
    track->path = renamed;
    internals(*window)._replace_result_key(path_key(first), track);
    EXPECT_FALSE(window->tracks().records().contains(path_key(first)));
    // With two entries, index 1 is the last place: the second track has moved up to 0 and the
    // re-keyed one was appended.
    EXPECT_EQ(window->tracks().records().at(1).second, track);
    EXPECT_EQ(WindowAccess::rows(window->tracks()).at(path_key(renamed)), first_row);
    expect_row_keyed(*window, renamed);
    // The visible name has to follow as well, not just the key stored in the items.
    EXPECT_EQ(window->table->item(first_row, TRACK_COLUMN_INDEX)->text().toStdString(), "Renamed.wav");
}

TEST_F(RelinkWindowTest, ManualRelocationRefusesAFileAnotherTrackUses) {
    const fs::path listed = wav("a/Song.wav", 5);
    const fs::path link = root / "links/Song.wav";
    fs::create_directories(link.parent_path());
    fs::create_symlink(listed, link);
    const fs::path old = root / "old/Song.wav";
    // The listed track knows its file through the link; choosing the file itself or the link is
    // choosing its file.
    auto window = window_with({record(link, true, 5.0, 1), record(old, true, 5.0, 2)});

    // The first choice is a path that differs as text from the listed one but leads to the same
    // file, so comparing spelled paths alone would let it through. The second is the listed path
    // itself.
    for (const fs::path& chosen : {listed, link}) {
        scripted->calls.clear();
        select(*window, {old});
        scripted->file_answer = QString::fromStdString(chosen.string());
        EXPECT_FALSE(window->relocate_selected_missing_file());
        const auto warnings = scripted->of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << chosen;
        EXPECT_EQ(warnings[0].title, QStringLiteral(u"File đã có trong danh sách"));
        // The warning names the path under which the track is listed, even when the user picked
        // the link's target.
        EXPECT_TRUE(warnings[0].text.contains(path_key(link)));
        EXPECT_TRUE(window->tracks().records().contains(path_key(old)));
        EXPECT_EQ(track_at(*window, link)->path, link);
        EXPECT_EQ(window->tracks().records().size(), 2u);
    }
}

TEST_F(RelinkWindowTest, ManualRelocationAsksBelowSeventyPercentAndMovesTheTrack) {
    const fs::path other = wav("new/Completely Different.wav", 12);
    const fs::path old = root / "old/My Song.wav";
    // Neither the name nor the duration agrees, 60 seconds on record against 12 in the chosen
    // file, which gives the 0% in the warning below.
    auto window = window_with({record(old, false, 60.0, 1)});
    select(*window, {old});
    scripted->file_answer = QString::fromStdString(other.string());

    // Declined: nothing changes.
    scripted->question_answers = {QMessageBox::No};
    EXPECT_FALSE(window->relocate_selected_missing_file());
    EXPECT_TRUE(window->tracks().records().contains(path_key(old)));
    EXPECT_TRUE(scripted->of_kind("question").empty());  // a warning, not a question box
    const auto asked = scripted->of_kind("warning_question");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral(u"File có vẻ không khớp"));
    EXPECT_EQ(asked[0].text, QStringLiteral(u"Tên hoặc thời lượng không giống file cũ (confidence 0%).\n"
                                            u"Bạn vẫn muốn thay đường dẫn thủ công không?"));
    const auto opened = scripted->of_kind("open_file_name");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].title, QStringLiteral(u"Chọn file mới cho track"));
    EXPECT_EQ(opened[0].text, QDir(QDir::homePath()).filePath(QStringLiteral("Music")));

    // Confirmed: the track moves to its new key, is measured again and saved.
    scripted->question_answers = {QMessageBox::Yes};
    EXPECT_TRUE(window->relocate_selected_missing_file());
    const TrackPtr track = track_at(*window, other);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->status, core::TrackStatus::Pending);
    EXPECT_EQ(track->original_path, other);
    expect_row_keyed(*window, other);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã tìm lại: Completely Different.wav"));
    // Checked before any waiting, since the worker leaves the map once its scan is over. The scans
    // from start-up had already ended in window_with(), so this one belongs to the relocation.
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(other)), 1u);  // measured again
    EXPECT_TRUE(support::wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    // The history holds a single record, so the first entry must be the relocated track.
    EXPECT_EQ(store::load_history(history).at(0).path, other);
}

TEST_F(RelinkWindowTest, GuardOffersRelocationForOneMissingTrackAndSkipsIt) {
    const fs::path live_a = wav("a/A.wav", 5);
    const fs::path live_b = wav("a/B.wav", 5);
    const fs::path gone = root / "old/Gone.wav";
    auto window = window_with({record(live_a, false, std::nullopt, 1), record(gone, false, std::nullopt, 2),
                               record(live_b, false, std::nullopt, 3)});
    const std::vector<TrackPtr> selected = {track_at(*window, live_a), track_at(*window, gone), track_at(*window, live_b)};
    // Set by hand to a status that claims the file is fine. The Missing checked below can then
    // come only from the guard looking at the disk.
    track_at(*window, gone)->status = core::TrackStatus::Analyzed;

    // The value is the index of the button in the choice box: 0 picks a file, 1 searches a folder,
    // 2 cancels.
    scripted->choice_answer = 2;  // "Hủy"
    const std::vector<TrackPtr> kept = internals(*window)._resolve_missing_selection(selected, QStringLiteral(u"Ghi tag"));
    // The remaining tracks keep their order, and they are the same objects as in the selection,
    // not copies.
    EXPECT_EQ(kept, (std::vector<TrackPtr>{selected[0], selected[2]}));
    EXPECT_EQ(selected[1]->status, core::TrackStatus::Missing);
    EXPECT_EQ(selected[1]->error, "File không còn ở vị trí cũ: " + gone.string());
    // The order matters: the offer to relocate comes first, and the note about the skipped file
    // follows only once that offer was turned down.
    ASSERT_EQ(scripted->calls.size(), 2u);
    EXPECT_EQ(scripted->calls[0].kind, QStringLiteral("choice"));
    EXPECT_EQ(scripted->calls[0].title, QStringLiteral(u"Không tìm thấy file gốc"));
    EXPECT_EQ(scripted->calls[0].text, QStringLiteral(u"Không tìm thấy file gốc:\n") + path_key(gone));
    EXPECT_EQ(scripted->calls[1].kind, QStringLiteral("information"));
    EXPECT_EQ(scripted->calls[1].title, QStringLiteral(u"Ghi tag"));
    EXPECT_EQ(scripted->calls[1].text, QStringLiteral(u"Đã bỏ qua 1 file không còn ở vị trí cũ. Bạn có thể chọn "
                                                      u"từng file để Tìm lại file…"));

    // A selection without missing files passes unchanged and silently.
    scripted->calls.clear();
    EXPECT_EQ(internals(*window)._resolve_missing_selection({selected[0], selected[2]}, QStringLiteral(u"Ghi tag")),
              (std::vector<TrackPtr>{selected[0], selected[2]}));
    EXPECT_TRUE(scripted->calls.empty());
}

TEST_F(RelinkWindowTest, GuardReturnsTheWholeSelectionOnceTheMissingTrackIsRelocated) {
    const fs::path live = wav("a/Live.wav", 5);
    const fs::path moved = wav("new/Gone Song.wav", 30);
    const fs::path gone = root / "old/Gone Song.wav";
    auto window = window_with({record(live, false, std::nullopt, 1), record(gone, true, 30.0, 2)});
    select(*window, {gone});  // the relocation acts on the table's selection
    const std::vector<TrackPtr> selected = {track_at(*window, live), track_at(*window, gone)};

    scripted->choice_answer = 0;  // "Tìm file"
    scripted->file_answer = QString::fromStdString(moved.string());
    // The relocation changes the track object in place, so the returned list holds the same
    // pointers as the one passed in, now with a path that exists.
    EXPECT_EQ(internals(*window)._resolve_missing_selection(selected, QStringLiteral(u"Ghi tag")), selected);
    EXPECT_EQ(selected[1]->path, moved);
    EXPECT_EQ(selected[1]->status, core::TrackStatus::Found);
    EXPECT_EQ(selected[1]->error, "");
    EXPECT_EQ(track_at(*window, moved), selected[1]);
    EXPECT_TRUE(scripted->of_kind("question").empty());  // a sure match asks nothing
}

TEST_F(RelinkWindowTest, RelocationOfferSearchesAFolderOnRequest) {
    const fs::path moved = wav("new/Gone Song (8A 124 BPM).wav", 30);
    const fs::path gone = root / "old/Gone Song.wav";
    const fs::path other = root / "old/Never Found.wav";
    auto window = window_with({record(gone, true, 30.0, 1), record(other, true, 30.0, 2)});
    select(*window, {gone, other});
    scripted->choice_answer = 1;  // "Tự động tìm"
    scripted->directory_answer = QString::fromStdString((root / "new").string());
    // The folder search behind this offer finds the file despite the key and tempo added to its
    // name, and true means that the offered track now has a file.
    EXPECT_TRUE(internals(*window)._offer_relocate(*track_at(*window, gone)));
    EXPECT_EQ(track_at(*window, moved)->original_path, moved);
    // The same folder is searched again, but its only file has another name and now belongs to the
    // first track. The equal duration of 30 seconds is not enough for a match.
    EXPECT_FALSE(internals(*window)._offer_relocate(*track_at(*window, other)));
    scripted->choice_answer = std::nullopt;  // closed
    EXPECT_FALSE(internals(*window)._offer_relocate(*track_at(*window, other)));
}

TEST_F(RelinkWindowTest, OldFolderOpensWhereTheFileWas) {
    support::UrlRecorder files;
    // Sends file URLs to the recorder's "open" slot instead of the desktop's file manager, so the
    // test can read what would have been opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "open");
    // Here only the file is gone while its folder remains. For the second track the folder is
    // missing too, which is the case that must end in a note.
    fs::create_directories(root / "old");
    const fs::path gone = root / "old/Gone.wav";
    const fs::path vanished = root / "vanished/Gone.wav";
    auto window = window_with({record(gone, false, std::nullopt, 1), record(vanished, false, std::nullopt, 2)});

    select(*window, {gone});
    window->open_old_selected_folder();
    ASSERT_EQ(files.opened.size(), 1u);
    EXPECT_EQ(files.opened[0], QUrl::fromLocalFile(path_key(root / "old")));

    select(*window, {vanished});
    window->open_old_selected_folder();
    // Still the one URL from the first track: a folder that no longer exists is not passed to the
    // desktop at all.
    EXPECT_EQ(files.opened.size(), 1u);
    const auto notes = scripted->of_kind("information");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, QStringLiteral(u"Thư mục cũ không còn"));
    EXPECT_EQ(notes[0].text, QStringLiteral(u"Không còn thư mục:\n") + path_key(root / "vanished"));
    // The handler applies to the whole process, so it is taken out again for the tests that run
    // afterwards.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// With two missing tracks and no present one, the guard offers no relocation and shows no box. It
// returns an empty list and leaves a status text that starts with the name of the action, so the
// caller has nothing to work on.
TEST_F(RelinkWindowTest, GuardWithOnlyMissingTracksReportsInTheStatusLine) {
    const fs::path gone_a = root / "old/A.wav";
    const fs::path gone_b = root / "old/B.wav";
    auto window = window_with({record(gone_a, false, std::nullopt, 1), record(gone_b, false, std::nullopt, 2)});
    const std::vector<TrackPtr> selected = {track_at(*window, gone_a), track_at(*window, gone_b)};
    EXPECT_TRUE(internals(*window)._resolve_missing_selection(selected, QStringLiteral(u"Lưu thay đổi")).empty());
    EXPECT_TRUE(scripted->calls.empty());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Lưu thay đổi: không có file còn tồn tại"));
}

}  // namespace
}  // namespace korvane::mainwindow
