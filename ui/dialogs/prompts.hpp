#pragma once
// The modal questions a dialog may ask while it is open (choosing a file, a warning box). Each is a
// replaceable function, so tests answer them directly instead of running a nested event loop.
#include <QString>

#include <functional>

class QWidget;

namespace korvane::dialogs {

// Asks for one existing file; the empty text when the user cancels.
using OpenFilePrompt =
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>;
// A warning box with its single OK button.
using WarningPrompt = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// QFileDialog::getOpenFileName and QMessageBox::warning.
QString system_open_file(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
void system_warning(QWidget* parent, const QString& title, const QString& text);

struct DialogPrompts {
    OpenFilePrompt open_file = system_open_file;
    WarningPrompt warning = system_warning;
};

}  // namespace korvane::dialogs
