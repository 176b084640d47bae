// The analysis queue: starting a run, its counters and texts, results and failures taken in, a
// second start during a run, reports of tracks renamed meanwhile, and the wait for quality scans.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <memory>

#include "queue_support.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/mainwindow/tracklist/track_cell.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

namespace fs = std::filesystem;
using support::QueueTest;
using support::wait_until;

// Becomes true when the final report of `key` is taken in before the event loop turns again: its
// take-in waited for no quality scan, since that wait turns the loop. Watches through the
// window's slot observer.
std::shared_ptr<bool> watch_take_in_at_once(MainWindow& window, const QString& key) {
    auto at_once = std::make_shared<bool>(false);
    window.slot_observer = [&window, key, at_once](const QString& slot, const QVariantList& values) {
        if (slot != QLatin1String("_analysis_finished") || values.value(0).toString() != key) return;
        QTimer::singleShot(0, &window, [&window, key, at_once] {
            const TrackPtr listed = window.tracks().records().find(key);
            *at_once = listed && listed->analyzed();
        });
    };
    return at_once;
}

TEST(QueueTexts, Table) {
    EXPECT_EQ(nothing_to_analyze_text(false), QStringLiteral(u"Không có bài mới cần phân tích"));
    EXPECT_EQ(nothing_to_analyze_text(true), QStringLiteral(u"Không có file còn tồn tại cần phân tích"));
    EXPECT_EQ(analysis_started_text(12), QStringLiteral(u"Đang phân tích 12 bài"));
    EXPECT_EQ(analysis_processed_text(3, 12), QStringLiteral(u"Đã xử lý 3/12"));
    EXPECT_EQ(analysis_finished_text(7), QStringLiteral(u"Hoàn tất · 7 bài đã phân tích"));
    const std::vector<std::pair<int, const char*>> percents = {{-5, "0%"}, {0, "0%"}, {45, "45%"}, {100, "100%"}, {130, "100%"}};
    for (const auto& [percent, text] : percents) EXPECT_EQ(progress_cell_text(percent), QString::fromUtf8(text));
}

TEST_F(QueueTest, ARunOfAResultAFailureAndAMissingFile) {
    const fs::path good = folder / "good.wav";
    const fs::path bad = folder / "bad.wav";
    const fs::path gone = folder / "gone.wav";
    for (const fs::path& file : {good, bad, gone}) support::write_wav(file);
    add({good, bad, gone});
    fs::remove(gone);
    analysis->failures["bad"] = "  Không giải mã được file.  ";
    analysis->hold();

    window->analyze_pending();
    EXPECT_EQ(window->queue().total(), 2);
    EXPECT_EQ(window->queue().done(), 0);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đang phân tích 2 bài"));
    EXPECT_FALSE(window->progress->isHidden());
    EXPECT_EQ(window->progress->maximum(), 2);
    EXPECT_EQ(window->progress->value(), 0);
    EXPECT_FALSE(window->top_analyze_button->isEnabled());
    EXPECT_FALSE(window->analyze_button->isEnabled());
    EXPECT_FALSE(window->clear_button->isEnabled());
    EXPECT_EQ(window->queue().jobs().size(), 2u);
    EXPECT_EQ(track(good)->status, core::TrackStatus::Analyzing);
    EXPECT_EQ(track(gone)->status, core::TrackStatus::Missing);
    EXPECT_EQ(track(gone)->error, "File không còn ở vị trí cũ: " + gone.string());
    EXPECT_EQ(window->queue().jobs().count(path_key(gone)), 0u);

    // A track with a running job is never queued twice.
    window->analyze_pending();
    EXPECT_EQ(window->queue().jobs().size(), 2u);
    EXPECT_EQ(window->queue().total(), 2);

    analysis->release("good");
    ASSERT_TRUE(wait_until([&] { return window->queue().done() == 1; }));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã xử lý 1/2"));
    EXPECT_EQ(window->progress->value(), 1);
    EXPECT_TRUE(track(good)->analyzed());
    EXPECT_EQ(window->table->item(WindowAccess::rows(window->tracks()).at(path_key(good)), 2)->text(), QStringLiteral("100%"));
    EXPECT_TRUE(WindowAccess::save_timer(window->history())->isActive());  // each report only defers the save
    // Auto-fix is off on a first start: the result waits to be saved.
    EXPECT_TRUE(window->pending_changes().contains(path_key(good)));
    EXPECT_EQ(track(good)->original_path, good);
    // The new record's scan lands first, so nothing but the run's end touches the save below.
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));

    analysis->release("bad");
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(window->queue().done(), 2);
    EXPECT_EQ(track(bad)->status, core::TrackStatus::Failed);
    EXPECT_EQ(track(bad)->error, "Không giải mã được file.");
    EXPECT_FALSE(window->pending_changes().contains(path_key(bad)));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Hoàn tất · 1 bài đã phân tích"));
    EXPECT_TRUE(window->top_analyze_button->isEnabled());
    EXPECT_TRUE(window->clear_button->isEnabled());
    // The end writes the whole list at once, on the writer thread.
    EXPECT_FALSE(WindowAccess::save_timer(window->history())->isActive());
    ASSERT_NE(WindowAccess::writer_pool(window->history()), nullptr);
    WindowAccess::writer_pool(window->history())->waitForDone();
    const store::HistoryLoad saved = store::load_history_file(history);
    ASSERT_EQ(saved.tracks.size(), 3u);
    EXPECT_EQ(std::count_if(saved.tracks.begin(), saved.tracks.end(), [](const auto& t) { return t.analyzed(); }), 1);
    EXPECT_FALSE(window->progress->isHidden());
    EXPECT_TRUE(wait_until([&] { return window->progress->isHidden(); }));
}

