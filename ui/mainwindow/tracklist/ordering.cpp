// The order of the track list (time added, newest or oldest first) and the search filter.
#include <QComboBox>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/mainwindow/tracklist/search_fold.hpp"
#include "ui/mainwindow/tracklist/track_cell.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// The name of a row's track, with or without the missing-file mark, as the file is now. A cell
// that shows its row's look of this very track only learns whether the file is there.
void refresh_missing_mark(QTableWidget& table, int row, QTableWidgetItem* item, const core::TrackResult& track) {
    const bool present = names_regular_file(track.path);
    if (TrackCell* cell = as_track_cell(item);
        cell && cell->look() && cell->look()->track.get() == &track && !cell->keeps_own_values()) {
        if (cell->look()->file_present == present) return;
        cell->look()->file_present = present;
        announce_cell(table, row, TRACK_COLUMN_INDEX);
        return;
    }
    const QString name = track_display_name(track, present);
    if (item->text() != name) item->setText(name);
}

// The listed record a row's item names by its key; null when none. A cell that shows its row's
// look has the key there; the record is only looked at, not shared.
const core::TrackResult* listed_track(const TrackList& results, const QTableWidgetItem* item) {
    if (!item) return nullptr;
    const TrackCell* cell = as_track_cell(item);
    const bool shows_look = cell && cell->look() && !cell->keeps_own_values();
    const TrackList::Entry* entry =
        shows_look ? results.find_entry(cell->look()->key) : results.find_entry(item->data(Qt::UserRole).toString());
    return entry ? entry->second.get() : nullptr;
}

}  // namespace

void MainWindow::sort_tracks(int) {
    if (tracks_.empty()) return;
    _sort_tracks(true);
    _show_status_after_save(QStringLiteral(u"Đã sắp xếp: ") + (sort_order_combo->currentIndex() == 0
                                                                   ? QStringLiteral(u"mới thêm lên trên")
                                                                   : QStringLiteral(u"cũ thêm lên trên")));
}

void MainWindow::_sort_tracks(bool persist, int fresh_rows_from) {
    std::set<QString> selected_paths;
    for (const TrackPtr& track : _selected_results()) selected_paths.insert(path_key(track->path));
    const bool newest_first = sort_order_combo->currentIndex() == 0;

    std::vector<TrackList::Entry> ordered(tracks_.records().begin(), tracks_.records().end());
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
    tracks_.reorder(ordered);
    if (unchanged) {
        // The rows stay, but a file may have gone or come back since they were rendered (the
        // intake and the restore, which do not persist, have just rendered theirs).
        if (persist) _refresh_missing_marks();
        filter_tracks(search_input->text());
        if (persist) _save_history();
        return;
    }

    {
        const RowBatch batch(*this);
        if (!_move_rows_into(ordered, fresh_rows_from)) {
            tracks_.drop_rows();
            for (const auto& entry : ordered) _append_row(*entry.second);
        }
    }

    if (!selected_paths.empty()) {
        QItemSelection selection;
        int current = -1;
        for (const QString& key : selected_paths) {
            const auto row = tracks_.row_of(key);
            if (!row) continue;
            const QModelIndex left = table->model()->index(*row, 0);
            selection.select(left, table->model()->index(*row, table->columnCount() - 1));
            current = *row;
        }
        if (current >= 0) {
            table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            table->selectionModel()->setCurrentIndex(table->model()->index(current, TRACK_COLUMN_INDEX),
                                                     QItemSelectionModel::NoUpdate);
            table->scrollTo(table->model()->index(current, TRACK_COLUMN_INDEX));
        }
        // The rows moved with their selection, which the selection model therefore need not
        // announce; what shows the first selected track follows the new row order all the same.
        _selection_changed();
    }

    filter_tracks(search_input->text());
    if (persist) _save_history();
}

