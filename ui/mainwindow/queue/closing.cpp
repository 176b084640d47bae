// Closing the main window: unsaved changes offered for writing, the history and the window's
// presentation saved, and the analysis pool let go of without waiting behind its queue.
#include <QCloseEvent>
#include <QComboBox>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <tuple>

#include "core/models.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

void MainWindow::closeEvent(QCloseEvent* event) {
    // A save the timer still holds is dropped; every way out below that closes saves at once.
    history_.cancel_scheduled();

    std::vector<QString> pending_keys;
    for (const TrackPtr& track : _pending_results()) pending_keys.push_back(path_key(track->path));
    _wait_for_quality_scans(pending_keys);

    // Results keep arriving while the question is open: one may give a named track a newer
    // record, another may leave a track pending that the question did not name. What is written
    // is what is pending when the user answers, and a track pending without having been named
    // brings the question back.
    std::vector<TrackPtr> pending = _pending_results();
    while (!pending.empty()) {
        QSet<QString> named;
        QStringList names;
        for (const TrackPtr& track : pending) {
            named.insert(path_key(track->path));
            names << QString::fromStdString(track->path.filename().string());
        }
        const QMessageBox::StandardButton answer =
            prompts().question(this, QStringLiteral(u"Còn thay đổi chưa lưu"), close_question_text(names, energy_target_combo->currentText()),
                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        pending = _pending_results();
        if (std::any_of(pending.begin(), pending.end(),
                        [&](const TrackPtr& track) { return !named.contains(path_key(track->path)); }))
            continue;
        if (answer != QMessageBox::Yes) break;

        // No result is taken in while the files are written (the write waits for quality scans,
        // which turns the event loop): the records written stay the ones in the list.
        const bool outer_report = queue_.taking_in();
        int saved = 0;
        QStringList errors;
        {
            const AnalysisQueue::Held held = queue_.hold_reports();
            HistorySaveBatch history_save(*this);
            std::tie(saved, errors) = _save_changes_for_results(pending);
            history_save.save();
        }
        if (!errors.isEmpty()) {
            prompts().warning(this, QStringLiteral(u"Chưa thể lưu tất cả thay đổi"),
                              close_failures_text(saved, static_cast<int>(pending.size()), errors));
            event->ignore();
            // The window stays: the results that waited are taken in now.
            if (!outer_report) _take_deferred_reports();
            return;
        }
        break;
    }

    _stop_analysis_for_close();
    _save_history();
    _save_window_state();
    QMainWindow::closeEvent(event);
}

void MainWindow::_stop_analysis_for_close() {
    // From here on no report of a job is taken in: the window is going away, and a result that
    // arrives now would write files after the user was asked about them.
    queue_.close();
    if (!queue_.busy()) return;
    // Jobs still queued never start; the ones running get a few seconds to end. A close never
    // waits behind the whole queue.
    queue_.pool()->clear();
    queue_.pool()->waitForDone(CLOSE_ANALYSIS_WAIT_MS);
    // Tracks whose analysis did not come back keep their earlier values and wait for the next
    // start again, instead of being stored as "in analysis".
    for (const QString& key : queue_.jobs()) {
        const TrackPtr track = tracks_.find(key);
        if (!track || track->status != core::TrackStatus::Analyzing) continue;
        track->status = track->analyzed() ? core::TrackStatus::Reanalyze : core::TrackStatus::New;
    }
    queue_.remove_all();
}

}  // namespace korvane::mainwindow
