// Closing the window: the question about unsaved changes and each answer, a partly failed save
// that keeps the window open, and a close while a long analysis queue runs.
#include <QElapsedTimer>
#include <QLabel>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include "queue_support.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::QueueTest;
using support::wait_until;

// Both texts are checked without a window. The question is asked for here without a second
// argument, so it holds no line about where Korva Energy is written. Up to six names are listed in
// full. With seven, the first six stay and a closing line counts the rest, 7 - 6 = 1.
TEST(CloseTexts, NameListOfSixAndSeven) {
    QStringList six;
    for (int i = 1; i <= 6; ++i) six << QStringLiteral("t%1.mp3").arg(i);
    const QString six_text = close_question_text(six);
    EXPECT_EQ(six_text, QStringLiteral(u"Có 6 file chưa được ghi tag/đổi tên vào file thật:\n\n"
                                       u"• t1.mp3\n• t2.mp3\n• t3.mp3\n• t4.mp3\n• t5.mp3\n• t6.mp3"
                                       u"\n\nBạn có muốn lưu trước khi thoát không?"));
    QStringList seven = six;
    seven << QStringLiteral("t7.mp3");
    EXPECT_EQ(close_question_text(seven),
              QStringLiteral(u"Có 7 file chưa được ghi tag/đổi tên vào file thật:\n\n"
                             u"• t1.mp3\n• t2.mp3\n• t3.mp3\n• t4.mp3\n• t5.mp3\n• t6.mp3\n… và 1 file khác"
                             u"\n\nBạn có muốn lưu trước khi thoát không?"));
    // The failure text has a cap of its own: of 15 errors only the first twelve are shown, and
    // unlike the question it adds no line counting the others, so the text ends with e12.
    QStringList errors;
    for (int i = 1; i <= 15; ++i) errors << QStringLiteral("e%1").arg(i);
    const QString failures = close_failures_text(0, 15, errors);
    EXPECT_TRUE(failures.startsWith(QStringLiteral(u"Đã lưu 0/15 file.\n\ne1\n")));
    EXPECT_TRUE(failures.endsWith(QStringLiteral("\ne12")));
    // Two line breaks stand between the heading and the first error, and eleven more separate the
    // twelve error lines.
    EXPECT_EQ(failures.count(QLatin1Char('\n')), 2 + 11);
}

// Fixture for closing a window that has tracks with unwritten results. A test sets the answer in
// prompts->question_answer, calls close() and then reads the recorded prompts, the files on disk
// and the history file.
class Closing : public QueueTest {
protected:
    // `count` listed tracks holding an analysis that is not in their files yet.
    std::vector<fs::path> pending_tracks(int count, bool mp3 = false) {
        // The tracks get their results directly, without the analysis queue, so a test can close
        // at once with no job running. The number is padded to two digits, which gives "Track
        // 01.wav" up to "Track 15.wav".
        std::vector<fs::path> files;
        for (int i = 1; i <= count; ++i) {
            const fs::path file = folder / (QStringLiteral("Track %1").arg(i, 2, 10, QLatin1Char('0')).toStdString() +
                                            (mp3 ? ".mp3" : ".wav"));
            // Tests that read the written key back from the ID3 tag pass mp3 = true; the others
            // only need a file that can be listed.
            if (mp3) support::mp3_copy(file);
            else support::write_wav(file);
            files.push_back(file);
        }
        add(files);
        for (const fs::path& file : files) {
            // The order matters: the file must be listed before its record can be looked up, and
            // the record holds its analysis before it is marked as pending.
            const TrackPtr record = track(file);
            support::set_analysis(*record);
            internals(*window)._mark_pending_file_change(*record);
        }
        // Adding tracks may already have written a history. Removing it here means that a history
        // file found after close() was written by the close.
        fs::remove(history);
        return files;
    }
    // Searches from the newest call back and returns null when no prompt of that kind was
    // recorded. The pointer leads into prompts->calls, so it must not be used after that list is
    // cleared.
    const support::PromptCall* last(const char* kind) const {
        for (auto it = prompts->calls.rbegin(); it != prompts->calls.rend(); ++it)
            if (it->kind == QLatin1String(kind)) return &*it;
        return nullptr;
    }
    // File names of the listed tracks in list order (the intake shows the newest first).
    QStringList listed_names() const {
        // Expected texts are built from this order and not from the order of creation, because the
        // question and the failure lines name the tracks as the list shows them.
        QStringList names;
        for (const auto& [key, record] : window->tracks().records()) names << QString::fromStdString(record->path.filename().string());
        return names;
    }
    int count(const char* kind) const {
        return static_cast<int>(std::count_if(prompts->calls.begin(), prompts->calls.end(),
                                              [&](const auto& call) { return call.kind == QLatin1String(kind); }));
    }
};

