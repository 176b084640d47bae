/*
 * Turns the window's requests to the user into modal Qt dialogs, and their results into plain
 * values. Boxes with standard buttons share one path, run_box over make_message_box, so text
 * format, default button and the answer of a closed box agree between them. A box with the
 * caller's own buttons is built apart, because its answer is an index. Each of these dialogs runs
 * a nested event loop, so timers and other events of the window may be handled before the call
 * returns.
 */
#include "ui/mainwindow/shell/prompts.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QInputDialog>
#include <QMenu>

#include <vector>

#include "gate/security_dialog.hpp"
#include "look/application.hpp"

namespace korvane::mainwindow {

namespace {

QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton fallback) {
    const std::unique_ptr<QMessageBox> box = make_message_box(parent, icon, title, text, buttons, fallback);
    const int answer = box->exec();
    const auto pressed = static_cast<QMessageBox::StandardButton>(answer);
    // Any code that is not one of the offered buttons becomes the fallback: with Yes and No
    // offered and No as fallback, a result of NoButton gives No.
    return buttons.testFlag(pressed) ? pressed : fallback;
}

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton fallback) {
    auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
    // A file name or a server text must never be read as markup.
    box->setTextFormat(Qt::PlainText);
    // The default button is the one Enter presses. A fallback that is not offered has no button to
    // mark, so Qt picks the default itself; run_box can still answer with that fallback.
    if (fallback != QMessageBox::NoButton && buttons.testFlag(fallback)) box->setDefaultButton(fallback);
    return box;
}

// The texts are installed here so that they are in place before the first box of this object
// opens.
QtPrompts::QtPrompts() { look::install_standard_button_texts(); }

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton QtPrompts::question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton fallback) {
    return run_box(parent, QMessageBox::Question, title, text, buttons, fallback);
}

std::optional<int> QtPrompts::choice(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, const QString& informative,
                                     const std::vector<ChoiceButton>& buttons) {
    // The box lives on the stack and owns the buttons added to it, so the pointers in `added` hold
    // only until this method returns.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setInformativeText(informative);
    box.setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton*> added;
    added.reserve(buttons.size());
    // Filled in the caller's order, so a position here is the index to return, even where the
    // platform lays the buttons out differently by role.
    for (const ChoiceButton& button : buttons) added.push_back(box.addButton(button.text, button.role));
    box.exec();
    // For added buttons exec's number identifies nothing useful, so the pointer is compared
    // instead. When Qt finds an escape button, such as the only one with RejectRole, closing the
    // box counts as pressing it and gives its index.
    QAbstractButton* const pressed = box.clickedButton();
    for (std::size_t index = 0; index < added.size(); ++index)
        if (added[index] == pressed) return static_cast<int>(index);
    return std::nullopt;
}

QStringList QtPrompts::open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString QtPrompts::existing_directory(QWidget* parent, const QString& caption, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

std::optional<QString> QtPrompts::text(QWidget* parent, const QString& title, const QString& label,
                                       const QString& initial) {
    bool accepted = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &accepted);
    // The flag, not the text, tells cancelling from confirming: an empty line accepted with OK
    // comes back as an empty string, not as none.
    if (!accepted) return std::nullopt;
    return answer;
}

void QtPrompts::security_dialog(QWidget* parent, const SecurityContextPtr& context) {
    gate::SecurityDialog dialog(context, parent);
    dialog.exec();
}

// This and the methods below are defaults of the interface itself, so an implementation overrides
// them only to answer without a real dialog.
QMessageBox::StandardButton Prompts::warning_question(QWidget* parent, const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton fallback) {
    return run_box(parent, QMessageBox::Warning, title, text, buttons, fallback);
}

QString Prompts::save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                                const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, start_path, filter);
}

// The dialog stays the caller's, who can still read its inputs once the result code is back.
int Prompts::run_dialog(QDialog& dialog) { return dialog.exec(); }

QAction* Prompts::popup_menu(QMenu& menu, const QPoint& global_position) { return menu.exec(global_position); }

}  // namespace korvane::mainwindow
