/*
 * Makes ready-styled widgets without a parent: the layout or parent a caller puts them in takes
 * ownership.
 */
#include "ui/mainwindow/shell/panel_parts.hpp"

#include <QLabel>
#include <QPushButton>

namespace korvane::mainwindow {

QPushButton* compact_button(const QString& caption) {
    auto* button = new QPushButton(caption);
    button->setProperty("compact", true);
    return button;
}

QLabel* plain_label(const QString& text, const QString& object_name) {
    auto* label = new QLabel(text);
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    // QLabel guesses the format by default, so text that looks like HTML would be rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace korvane::mainwindow