// A close with nothing pending asks nothing, yet it must not lose a history save that is still
// waiting for its timer.
TEST_F(Closing, NothingPendingClosesWithoutAQuestionAndSavesTheHistory) {
    const fs::path file = folder / "plain.wav";
    support::write_wav(file);
    add({file});
    fs::remove(history);
    // The delay is long enough that the timer does not fire during the test. The file loaded below
    // therefore comes from the close, which also has to stop the timer.
    internals(*window)._schedule_history_save(60000);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(count("question"), 0);
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    EXPECT_EQ(store::load_history_file(history).tracks.size(), 1u);
}

// Answering No closes the window but discards nothing in memory: the six entries stay pending, the
// files keep their names, and the history is still written with all six tracks.
TEST_F(Closing, SixPendingAreNamedAndNoLeavesTheFilesAlone) {
    const std::vector<fs::path> files = pending_tracks(6);
    prompts->question_answer = QMessageBox::No;
    EXPECT_TRUE(window->close());
    const support::PromptCall* question = last("question");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title, QStringLiteral(u"Còn thay đổi chưa lưu"));
    // The second argument adds the paragraph naming the tag field that Korva Energy goes to,
    // between the name list and the final question.
    EXPECT_EQ(question->text, close_question_text(listed_names(), QStringLiteral("Artist")));
    EXPECT_TRUE(question->text.endsWith(
        QStringLiteral(u"\n\nKorva Energy sẽ được ghi vào: Artist.\n\nBạn có muốn lưu trước khi thoát không?")));
    // Only the prefix "Track 0" is compared, which fits 01 to 06 alike, so this check does not
    // depend on which track is listed first.
    EXPECT_TRUE(question->text.startsWith(QStringLiteral(u"Có 6 file chưa được ghi tag/đổi tên vào file thật:\n\n• Track 0")));
    EXPECT_FALSE(question->text.contains(QStringLiteral(u"file khác")));
    for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(window->pending_changes().size(), 6u);
    EXPECT_EQ(store::load_history_file(history).tracks.size(), 6u);
}

// The same limit as in the text test, now through a real close: six bullets, then the summary line
// directly after the sixth name.
TEST_F(Closing, SevenPendingEndWithASummaryLine) {
    pending_tracks(7);
    prompts->question_answer = QMessageBox::No;
    EXPECT_TRUE(window->close());
    const support::PromptCall* question = last("question");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text.count(QStringLiteral(u"• ")), 6);
    const QStringList names = listed_names();
    // names[5] is the sixth track in list order. The seventh, names[6], may not appear anywhere in
    // the text, as it is only counted.
    EXPECT_TRUE(question->text.contains(QStringLiteral(u"• ") + names[5] + QStringLiteral(u"\n… và 1 file khác\n\nKorva")));
    EXPECT_FALSE(question->text.contains(names[6]));
}

