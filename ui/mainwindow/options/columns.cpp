// The track table's columns: fitting to the viewport, the remembered widths, the column order,
// the header's saved state and the header menu that puts the default layout back.
//
// The code here that changes the header itself holds a column guard for the change (see
// column_guards.hpp).
#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/column_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

// Fits in two passes, because TRACK can only take what is left once the fixed columns have their
// final widths. The first pass widens fixed columns that are too narrow, the second works out
// TRACK from the widths measured afterwards. The fitting() test stops a resize caused by the fit
// from starting another one.
void MainWindow::_fit_table_columns() {
    if (!table || column_guards_.fitting()) return;
    QHeaderView* header = table->horizontalHeader();
    // The font must be set before the size hints are read below, since a section's hint depends on
    // the header font.
    QFont font = header->font();
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);

    FixedWidths current{};
    FixedWidths hints{};
    for (std::size_t i = 0; i < TABLE_FIXED_COLUMN_WIDTHS.size(); ++i) {
        const int column = TABLE_FIXED_COLUMN_WIDTHS[i].first;
        current[i] = table->columnWidth(column);
        hints[i] = header->sectionSizeHint(column);
    }
    // The widening of fixed columns goes through the width slot like a user's resize.
    const ColumnFit fixed_only = fit_columns(current, hints, 0, 0);
    for (std::size_t i = 0; i < TABLE_FIXED_COLUMN_WIDTHS.size(); ++i)
        if (fixed_only.fixed[i]) table->setColumnWidth(TABLE_FIXED_COLUMN_WIDTHS[i].first, *fixed_only.fixed[i]);

    // The widths are read again because the first pass may have changed them. If the fixed columns
    // now take 600 of a viewport of 1000, TRACK gets 400; with a viewport of 700 the remaining 100
    // is raised to 230.
    for (std::size_t i = 0; i < TABLE_FIXED_COLUMN_WIDTHS.size(); ++i)
        current[i] = table->columnWidth(TABLE_FIXED_COLUMN_WIDTHS[i].first);
    const ColumnFit fit = fit_columns(current, hints, table->viewport()->width(), table->columnWidth(TRACK_COLUMN_INDEX));
    if (!fit.track) return;
    // While this guard lives, _remember_track_column_width returns at its first test, so a width
    // computed here is not stored as one the user chose.
    const auto guard = column_guards_.hold_fit();
    table->setColumnWidth(TRACK_COLUMN_INDEX, *fit.track);
}

// Sets the fixed columns to exactly their configured widths. Unlike _fit_table_columns it also
// narrows a column that is wider, and it leaves TRACK alone.
void MainWindow::_normalize_fixed_table_columns() {
    if (!table) return;
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS)
        if (table->columnWidth(column) != width) table->setColumnWidth(column, width);
}

// Applies the stored list as a whole or not at all. A list with the wrong number of entries
// changes nothing and stays stored, while a width of 30 for a visible column, below the minimum of
// 44, gets the whole key removed.
void MainWindow::_restore_track_column_widths() {
    const StoredWidths stored =
        read_column_widths(settings->value(TABLE_COLUMN_WIDTHS_SETTING, QString()), table->columnCount());
    if (stored.verdict == StoredWidths::Verdict::remove) {
        settings->remove(TABLE_COLUMN_WIDTHS_SETTING);
        return;
    }
    if (stored.verdict != StoredWidths::Verdict::apply) return;
    for (int column = 0; column < static_cast<int>(stored.widths.size()); ++column)
        table->setColumnWidth(column, stored.widths[static_cast<std::size_t>(column)]);
}

// Each accepted resize rewrites the full list, because read_column_widths takes only a list with
// one width per column. TRACK also has its own two keys, written only for a width within the saved
// bounds: at 200 they keep their old values, yet the list is still stored.
void MainWindow::_remember_track_column_width(int logical_index, int /*old_size*/, int new_size) {
    if (column_guards_.fitting() || !table || logical_index < 0 || logical_index >= table->columnCount()) return;
    if (logical_index == TRACK_COLUMN_INDEX && new_size >= TRACK_COLUMN_MIN_SAVED_WIDTH &&
        new_size <= TRACK_COLUMN_MAX_SAVED_WIDTH) {
        settings->setValue(QStringLiteral("track_column_width"), new_size);
        settings->setValue(QStringLiteral("track_column_width_customized"), true);
    }
    std::vector<int> widths;
    for (int column = 0; column < table->columnCount(); ++column) widths.push_back(table->columnWidth(column));
    settings->setValue(TABLE_COLUMN_WIDTHS_SETTING, column_widths_text(widths));
}

QStringList MainWindow::_column_layout_values(const QVariant& raw_value) { return column_layout_values(raw_value); }

std::optional<QByteArray> MainWindow::_settings_byte_array(const QVariant& raw_value) {
    return settings_byte_array(raw_value);
}

