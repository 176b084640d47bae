// The preview transport: position and duration read-outs, the seek bar and the next-track
// action. Reports the player still sends for a file the user has left change nothing.
#include <QLabel>
#include <QSlider>
#include <QTableWidgetItem>

#include <algorithm>
#include <limits>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/player/playback_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

void MainWindow::_update_preview_position(qint64 position) {
    if (!_preview_source_matches()) return;
    preview_position_label->setText(_format_playback_time(static_cast<double>(position)));
    if (!seek_slider->isSliderDown())
        seek_slider->setValue(static_cast<int>(std::clamp<qint64>(position, 0, std::numeric_limits<int>::max())));
}

void MainWindow::_update_preview_duration(qint64 duration) {
    if (!_preview_source_matches()) return;
    seek_slider->setRange(0, static_cast<int>(std::clamp<qint64>(duration, 0, std::numeric_limits<int>::max())));
    seek_slider->setEnabled(duration > 0);
    preview_duration_label->setText(_format_playback_time(static_cast<double>(duration)));
}

void MainWindow::_preview_seek_position(int position) {
    preview_position_label->setText(_format_playback_time(position));
}

void MainWindow::seek_preview() {
    if (!seek_slider->isEnabled()) return;
    _preview_player()->setPosition(seek_slider->value());
}

void MainWindow::play_next_track() {
    if (tracks_.empty()) return;
    const QString current_source = _player_source_key();
    int current_row = -1;
    for (int row = 0; row < table->rowCount() && current_row < 0; ++row) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        const QString key = item ? item->data(Qt::UserRole).toString() : QString();
        if (!current_source.isEmpty() && _media_path_key(key) == current_source) current_row = row;
    }
    std::vector<int> selected;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) selected.push_back(index.row());
    const int next_row = next_track_row(current_row, selected, table->rowCount());
    if (next_row < 0) return;

    table->clearSelection();
    table->selectRow(next_row);
    QTableWidgetItem* item = table->item(next_row, TRACK_COLUMN_INDEX);
    if (item) table->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    const TrackPtr record = item ? tracks_.find(item->data(Qt::UserRole).toString()) : nullptr;
    if (!record) return;
    // The play request writes the status line itself: "Đang phát" when the track plays, or what
    // kept it from playing (no output device, a missing file), which must stay in view.
    _play_result(record);
}

}  // namespace korvane::mainwindow