// Cancel is the one answer that stops the close by itself. No file is touched, no warning follows,
// and the queue stays open for further work.
TEST_F(Closing, CancelKeepsEverything) {
    const std::vector<fs::path> files = pending_tracks(2);
    prompts->question_answer = QMessageBox::Cancel;
    internals(*window)._schedule_history_save(60000);
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(fs::exists(history));
    // The close stops the scheduled save even when it is cancelled, and it writes no history in
    // its place.
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    EXPECT_EQ(window->pending_changes().size(), 2u);
    for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(window->queue().closed());
    EXPECT_EQ(count("warning"), 0);
}

TEST_F(Closing, TheDefaultAnswerSavesAndCloses) {
    const std::vector<fs::path> files = pending_tracks(2, true);
    // Enter on the question: its default button, Yes.
    prompts->question_answer = QMessageBox::NoButton;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(count("warning"), 0);
    EXPECT_TRUE(window->pending_changes().isEmpty());
    // The old name must be gone as well as the new one present, which tells a rename from a copy:
    // "Track 01.mp3" becomes "Track 01 - 8A - 128.mp3", and the same key is in its TKEY frame.
    for (const fs::path& file : files) {
        EXPECT_FALSE(fs::exists(file));
        const fs::path renamed = folder / (file.stem().string() + " - 8A - 128.mp3");
        EXPECT_TRUE(fs::exists(renamed));
        EXPECT_EQ(support::id3_text(renamed, "TKEY"), "8A");
    }
    // The history has to be written after the renames. Written earlier, it would hold paths that
    // no longer exist.
    const store::HistoryLoad saved = store::load_history_file(history);
    ASSERT_EQ(saved.tracks.size(), 2u);
    for (const core::TrackResult& record : saved.tracks) EXPECT_NE(record.path.string().find(" - 8A - 128"), std::string::npos);
}

// No track can be saved here, so the close is refused, everything stays pending, and a second
// attempt has to ask about all 15 again.
TEST_F(Closing, FifteenFailingKeepTheWindowOpenAndAreAskedAgain) {
    const std::vector<fs::path> files = pending_tracks(15);
    // The files are deleted only after they were listed and marked, so each save fails on a
    // missing file while its track is still in the list.
    for (const fs::path& file : files) fs::remove(file);
    prompts->question_answer = QMessageBox::Yes;
    EXPECT_FALSE(window->close());
    const support::PromptCall* warning = last("warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->title, QStringLiteral(u"Chưa thể lưu tất cả thay đổi"));
    const QStringList lines = warning->text.split(QLatin1Char('\n'));
    // Heading, blank line and twelve errors make 14 lines; the last three of the 15 failures are
    // not named.
    ASSERT_EQ(lines.size(), 2 + 12);
    EXPECT_EQ(lines[0], QStringLiteral(u"Đã lưu 0/15 file."));
    EXPECT_EQ(lines[1], QString());
    const QStringList names = listed_names();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(lines[2 + i], names[i] + QStringLiteral(u": Không tìm thấy file"));
    EXPECT_EQ(window->pending_changes().size(), 15u);
    EXPECT_TRUE(fs::exists(history));  // saved before the warning, even though the window stays
    EXPECT_FALSE(window->queue().closed());

    // Clearing the calls makes sure that the question found below belongs to the second close. The
    // warning pointer is invalid from here on.
    prompts->calls.clear();
    prompts->question_answer = QMessageBox::Cancel;
    EXPECT_FALSE(window->close());
    const support::PromptCall* again = last("question");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->text.startsWith(QStringLiteral(u"Có 15 file")));
}