bool MainWindow::_move_rows_into(const std::vector<TrackList::Entry>& ordered, int fresh_rows_from) {
    const int rows = table->rowCount();
    if (rows != static_cast<int>(ordered.size())) return false;
    QHash<QString, int> place;
    place.reserve(rows);
    for (int i = 0; i < rows; ++i) place.insert(ordered[static_cast<std::size_t>(i)].first, i);
    // Every row must be one of ours and show one of the tracks, each once; a rendering of this
    // very batch need not look at its file again.
    std::vector<bool> fresh(static_cast<std::size_t>(rows), false);
    std::vector<TrackCell*> cells(static_cast<std::size_t>(rows), nullptr);
    // A row that shows anything but its look is rendered anew after the move, as the rebuild would.
    std::vector<bool> own_values(static_cast<std::size_t>(rows), false);
    for (int row = 0; row < rows; ++row) {
        TrackCell* cell = as_track_cell(table->item(row, TRACK_COLUMN_INDEX));
        if (!cell || !cell->look()) return false;
        const auto it = place.constFind(cell->data(Qt::UserRole).toString());
        if (it == place.cend() || cells[static_cast<std::size_t>(*it)]) return false;
        const auto at = static_cast<std::size_t>(*it);
        cells[at] = cell;
        fresh[at] = fresh_rows_from >= 0 && row >= fresh_rows_from;
        for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
            const TrackCell* other = as_track_cell(table->item(row, column));
            if (!other) return false;
            if (other->look() != cell->look() || other->keeps_own_values()) own_values[at] = true;
        }
    }
    for (int i = 0; i < rows; ++i) cells[static_cast<std::size_t>(i)]->set_rank(i);

    // The model's sort moves every row whole, with its items, selection and hidden flag, and
    // tells the views once. Its items then still think themselves at their old places, which
    // would make every later look-up of an item's place a walk over the whole table: each is
    // put back where it now stands, which renews that, and changes nothing anyone could hear of.
    const bool had_current = table->selectionModel()->currentIndex().isValid();
    table->model()->sort(TRACK_COLUMN_INDEX, Qt::AscendingOrder);
    {
        const QSignalBlocker quiet(table->model());
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
                if (QTableWidgetItem* item = table->takeItem(row, column)) table->setItem(row, column, item);
    }
    // Rows made anew, as the sort once made them, have no current cell.
    if (had_current) table->selectionModel()->clearCurrentIndex();

    tracks_.index_rows(ordered);
    for (int row = 0; row < rows; ++row) {
        const auto& [key, track] = ordered[static_cast<std::size_t>(row)];
        TrackCell* cell = cells[static_cast<std::size_t>(row)];
        const bool fresh_row = fresh[static_cast<std::size_t>(row)];
        // What a render of the row would show anew: another record under the key, values set
        // from outside, a job's own progress in place of the queued one, or a file that went or
        // came back.
        if (cell->look()->track != track || own_values[static_cast<std::size_t>(row)] ||
            (!fresh_row && queue_.running(key))) {
            QTableWidgetItem* items[TABLE_COLUMN_COUNT];
            for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) items[column] = table->item(row, column);
            _render_into(items, *track, row);
        } else if (!fresh_row) {
            refresh_missing_mark(*table, row, cell, *track);
        }
    }
    return true;
}

QString MainWindow::_searchable_text(const QString& value) { return fold_for_search(value); }

namespace {

// File name, key name, DJ key, codec and quality label, one space apart.
std::string search_source(const core::TrackResult& track) {
    const std::string& path = track.path.native();
    const std::size_t slash = path.rfind('/');
    std::string text(path, slash == std::string::npos ? 0 : slash + 1);
    text.reserve(text.size() + 48);
    (((text += ' ') += track.musical_key) += ' ') += track.camelot;
    ((text += ' ') += track.quality.codec) += ' ';
    text += track.quality.label();
    return text;
}

// Whether `text` is the search text of the track as it is now, read piece by piece.
bool is_search_source(std::string_view text, const core::TrackResult& track) {
    const std::string& path = track.path.native();
    const std::size_t slash = path.rfind('/');
    const auto take = [&text](std::string_view piece, bool last) {
        if (text.substr(0, piece.size()) != piece) return false;
        text.remove_prefix(piece.size());
        if (last) return text.empty();
        if (text.empty() || text.front() != ' ') return false;
        text.remove_prefix(1);
        return true;
    };
    return take(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1), false) &&
           take(track.musical_key, false) && take(track.camelot, false) && take(track.quality.codec, false) &&
           take(track.quality.label(), true);
}

}  // namespace

