#pragma once
// The track list's own state and the one place that keeps its rule: every listed record has one
// key, and the table row of each key is the row that shows it. The list holds the records in list
// order, the row of each key, the track the detail card follows, the number of rows the search
// filter hides, and whether a batch of renders is under way (its filter pass then runs once, at
// its end). Everything else changes them only through the operations below; what a row shows is
// the track list's rendering, which asks the list for the rows.
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/mainwindow/tracklist/track_list.hpp"

class QTableWidget;

namespace korvane::mainwindow {

class ListedTracks {
public:
    // Looked up for every row a render, a job or a result touches: hashed, not ordered.
    using Rows = std::unordered_map<QString, int>;

    // The table whose rows show the list; given once, when the table is made.
    void attach(QTableWidget* table) { table_ = table; }

    // ---- reading ---------------------------------------------------------------------------
    const TrackList& records() const { return records_; }
    TrackPtr find(const QString& key) const { return records_.find(key); }
    // The track first listed under `key` (its intake path), whatever key it has now; null when
    // none was.
    TrackPtr find_by_intake_path(const QString& key) const;
    bool contains(const QString& key) const { return records_.contains(key); }
    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    // The row that shows the track under `key`; none when no row does.
    std::optional<int> row_of(const QString& key) const {
        const auto it = rows_.find(key);
        return it == rows_.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // The record a row shows, by the key its track item carries; null when none.
    TrackPtr record_at(int row) const;
    // The track the detail card follows; null when the card shows none.
    const TrackPtr& detail_track() const { return detail_track_; }
    // The rows the filter hides, kept up by the filter and by removals.
    int hidden_rows() const { return hidden_rows_; }
    // Set while many rows are rendered in one go (intake, re-sort, restore, re-keys), which filter
    // once at their end instead of once per row.
    bool rendering_batch() const { return rendering_batch_; }
    // The context of the row-set connections: it ends with the list, before the window's children
    // go (the table empties its model while it is destroyed).
    QObject& row_set_watch() { return row_set_watch_; }

    // ---- changing --------------------------------------------------------------------------
    // Lists `record` under `key`: in its place when the key is listed already, else at the end.
    void put(const QString& key, TrackPtr record) { records_.set(key, std::move(record)); }
    // Row `row` of the table, just inserted, shows the track under `key`.
    void place_row(const QString& key, int row);
    // Files the track under `old_key` as `record` under `new_key` (the same key when its path
    // stayed): it goes to the end of the list order, keeps its row, and the detail card follows it.
    // Its row; none, changing nothing, when no row shows `old_key`.
    std::optional<int> rekey(const QString& old_key, const QString& new_key, TrackPtr record);
    // Takes the tracks under `keys` out of the list and their rows out of the table; the other
    // rows keep their order.
    void remove(const QSet<QString>& keys);
    // Empties the list and the table.
    void clear();
    // Puts the records in the order of `ordered` (the same keys, each once).
    void reorder(const std::vector<TrackList::Entry>& ordered) { records_.reorder(ordered); }
    // The table's rows now show `ordered`, one entry per row, in that order.
    void index_rows(const std::vector<TrackList::Entry>& ordered);
    // Empties the table, the list staying as it is; its rows are then shown anew.
    void drop_rows();
    void set_detail_track(TrackPtr track) { detail_track_ = std::move(track); }
    void set_hidden_rows(int count) { hidden_rows_ = count; }
    // A row the filter hid has left the table.
    void hidden_row_left() { --hidden_rows_; }

    // A batch of renders for the life of the value: the list's rendering_batch() is set, and put
    // back as it was however the scope ends.
    class Batch {
    public:
        explicit Batch(ListedTracks& tracks) : tracks_(tracks), outer_(tracks.rendering_batch_) {
            tracks_.rendering_batch_ = true;
        }
        ~Batch() { end(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Ends the batch before the scope does.
        void end() {
            if (ended_) return;
            ended_ = true;
            tracks_.rendering_batch_ = outer_;
        }

    private:
        ListedTracks& tracks_;
        const bool outer_;
        bool ended_ = false;
    };

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    // Every key's row.
    const Rows& rows() const { return rows_; }

    QTableWidget* table_ = nullptr;
    TrackList records_;
    Rows rows_;
    TrackPtr detail_track_;
    int hidden_rows_ = 0;
    bool rendering_batch_ = false;
    QObject row_set_watch_;
};

}  // namespace korvane::mainwindow
