// The track delegate's DJ-key chip: which cells are chips, where the chip lies, what it paints.
#include "support.hpp"
#include "ui/widgets/widgets.hpp"

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace korvane::widgets {
namespace {

constexpr int CHIP = TrackTableItemDelegate::CHIP_COLUMN;

// A table that hands out the options it paints its cells with.
class Table : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    using QTableWidget::initViewItemOption;
};

class Delegate : public TrackTableItemDelegate {
public:
    using TrackTableItemDelegate::TrackTableItemDelegate;
    using TrackTableItemDelegate::initStyleOption;
};

struct ChipTable {
    ChipTable() : table(2, CHIP + 1) {
        table.setItemDelegate(delegate = new Delegate(&table));
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column <= CHIP; ++column) table.setItem(row, column, new QTableWidgetItem(QStringLiteral("8A")));
        table.resize(700, 200);
        table.setColumnWidth(CHIP, 90);
        table.setRowHeight(0, 42);
    }
    QStyleOptionViewItem option(int row, int column) {
        QStyleOptionViewItem option;
        table.initViewItemOption(&option);
        option.rect = table.visualRect(table.model()->index(row, column));
        return option;
    }
    QRect chip_rect(int row, int column) {
        return delegate->chip_rect(option(row, column), table.model()->index(row, column));
    }
    Table table;
    Delegate* delegate = nullptr;
};

int count(const QImage& image, const QColor& colour) {
    int found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) found += image.pixelColor(x, y) == colour;
    return found;
}

TEST(TrackTableChip, OnlyAnOpaqueBackgroundInTheKeyColumnMakesAChip) {
    support::qt();
    struct Case {
        int column;
        QBrush background;
        const char* text;
        bool chip;
    };
    const Case cases[] = {
        {CHIP, QColor("#986caa"), "8B", true},
        {CHIP, QColor("#4a5360"), "13A", true},
        {CHIP, QColor::fromRgba(0x00000000), "—", false},  // no code: plain dash
        {CHIP, QBrush(), "—", false},
        {CHIP, QColor("#986caa"), "", false},               // nothing to show
        {CHIP - 1, QColor("#986caa"), "8B", false},          // another column keeps its look
    };
    for (const Case& c : cases) {
        ChipTable t;
        QTableWidgetItem* item = t.table.item(0, c.column);
        item->setBackground(c.background);
        item->setText(QString::fromUtf8(c.text));
        const QRect chip = t.chip_rect(0, c.column);
        EXPECT_EQ(!chip.isEmpty(), c.chip) << c.column << " " << c.text;
        if (!c.chip) continue;
        // Inset from the cell's text area by the chip's margins, so the row shows around it.
        QStyleOptionViewItem cell = t.option(0, c.column);
        t.delegate->initStyleOption(&cell, t.table.model()->index(0, c.column));
        const QRect text_area = t.table.style()->subElementRect(QStyle::SE_ItemViewItemText, &cell, &t.table);
        EXPECT_EQ(chip, text_area.adjusted(4, 3, -4, -3)) << c.text;
        EXPECT_TRUE(cell.rect.contains(chip));
    }
}

TEST(TrackTableChip, PaintsItsColoursOverTheSelectionToo) {
    support::qt();
    ChipTable t;
    QTableWidgetItem* item = t.table.item(0, CHIP);
    item->setBackground(QColor("#986caa"));
    item->setForeground(QColor("#091217"));
    item->setText(QStringLiteral("8B"));
    t.table.show();
    QApplication::processEvents();
    for (bool selected : {false, true}) {
        t.table.clearSelection();
        if (selected) t.table.selectRow(0);
        const QRect cell = t.table.visualRect(t.table.model()->index(0, CHIP));
        const QRect chip = t.chip_rect(0, CHIP);
        const QImage image = t.table.viewport()->grab(cell).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect local = chip.translated(-cell.topLeft());
        // The inside of the chip away from its rounded corners and text is its background...
        EXPECT_EQ(image.pixelColor(local.left() + 2, local.center().y()), QColor("#986caa")) << selected;
        EXPECT_EQ(image.pixelColor(local.right() - 2, local.center().y()), QColor("#986caa")) << selected;
        // ...its text is drawn in the item's text colour, and nothing of it lies outside the chip.
        EXPECT_GT(count(image, QColor("#091217")), 5) << selected;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!local.contains(x, y)) {
                    ASSERT_NE(image.pixelColor(x, y), QColor("#986caa")) << x << "," << y;
                }
    }
}

}  // namespace
}  // namespace korvane::widgets