// A failed save does not undo or block the others: tracks 1 and 3 are written and renamed, and
// only track 2 keeps the window open.
TEST_F(Closing, SomeSavedSomeNot) {
    const std::vector<fs::path> files = pending_tracks(3, true);
    fs::remove(files[1]);
    prompts->question_answer = QMessageBox::Yes;
    EXPECT_FALSE(window->close());
    const support::PromptCall* warning = last("warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text, QStringLiteral(u"Đã lưu 2/3 file.\n\nTrack 02.mp3: Không tìm thấy file"));
    ASSERT_EQ(window->pending_changes().size(), 1u);
    // The entry left over is keyed by the old path, since the failed file was never renamed.
    EXPECT_TRUE(window->pending_changes().contains(path_key(files[1])));
    const store::HistoryLoad saved = store::load_history_file(history);
    // The history already holds the two new paths although the window stays open, so it matches
    // what is on disk by then.
    EXPECT_EQ(std::count_if(saved.tracks.begin(), saved.tracks.end(),
                            [](const auto& t) { return t.path.string().find(" - 8A - 128") != std::string::npos; }),
              2);
}

// Results that arrive while the question is open (the box lets queued events through): the close
// writes what is pending when the user answers.
TEST_F(Closing, ANewerResultOfANamedTrackIsTheOneWritten) {
    window->auto_fix_check->setChecked(false);
    const fs::path file = pending_tracks(1, true).front();
    // The track already has a result, so its status is changed to make analyze_pending() queue it
    // once more. The fake analysis then returns the values stored under the file's stem, 5A and
    // 124 in place of 8A and 128.
    track(file)->status = core::TrackStatus::Reanalyze;
    analysis->by_stem["Track 01"] = {124.0, "5A", "C Minor", 4};
    analysis->hold();
    window->analyze_pending();
    ASSERT_EQ(window->queue().jobs().size(), 1u);
    prompts->question_answer = QMessageBox::Yes;
    // Runs while the question is open. It waits until the queue is empty, so the newer result has
    // been taken in before the answer Yes is returned.
    prompts->while_asking = [&] {
        analysis->release_all();
        EXPECT_TRUE(wait_until([&] { return window->queue().jobs().empty(); }));
    };

    EXPECT_TRUE(window->close());
    // One question is enough: the track was already named in it, and only its values have changed
    // since. The write uses the values present at the time of the answer, hence 5A and 124 in the
    // file name.
    EXPECT_EQ(count("question"), 1);
    const fs::path written = folder / "Track 01 - 5A - 124.mp3";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_FALSE(fs::exists(folder / "Track 01 - 8A - 128.mp3"));
    EXPECT_EQ(support::id3_text(written, "TKEY"), "5A");
    // The record must be found under the renamed path, so the rename has to update the list as
    // well as the disk.
    ASSERT_TRUE(track(written));
    EXPECT_EQ(track(written)->camelot, "5A");
    EXPECT_TRUE(window->pending_changes().isEmpty());
    const store::HistoryLoad saved = store::load_history_file(history);
    ASSERT_EQ(saved.tracks.size(), 1u);
    EXPECT_EQ(saved.tracks[0].camelot, "5A");
    EXPECT_EQ(saved.tracks[0].path, written);
}

// A Yes covers only the tracks that the question named. Fresh.mp3 gets its result while the first
// question is open, so a second question naming both tracks has to come before anything is closed.
TEST_F(Closing, ATrackThatBecamePendingUnnamedBringsTheQuestionBack) {
    window->auto_fix_check->setChecked(false);
    const fs::path named = pending_tracks(1, true).front();
    const fs::path fresh = support::mp3_copy(folder / "Fresh.mp3");
    add({fresh});
    analysis->hold();
    window->analyze_pending();
    // Only Fresh.mp3 is queued, because the other track already holds an analysis.
    ASSERT_EQ(window->queue().jobs().size(), 1u);
    prompts->question_answer = QMessageBox::Yes;
    prompts->while_asking = [&] {
        // The hook runs for the second question too, when the held job has long been released and
        // there is nothing left to wait for.
        if (count("question") > 1) return;
        analysis->release_all();
        EXPECT_TRUE(wait_until([&] { return window->queue().jobs().empty(); }));
    };

    EXPECT_TRUE(window->close());
    ASSERT_EQ(count("question"), 2);
    EXPECT_FALSE(prompts->calls[0].text.contains(QStringLiteral("Fresh.mp3")));
    EXPECT_TRUE(last("question")->text.startsWith(QStringLiteral(u"Có 2 file")));
    EXPECT_TRUE(last("question")->text.contains(QStringLiteral(u"• Fresh.mp3")));
    for (const fs::path& file : {named, fresh}) {
        const fs::path written = folder / (file.stem().string() + " - 8A - 128.mp3");
        ASSERT_TRUE(fs::exists(written)) << written;
        EXPECT_EQ(support::id3_text(written, "TKEY"), "8A");
    }
    EXPECT_TRUE(window->pending_changes().isEmpty());
}

// A close while a long queue runs: jobs not started are dropped, the running ones are given a
// few seconds, and what they report afterwards reaches no window.
TEST_F(Closing, ALongQueueDoesNotHoldTheClose) {
    const std::vector<fs::path> files = add_wavs("slow ", 200);
    analysis->hold();
    window->analyze_pending();
    ASSERT_EQ(window->queue().jobs().size(), 200u);
    // The fake analysis blocks every job that starts, so exactly as many start as the pool has
    // threads. Waiting for that number makes the later comparison with started() exact.
    const int running = window->queue().pool()->maxThreadCount();
    ASSERT_TRUE(wait_until([&] { return analysis->started() == running; }));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window->close());
    // The bound is a few seconds, not the queue's length; loose on purpose.
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_TRUE(window->queue().closed());
    // The job list is emptied although the running analyses are still held at this point; the
    // close gave up waiting for them.
    EXPECT_TRUE(window->queue().jobs().empty());

    // The order is needed: release the held jobs, wait until the pool is idle so that the last
    // report has been queued, then let the event loop deliver the reports. Only then does done()
    // == 0 prove that they were ignored.
    analysis->release_all();
    ASSERT_TRUE(window->queue().pool()->waitForDone(10000));
    support::settle();  // the late reports, queued when their jobs ended
    EXPECT_EQ(analysis->started(), running);  // the queued ones never ran
    EXPECT_EQ(window->queue().done(), 0);         // late reports were not taken in
    // The dropped tracks must be back at New, in the window and in the history, or they would look
    // queued with no job behind them.
    for (const fs::path& file : files) {
        EXPECT_FALSE(track(file)->analyzed());
        EXPECT_EQ(track(file)->status, core::TrackStatus::New);
    }
    const store::HistoryLoad saved = store::load_history_file(history);
    ASSERT_EQ(saved.tracks.size(), 200u);
    for (const core::TrackResult& record : saved.tracks) EXPECT_EQ(record.status, core::TrackStatus::New);
}

// A close while a long start still hands its jobs to the pool: the jobs not handed over yet never
// start either, and their tracks wait for the next start.
TEST_F(Closing, AStartStillHandingOverItsJobsClosesWithoutThem) {
    // A start hands over FIRST_JOB_SLICE jobs at once and keeps the rest in to_start(), so 40
    // tracks more than one slice leave exactly 40 waiting.
    const std::vector<fs::path> files = add_wavs("t", FIRST_JOB_SLICE + 40);
    analysis->hold();
    window->analyze_pending();
    ASSERT_EQ(window->queue().to_start().size(), 40u);

    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->queue().to_start().empty());
    analysis->release_all();
    ASSERT_TRUE(window->queue().pool()->waitForDone(10000));
    support::settle();  // the late reports, queued when their jobs ended
    // An upper bound and not an equality, since this test closes without waiting for the pool's
    // threads to pick up their jobs.
    EXPECT_LE(analysis->started(), window->queue().pool()->maxThreadCount());
    for (const fs::path& file : files) EXPECT_EQ(track(file)->status, core::TrackStatus::New) << file;
}

}  // namespace
}  // namespace korvane::mainwindow
