#pragma once
// The track list's own state: the records in list order, the table row each key is shown in, the
// track the detail card follows, the number of rows the search filter hides, and whether a batch of renders is under way (its filter pass then runs once, at
// its end). The window's track-list code keeps them up; the other features look records and rows
// up and change them through the list's own operations.
#include <QObject>
#include <QString>

#include <unordered_map>

#include "ui/mainwindow/tracklist/track_list.hpp"

namespace korvane::mainwindow {

class ListedTracks {
public:
    // Looked up for every row a render, a job or a result touches: hashed, not ordered.
    using Rows = std::unordered_map<QString, int>;

    TrackList& records() { return records_; }
    const TrackList& records() const { return records_; }
    Rows& rows() { return rows_; }
    const Rows& rows() const { return rows_; }

    // The track the detail card follows; null when the card shows none.
    TrackPtr& detail_track() { return detail_track_; }
    // The rows the filter hides, kept up by the filter and by removals.
    int& hidden_rows() { return hidden_rows_; }
    // Set while many rows are rendered in one go (intake, re-sort, restore), which filter once at
    // their end instead of once per row.
    bool& rendering_batch() { return rendering_batch_; }
    bool rendering_batch() const { return rendering_batch_; }
    // The context of the row-set connections: it ends with the list, before the window's children
    // go (the table empties its model while it is destroyed).
    QObject& row_set_watch() { return row_set_watch_; }

private:
    TrackList records_;
    Rows rows_;
    TrackPtr detail_track_;
    int hidden_rows_ = 0;
    bool rendering_batch_ = false;
    QObject row_set_watch_;
};

}  // namespace korvane::mainwindow
