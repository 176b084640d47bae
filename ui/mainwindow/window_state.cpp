// The window's geometry and state across runs: restored once while the window is built, saved
// on a close that goes ahead. Values Qt itself serialised may be stale or damaged: one Qt rejects
// is removed from the store, so the defaults stay and the next close writes a fresh one.
#include <QHeaderView>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <vector>

#include "ui/mainwindow/column_rules.hpp"
#include "ui/mainwindow/constants.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/settings_rules.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

namespace {

// Runs one restore; a false answer or a failure removes its key.
template <typename Restore>
void restore_or_forget(QSettings& settings, const QString& key, Restore&& restore) {
    const std::optional<QByteArray> bytes = settings_byte_array(settings.value(key));
    if (!bytes) return;
    bool accepted = false;
    try {
        accepted = restore(*bytes);
    } catch (const std::exception&) {
        accepted = false;
    }
    if (!accepted) settings.remove(key);
}

}  // namespace

void MainWindow::_restore_window_state() {
    restore_or_forget(*settings, WINDOW_GEOMETRY_SETTING, [this](const QByteArray& bytes) { return restoreGeometry(bytes); });
    restore_or_forget(*settings, WINDOW_STATE_SETTING, [this](const QByteArray& bytes) { return restoreState(bytes); });

    // A geometry saved on a smaller or another display never leaves the window below its minimum.
    const int new_width = std::max(minimumWidth(), width());
    const int new_height = std::max(minimumHeight(), height());
    if (new_width != width() || new_height != height()) resize(new_width, new_height);

    if (setting_enabled(settings->value(WINDOW_MAXIMIZED_SETTING, false), false))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::_save_window_state() {
    // A failing step ends the save quietly: the close goes on, the keys written so far keep their
    // new values, and the store is not flushed.
    try {
        settings->setValue(WINDOW_GEOMETRY_SETTING, saveGeometry());
        settings->setValue(WINDOW_STATE_SETTING, saveState());
        settings->setValue(WINDOW_MAXIMIZED_SETTING, isMaximized());
        settings->setValue(TABLE_HEADER_STATE_SETTING, table->horizontalHeader()->saveState());
        settings->setValue(TABLE_WIDTH_SETTING, table->width());
        std::vector<int> widths;
        for (int column = 0; column < table->columnCount(); ++column) widths.push_back(table->columnWidth(column));
        settings->setValue(TABLE_COLUMN_WIDTHS_SETTING, column_widths_text(widths));
        settings->sync();
    } catch (const std::exception&) {
    }
}

}  // namespace korvane::mainwindow
