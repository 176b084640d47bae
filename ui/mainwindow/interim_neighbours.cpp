// Stand-ins for operations that other parts of the window own, so the queue and the closing can
// be built and tried before those parts are merged. Each is dropped when its owner arrives.
#include <QLabel>

#include "core/error.hpp"
#include "ui/mainwindow/intake.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue_texts.hpp"

namespace korvane::mainwindow {

// result->path must already be the new location, since the new key is derived from it. An unknown
// old key throws before anything is changed.
void MainWindow::_replace_result_key(const QString& old_key, const TrackPtr& result) {
    const auto row_entry = row_by_path.find(old_key);
    if (row_entry == row_by_path.end()) throw core::Error("Track không còn trong danh sách: " + old_key.toStdString());
    // The pending mark and the row number are read before the erase, which invalidates row_entry.
    // The mark then moves to the new key; left behind, it would name a track that is no longer
    // listed.
    const bool pending = _pending_file_changes.contains(old_key);
    const int row = row_entry->second;
    row_by_path.erase(row_entry);
    results.erase(old_key);
    const QString new_key = path_key(result->path);
    results.set(new_key, result);
    row_by_path[new_key] = row;
    if (pending) {
        _pending_file_changes.remove(old_key);
        _pending_file_changes.insert(new_key);
    }
    _render_row(row, *result);
    _save_history();
}

// Splits the selection by whether each file still exists and marks the missing records in place.
// An empty result tells a caller such as tag_selected to stop.
std::vector<TrackPtr> MainWindow::_resolve_missing_selection(const std::vector<TrackPtr>& selected,
                                                             const QString& action_label) {
    std::vector<TrackPtr> live;
    std::size_t missing = 0;
    for (const TrackPtr& track : selected) {
        if (names_regular_file(track->path)) {
            live.push_back(track);
            continue;
        }
        ++missing;
        track->status = MISSING_FILE_STATUS;
        track->error = MISSING_FILE_ERROR_PREFIX + track->path.string();
        // The record is marked even when no row lists it; only the redraw needs a row.
        if (const auto row = row_by_path.find(path_key(track->path)); row != row_by_path.end())
            _render_row(row->second, *track);
    }
    if (missing == 0) return selected;
    // With all files gone only the status line changes. With 2 of 5 gone, a message reports 2
    // skipped and the other 3 are returned in selection order.
    if (live.empty()) {
        status_label->setText(action_label + QStringLiteral(u": không có file còn tồn tại"));
        return {};
    }
    prompts().information(this, action_label,
                          QStringLiteral(u"Đã bỏ qua ") + QString::number(static_cast<qulonglong>(missing)) +
                              QStringLiteral(u" file không còn ở vị trí cũ. Bạn có thể chọn từng file để Tìm lại file…"));
    return live;
}

void MainWindow::_save_window_state() {}

}  // namespace korvane::mainwindow
