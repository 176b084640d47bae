/*
 * Keeps the records, the key-to-row index and the table's rows in step while tracks are re-keyed,
 * removed, cleared or re-sorted. A row leads to its record through the key on its track item, and
 * a key leads to its row through the index. Once the table's rows are reordered, index_rows has to
 * run before the index is read again.
 */
#include "ui/mainwindow/tracklist/listed_tracks.hpp"

#include <QTableWidget>

#include <algorithm>
#include <functional>

#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"

namespace korvane::mainwindow {

TrackPtr ListedTracks::find_by_intake_path(const QString& key) const {
    for (const auto& [listed_key, track] : records_)
        if (track->original_path && path_key(*track->original_path) == key) return track;
    return nullptr;
}

TrackPtr ListedTracks::record_at(int row) const {
    const QTableWidgetItem* item = table_ ? table_->item(row, TRACK_COLUMN_INDEX) : nullptr;
    return item ? records_.find(item->data(Qt::UserRole).toString()) : nullptr;
}

void ListedTracks::place_row(const QString& key, int row) {
    // The list's own text of the key, when it lists it: every row shares it.
    const TrackList::Entry* listed = records_.find_entry(key);
    rows_[listed ? listed->first : key] = row;
}

std::optional<int> ListedTracks::rekey(const QString& old_key, const QString& new_key, TrackPtr record) {
    const auto row = rows_.find(old_key);
    if (row == rows_.end()) return std::nullopt;
    // Copied out now, because the erase below invalidates the iterator.
    const int at = row->second;
    const TrackPtr previous = records_.find(old_key);
    rows_.erase(row);
    records_.erase(old_key);
    if (previous && detail_track_ == previous) detail_track_ = record;
    records_.set(new_key, std::move(record));
    rows_[new_key] = at;
    return at;
}

void ListedTracks::remove(const QSet<QString>& keys) {
    std::vector<int> gone;
    for (const QString& key : keys)
        if (const auto row = rows_.find(key); row != rows_.end()) gone.push_back(row->second);
    // Sorted and unique, so that lower_bound below counts the removed rows above a row: with rows
    // 1 and 3 gone, row 4 finds 2 and becomes row 2.
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());

    // Records and index entries go before the table rows, so whatever reacts to a row removal no
    // longer finds these tracks; the index numbers of the remaining rows are stale until the last
    // loop.
    records_.erase_all(keys);
    for (const QString& key : keys) rows_.erase(key);
    // Highest row first, so the rows still to go keep their numbers.
    if (table_)
        for (auto row = gone.rbegin(); row != gone.rend(); ++row) table_->removeRow(*row);
    // Each row that stays moves up by the rows that went above it.
    for (auto& [key, row] : rows_)
        row -= static_cast<int>(std::lower_bound(gone.begin(), gone.end(), row) - gone.begin());
}

void ListedTracks::clear() {
    // The detail track is not reset here.
    records_.clear();
    drop_rows();
}

void ListedTracks::index_rows(const std::vector<TrackList::Entry>& ordered) {
    rows_.clear();
    rows_.reserve(ordered.size());
    for (std::size_t row = 0; row < ordered.size(); ++row) rows_.emplace(ordered[row].first, static_cast<int>(row));
}

void ListedTracks::drop_rows() {
    rows_.clear();
    if (table_) table_->setRowCount(0);
}

}  // namespace korvane::mainwindow
