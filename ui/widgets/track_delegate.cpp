/*
 * Paints track table cells, turning some of them into rounded chips. paint asks chip_rect for a
 * rectangle: an empty answer sends the cell through the inherited painting, otherwise the style
 * draws the cell stripped of text and background and the chip goes on top. shows_chip decides from
 * the index alone, so geometry and painting agree on which cells qualify.
 */
#include "ui/widgets/widgets.hpp"

#include <QApplication>
#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QStyle>

namespace korvane::widgets {

namespace {

QStyle* style_of(const QStyleOptionViewItem& option) {
    // An option may carry no widget; the application's style then stands in.
    return option.widget ? option.widget->style() : QApplication::style();
}

// A chip is called for by an opaque background on a DJ KEY cell with text.
bool shows_chip(const QModelIndex& index) {
    if (index.column() != TrackTableItemDelegate::CHIP_COLUMN) return false;
    const QVariant background = index.data(Qt::BackgroundRole);
    if (!background.canConvert<QBrush>()) return false;
    const QBrush brush = background.value<QBrush>();
    // The style test is needed beside the alpha test: a default QBrush paints nothing, yet its
    // colour is opaque black.
    return brush.style() != Qt::NoBrush && brush.color().alpha() > 0 &&
           !index.data(Qt::DisplayRole).toString().isEmpty();
}

}  // namespace

QColor TrackTableItemDelegate::chip_border_color() { return QColor(9, 18, 23, 71); }

QRect TrackTableItemDelegate::chip_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!shows_chip(index)) return {};
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QRect text_area = style_of(cell)->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
    const QRect chip = text_area.adjusted(CHIP_MARGIN_X, CHIP_MARGIN_Y, -CHIP_MARGIN_X, -CHIP_MARGIN_Y);
    // The margins take 8 px of width and 6 px of height. A text area 8 px wide leaves nothing, so
    // such a cell falls back to plain text.
    return chip.isValid() ? chip : QRect();
}

void TrackTableItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem copy(option);
    copy.textElideMode = index.column() == TRACK_COLUMN ? Qt::ElideRight : Qt::ElideNone;
    const QRect chip = chip_rect(copy, index);
    if (chip.isEmpty()) {
        QStyledItemDelegate::paint(painter, copy, index);
        return;
    }

    // The cell as every other one (row colour, selection, focus) but without its text and colour,
    // then the chip over it.
    QStyleOptionViewItem cell(copy);
    initStyleOption(&cell, index);
    const QColor background = cell.backgroundBrush.color();
    const QColor text_color = index.data(Qt::ForegroundRole).value<QBrush>().color();
    const QString text = cell.text;
    // Text and colour were copied out above because they are wiped here; left in, the style would
    // fill the whole cell and write the text beneath the chip.
    cell.text.clear();
    cell.backgroundBrush = QBrush();
    style_of(cell)->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(chip_border_color(), 1.0));
    painter->setBrush(background);
    // A 1 px pen centred on the outermost pixels keeps the border inside the chip's rectangle.
    painter->drawRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), CHIP_RADIUS - 0.5, CHIP_RADIUS - 0.5);
    QFont font = cell.font;
    font.setPixelSize(CHIP_FONT_PIXELS);
    font.setWeight(QFont::ExtraBold);
    painter->setFont(font);
    painter->setPen(text_color);
    const QRect inside = chip.adjusted(1, 1, -1, -1);
    // Intersecting keeps any clip the painter already has, and restore() lifts this one again.
    painter->setClipRect(inside, Qt::IntersectClip);
    painter->drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter->restore();
}

}  // namespace korvane::widgets
