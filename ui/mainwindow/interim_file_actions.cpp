// Stand-ins for operations that the preview player part of the window owns, so the file actions
// can be built and tried before it is merged. They go when it arrives.
#include <QMediaPlayer>
#include <QUrl>

#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {

QString MainWindow::_media_path_key(const QString& path) { return path; }

QString MainWindow::_player_source_key() const {
    if (!player) return {};
    return _media_path_key(player->source().toLocalFile());
}

}  // namespace korvane::mainwindow
