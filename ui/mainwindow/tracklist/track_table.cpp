// The track table: its ten columns with their header, delegate and fixed widths, and the column
// layout the options kept.
#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableWidgetItem>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

// Sets up an empty table first and applies the kept column layout last, so that stored values
// override the defaults set on the way. The settings store must exist before the call.
widgets::DropTable* MainWindow::_build_track_table() {
    table = new widgets::DropTable(0, TABLE_COLUMN_COUNT);
    tracks_.attach(table);
    auto* header = new widgets::TrackTableHeader(Qt::Horizontal, table);
    // The custom header goes in before the header options below, because they belong to the header
    // object and would be lost with the one it replaces.
    table->setHorizontalHeader(header);
    // The order of the labels is the logical column order, so it must match the column constants
    // and the tool tip array that the loop below indexes.
    table->setHorizontalHeaderLabels({QStringLiteral(u"TRẠNG THÁI"), QStringLiteral("TRACK"),
                                      QStringLiteral(u"TIẾN ĐỘ"), QStringLiteral("BPM"), QStringLiteral("KEY"),
                                      QStringLiteral("DJ KEY"), QStringLiteral("CONF."),
                                      QStringLiteral("KORVA ENERGY"), QStringLiteral(u"THỜI LƯỢNG"),
                                      QStringLiteral("QUALITY")});
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
        if (QTableWidgetItem* item = table->horizontalHeaderItem(column))
            item->setToolTip(TABLE_COLUMN_TOOLTIPS[static_cast<std::size_t>(column)]);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    // The table does not take ownership of a delegate; passing it as parent is what gets the
    // delegate deleted with it.
    table->setItemDelegate(new widgets::TrackTableItemDelegate(table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The status column is hidden, not removed, so the numbers of the other columns do not shift.
    table->setColumnHidden(0, true);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(42);
    // No minimum height beyond the table's own (its header and a strip of rows): the column must
    // fit the window at its smallest size, promotion strip included, or the table would reach
    // under the player bar and its last rows could never be scrolled into view.

    QHeaderView* table_header = table->horizontalHeader();
    // A logical index stays the same when the user drags sections into another order, unlike a
    // visual position.
    table_header->setProperty("trackLogicalIndex", TRACK_COLUMN_INDEX);
    table_header->setSectionsMovable(true);
    table_header->setSectionsClickable(true);
    table_header->setHighlightSections(true);
    table_header->setMouseTracking(true);
    table_header->setCursor(Qt::OpenHandCursor);
    table_header->setContextMenuPolicy(Qt::CustomContextMenu);
    table_header->setSectionResizeMode(TRACK_COLUMN_INDEX, QHeaderView::Interactive);
    table_header->setMinimumSectionSize(44);
    // A stretched last section would ignore its resize mode, and with movable columns that could
    // be whichever one was dragged to the end.
    table_header->setStretchLastSection(false);
    table_header->setToolTip(QStringLiteral(
        u"Rê chuột vào tiêu đề để xem hướng dẫn. Kéo tiêu đề để sắp xếp lại cột; kéo đường biên cột TRACK để chỉnh độ rộng."));
    table->setToolTip(QStringLiteral(
        u"Rê chuột vào ô hoặc tiêu đề để xem hướng dẫn. Tên Track dài có thể hiện dấu …; BPM, Key, DJ Key, Korva "
        u"Energy và Quality luôn ưu tiên hiển thị đầy đủ. Kéo biên cột TRACK để chỉnh độ rộng."));
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) {
        // Fixed stops the user from dragging the border, while widths set from code, as on the
        // next line, still apply.
        table_header->setSectionResizeMode(column, QHeaderView::Fixed);
        table->setColumnWidth(column, width);
    }
    table->setColumnWidth(TRACK_COLUMN_INDEX, start_track_column_width(settings->value(QStringLiteral("track_column_width"))));
    _restore_track_column_layout(table_header);
    // The separate widths are a fallback, read just when the header state could not be restored.
    // Normalizing follows both, because a restored header state brings its own section sizes and
    // resize modes.
    if (!_restore_track_table_header_state(table_header)) _restore_track_column_widths();
    _normalize_fixed_table_columns();
    return table;
}

}  // namespace korvane::mainwindow