namespace {

// Holds off the painting of the table's row header, which is never shown, for the life of the
// value. While it may paint, the header works out the place of the rows below each row it hides
// or shows, a walk over every row for each change; held off, it places them once, when it is next
// asked. The table still repaints what the changed rows moved.
class QuietRowHeader {
public:
    explicit QuietRowHeader(QWidget& header) : header_(header), held_(!header.testAttribute(Qt::WA_ForceUpdatesDisabled)) {
        if (held_) header_.setUpdatesEnabled(false);
    }
    ~QuietRowHeader() {
        if (held_) header_.setUpdatesEnabled(true);
    }
    QuietRowHeader(const QuietRowHeader&) = delete;
    QuietRowHeader& operator=(const QuietRowHeader&) = delete;

private:
    QWidget& header_;
    const bool held_;
};

}  // namespace

void MainWindow::filter_tracks(const QString& query) {
    const QString needle = _searchable_text(query.trimmed());
    QString quality_filter = QStringLiteral("all");
    if (quality_filter_combo) quality_filter = quality_filter_combo->currentData().toString();
    const bool low_only = quality_filter == QLatin1String("low");

    int visible = 0;
    const int rows = table->rowCount();
    const QuietRowHeader quiet(*table->verticalHeader());
    for (int row = 0; row < rows; ++row) {
        // With no search and no quality filter every row shows; nothing need be looked at.
        if (!low_only && needle.isEmpty()) {
            if (table->isRowHidden(row)) table->setRowHidden(row, false);
            ++visible;
            continue;
        }
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        const TrackCell* cell = as_track_cell(item);
        const core::TrackResult* track = listed_track(tracks_.records(), item);
        const bool quality_match = !low_only || (track && track->quality.low_quality());
        bool is_match = quality_match;
        if (is_match && !needle.isEmpty()) {
            if (!track) {
                is_match = item && _searchable_text(item->text()).contains(needle);
            } else if (cell && cell->look()) {
                // The row keeps the fold of its track's text until that text changes.
                RowLook& look = *cell->look();
                if (look.search_folded.isNull() || !is_search_source(look.search_source, *track)) {
                    look.search_source = search_source(*track);
                    look.search_folded = _searchable_text(QString::fromUtf8(look.search_source));
                }
                is_match = look.search_folded.contains(needle);
            } else {
                is_match = _searchable_text(QString::fromUtf8(search_source(*track))).contains(needle);
            }
        }
        if (table->isRowHidden(row) == is_match) table->setRowHidden(row, !is_match);
        if (is_match) ++visible;
    }
    tracks_.set_hidden_rows(rows - visible);
    search_count_label->setText(track_counter_text(visible, rows));
}

void MainWindow::_refresh_missing_marks() {
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        const core::TrackResult* track = listed_track(tracks_.records(), item);
        if (track) refresh_missing_mark(*table, row, item, *track);
    }
    if (tracks_.detail_track()) _show_track_details(tracks_.detail_track());
}

void MainWindow::_rows_leaving(int first, int last) {
    for (int row = first; row <= last; ++row)
        if (table->isRowHidden(row)) tracks_.hidden_row_left();
}

void MainWindow::_row_set_changed() {
    // Rows rendered in one go (intake, re-sort, restore) show the counter once, at the batch's end.
    if (!tracks_.rendering_batch()) {
        const int rows = table->rowCount();
        search_count_label->setText(track_counter_text(rows - tracks_.hidden_rows(), rows));
    }
    // The card may show a track that has just left the list.
    if (!tracks_.detail_track() || tracks_.find(path_key(tracks_.detail_track()->path)) == tracks_.detail_track()) return;
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty())
        _show_empty_details();
    else
        _show_track_details(selected.front());
}

}  // namespace korvane::mainwindow
