/*
 * Draws labels and closed combo boxes with their text shortened to the present width. The
 * shortened text is worked out afresh from the full one at each paint or query and is never
 * stored, so a resize needs no bookkeeping. The label's painting and tooltip choice share one
 * measurement, and so agree on whether the text is cut.
 */
#include "ui/mainwindow/shell/eliding_label.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolTip>

#include "ui/mainwindow/shell/plain_text.hpp"

namespace korvane::mainwindow {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

// A minimum width of zero lets a layout squeeze the label below its text's length; the height
// remains QLabel's own.
QSize ElidingLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QRect ElidingLabel::text_area() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidingLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, text_area().width());
}

QString ElidingLabel::current_tooltip() const {
    if (whole_text_tooltip_ && shown_text() != text()) return plain_tooltip(text());
    return toolTip();
}

bool ElidingLabel::event(QEvent* event) {
    // Only a shortened text is handled here; otherwise QLabel shows the label's ordinary tooltip.
    if (event->type() == QEvent::ToolTip && whole_text_tooltip_ && shown_text() != text()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), current_tooltip(), this);
        return true;
    }
    return QLabel::event(event);
}

// Replaces QLabel's painting altogether, so the background and the frame have to be drawn here
// before the text.
void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    drawFrame(&painter);
    style()->drawItemText(&painter, text_area(), static_cast<int>(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

// The style decides how much room the arrow and borders take, so the width for the text is asked
// of it.
QRect ElidingComboBox::text_area(const QStyleOptionComboBox& option) const {
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidingComboBox::shown_text() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, text_area(option).width());
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Changes only this paint's option; the combo box's entries keep their full text.
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text_area(option).width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace korvane::mainwindow
