// The analysis queue: starting one job per track that waits for an analysis, the progress of
// each job in its row, taking results and failures back into the track list, and the end of a
// run with its summary.
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/track_cell.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

void MainWindow::analyze_pending() {
    std::vector<TrackList::Entry> candidates;
    for (const TrackList::Entry& entry : tracks_.records()) {
        const bool waits = !entry.second->analyzed() || entry.second->status == core::TrackStatus::Reanalyze;
        if (waits && !queue_.running(entry.first)) candidates.push_back(entry);
    }

    // One look at each file decides: gone files are marked, the others queued; their rows are
    // drawn knowing the file is there. The search filter runs once, at the end.
    const FilterOnce filter_once(*this);
    std::vector<const std::filesystem::path*> paths;
    paths.reserve(candidates.size());
    for (const auto& [key, track] : candidates) paths.push_back(&track->path);
    const std::vector<bool> present = names_regular_files(paths);
    bool some_missing = false;
    std::vector<TrackList::Entry> pending;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (present[i]) {
            pending.push_back(std::move(candidates[i]));
            continue;
        }
        some_missing = true;
        _mark_missing(*candidates[i].second);
    }

    if (pending.empty()) {
        _save_history();
        _show_status_after_save(nothing_to_analyze_text(some_missing));
        return;
    }

    // Jobs of an earlier start may still run: the new tracks join that run, whose counters go on,
    // so its reports and these share one count and the run ends when no job is left.
    const int added = static_cast<int>(pending.size());
    queue_.join(added);
    progress->setRange(0, queue_.total());
    progress->setValue(std::min(queue_.done(), queue_.total()));
    progress->setVisible(true);

    _set_analyze_enabled(false);
    clear_button->setEnabled(false);

    // Every job is registered at once, so the tracks count as under way from here on; the pool
    // gets them a slice at a time (_start_waiting_jobs), and each row shows itself queued when its
    // job is handed over.
    queue_.reserve(pending.size());
    const auto analyze = std::make_shared<const jobs::AnalyzeFn>(queue_.analysis_function());
    for (auto& [key, track] : pending) {
        track->status = core::TrackStatus::Analyzing;
        queue_.add(key);
        std::string path = track->path.native();
        queue_.to_start().push_back({std::move(key), std::move(track), std::move(path), analyze});
    }
    _start_waiting_jobs(FIRST_JOB_SLICE);

    status_label->setText(analysis_started_text(queue_.total()));
}

void MainWindow::_start_waiting_jobs(std::optional<std::size_t> count) {
    std::deque<AnalysisQueue::ToStart>& waiting = queue_.to_start();
    if (waiting.empty()) return;
    // Within a slice the search filter runs once, and the views hear of the queued rows' changed
    // cells once, not once per cell.
    const FilterOnce filter_once(*this);
    QElapsedTimer clock;
    clock.start();
    int first_queued_row = table->rowCount();
    int last_queued_row = -1;
    for (std::size_t started = 0; !waiting.empty(); ++started) {
        if (count ? started >= *count : started > 0 && clock.elapsed() >= JOB_SLICE_MS) break;
        AnalysisQueue::ToStart job = std::move(waiting.front());
        waiting.pop_front();
        // A row that meanwhile shows another record is that record's own.
        if (const auto row = tracks_.row_of(job.key);
            row && tracks_.find(job.key) == job.track && _render_queued_row(*row, *job.track)) {
            first_queued_row = std::min(first_queued_row, *row);
            last_queued_row = std::max(last_queued_row, *row);
        }
        queue_.pool()->start(new jobs::AnalysisWorker(std::filesystem::path(std::move(job.path)), *job.analyze, queue_.reports()));
    }
    if (first_queued_row <= last_queued_row)
        emit table->model()->dataChanged(table->model()->index(first_queued_row, STATUS_COLUMN),
                                         table->model()->index(last_queued_row, PROGRESS_COLUMN));
    if (!waiting.empty()) queue_.start_timer()->start();
}

void MainWindow::_connect_analysis_reports() {
    connect(queue_.start_timer(), &QTimer::timeout, this,
            [this] { run_slot("_start_waiting_jobs", {}, [this] { _start_waiting_jobs(); }); });
    // Every job reports through the queue's one holder, naming its track's path.
    jobs::WorkerSignals* reports = queue_.reports();
    connect(reports, &jobs::WorkerSignals::progress, this, [this](const QString& path, int percent) {
        if (queue_.closed()) return;
        run_slot("_analysis_progress", {path, percent}, [&] { _analysis_progress(path, percent); });
    });
    connect(reports, &jobs::WorkerSignals::finished, this, [this](const QString& path, const QVariant& value) {
        const TrackPtr analyzed = value.value<jobs::TrackResultPtr>();
        _receive_analysis_report("_analysis_finished", {path}, [this, path, analyzed] {
            if (analyzed) _analysis_finished(path, analyzed);
            else _analysis_failed(path, QStringLiteral(u"Kết quả phân tích bị thiếu."));
        });
    });
    connect(reports, &jobs::WorkerSignals::failed, this, [this](const QString& path, const QString& detail) {
        _receive_analysis_report("_analysis_failed", {path, detail}, [this, path, detail] { _analysis_failed(path, detail); });
    });
}

