#include "gate/security_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/package.hpp"
#include "gate/qt_text.hpp"
#include "gate/update_dialog.hpp"
#include "online/endpoints.hpp"

namespace korvane::gate {

SecurityDialog::SecurityDialog(SecurityContextPtr context_arg, QWidget* parent, std::shared_ptr<GateDialogs> dialogs)
    : QDialog(parent), context(std::move(context_arg)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtGateDialogs>()) {
    setWindowTitle(from_utf8(core::APP_NAME) + QStringLiteral(u" \u2014 Phiên bản & cập nhật"));
    setMinimumWidth(520);
    layout = new QVBoxLayout(this);

    summary = new QLabel(this);
    summary->setTextFormat(Qt::PlainText);  // the decision's message may come from the service
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto* row = new QHBoxLayout();
    check_update_button = new QPushButton(QStringLiteral(u"KIỂM TRA CẬP NHẬT"), this);
    check_update_button->setToolTip(QStringLiteral(u"Kiểm tra bản cập nhật mới cho KORVANE."));
    row->addWidget(check_update_button);
    row->addStretch(1);
    auto* close_button = new QPushButton(QStringLiteral(u"Đóng"), this);
    close_button->setToolTip(QStringLiteral(u"Đóng cửa sổ phiên bản và cập nhật."));
    close_button->setDefault(true);
    row->addWidget(close_button);
    layout->addLayout(row);

    connect(check_update_button, &QPushButton::clicked, this, [this] {
        // A failure outside the decisions (the state store cannot be written, for one) keeps the
        // previous decision and is shown here instead of reaching the event loop.
        try {
            check_update();
        } catch (const std::exception& error) {
            dialogs_->warning(this, windowTitle(), QString::fromUtf8(error.what()));
        }
    });
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    render();
}

void SecurityDialog::render() {
    summary->setText(from_utf8(core::APP_NAME).toUpper() + QStringLiteral(" v") + from_utf8(online::APP_DISPLAY_VERSION()) +
                     QStringLiteral(u"\n\nPhiên bản ứng dụng:  ") + from_utf8(online::APP_VERSION) +
                     QStringLiteral(u"\nCập nhật:  ") + from_utf8(context->update->message));
    check_update_button->setVisible(true);
    // A build without a service has nothing to check against.
    check_update_button->setEnabled(context->upkeep != nullptr);
}

void SecurityDialog::check_update() {
    if (!context->upkeep) return;
    const update::UpdateDecision decision = context->upkeep->check_startup();
    context->update = std::make_shared<const update::UpdateDecision>(decision);
    render();
    // Only a newer package is ever offered. A required update without one (the check itself
    // failed, or nothing newer exists) leaves its message in the summary and the program running:
    // only the start-up gate ends the program for a required update.
    if (!decision.update_available || !decision.manifest) return;
    const int result = dialogs_->update_dialog(context->upkeep, decision);
    if (result == UpdateDialog::UPDATED || decision.force_update) dialogs_->quit_application();
}

}  // namespace korvane::gate