TEST_F(QueueTest, NothingToStartLeavesCountersAndButtonsAndWritesTheHistory) {
    WindowAccess::set_counts(window->queue(), 5, 5);
    window->analyze_pending();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Không có bài mới cần phân tích"));
    EXPECT_TRUE(fs::exists(history));
    EXPECT_EQ(window->queue().total(), 5);
    EXPECT_TRUE(window->progress->isHidden());

    const fs::path gone = folder / "gone.wav";
    support::write_wav(gone);
    add({gone});
    fs::remove(gone);
    fs::remove(history);
    window->analyze_pending();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Không có file còn tồn tại cần phân tích"));
    EXPECT_EQ(track(gone)->status, core::TrackStatus::Missing);
    EXPECT_TRUE(fs::exists(history));
    EXPECT_TRUE(window->progress->isHidden());
    EXPECT_TRUE(window->top_analyze_button->isEnabled());
}

TEST_F(QueueTest, ProgressCellIsClampedAndAnUnknownKeyChangesNothing) {
    const fs::path file = folder / "a.wav";
    support::write_wav(file);
    add({file});
    const int row = WindowAccess::rows(window->tracks()).at(path_key(file));
    for (const auto& [percent, text] : std::vector<std::pair<int, QString>>{{-5, "0%"}, {45, "45%"}, {130, "100%"}}) {
        internals(*window)._analysis_progress(path_key(file), percent);
        EXPECT_EQ(window->table->item(row, 2)->text(), text);
        EXPECT_EQ(window->table->item(row, 2)->textAlignment(), int(Qt::AlignCenter));
    }
    internals(*window)._analysis_progress(QStringLiteral("/no/such/track.wav"), 50);
    EXPECT_EQ(window->table->item(row, 2)->text(), QStringLiteral("100%"));
}

TEST_F(QueueTest, ASecondStartJoinsTheRunningCounters) {
    const fs::path a = folder / "a.wav";
    const fs::path b = folder / "b.wav";
    const fs::path c = folder / "c.wav";
    const fs::path d = folder / "d.wav";
    for (const fs::path& file : {a, b, c, d}) support::write_wav(file);
    add({a, b});
    analysis->hold();
    window->analyze_pending();
    analysis->release("a");
    ASSERT_TRUE(wait_until([&] { return window->queue().done() == 1; }));

    add({c, d});
    window->analyze_pending();
    EXPECT_EQ(window->queue().total(), 4);
    EXPECT_EQ(window->queue().done(), 1);
    EXPECT_EQ(window->progress->maximum(), 4);
    EXPECT_EQ(window->progress->value(), 1);
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đang phân tích 4 bài"));
    EXPECT_EQ(window->queue().jobs().size(), 3u);  // b, c, d; a is done and b is not queued twice

    analysis->release("b");
    ASSERT_TRUE(wait_until([&] { return window->queue().done() == 2; }));
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Đã xử lý 2/4"));
    EXPECT_FALSE(window->top_analyze_button->isEnabled());  // the run goes on

    analysis->release_all();
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(window->queue().done(), 4);
    EXPECT_LE(window->progress->value(), window->progress->maximum());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Hoàn tất · 4 bài đã phân tích"));
    EXPECT_TRUE(window->top_analyze_button->isEnabled());
}

