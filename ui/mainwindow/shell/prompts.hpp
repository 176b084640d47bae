#pragma once
// Every modal question, message box, file dialog and dialog of the window goes through one object
// of this interface, which the window owns. The default shows the real Qt dialogs; tests give their
// own answers without a nested event loop.
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "ui/mainwindow/shell/security_context.hpp"

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace korvane::mainwindow {

// A button of a box with buttons of the caller's own.
struct ChoiceButton {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
};

class Prompts {
public:
    virtual ~Prompts() = default;

    // Message boxes; every text is shown as plain text.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // The button pressed; `fallback` when the box was closed without one.
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton fallback) = 0;
    // A box with the caller's buttons in the given order and a second, informative text; the index
    // of the button pressed, none when the box was closed without one.
    virtual std::optional<int> choice(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, const QString& informative,
                                      const std::vector<ChoiceButton>& buttons) = 0;

    // File dialogs; an empty answer means the user chose nothing.
    virtual QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                        const QString& filter) = 0;
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& folder,
                                   const QString& filter) = 0;
    virtual QString existing_directory(QWidget* parent, const QString& caption, const QString& folder) = 0;

    // One line of text; none when the user cancelled.
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                        const QString& initial) = 0;

    // The version and update dialog for a start-up context (never null here), run modally.
    virtual void security_dialog(QWidget* parent, const SecurityContextPtr& context) = 0;

    // ---- file actions (each has a default that shows the real dialog) ---------------------------
    // A warning box that asks: the button pressed, `fallback` when the box was closed without one.
    virtual QMessageBox::StandardButton warning_question(QWidget* parent, const QString& title, const QString& text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton fallback);
    // A save dialog; the empty text when the user chose nothing.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                                   const QString& filter);
    // Runs a dialog of the window's own (the tag editor, the batch tag and rename dialogs) modally;
    // its result code. Tests set the dialog's inputs and accept it here.
    virtual int run_dialog(QDialog& dialog);
    // A context menu shown modally at a screen position; the chosen action (null when dismissed)
    // is triggered before this returns, as QMenu::exec does.
    virtual QAction* popup_menu(QMenu& menu, const QPoint& global_position);
};

// The real dialogs. Making them installs the standard buttons' texts (look::install_standard_button_texts).
class QtPrompts : public Prompts {
public:
    QtPrompts();
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton fallback) override;
    std::optional<int> choice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                              const QString& informative, const std::vector<ChoiceButton>& buttons) override;
    QStringList open_file_names(QWidget* parent, const QString& caption, const QString& folder,
                                const QString& filter) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& folder,
                           const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption, const QString& folder) override;
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial) override;
    void security_dialog(QWidget* parent, const SecurityContextPtr& context) override;
};

// The message box the real prompts show: plain text, the standard `buttons` with `fallback` (when
// it is one of them) as the default button. Not shown yet.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton fallback);

// Texts of the version and update entry while the window has no start-up context.
inline const QString SECURITY_UNAVAILABLE_TITLE = QStringLiteral(u"Phiên bản & cập nhật");
inline const QString SECURITY_UNAVAILABLE_TEXT = QStringLiteral(
    u"Mục phiên bản và cập nhật chỉ dùng được khi KORVANE được mở qua bước kiểm tra khởi động.");

}  // namespace korvane::mainwindow
