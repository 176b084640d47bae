// The track list and its table: intake, rows, order, filter, selection and the detail card.
//
// This file holds what the shell needs of the track list so far: the file chooser, a plain row
// rendering, a plain filter, the selection count and the detail card. File intake, the full row
// rendering, ordering, quality scans and the context menu come with the track list itself.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidgetItem>

#include <cmath>
#include <set>

#include "core/models.hpp"
#include "look/branding.hpp"
#include "ui/mainwindow/constants.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/plain_text.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// The text that ties a table row to its record: items carry it under UserRole, and row_by_path
// uses it too. The path is taken as written, so two spellings of one file give two keys.
QString path_key(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString duration_text(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return EMPTY_VALUE;
    // Rounding before the split keeps the seconds below 60: 59.7 becomes 60 and shows as "1:00".
    // Hours are not split off, so 3725 seconds show as "62:05".
    const long long whole = static_cast<long long>(std::nearbyint(*seconds));
    return QString::number(whole / 60) + QLatin1Char(':') + QString::number(whole % 60).rightJustified(2, QLatin1Char('0'));
}

QString bpm_text(std::optional<double> bpm) {
    if (!bpm || !std::isfinite(*bpm)) return EMPTY_VALUE;
    // In the default rounding mode halves go to the even number: 126.5 shows as 126 and 127.5 as
    // 128.
    return QString::number(static_cast<long long>(std::nearbyint(*bpm)));
}

QString confidence_text(std::optional<double> confidence) {
    if (!confidence || !std::isfinite(*confidence)) return EMPTY_VALUE;
    // The value is a fraction, so 0.873 shows as "87%". It is not clamped: 1.2 would show as
    // "120%".
    return QString::number(static_cast<long long>(std::nearbyint(*confidence * 100.0))) + QLatin1Char('%');
}

QString energy_text(std::optional<int> energy) {
    if (!energy) return EMPTY_VALUE;
    return QString::number(*energy) + QStringLiteral(u" · ") + look::korva_energy_label(energy);
}

QString text_or_dash(const std::string& text) {
    return text.empty() ? EMPTY_VALUE : QString::fromStdString(text);
}

}  // namespace

void MainWindow::choose_files() {
    const QString music = QDir(QDir::homePath()).filePath(QStringLiteral("Music"));
    const QStringList chosen = prompts().open_file_names(
        this, QStringLiteral(u"Chọn bài nhạc"), music,
        QStringLiteral(u"Audio (*.mp3 *.wav *.flac *.m4a *.mp4 *.aac *.ogg *.oga *.opus *.aiff *.aif);;Tất cả file (*)"));
    // An empty answer, as from a cancelled dialog, leaves the list untouched.
    if (chosen.isEmpty()) return;
    add_paths(chosen);
}

void MainWindow::add_paths(const QStringList&) {
    // File intake belongs to the track list.
}

void MainWindow::sort_tracks(int) {
    // Ordering belongs to the track list.
}

// Hides rows instead of removing them, so row numbers and the selection code's lookups are not
// disturbed. A row stays visible when it passes both the text and the quality test.
void MainWindow::filter_tracks(const QString& text) {
    const QString wanted = text.trimmed();
    const QVariant filter = quality_filter_combo->currentData();
    // Anything but "low" in the combo's data, including no data, means no quality filter.
    const bool low_only = filter.isValid() && filter.toString() == QLatin1String("low");
    int visible = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        const TrackPtr track = item ? results.find(item->data(Qt::UserRole).toString()) : nullptr;
        // The search looks at the track column's text, the file name, and ignores case. A blank
        // search keeps even a row without an item.
        bool keep = wanted.isEmpty() || (item && item->text().contains(wanted, Qt::CaseInsensitive));
        // With the low quality filter on, a row whose key finds no record is hidden, since there
        // is no quality to judge.
        if (keep && low_only) keep = track && track->quality.low_quality();
        table->setRowHidden(row, !keep);
        if (keep) ++visible;
    }
    // With 3 of 10 rows kept the label starts with "3 / 10"; the second number counts hidden rows
    // as well.
    search_count_label->setText(QString::number(visible) + QStringLiteral(" / ") +
                                QString::number(table->rowCount()) + QStringLiteral(u" bài"));
}