// A job whose track was given another name while it ran: its report names no track any more.
// It is dropped, the job still leaves the run, and the run ends once.
class RenamedTrackReport : public QueueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenamedTrackReport, IsDroppedAndStillEndsTheRun) {
    const bool fails = GetParam();
    const fs::path file = folder / "song.wav";
    support::write_wav(file);
    add({file});
    if (fails) analysis->failures["song"] = "hỏng";
    analysis->hold();
    window->analyze_pending();
    ASSERT_TRUE(wait_until([&] { return analysis->started() == 1; }));

    const QString old_key = path_key(file);
    const fs::path renamed = folder / "renamed.wav";
    fs::rename(file, renamed);
    const TrackPtr record = track(file);
    record->path = renamed;
    internals(*window)._replace_result_key(old_key, record);

    int advanced = 0;
    window->slot_observer = [&](const QString& slot, const QVariantList&) {
        if (slot == QLatin1String("_analysis_finished") || slot == QLatin1String("_analysis_failed")) ++advanced;
    };
    analysis->release_all();
    ASSERT_TRUE(run_ended());
    window->slot_observer = nullptr;
    EXPECT_EQ(advanced, 1);
    EXPECT_EQ(window->queue().done(), 1);
    EXPECT_EQ(window->queue().total(), 1);
    EXPECT_FALSE(window->tracks().records().contains(old_key));
    ASSERT_EQ(window->tracks().records().size(), 1u);
    EXPECT_EQ(window->tracks().records().find(path_key(renamed)), record);
    EXPECT_FALSE(record->analyzed());
    EXPECT_EQ(record->error, "");
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Hoàn tất · 0 bài đã phân tích"));
    EXPECT_TRUE(window->top_analyze_button->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(ResultOrFailure, RenamedTrackReport, ::testing::Bool());

TEST_F(QueueTest, AFailedReanalysisKeepsTheEarlierValues) {
    const fs::path file = folder / "again.wav";
    support::write_wav(file);
    add({file});
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    const TrackPtr record = track(file);
    ASSERT_TRUE(record->analyzed());

    // An analysed track is queued again only when it waits for a re-analysis.
    window->analyze_pending();
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Không có bài mới cần phân tích"));
    record->status = core::TrackStatus::Reanalyze;
    analysis->failures["again"] = "Không đọc được file";
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(record->status, core::TrackStatus::ReanalyzeFailed);
    EXPECT_EQ(record->error, "Không đọc được file");
    EXPECT_EQ(record->camelot, "8A");
    EXPECT_EQ(record->bpm, 128.0);
    EXPECT_EQ(record, track(file));
}

// The status column is hidden, so a failure shows in the progress cell: the failure in the error
// colour, its reason as the tooltip. Files the engine itself cannot read.
TEST_F(QueueTest, AFailedAnalysisShowsInTheProgressCell) {
    const fs::path text = folder / "notes.mp3";
    support::touch_text(text, "this is no MP3 at all");
    const fs::path empty = folder / "empty.flac";
    support::touch_text(empty, "");
    add({text, empty});
    window->queue().analysis_function() = {};
    window->analyze_pending();
    ASSERT_TRUE(run_ended(60000));
    ASSERT_TRUE(window->table->isColumnHidden(0));
    for (const fs::path& file : {text, empty}) {
        SCOPED_TRACE(file.filename().string());
        const TrackPtr record = track(file);
        EXPECT_EQ(record->status, core::TrackStatus::Failed);
        ASSERT_FALSE(record->error.empty());
        const QTableWidgetItem* cell = window->table->item(WindowAccess::rows(window->tracks()).at(path_key(file)), 2);
        EXPECT_EQ(cell->text(), QStringLiteral(u"Lỗi"));
        EXPECT_EQ(cell->foreground().color(), STATUS_ERROR_COLOR);
        EXPECT_EQ(cell->toolTip(), plain_tooltip(QString::fromStdString(record->error)));
    }
    // Queued again, the row is one that waits.
    analysis->hold();
    window->queue().analysis_function() = [analysis = analysis](const fs::path& path, const std::function<void(int)>& progress) {
        return (*analysis)(path, progress);
    };
    window->analyze_pending();
    EXPECT_EQ(window->table->item(WindowAccess::rows(window->tracks()).at(path_key(text)), 2)->text(), QStringLiteral("0%"));
    analysis->release_all();
    ASSERT_TRUE(run_ended());
}

TEST_F(QueueTest, TheEndCountCoversTheWholeList) {
    std::vector<fs::path> first;
    for (const char* name : {"a", "b", "c", "d", "e"}) first.push_back(folder / (std::string(name) + ".wav"));
    for (const fs::path& file : first) support::write_wav(file);
    add(first);
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    const fs::path f = folder / "f.wav";
    const fs::path g = folder / "g.wav";
    support::write_wav(f);
    support::write_wav(g);
    add({f, g});
    window->analyze_pending();
    EXPECT_EQ(window->queue().total(), 2);
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(window->status_label->text(), QStringLiteral(u"Hoàn tất · 7 bài đã phân tích"));
}

TEST_F(QueueTest, TheDetailCardFollowsOnlyWhenTheResultIsFirstInTheSelection) {
    const fs::path a = folder / "a.wav";
    const fs::path b = folder / "b.wav";
    support::write_wav(a);
    support::write_wav(b);
    add({a, b});
    analysis->by_stem["a"] = {124.0, "5A", "C Minor", 4};
    analysis->by_stem["b"] = {100.0, "3B", "C# Major", 9};
    analysis->hold();
    window->analyze_pending();
    window->table->selectRow(WindowAccess::rows(window->tracks()).at(path_key(a)));
    window->key_chip->setText(QStringLiteral("?"));
    analysis->release("b");
    ASSERT_TRUE(wait_until([&] { return window->queue().done() == 1; }));
    EXPECT_EQ(window->key_chip->text(), QStringLiteral("?"));
    analysis->release("a");
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(window->key_chip->text(), QStringLiteral("5A"));
}

// The quality scan of the file runs when its result arrives: the result waits for it, and the
// scan's report meets the old record still filed under its key.
TEST_F(QueueTest, AResultWaitsForTheScanOfItsFileBeforeTheRecordMoves) {
    const fs::path file = folder / "scan.wav";
    support::write_wav(file);
    add({file});
    auto reader = std::make_shared<support::GatedReader>();
    window->quality_scans().reader() = [reader](const fs::path& path) { return (*reader)(path); };
    internals(*window)._schedule_quality_scan(*track(file));
    ASSERT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(file)), 1u);
    ASSERT_TRUE(wait_until([&] { return reader->calls.load() == 1; }));  // reading, not queued
    const QString key = path_key(file);

