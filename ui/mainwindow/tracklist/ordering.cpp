// The order of the track list (time added, newest or oldest first) and the search filter.
#include <QComboBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidgetItem>

#include <algorithm>
#include <set>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/mainwindow/tracklist/search_fold.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

void MainWindow::sort_tracks(int) {
    if (results.empty()) return;
    _sort_tracks(true);
    _show_status_after_save(QStringLiteral(u"Đã sắp xếp: ") + (sort_order_combo->currentIndex() == 0
                                                                   ? QStringLiteral(u"mới thêm lên trên")
                                                                   : QStringLiteral(u"cũ thêm lên trên")));
}

void MainWindow::_sort_tracks(bool persist) {
    std::set<QString> selected_paths;
    for (const TrackPtr& track : _selected_results()) selected_paths.insert(path_key(track->path));
    const bool newest_first = sort_order_combo->currentIndex() == 0;

    std::vector<TrackList::Entry> ordered(results.begin(), results.end());
    // Stable both ways: equal times keep the list's previous order, also when newest come first.
    std::stable_sort(ordered.begin(), ordered.end(), [newest_first](const TrackList::Entry& a, const TrackList::Entry& b) {
        return newest_first ? a.second->added_at > b.second->added_at : a.second->added_at < b.second->added_at;
    });
    // Rows already standing in the new order are kept as they are: re-creating them would give
    // the same rows (the history restore appends its rows in this order for that reason).
    bool unchanged = table->rowCount() == static_cast<int>(ordered.size());
    for (int row = 0; unchanged && row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        unchanged = item && item->data(Qt::UserRole).toString() == ordered[static_cast<std::size_t>(row)].first;
    }
    results.reorder(ordered);
    if (unchanged) {
        // The rows stay, but a file may have gone or come back since they were rendered (the
        // intake and the restore, which do not persist, have just rendered theirs).
        if (persist) _refresh_missing_marks();
        filter_tracks(search_input->text());
        if (persist) _save_history();
        return;
    }
    row_by_path.clear();

    {
        table->setUpdatesEnabled(false);
        const bool outer_batch = _rendering_batch;
        _rendering_batch = true;
        struct Restore {
            MainWindow* window;
            bool outer;
            ~Restore() {
                window->_rendering_batch = outer;
                window->table->setUpdatesEnabled(true);
                window->_row_set_changed();
            }
        } restore{this, outer_batch};
        table->setRowCount(0);
        for (const auto& entry : ordered) _append_row(*entry.second);
    }

    if (!selected_paths.empty()) {
        QItemSelection selection;
        int current = -1;
        for (const QString& key : selected_paths) {
            const auto row = row_by_path.find(key);
            if (row == row_by_path.end()) continue;
            const QModelIndex left = table->model()->index(row->second, 0);
            selection.select(left, table->model()->index(row->second, table->columnCount() - 1));
            current = row->second;
        }
        if (current >= 0) {
            table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            table->selectionModel()->setCurrentIndex(table->model()->index(current, TRACK_COLUMN_INDEX),
                                                     QItemSelectionModel::NoUpdate);
            table->scrollTo(table->model()->index(current, TRACK_COLUMN_INDEX));
        }
    }

    filter_tracks(search_input->text());
    if (persist) _save_history();
}

QString MainWindow::_searchable_text(const QString& value) { return fold_for_search(value); }

void MainWindow::filter_tracks(const QString& query) {
    const QString needle = _searchable_text(query.trimmed());
    QString quality_filter = QStringLiteral("all");
    if (quality_filter_combo) quality_filter = quality_filter_combo->currentData().toString();
    const bool low_only = quality_filter == QLatin1String("low");

    int visible = 0;
    const int rows = table->rowCount();
    for (int row = 0; row < rows; ++row) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        const TrackPtr track = item ? results.find(item->data(Qt::UserRole).toString()) : nullptr;
        const bool quality_match = !low_only || (track && track->quality.low_quality());
        bool is_match = quality_match;
        if (is_match && !needle.isEmpty()) {
            QString haystack;
            if (track) {
                // File name, key name, DJ key, codec and quality label, one space apart.
                const std::string& path = track->path.native();
                const std::size_t slash = path.rfind('/');
                std::string text(path, slash == std::string::npos ? 0 : slash + 1);
                text.reserve(text.size() + 48);
                (((text += ' ') += track->musical_key) += ' ') += track->camelot;
                ((text += ' ') += track->quality.codec) += ' ';
                text += track->quality.label();
                haystack = QString::fromUtf8(text);
            } else if (item) {
                haystack = item->text();
            }
            is_match = _searchable_text(haystack).contains(needle);
        }
        if (table->isRowHidden(row) == is_match) table->setRowHidden(row, !is_match);
        if (is_match) ++visible;
    }
    _hidden_row_count = rows - visible;
    search_count_label->setText(track_counter_text(visible, rows));
}

void MainWindow::_refresh_missing_marks() {
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        const TrackPtr track = item ? results.find(item->data(Qt::UserRole).toString()) : nullptr;
        if (!track) continue;
        const QString name = track_display_name(*track, names_regular_file(track->path));
        if (item->text() != name) item->setText(name);
    }
    if (_detail_track) _show_track_details(_detail_track);
}

void MainWindow::_rows_leaving(int first, int last) {
    for (int row = first; row <= last; ++row)
        if (table->isRowHidden(row)) --_hidden_row_count;
}

void MainWindow::_row_set_changed() {
    // Rows rendered in one go (intake, re-sort, restore) show the counter once, at the batch's end.
    if (!_rendering_batch) {
        const int rows = table->rowCount();
        search_count_label->setText(track_counter_text(rows - _hidden_row_count, rows));
    }
    // The card may show a track that has just left the list.
    if (!_detail_track || results.find(path_key(_detail_track->path)) == _detail_track) return;
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty())
        _show_empty_details();
    else
        _show_track_details(selected.front());
}

}  // namespace korvane::mainwindow