void MainWindow::_receive_analysis_report(const char* slot, const QVariantList& values, std::function<void()> take_in) {
    queue_.receive(slot, values, std::move(take_in));
}

void MainWindow::_take_deferred_reports() { queue_.take_waiting(); }

void MainWindow::_analysis_progress(const QString& job_key, int percent) {
    const auto row = tracks_.row_of(job_key);
    if (!row) return;
    QTableWidgetItem* item = table->item(*row, PROGRESS_COLUMN);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(*row, PROGRESS_COLUMN, item);
    }
    // A rendered cell is centred already and shows what its row's look holds.
    if (TrackCell* cell = as_track_cell(item); cell && cell->look() && !cell->keeps_own_values()) {
        QString text = progress_cell_text(percent);
        if (text == cell->look()->live_progress) return;
        cell->look()->live_progress = std::move(text);
        announce_cell(*table, *row, PROGRESS_COLUMN);
        return;
    }
    item->setText(progress_cell_text(percent));
    item->setTextAlignment(Qt::AlignCenter);
}

void MainWindow::_analysis_finished(const QString& job_key, const TrackPtr& analyzed) {
    // A track renamed or removed while its job ran has no record under the job's key any more:
    // the result is dropped, and the job still leaves the run.
    const auto drop = [this, &job_key] {
        queue_.remove(job_key);
        _advance_queue();
    };
    if (!tracks_.find(job_key) || !tracks_.row_of(job_key)) return drop();

    // No scan may hold the file open while auto-fix writes or renames it. A scan still waiting in
    // the pool's queue is withdrawn (the new record is scanned afresh below), so a result never
    // waits behind the scans of a whole folder; a scan already reading finishes first, while the
    // old record still stands under its key: the wait turns the event loop (user input excluded),
    // and nothing it runs may meet a half-moved track.
    quality_scans_->withdraw_queued(job_key);
    _wait_for_quality_scans({job_key});
    if (queue_.closed()) return;
    const TrackPtr previous = tracks_.find(job_key);
    if (!previous || !tracks_.row_of(job_key)) return drop();

    pending_changes_.remove(job_key);
    analyzed->original_path = previous->original_path ? previous->original_path : std::optional(analyzed->path);
    analyzed->quality = previous->quality;
    analyzed->added_at = previous->added_at;

    if (auto_fix_check->isChecked()) {
        const std::vector<QString> errors = _auto_fix_after_analysis(*previous, *analyzed);
        if (!errors.empty()) _mark_pending_file_change(*analyzed);
        else _clear_pending_file_change(*analyzed);
    } else {
        _mark_pending_file_change(*analyzed);
    }

    // The new record takes the old one's row under the key of its path now; the card follows it.
    const int row = *tracks_.rekey(job_key, path_key(analyzed->path), analyzed);
    // A measurement of the file as it still is (no tag write, no other change) is kept, not taken again.
    const bool measured = QualityScans::keep_current_measurement(*analyzed);
    _render_row(row, *analyzed);
    if (!measured && names_regular_file(analyzed->path)) _schedule_quality_scan(*analyzed);
    queue_.remove(job_key);
    _schedule_history_save();

    const std::vector<TrackPtr> selected = _selected_results();
    if (!selected.empty() && selected.front() == analyzed) show_selected_details();
    _advance_queue();
}

void MainWindow::_analysis_failed(const QString& job_key, const QString& message) {
    const TrackPtr track = tracks_.find(job_key);
    if (!track) {
        queue_.remove(job_key);
        _advance_queue();
        return;
    }
    track->status = track->analyzed() ? core::TrackStatus::ReanalyzeFailed : core::TrackStatus::Failed;
    track->error = message.toStdString();
    // Out of the run before the render, which then shows the failure rather than a queued row.
    queue_.remove(job_key);
    if (const auto row = tracks_.row_of(job_key)) _render_row(*row, *track);
    _schedule_history_save();
    _advance_queue();
}

void MainWindow::_advance_queue() {
    queue_.count_done();
    progress->setValue(std::min(queue_.done(), queue_.total()));
    status_label->setText(analysis_processed_text(std::min(queue_.done(), queue_.total()), queue_.total()));
    // The run ends when its last job has reported; every started job reports exactly once.
    if (queue_.busy()) return;

    // The whole list is written once more, on the writer thread: a long list takes a noticeable
    // moment to write, and the window should not stop for it at the end of every run.
    history_.cancel_scheduled();
    _save_history_in_background();
    _set_analyze_enabled(true);
    clear_button->setEnabled(true);
    long long analyzed_count = 0;
    for (const auto& [key, track] : tracks_.records())
        if (track->analyzed()) ++analyzed_count;
    status_label->setText(analysis_finished_text(analyzed_count));
    // A run started within the delay keeps its bar.
    QTimer::singleShot(PROGRESS_HIDE_DELAY_MS, this, [this] {
        if (!queue_.busy()) progress->hide();
    });
}

void MainWindow::_set_analyze_enabled(bool enabled) {
    analyze_button->setEnabled(enabled);
    top_analyze_button->setEnabled(enabled);
    if (table) _selection_changed();
}

}  // namespace korvane::mainwindow