// Returns true only when Qt accepted the stored state. A state Qt rejects is removed so that it is
// not tried again at the next start; a value that yields no bytes returns earlier and stays in the
// store.
bool MainWindow::_restore_track_table_header_state(QHeaderView* header) {
    const std::optional<QByteArray> state = _settings_byte_array(settings->value(TABLE_HEADER_STATE_SETTING));
    if (!state) return false;
    bool restored = false;
    try {
        restored = header->restoreState(*state);
    } catch (...) {
        restored = false;
    }
    if (!restored) settings->remove(TABLE_HEADER_STATE_SETTING);
    return restored;
}

// Walks the header from left to right and turns each visual position into its logical column's
// key. A null header means the table's own.
QStringList MainWindow::_current_track_column_order(QHeaderView* header) const {
    if (!header) header = table->horizontalHeader();
    QStringList keys;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        // Keeps the index into TABLE_COLUMN_KEYS within range; logicalIndex gives -1 for a
        // position it cannot map.
        if (logical >= 0 && logical < TABLE_COLUMN_COUNT) {
            const std::string_view key = TABLE_COLUMN_KEYS[static_cast<std::size_t>(logical)];
            keys << QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
        }
    }
    return keys;
}

void MainWindow::_restore_track_column_layout(QHeaderView* header) {
    const QStringList saved = _column_layout_values(settings->value(TABLE_COLUMN_ORDER_SETTING, QString()));
    // Past this test, saved holds each of the ten keys once, so the indexOf below always finds its
    // key.
    if (!is_column_order(saved)) {
        if (!saved.isEmpty()) settings->remove(TABLE_COLUMN_ORDER_SETTING);
        return;
    }
    const QStringList logical_keys = default_column_order();
    // The moves below would otherwise reach _remember_track_column_order, which would store
    // half-arranged orders.
    const auto guard = column_guards_.hold_layout();
    // Fills the positions from left to right. A section still to be placed lies at or right of
    // target, so moving it never disturbs those already placed. With A, B, C on screen and C, A, B
    // saved, the first step moves C from 2 to 0 and the other two need no move. The visual index
    // must be asked again each time, since every move shifts others.
    for (int target = 0; target < saved.size(); ++target) {
        const int logical = static_cast<int>(logical_keys.indexOf(saved[target]));
        const int current = header->visualIndex(logical);
        if (current >= 0 && current != target) header->moveSection(current, target);
    }
}

// The default order is stored as no key at all, so going back to it by dragging leaves the store
// as it was before the first move.
void MainWindow::_remember_track_column_order(int, int, int) {
    if (column_guards_.arranging()) return;
    const QStringList order = _current_track_column_order();
    if (order == default_column_order())
        settings->remove(TABLE_COLUMN_ORDER_SETTING);
    else
        settings->setValue(TABLE_COLUMN_ORDER_SETTING, order.join(QLatin1Char(',')));
}

void MainWindow::show_column_layout_menu(const QPoint& position) {
    QHeaderView* header = table->horizontalHeader();
    QMenu menu(header);
    menu.setObjectName(QStringLiteral("columnLayoutMenu"));
    QAction* reset = menu.addAction(QStringLiteral(u"Khôi phục thứ tự cột"));
    reset->setToolTip(QStringLiteral(u"Đưa thứ tự và độ rộng cột về mặc định"));
    connect(reset, &QAction::triggered, this,
            [this] { run_slot("reset_track_column_layout", {}, [this] { reset_track_column_layout(); }); });
    // Choosing the entry runs the reset before this returns; dismissing it changes nothing.
    prompts().popup_menu(menu, header->mapToGlobal(position));
}

// Puts the sections back in logical order, then sets the default widths, clears the stored choices
// and fits the table to the viewport. The inner block ends the layout guard before the store is
// changed and the fit runs.
void MainWindow::reset_track_column_layout() {
    QHeaderView* header = table->horizontalHeader();
    {
        const auto guard = column_guards_.hold_layout();
        for (int logical = 0; logical < header->count(); ++logical) {
            const int current = header->visualIndex(logical);
            if (current >= 0 && current != logical) header->moveSection(current, logical);
        }
        for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) table->setColumnWidth(column, width);
        table->setColumnWidth(TRACK_COLUMN_INDEX, TRACK_COLUMN_DEFAULT_WIDTH);
    }
    settings->remove(TABLE_COLUMN_ORDER_SETTING);
    // These two keys are reset after the widths are set, since the width slot writes both for a
    // TRACK width within bounds. The fit that follows sets TRACK under its own guard, so it does
    // not mark the width as customized again.
    settings->remove(QStringLiteral("track_column_width"));
    settings->setValue(QStringLiteral("track_column_width_customized"), false);
    _fit_table_columns();
    header->viewport()->update();
    status_label->setText(QStringLiteral(u"Đã khôi phục thứ tự cột mặc định"));
}

}  // namespace korvane::mainwindow
