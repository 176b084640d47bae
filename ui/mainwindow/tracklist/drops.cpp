// Files and folders dropped anywhere on the window join the track list.
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "store/history.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

// Takes a drag on the mere presence of URLs; which of them give usable paths is decided at the
// drop. Qt delivers a drop only after the drag was accepted, so both handlers are needed.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = widgets::paths_from_drop(event);
    if (paths.isEmpty()) {
        QMainWindow::dropEvent(event);
        return;
    }
    // The lambda holds `paths` by reference, so it is valid only until this handler returns.
    run_slot("add_paths", {paths}, [&] { add_paths(paths); });
    event->acceptProposedAction();
}

}  // namespace korvane::mainwindow