std::vector<TrackPtr> MainWindow::_selected_results() const {
    // The selection model lists rows in no promised order. The set sorts them, so results come
    // from top to bottom and the first is the topmost selected row, which the detail card relies
    // on.
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) rows.insert(index.row());
    std::vector<TrackPtr> selected;
    for (int row : rows) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        if (!item) continue;
        // Rows without an item or a known record are left out, so the result can be shorter than
        // the selection.
        if (TrackPtr track = results.find(item->data(Qt::UserRole).toString())) selected.push_back(track);
    }
    return selected;
}

void MainWindow::_selection_changed() {
    const std::size_t count = _selected_results().size();
    selected_count_label->setText(QStringLiteral(u"Đã chọn: ") + QString::number(count) + QStringLiteral(u" bài"));
    // The batch buttons need a selection and no running worker. This is the state at the time of
    // the call; it does not follow active_workers by itself.
    const bool enabled = count > 0 && active_workers.empty();
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        button->setEnabled(enabled);
    show_selected_details();
}

void MainWindow::show_selected_details() {
    const std::vector<TrackPtr> selected = _selected_results();
    // With nothing selected the card keeps showing the last track instead of being emptied.
    if (selected.empty()) return;
    // The reference stays valid through the function because the vector holds a shared pointer to
    // the record.
    const core::TrackResult& track = *selected.front();
    const QString path = path_key(track.path);
    const QString name = QFileInfo(path).fileName();
    // The disk is asked on each call, so the warning sign tells whether the file is there now, not
    // when it was added.
    track_title->setText(QFileInfo::exists(path) ? name : QStringLiteral(u"⚠  ") + name);
    track_title->setToolTip(plain_tooltip(path));
    key_chip->setText(text_or_dash(track.camelot));
    key_name->setText(text_or_dash(track.musical_key));
    bpm_value->setText(bpm_text(track.bpm));
    // The card shows just the label, where the table's energy column puts the number in front of
    // it.
    energy_value->setText(track.energy ? look::korva_energy_label(track.energy) : EMPTY_VALUE);
    confidence_value->setText(confidence_text(track.confidence));
    camelot_wheel->set_current(QString::fromStdString(track.camelot));
}

void MainWindow::show_track_context_menu(const QPoint&) {
    // The track context menu belongs to the file actions.
}

void MainWindow::_render_row(int row, const core::TrackResult& track) {
    const QString key = path_key(track.path);
    // The order must match the column numbers, as the loop below uses the same index for both.
    // Progress is either 100% or 0%, and the duration falls back to the one from the quality data
    // when the record has none.
    const QString texts[TABLE_COLUMN_COUNT] = {
        QString::fromStdString(track.status),
        QFileInfo(key).fileName(),
        track.analyzed() ? QStringLiteral("100%") : QStringLiteral("0%"),
        bpm_text(track.bpm),
        text_or_dash(track.musical_key),
        text_or_dash(track.camelot),
        confidence_text(track.confidence),
        energy_text(track.energy),
        duration_text(track.duration ? track.duration : track.quality.duration),
        text_or_dash(track.quality.label()),
    };
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        // The item is filled before it enters the table, so the table does not hear of each
        // property separately. The key goes on each column, though the filter and the selection
        // read it from the track column.
        item->setData(Qt::UserRole, key);
        if (column == TRACK_COLUMN_INDEX) item->setToolTip(plain_tooltip(key));
        if (column >= 2) item->setTextAlignment(Qt::AlignCenter);
        // The table takes ownership and deletes the item that was there before, so pointers to a
        // row's old items must not be kept across a render.
        table->setItem(row, column, item);
    }
    // This holds for the row's present position; moving rows makes the entry stale until they are
    // rendered again.
    row_by_path[key] = row;
}

}  // namespace korvane::mainwindow
