// The painted check-box tick and the track delegate's eliding.
#include "support.hpp"
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include <QCheckBox>
#include <QImage>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace korvane::widgets {
namespace {

using support::hex;

// The expected points fit insets from the indicator's edges: the start lies 4 px in from the left
// on the centre row, the corner one pixel left of the centre and 4 px above the bottom, the end 3
// px in from the right and 4 px below the top. QRect's right and bottom are left + width - 1 and
// top + height - 1, so the 20 x 20 square at (10, 0) ends at 29 and its tick at 29 - 3 = 26.
TEST(CheckmarkGeometry, TickInsideTheIndicator) {
    // The style sheet's 17 x 17 indicator at (0, 2).
    const TickStrokes tick = checkmark_tick(QRect(0, 2, 17, 17));
    EXPECT_EQ(tick.start, QPoint(4, 10));
    EXPECT_EQ(tick.corner, QPoint(7, 14));
    EXPECT_EQ(tick.end, QPoint(13, 6));
    const TickStrokes wide = checkmark_tick(QRect(10, 0, 20, 20));
    EXPECT_EQ(wide.start, QPoint(14, 9));
    EXPECT_EQ(wide.corner, QPoint(18, 15));
    EXPECT_EQ(wide.end, QPoint(26, 4));
}

// Both box classes go through the same label, state and size hint, so images of the two differ
// only by what the class itself paints. The common RGB32 format lets whole images be compared
// directly.
template <typename Box>
QImage paint_box(bool checked) {
    Box box(QStringLiteral("Tự động phân tích"));
    box.setChecked(checked);
    box.resize(box.sizeHint());
    return box.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Asks the box's own style for the rectangle, in the box's coordinates, which lets it be compared
// with pixel positions in a grabbed image.
QRect indicator_of(const QCheckBox& box) {
    QStyleOptionButton option;
    option.initFrom(&box);
    return box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
}

TEST(CheckmarkBoxTest, UncheckedLooksLikeAPlainCheckBox) {
    support::qt();
    EXPECT_EQ(paint_box<CheckmarkBox>(false), paint_box<QCheckBox>(false));
}

TEST(CheckmarkBoxTest, CheckedDrawsTheDarkTickInsideTheIndicatorOnly) {
    support::qt();
    // The checked plain box is the reference: a pixel that differs from it was painted by the
    // tick.
    const QImage plain = paint_box<QCheckBox>(true);
    const QImage ticked = paint_box<CheckmarkBox>(true);
    ASSERT_EQ(plain.size(), ticked.size());
    CheckmarkBox box(QStringLiteral("Tự động phân tích"));
    box.resize(box.sizeHint());
    const QRect indicator = indicator_of(box);
    ASSERT_FALSE(indicator.isEmpty());
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (plain.pixel(x, y) == ticked.pixel(x, y)) continue;
            ++changed;
            // The round-capped pen reaches at most 1.1 px beyond the indicator's edges.
            EXPECT_TRUE(indicator.adjusted(-2, -2, 2, 2).contains(x, y)) << x << "," << y;
        }
    }
    EXPECT_GT(changed, 10);
    // Fully covered pixels along each stroke take the tick colour itself.
    const TickStrokes tick = checkmark_tick(indicator);
    // For the 17 x 17 indicator at (0, 2) the first stroke runs from (4, 10) to (7, 14). Its
    // middle (5.5, 12) is cut to (5, 12), and the 5 x 5 block around that is searched. One exact
    // match is enough, since antialiased edge pixels are blends.
    for (const auto& [from, to] : {std::pair{tick.start, tick.corner}, std::pair{tick.corner, tick.end}}) {
        const QPointF middle = (QPointF(from) + QPointF(to)) / 2.0;
        int exact = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                exact += hex(ticked.pixelColor(int(middle.x()) + dx, int(middle.y()) + dy)) == "#3a2208";
        EXPECT_GT(exact, 0) << middle.x() << "," << middle.y();
    }
}

// Notes the elide mode each column's cells are drawn with.
class ElideRecorder : public QProxyStyle {
public:
    std::map<int, Qt::TextElideMode> modes;
    // The override has to be const, so the recorder writes through a const_cast; that is legal
    // because the test creates the object as non-const.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_ItemViewItem) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
                const_cast<ElideRecorder*>(this)->modes[item->index.column()] = item->textElideMode;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

TEST(TrackTableItemDelegateTest, OnlyTheTrackColumnElides) {
    support::qt();
    auto* style = new ElideRecorder;
    QTableWidget table(1, 4);
    table.setStyle(style);
    // The middle mode is expected in no column, so a cell that merely inherited the table's
    // setting would fail.
    table.setTextElideMode(Qt::ElideMiddle);
    table.setItemDelegate(new TrackTableItemDelegate(&table));
    for (int column = 0; column < 4; ++column)
        table.setItem(0, column, new QTableWidgetItem(QStringLiteral("Một tên rất dài của bản nhạc %1").arg(column)));
    table.resize(400, 100);
    (void)table.grab();
    // Has to come before the lookups: operator[] on a missing column would insert a zero mode
    // instead of showing that the cell was not drawn.
    ASSERT_EQ(style->modes.size(), 4u);
    EXPECT_EQ(style->modes[0], Qt::ElideNone);
    EXPECT_EQ(style->modes[TrackTableItemDelegate::TRACK_COLUMN], Qt::ElideRight);
    EXPECT_EQ(style->modes[2], Qt::ElideNone);
    EXPECT_EQ(style->modes[3], Qt::ElideNone);
    // A widget does not own the style set on it, so the table lets go of it before the delete; the
    // table itself lives until the end of the scope.
    table.setStyle(nullptr);
    delete style;
}

}  // namespace
}  // namespace korvane::widgets
