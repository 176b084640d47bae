/*
 * Puts Qt's stock modal file picker and warning box behind two plain functions that serve as the
 * default members of DialogPrompts.
 */
#include "ui/dialogs/prompts.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace korvane::dialogs {

QString system_open_file(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

void system_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

}  // namespace korvane::dialogs
