// Unsaved changes: results that exist only in the track list until they are written into their
// files. The marks, the save button's action, the save of a list of tracks that the close shares,
// the wait for quality scans before a file is written, and the report at the end of an action.
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QThreadPool>

#include <algorithm>
#include <exception>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue/queue_texts.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

namespace {

QString file_name_of(const core::TrackResult& track) { return QString::fromStdString(track.path.filename().string()); }

const QString SAVE_TITLE = QStringLiteral(u"Lưu thay đổi");

// How long the wait for quality scans blocks at a time before it turns the event loop again. The
// pool is only ever done when every queued scan is, so a slice usually runs out: kept short, so
// the window keeps painting and takes the finished scans in between.
constexpr qint64 SCAN_WAIT_SLICE_MS = 5;

}  // namespace

void MainWindow::_wait_for_quality_scans(const std::vector<QString>& keys) {
    // Only the scans of the files about to be written matter: on this system a file being read can
    // still be renamed or replaced, so other scans need not finish first.
    const auto scanning = [this, &keys] {
        return std::any_of(keys.begin(), keys.end(), [this](const QString& key) { return quality_scans_->scanning(key); });
    };
    if (!scanning()) return;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = QUALITY_SCAN_WAIT_MS - clock.elapsed();
        if (left > 0) quality_scans_->pool()->waitForDone(static_cast<int>(std::min<qint64>(left, SCAN_WAIT_SLICE_MS)));
        // The finished scans' reports wait as queued events; user input stays queued, so no click
        // acts on a track while its caller is in the middle of a write. Their results are taken
        // here too: a stream of other events can keep the inbox's timer from firing in this loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        quality_scans_->take_results(QualityScans::RESULT_SLICE_MS);
        if (!scanning() || clock.elapsed() >= QUALITY_SCAN_WAIT_MS) return;
    }
}

void MainWindow::_mark_pending_file_change(const core::TrackResult& result) {
    pending_changes_.insert(path_key(result.path));
}

void MainWindow::_clear_pending_file_change(const core::TrackResult& result, const QString& old_key) {
    if (!old_key.isEmpty()) pending_changes_.remove(old_key);
    pending_changes_.remove(path_key(result.path));
}

std::vector<TrackPtr> MainWindow::_pending_results() const {
    std::vector<TrackPtr> pending;
    for (const auto& [key, track] : tracks_.records())
        if (pending_changes_.contains(path_key(track->path))) pending.push_back(track);
    return pending;
}

std::pair<int, QStringList> MainWindow::_save_changes_for_results(const std::vector<TrackPtr>& tracks) {
    std::vector<QString> keys;
    keys.reserve(tracks.size());
    for (const TrackPtr& track : tracks) keys.push_back(path_key(track->path));
    _wait_for_quality_scans(keys);

    int saved = 0;
    QStringList errors;
    for (const TrackPtr& track : tracks) {
        if (!names_regular_file(track->path)) {
            errors << file_name_of(*track) + QStringLiteral(u": Không tìm thấy file");
            continue;
        }
        const QString old_key = path_key(track->path);
        const std::vector<QString> fix_errors = _auto_fix_after_analysis(*track, *track, /*keep_name_if_tags_fail=*/true);
        QStringList lines(fix_errors.begin(), fix_errors.end());
        const QString new_key = path_key(track->path);
        try {
            if (new_key != old_key) {
                _replace_result_key(old_key, track);
            } else if (const auto row = tracks_.row_of(old_key)) {
                _render_row(*row, *track);
            }
        } catch (const std::exception& error) {
            lines << QString::fromUtf8(error.what()).trimmed();
        }
        if (!lines.isEmpty()) {
            _mark_pending_file_change(*track);
            errors << file_name_of(*track) + QStringLiteral(": ") + lines.join(QStringLiteral("; "));
            continue;
        }
        _clear_pending_file_change(*track, old_key);
        ++saved;
    }
    return {saved, errors};
}

void MainWindow::save_all_changes() {
    if (queue_.busy()) {
        prompts().information(this, SAVE_TITLE, QStringLiteral(u"Hãy chờ phân tích xong trước khi lưu thay đổi."));
        return;
    }
    std::vector<TrackPtr> selected;
    for (const TrackPtr& track : _selected_results())
        if (track->analyzed()) selected.push_back(track);
    if (selected.empty()) {
        prompts().information(this, SAVE_TITLE, QStringLiteral(u"Hãy chọn ít nhất một bài đã phân tích để lưu."));
        return;
    }
    const std::vector<TrackPtr> tracks = _resolve_missing_selection(selected, SAVE_TITLE);
    if (tracks.empty()) return;
    const QMessageBox::StandardButton answer =
        prompts().question(this, QStringLiteral(u"Lưu thay đổi đang chọn"),
                           save_selected_question_text(static_cast<int>(tracks.size()), energy_target_combo->currentText()),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;

    HistorySaveBatch history_save(*this);
    const auto [saved, errors] = _save_changes_for_results(tracks);
    history_save.save();
    show_selected_details();
    _finish_file_action(QStringLiteral(u"Đã lưu thay đổi cho"), saved, errors);
}

void MainWindow::_finish_file_action(const QString& verb, int count, const QStringList& errors) {
    _show_status_after_save(verb + QLatin1Char(' ') + QString::number(count) + QStringLiteral(" file"));
    if (!errors.isEmpty())
        prompts().warning(this, QStringLiteral(u"Một số file chưa xử lý được"), first_lines(errors));
}

}  // namespace korvane::mainwindow
