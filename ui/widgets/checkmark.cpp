/*
 * Lets the style draw the check box, then lays a two-stroke tick over the indicator when the box
 * is checked. The strokes come from checkmark_tick, fed with the indicator rectangle the current
 * style reports, so the tick follows the style's layout.
 */
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include <QPainter>
#include <QPen>
#include <QStyleOptionButton>

namespace korvane::widgets {

void CheckmarkBox::paintEvent(QPaintEvent* event) {
    QCheckBox::paintEvent(event);
    if (!isChecked()) return;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    if (indicator.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor("#3a2208"), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const TickStrokes tick = checkmark_tick(indicator);
    painter.drawLine(tick.start, tick.corner);
    painter.drawLine(tick.corner, tick.end);
}

}  // namespace korvane::widgets
