#pragma once
// Small makers of the widgets every panel of the content column uses.
#include <QString>

class QLabel;
class QPushButton;

namespace korvane::mainwindow {

// A push button drawn in the style sheet's compact size.
QPushButton* compact_button(const QString& caption);

// A label that shows its text literally (never as markup), with an optional object name for the
// style sheet.
QLabel* plain_label(const QString& text, const QString& object_name = {});

}  // namespace korvane::mainwindow
