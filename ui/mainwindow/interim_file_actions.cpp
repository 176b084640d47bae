// Stand-ins for operations that the relink and preview player parts of the window own, so the
// file actions can be built and tried before those parts are merged. Each goes when its owner
// arrives.
#include <QMediaPlayer>
#include <QUrl>

#include "ui/mainwindow/intake.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/queue_texts.hpp"

namespace korvane::mainwindow {

void MainWindow::_mark_missing(core::TrackResult& result) {
    result.status = MISSING_FILE_STATUS;
    result.error = MISSING_FILE_ERROR_PREFIX + result.path.string();
    if (const auto row = row_by_path.find(path_key(result.path)); row != row_by_path.end())
        _render_row(row->second, result);
}

bool MainWindow::_offer_relocate(core::TrackResult& result) {
    prompts().warning(this, QStringLiteral(u"Không tìm thấy file gốc"),
                      QStringLiteral(u"Không tìm thấy file gốc:\n") + path_key(result.path));
    return false;
}

bool MainWindow::relocate_selected_missing_file() { return false; }
void MainWindow::relink_selected_missing_files() {}
void MainWindow::open_old_selected_folder() {}

QString MainWindow::_media_path_key(const QString& path) { return path; }

QString MainWindow::_player_source_key() const {
    if (!player) return {};
    return _media_path_key(player->source().toLocalFile());
}

}  // namespace korvane::mainwindow