    bool seen = false;
    bool old_record_in_place = false;
    window->slot_observer = [&](const QString& slot, const QVariantList&) {
        // The result has arrived and is about to wait for the scan: the scan may end now.
        if (slot == QLatin1String("_analysis_finished")) reader->open();
        if (slot != QLatin1String("_quality_finished") || seen) return;
        seen = true;
        const TrackPtr listed = window->tracks().records().find(key);
        old_record_in_place = listed && !listed->analyzed() && window->queue().jobs().count(key) == 1;
    };
    window->analyze_pending();
    const bool ended = run_ended();
    window->slot_observer = nullptr;
    ASSERT_TRUE(ended);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(old_record_in_place);
    EXPECT_TRUE(track(file)->analyzed());
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    window->quality_scans().pool()->waitForDone();
}

// A report that arrives while another result waits for its scan is taken in after that one, not
// in the middle of it.
TEST_F(QueueTest, AReportArrivingDuringATakeInWaitsForItsTurn) {
    const fs::path first = folder / "first.wav";
    const fs::path second = folder / "second.wav";
    support::write_wav(first);
    support::write_wav(second);
    add({first, second});
    auto reader = std::make_shared<support::GatedReader>();
    window->quality_scans().reader() = [reader](const fs::path& path) { return (*reader)(path); };
    internals(*window)._schedule_quality_scan(*track(first));
    ASSERT_TRUE(wait_until([&] { return reader->calls.load() == 1; }));  // reading, not queued
    analysis->hold();
    window->analyze_pending();
    analysis->release("first");

    std::vector<QString> order;
    bool first_done_before_second = false;
    window->slot_observer = [&](const QString& slot, const QVariantList& values) {
        if (slot != QLatin1String("_analysis_finished")) return;
        order.push_back(values.value(0).toString());
        if (values.value(0).toString() == path_key(second)) first_done_before_second = track(first) && track(first)->analyzed();
        // While the first result waits for its scan, the second job ends and reports.
        if (values.value(0).toString() == path_key(first)) analysis->release("second");
    };
    // Once the second report has reached the window, which keeps it for its turn, the first
    // file's scan may end.
    const QMetaObject::Connection arrival =
        QObject::connect(window->queue().reports(), &jobs::WorkerSignals::finished, window.get(),
                         [&](const QString& path, const QVariant&) {
                             if (path == path_key(second)) reader->open();
                         });
    const bool ended = run_ended();
    QObject::disconnect(arrival);
    window->slot_observer = nullptr;
    ASSERT_TRUE(ended);
    EXPECT_EQ(order, (std::vector<QString>{path_key(first), path_key(second)}));
    EXPECT_TRUE(first_done_before_second);
    EXPECT_TRUE(track(second)->analyzed());
    EXPECT_EQ(window->queue().done(), 2);
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    window->quality_scans().pool()->waitForDone();
}

