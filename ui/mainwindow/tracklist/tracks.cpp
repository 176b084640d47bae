// The track list: the file chooser, the intake of dropped or chosen files and folders, the rows
// of the table and the reading of the selection.
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidgetItem>
#include <QTimer>

#include <array>
#include <memory>
#include <set>

#include "core/models.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/track_cell.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

void MainWindow::choose_files() {
    const QString music = QDir(QDir::homePath()).filePath(QStringLiteral("Music"));
    const QStringList chosen = prompts().open_file_names(
        this, QStringLiteral(u"Chọn bài nhạc"), music,
        QStringLiteral(u"Audio (*.mp3 *.wav *.flac *.m4a *.mp4 *.aac *.ogg *.oga *.opus *.aiff *.aif);;Tất cả file (*)"));
    if (chosen.isEmpty()) return;
    add_paths(chosen);
}

std::vector<std::filesystem::path> MainWindow::_expand_paths(const std::vector<std::filesystem::path>& paths) {
    return expand_audio_paths(paths);
}

MainWindow::RowBatch::RowBatch(MainWindow& w) : window(w), batch(w.tracks_) { window.table->setUpdatesEnabled(false); }

MainWindow::RowBatch::~RowBatch() {
    batch.end();
    window.table->setUpdatesEnabled(true);
    window._row_set_changed();
}

MainWindow::FilterOnce::FilterOnce(MainWindow& w) : window(w), batch(w.tracks_) {}

MainWindow::FilterOnce::~FilterOnce() {
    batch.end();
    window._refilter_after_render();
}

void MainWindow::add_paths(const QStringList& paths) {
    std::vector<std::filesystem::path> inputs;
    inputs.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) inputs.push_back(path_from_text(path));

    int added = 0;
    const int first_new_row = table->rowCount();
    {
        // Painting and the per-row filter are off for the whole batch and come back however the
        // batch ends; the batch is filtered and sorted once, below.
        const RowBatch batch(*this);

        const std::vector<std::filesystem::path> files = _expand_paths(inputs);
        for (const std::filesystem::path& file : files) {
            const QString key = path_key(file);
            if (tracks_.contains(key)) continue;
            auto record = std::make_shared<core::TrackResult>(file);
            record->original_path = file;
            tracks_.put(key, record);
            // The scan first: its pending record is the one a new track has, and its row is then
            // drawn once, already showing the scan under way; the scan's look at the file tells
            // the row whether it is there.
            const std::optional<bool> present = quality_scans_->schedule(*record);
            _append_row(*record, present);
            ++added;
        }
    }

    filter_tracks(search_input->text());
    status_label->setText(QStringLiteral(u"Đã thêm ") + QString::number(added) + QStringLiteral(u" bài · Tổng ") +
                          QString::number(static_cast<qulonglong>(tracks_.size())));
    if (added == 0) return;
    {
        // The new rows were drawn just now; the sort need not look at their files again.
        _sort_tracks(false, first_new_row);
    }
    // Written at once, on the writer thread: a long list takes a noticeable moment to write.
    _save_history_in_background(/*as_immediate=*/true);
    if (auto_analyze_check->isChecked())
        QTimer::singleShot(0, this, [this] { run_slot("analyze_pending", {}, [this] { analyze_pending(); }); });
}

void MainWindow::_append_row(const core::TrackResult& result, std::optional<bool> file_present) {
    const int row = table->rowCount();
    table->insertRow(row);
    tracks_.place_row(path_key(result.path), row);
    // The row's items are filled before they go into the table, which then hears of each cell
    // once instead of once per property; the row ends as a render of its new items would leave it.
    std::array<std::unique_ptr<TrackCell>, TABLE_COLUMN_COUNT> cells;
    QTableWidgetItem* items[TABLE_COLUMN_COUNT];
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) {
        cells[static_cast<std::size_t>(column)] = std::make_unique<TrackCell>(column);
        items[column] = cells[static_cast<std::size_t>(column)].get();
    }
    _render_into(items, result, -1, file_present);
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
        table->setItem(row, column, cells[static_cast<std::size_t>(column)].release());
    _refilter_after_render();
}

std::vector<TrackPtr> MainWindow::_selected_results(bool analyzed_only) const {
    std::set<int> rows;
    for (const QItemSelectionRange& range : table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
    std::vector<TrackPtr> selected;
    for (int row : rows) {
        TrackPtr track = tracks_.record_at(row);
        if (track && (!analyzed_only || track->analyzed())) selected.push_back(track);
    }
    return selected;
}

}  // namespace korvane::mainwindow
