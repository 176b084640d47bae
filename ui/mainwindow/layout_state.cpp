// Window and column state, the history file, window-wide drops and closing.
//
// So far: drops reach the file intake and closing writes the history (history.cpp holds its
// restore and saves) and the window's presentation (window_state.cpp); the column layout lives in
// columns.cpp. The closing questions come with their own part.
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
#include "ui/mainwindow/constants.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

void MainWindow::closeEvent(QCloseEvent* event) {
    // A save the timer still holds is made now.
    _history_save_timer->stop();
    _save_history();
    _save_window_state();
    event->accept();
}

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
    run_slot("add_paths", {paths}, [&] { add_paths(paths); });
    event->acceptProposedAction();
}

}  // namespace korvane::mainwindow
