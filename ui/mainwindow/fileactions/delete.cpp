// Tracks leaving the list: removed from it, deleted from the disk, or the whole list cleared.
#include <QLabel>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QSet>
#include <QTableWidgetItem>

#include <algorithm>
#include <exception>
#include <functional>

#include "ui/mainwindow/fileactions/file_action_texts.hpp"
#include "ui/mainwindow/fileactions/file_transfer.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// Upper limit of names listed in the delete question; with 10 files selected, 8 are named and the
// last line tells of 2 more.
constexpr int DELETE_PREVIEW_NAMES = 8;

}  // namespace

void MainWindow::_show_empty_details() {
    tracks_.set_detail_track(nullptr);
    camelot_wheel->set_current(QString());
    track_title->setText(QStringLiteral(u"Chọn một bài nhạc để xem chi tiết"));
    for (QLabel* label : {key_chip, key_name, bpm_value, energy_value, confidence_value}) label->setText(EMPTY_VALUE);
}

void MainWindow::remove_selected_from_app() {
    _remove_results_from_table(_selected_results());
    _show_status_after_save(QStringLiteral(u"Đã xóa khỏi danh sách app"));
}

// Drops the tracks from the list without touching their files. The records are matched by path
// key, so track->path must still be the path they are filed under. An empty selection returns
// before the save.
void MainWindow::_remove_results_from_table(const std::vector<TrackPtr>& selected) {
    QSet<QString> keys;
    for (const TrackPtr& track : selected) keys.insert(path_key(track->path));
    if (keys.isEmpty()) return;
    // Stops at the first key for which the release returns true, so the remaining keys are not
    // tried.
    for (const QString& key : keys)
        if (_release_player_from(key)) break;

    // Pending changes are stored under the same keys, so they go together with the records; a
    // leftover entry would refer to a track that is no longer listed.
    for (const QString& key : keys) pending_changes_.remove(key);
    tracks_.remove(keys);

    _save_history();
}

// Asks once for the whole selection, then deletes file by file. A file that cannot be deleted
// keeps its track in the list and gets an error line.
void MainWindow::delete_selected_files() {
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    QStringList names;
    int hidden = 0;
    for (const TrackPtr& track : selected) {
        if (names.size() < DELETE_PREVIEW_NAMES) names << file_name_text(track->path);
        // Counted over the whole selection, not just the names previewed, so a hidden row beyond
        // the eighth name is still announced.
        if (const auto row = tracks_.row_of(path_key(track->path)); row && table->isRowHidden(*row))
            ++hidden;
    }
    QString text = QStringLiteral(u"Thao tác này không thể hoàn tác và không đưa vào Thùng rác:\n\n") +
                   bullet_preview(names, static_cast<int>(selected.size()), DELETE_PREVIEW_NAMES);
    // Rows can stay selected while a search hides them: say so, rather than delete what is not seen.
    if (hidden > 0)
        text += QStringLiteral(u"\n\nTrong số này có ") + QString::number(hidden) +
                QStringLiteral(u" file đang bị ẩn bởi bộ lọc tìm kiếm hiện tại (không hiện trong danh sách).");
    // No is the default button, so confirming by habit with Enter does not delete anything.
    if (prompts().warning_question(this, QStringLiteral(u"Xóa hẳn file khỏi máy?"), text,
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    std::vector<TrackPtr> deleted;
    QStringList errors;
    for (const TrackPtr& track : selected) {
        try {
            // The preview must let go of the file before it is removed from the disk.
            _release_player_from(path_key(track->path));
            delete_file(track->path);
            deleted.push_back(track);
        } catch (...) {
            errors << error_line(*track, std::current_exception());
        }
    }
    // Only tracks whose files are really gone are passed on. Their paths have not changed, so
    // their keys still find the records.
    _remove_results_from_table(deleted);
    _finish_file_action(QStringLiteral(u"Đã xóa vĩnh viễn"), static_cast<int>(deleted.size()), errors);
}

// Does nothing while the queue is busy. An already empty list skips the question but still goes
// through the reset below, which stops the preview and hides the progress bar.
void MainWindow::clear_tracks() {
    if (queue_.busy()) return;
    if (!tracks_.empty()) {
        const QString text = QStringLiteral(u"Bạn có chắc muốn xóa toàn bộ ") +
                             QString::number(static_cast<qulonglong>(tracks_.size())) +
                             QStringLiteral(u" bài khỏi danh sách?\n\nFile nhạc trên máy sẽ không bị xóa.");
        if (prompts().question(this, QStringLiteral(u"Xác nhận xóa danh sách"), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::NoButton) != QMessageBox::Yes)
            return;
    }
    // The pointer can be null, so the player is stopped only when there is one.
    if (QMediaPlayer* player = preview_->existing()) player->stop();
    pending_changes_.clear();
    tracks_.clear();
    progress->hide();
    status_label->setText(QStringLiteral(u"Đã xóa danh sách"));
    // Saved last, once the list is empty, so that the history does not bring the cleared tracks
    // back.
    _save_history();
}

}  // namespace korvane::mainwindow
