// Window and column state, the history file, window-wide drops and closing.
//
// So far: the columns are fitted to the window, drops reach the file intake and closing writes the
// history (history.cpp holds its restore and saves). Remembered layouts and the closing questions
// come with the window-state part.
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

void MainWindow::_restore_window_state() {}

void MainWindow::_fit_table_columns() {
    if (!table || _table_fit_guard) return;
    _table_fit_guard = true;
    QHeaderView* header = table->horizontalHeader();
    int fixed_total = 0;
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) {
        const int fitted = std::max(width, header->sectionSizeHint(column));
        table->setColumnWidth(column, fitted);
        if (!table->isColumnHidden(column)) fixed_total += fitted;
    }
    const int remaining = table->viewport()->width() - fixed_total;
    table->setColumnWidth(TRACK_COLUMN_INDEX,
                          std::clamp(remaining, TRACK_COLUMN_MIN_SAVED_WIDTH, TRACK_COLUMN_MAX_SAVED_WIDTH));
    _table_fit_guard = false;
}

void MainWindow::_restore_track_column_layout(QHeaderView*) {}

bool MainWindow::_restore_track_table_header_state(QHeaderView*) { return false; }

void MainWindow::_restore_track_column_widths() {}

void MainWindow::_normalize_fixed_table_columns() {
    if (!table) return;
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS)
        if (table->columnWidth(column) != width) table->setColumnWidth(column, width);
}

void MainWindow::_remember_track_column_width(int, int, int) {}

void MainWindow::_remember_track_column_order(int, int, int) {}

void MainWindow::show_column_layout_menu(const QPoint&) {}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A save the timer still holds is made now.
    _history_save_timer->stop();
    _save_history();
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
