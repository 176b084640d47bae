// The track list: the file chooser, the intake of dropped or chosen files and folders, the rows
// of the table and the reading of the selection.
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidgetItem>
#include <QTimer>

#include <set>

#include "core/models.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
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

MainWindow::RowBatch::RowBatch(MainWindow& w) : window(w) {
    window.table->setUpdatesEnabled(false);
    window._rendering_batch = true;
}

MainWindow::RowBatch::~RowBatch() {
    window._rendering_batch = false;
    window.table->setUpdatesEnabled(true);
    window._row_set_changed();
}

void MainWindow::add_paths(const QStringList& paths) {
    std::vector<std::filesystem::path> inputs;
    inputs.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) inputs.push_back(path_from_text(path));

    int added = 0;
    {
        // Painting and the per-row filter are off for the whole batch and come back however the
        // batch ends; the batch is filtered and sorted once, below.
        const RowBatch batch(*this);

        const std::vector<std::filesystem::path> files = _expand_paths(inputs);
        for (const std::filesystem::path& file : files) {
            const QString key = path_key(file);
            if (results.contains(key)) continue;
            auto record = std::make_shared<core::TrackResult>(file);
            record->original_path = file;
            results.set(key, record);
            _append_row(*record);
            _schedule_quality_scan(*record);
            ++added;
        }
    }

    filter_tracks(search_input->text());
    status_label->setText(QStringLiteral(u"Đã thêm ") + QString::number(added) + QStringLiteral(u" bài · Tổng ") +
                          QString::number(static_cast<qulonglong>(results.size())));
    if (added == 0) return;
    _sort_tracks(false);
    _save_history();
    if (auto_analyze_check->isChecked())
        QTimer::singleShot(0, this, [this] { run_slot("analyze_pending", {}, [this] { analyze_pending(); }); });
}

void MainWindow::_append_row(const core::TrackResult& result) {
    const int row = table->rowCount();
    table->insertRow(row);
    row_by_path[path_key(result.path)] = row;
    // The row's items are filled before they go into the table, which then hears of each cell
    // once instead of once per property; the row ends as a render of its new items would leave it.
    QTableWidgetItem* items[TABLE_COLUMN_COUNT];
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) items[column] = new QTableWidgetItem;
    _render_into(items, result);
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column) table->setItem(row, column, items[column]);
    _refilter_after_render();
}

std::vector<TrackPtr> MainWindow::_selected_results(bool analyzed_only) const {
    std::set<int> rows;
    for (const QItemSelectionRange& range : table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
    std::vector<TrackPtr> selected;
    for (int row : rows) {
        QTableWidgetItem* item = table->item(row, TRACK_COLUMN_INDEX);
        if (!item) continue;
        TrackPtr track = results.find(item->data(Qt::UserRole).toString());
        if (track && (!analyzed_only || track->analyzed())) selected.push_back(track);
    }
    return selected;
}

}  // namespace korvane::mainwindow
