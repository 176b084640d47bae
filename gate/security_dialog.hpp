#pragma once
// The version and update dialog of the main window: name, version and the update status of this
// run, and a new check on request.
#include <QDialog>

#include <memory>

#include "gate/gatehouse.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane::gate {

class SecurityDialog : public QDialog {
public:
    // `dialogs` defaults to the real update dialog and QApplication::quit.
    explicit SecurityDialog(SecurityContextPtr context, QWidget* parent = nullptr,
                            std::shared_ptr<GateDialogs> dialogs = nullptr);

    // The summary from the context's decision; the check button shown.
    void render();
    // A new check; shows the update dialog for an offered or required update and ends the
    // application after a hand-over or for a required update.
    void check_update();

    SecurityContextPtr context;
    QVBoxLayout* layout = nullptr;
    QLabel* summary = nullptr;
    QPushButton* check_update_button = nullptr;

private:
    std::shared_ptr<GateDialogs> dialogs_;
};

}  // namespace korvane::gate
