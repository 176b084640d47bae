#pragma once
// Keeping tall forms usable on small screens: the form scrolls instead of being squeezed, and a
// dialog opens tall enough to show it whole when the screen allows.
#include <QSize>

class QDialog;
class QScrollArea;
class QWidget;

namespace korvane::dialogs {

// A frameless, vertically scrolling holder for `content` (which it takes over). It asks its layout
// for the content's whole height and gives way, scrolling, only when the window is shorter.
QScrollArea* make_form_scroll(QWidget* content);

// Resizes the dialog to `initial`, made taller when its content needs it, but never taller than the
// screen leaves room for nor smaller than the dialog's minimum.
void open_tall_enough(QDialog& dialog, QSize initial);

// Makes a shown dialog as tall as its content asks, as far as the screen allows; never shorter.
void grow_to_fit(QDialog& dialog);

}  // namespace korvane::dialogs
