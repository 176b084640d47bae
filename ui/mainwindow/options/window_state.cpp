// The window's geometry and state across runs: restored once while the window is built, saved
// on a close that goes ahead. Values Qt itself serialised may be stale or damaged: one Qt rejects
// is removed from the store, so the defaults stay and the next close writes a fresh one.
#include "ui/mainwindow/options/window_state.hpp"

#include <QDataStream>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <vector>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/column_rules.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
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

std::vector<QRect> available_screen_areas() {
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
    return areas;
}

}  // namespace

std::optional<QRect> exact_restore_geometry(const QByteArray& saved, const std::vector<QRect>& screens) {
    // The layout QWidget::saveGeometry writes: a magic number and a version, the frame and the
    // normal rectangle, the screen's number, the maximised and full-screen flags, from version 2
    // the screen's width and from version 3 the rectangle without its frame.
    QDataStream in(saved);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    in >> magic >> major >> minor;
    if (magic != 0x1D9D0CB || major < 1 || major > 3) return std::nullopt;
    QRect frame;
    QRect normal;
    qint32 screen_number = 0;
    quint8 maximized = 0;
    quint8 full_screen = 0;
    in >> frame >> normal >> screen_number >> maximized >> full_screen;
    qint32 screen_width = 0;
    if (major > 1) in >> screen_width;
    QRect geometry = normal;
    if (major > 2) in >> geometry;
    if (in.status() != QDataStream::Ok || maximized || full_screen || !geometry.isValid() || !frame.isValid())
        return std::nullopt;
    for (const QRect& area : screens)
        if (area.contains(frame)) return geometry;
    return std::nullopt;
}

void MainWindow::_restore_window_state() {
    restore_or_forget(*settings, WINDOW_GEOMETRY_SETTING, [this](const QByteArray& bytes) {
        if (!restoreGeometry(bytes)) return false;
        if (const std::optional<QRect> exact = exact_restore_geometry(bytes, available_screen_areas()))
            setGeometry(*exact);
        return true;
    });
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