// A result whose file's scan still waits in the pool's queue (both scan threads are busy with other
// files) takes that scan back instead of waiting for it: the file is read once, by the fresh scan
// of the new record, and the withdrawn scan reports nothing.
TEST_F(QueueTest, AResultWithdrawsTheStillQueuedScanOfItsFile) {
    const fs::path busy_a = folder / "busy a.wav";
    const fs::path busy_b = folder / "busy b.wav";
    const fs::path analysed = folder / "analysed.wav";
    for (const fs::path& file : {busy_a, busy_b, analysed}) support::write_wav(file);
    add({busy_a, busy_b, analysed});
    auto gate = std::make_shared<support::GatedReader>();
    auto reads_of_analysed = std::make_shared<std::atomic<int>>(0);
    window->quality_scans().reader() = [gate, reads_of_analysed, analysed](const fs::path& path) {
        if (path != analysed) return (*gate)(path);
        reads_of_analysed->fetch_add(1);
        return support::measured_now(path);
    };
    for (const fs::path& file : {busy_a, busy_b, analysed}) internals(*window)._schedule_quality_scan(*track(file));
    ASSERT_TRUE(wait_until([&] { return gate->calls.load() == 2; }));  // both scan threads held

    analysis->hold();
    window->analyze_pending();
    const std::shared_ptr<bool> at_once = watch_take_in_at_once(*window, path_key(analysed));
    analysis->release("analysed");
    EXPECT_TRUE(wait_until([&] { return track(analysed) && track(analysed)->analyzed(); }));
    support::settle();
    window->slot_observer = nullptr;
    EXPECT_TRUE(*at_once);  // it did not wait for the scan it took back
    EXPECT_EQ(reads_of_analysed->load(), 0);
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(analysed)), 1u);  // the new record's scan, queued

    gate->open();
    analysis->release_all();
    ASSERT_TRUE(run_ended());
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    window->quality_scans().pool()->waitForDone();
    support::settle();
    EXPECT_EQ(reads_of_analysed->load(), 1);
    EXPECT_EQ(track(analysed)->quality.state, "valid");
    EXPECT_TRUE(track(analysed)->quality.error.empty());
}

// How often the window's quality reader measured each file; called on the scan threads.
class CountingReader {
public:
    core::AudioQuality operator()(const fs::path& path) {
        {
            std::lock_guard lock(mutex_);
            ++reads_[path];
        }
        return support::measured_now(path);
    }
    int reads(const fs::path& path) {
        std::lock_guard lock(mutex_);
        return reads_[path];
    }

private:
    std::mutex mutex_;
    std::map<fs::path, int> reads_;
};

