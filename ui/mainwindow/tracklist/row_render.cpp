// Rendering one track record into its table row: cell texts, tooltips, colours, fonts, the path
// key in every cell and the colours of the DJ-key chip.
#include <QLineEdit>
#include <QTableWidgetItem>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/mainwindow/tracklist/track_cell.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

QString MainWindow::_format_duration(std::optional<double> seconds) { return format_duration(seconds); }
QString MainWindow::_format_added_date(double timestamp) { return format_added_date(timestamp); }
QString MainWindow::_format_bpm(std::optional<double> value) { return format_bpm_text(value); }

void MainWindow::_render_listed_row(const core::TrackResult& track) {
    if (const auto row = tracks_.row_of(path_key(track.path))) _render_row(*row, track);
}

void MainWindow::_render_row(int row, const core::TrackResult& result, std::optional<bool> file_present) {
    QTableWidgetItem* items[TABLE_COLUMN_COUNT];
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        items[column] = table->item(row, column);
        if (!items[column]) throw core::Error("Hàng " + core::format_int(row) + " của bảng chưa có ô.");
    }
    _render_into(items, result, row, file_present);
    if (tracks_.detail_track() && tracks_.detail_track().get() == &result) _show_track_details(tracks_.detail_track());
    _refilter_after_render();
}

bool MainWindow::_render_queued_row(int row, const core::TrackResult& track) {
    // The job changed the track's status alone, and its file is known to be there: a render would
    // change the status, name and progress cells only, and keep the colours of a row whose last
    // analysis did not fail. Any other row is rendered whole.
    const std::shared_ptr<RowLook> look = [&]() -> std::shared_ptr<RowLook> {
        const TrackCell* first = as_track_cell(table->item(row, 0));
        return first ? first->shared_look() : nullptr;
    }();
    bool shared = look && look->track.get() == &track && !look->analysis_failed;
    for (int column = 0; shared && column < TABLE_COLUMN_COUNT; ++column) {
        const TrackCell* cell = as_track_cell(table->item(row, column));
        shared = cell && cell->look() == look.get() && !cell->keeps_own_values();
    }
    if (!shared) {
        _render_row(row, track, true);
        return false;
    }
    // Every cell of the row reads this look: changing it is the render.
    look->file_present = true;
    look->queued = true;
    look->live_progress = QString();
    if (tracks_.detail_track() && tracks_.detail_track().get() == &track) _show_track_details(tracks_.detail_track());
    _refilter_after_render();
    return true;
}

void MainWindow::_refilter_after_render() {
    if (tracks_.rendering_batch()) return;
    const QString query = search_input->text().trimmed();
    if (!query.isEmpty()) filter_tracks(query);
}

void MainWindow::_render_into(QTableWidgetItem* const* items, const core::TrackResult& result, int row,
                              std::optional<bool> file_present) {
    QString key = path_key(result.path);
    // The row shares the record and its key with the list; a record from elsewhere is copied, so
    // that the row goes on showing this render of it.
    std::shared_ptr<const core::TrackResult> shown;
    if (const TrackList::Entry* listed = tracks_.records().find_entry(key); listed && listed->second.get() == &result) {
        key = listed->first;
        shown = listed->second;
    } else {
        shown = std::make_shared<const core::TrackResult>(result);
    }
    const bool queued = queue_.running(key);
    const bool present = file_present ? *file_present : names_regular_file(result.path);
    const std::shared_ptr<RowLook> look = make_row_look(std::move(shown), std::move(key), present, queued);

    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        if (TrackCell* cell = as_track_cell(items[column])) {
            cell->show(look);
            if (row >= 0) announce_cell(*table, row, column);
            continue;
        }
        // An item of another kind keeps every value itself.
        for (const int role : {int(Qt::DisplayRole), int(Qt::UserRole), int(Qt::ToolTipRole), int(Qt::ForegroundRole),
                               int(Qt::BackgroundRole), int(Qt::FontRole), int(Qt::TextAlignmentRole)})
            if (const QVariant value = TrackCell::rendered_value(*look, column, role); value.isValid())
                items[column]->setData(role, value);
    }
}

}  // namespace korvane::mainwindow