// A result keeps the measurement of a file that stayed as it was measured, as that scan left it
// (the duration the analysis did not give taken from it), and reads the file no second time; a
// file changed since, by the user or by auto-fix's tag write, is measured again.
TEST_F(QueueTest, AResultKeepsAMeasurementOfTheUnchangedFileAndMeasuresAChangedOneAgain) {
    auto reader = std::make_shared<CountingReader>();
    window->quality_scans().reader() = [reader](const fs::path& path) { return (*reader)(path); };
    const fs::path same = folder / "same.wav";
    const fs::path touched = folder / "touched.wav";
    const fs::path fixed = support::mp3_copy(folder / "Fixed.mp3");
    for (const fs::path& file : {same, touched}) support::write_wav(file);
    add({same, touched});
    const core::AudioQuality measured = track(same)->quality;
    support::set_mtime(touched, 1'700'000'000, 5);

    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    EXPECT_EQ(reader->reads(same), 1);
    EXPECT_EQ(reader->reads(touched), 2);
    const TrackPtr kept = track(same);
    ASSERT_TRUE(kept && kept->analyzed());
    EXPECT_EQ(kept->quality.state, "valid");
    EXPECT_EQ(kept->quality.source_mtime_ns, measured.source_mtime_ns);
    EXPECT_EQ(kept->duration, 245.2);
    // Its duration and quality cells read as those of the file measured afresh.
    for (const int column : {8, 9}) {
        const auto cell = [&](const fs::path& file) {
            return window->table->item(WindowAccess::rows(window->tracks()).at(path_key(file)), column)->text();
        };
        EXPECT_EQ(cell(same), cell(touched)) << column;
    }

    add({fixed});
    window->auto_fix_check->setChecked(true);
    window->analyze_pending();
    ASSERT_TRUE(run_ended());
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    const fs::path renamed = folder / "Fixed - 8A - 128.mp3";
    ASSERT_TRUE(track(renamed));
    EXPECT_EQ(reader->reads(fixed), 1);
    EXPECT_EQ(reader->reads(renamed), 1);  // the tagged file, under its new name
    EXPECT_EQ(track(renamed)->quality.source_size, static_cast<long long>(fs::file_size(renamed)));
}

// A scan of another file that does not end keeps no result waiting.
TEST_F(QueueTest, AResultDoesNotWaitForScansOfOtherFiles) {
    const fs::path analysed = folder / "analysed.wav";
    const fs::path scanned = folder / "scanned.wav";
    support::write_wav(analysed);
    support::write_wav(scanned);
    add({analysed, scanned});
    auto reader = std::make_shared<support::GatedReader>();
    window->quality_scans().reader() = [reader](const fs::path& path) { return (*reader)(path); };
    internals(*window)._schedule_quality_scan(*track(scanned));
    analysis->hold();
    window->analyze_pending();
    const std::shared_ptr<bool> at_once = watch_take_in_at_once(*window, path_key(analysed));
    analysis->release("analysed");
    EXPECT_TRUE(wait_until([&] { return track(analysed) && track(analysed)->analyzed(); }));
    support::settle();
    window->slot_observer = nullptr;
    EXPECT_TRUE(*at_once);  // the result is not held behind the other scan
    EXPECT_EQ(WindowAccess::workers(window->quality_scans()).count(path_key(scanned)), 1u);
    reader->open();
    analysis->release_all();
    ASSERT_TRUE(run_ended());
    ASSERT_TRUE(wait_until([&] { return WindowAccess::workers(window->quality_scans()).empty(); }));
    window->quality_scans().pool()->waitForDone();
}

// A start longer than its first slice: every track is under way at once, the pool gets the
// other jobs on the next turns of the event loop, and each row shows itself queued when its job
// is handed over. The run ends only after the last of them.
TEST_F(QueueTest, ALongStartHandsItsJobsToThePoolInSlices) {
    const std::vector<fs::path> files = add_wavs("t", FIRST_JOB_SLICE + 40);
    const auto status_cell = [&](const fs::path& file) {
        return window->table->item(WindowAccess::rows(window->tracks()).at(path_key(file)), STATUS_COLUMN)->text();
    };
    const QString waiting_text = status_cell(files.back());
    analysis->hold();
    window->analyze_pending();
    EXPECT_EQ(window->queue().jobs().size(), files.size());
    EXPECT_EQ(window->queue().to_start().size(), 40u);
    EXPECT_EQ(window->status_label->text(), analysis_started_text(static_cast<int>(files.size())));
    for (const fs::path& file : files) EXPECT_EQ(track(file)->status, core::TrackStatus::Analyzing) << file;
    const QString queued_text = status_cell(files.front());
    EXPECT_NE(queued_text, waiting_text);

    ASSERT_TRUE(wait_until([&] { return window->queue().to_start().empty(); }));
    for (const fs::path& file : files) EXPECT_EQ(status_cell(file), queued_text) << file;
    analysis->release_all();
    ASSERT_TRUE(run_ended(20000));
    EXPECT_EQ(window->queue().done(), static_cast<int>(files.size()));
    EXPECT_EQ(analysis->started(), static_cast<int>(files.size()));
    for (const fs::path& file : files) EXPECT_TRUE(track(file)->analyzed()) << file;
}

}  // namespace
}  // namespace korvane::mainwindow
