/*
 * Decides at start-up whether the main window may open. build_update_service joins the build's key
 * and hosts, or a development run's overrides, into an update service that keeps its client,
 * verifier and store alive. BootstrapGuard::run asks that service for a decision and turns it into
 * a SecurityContext or into null, which ends the program. Windows are reached through GateDialogs,
 * so the same control flow runs with real or scripted answers.
 */
#include "gate/gatehouse.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

#include "gate/qt_text.hpp"
#include "gate/update_dialog.hpp"
#include "online/courier.hpp"
#include "online/endpoints.hpp"
#include "online/sealvault.hpp"
#include "store/history.hpp"

namespace korvane::gate {

namespace {

// The service and the three objects it borrows, kept alive together.
struct ServiceOwner {
    // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
    // the service is made after the three objects it borrows and is gone before them.
    online::SecureStateStore store;
    online::SignatureVerifier verifier;
    online::ApiClient client;
    update::UpdateService service;

    ServiceOwner(const std::filesystem::path& data, const std::string& machine, const ServiceSettings& settings)
        : store(data / "security", machine),
          verifier(settings.public_key_b64),
          client(online::API_BASE_URL(), online::NETWORK_TIMEOUT_SECONDS),
          service(client, verifier, store, std::string(online::APP_VERSION), std::string(online::APP_ID),
                  online::UPDATE_PLATFORM(), online::UPDATE_ARCH(), std::string(online::UPDATE_CHANNEL),
                  data / "updates", settings.environment) {}
};

// An unset variable gives nullopt; one set to an empty text gives an empty string and so still
// counts as an override.
std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

ServiceSettings service_settings(bool packaged, const std::optional<std::string>& origin_override,
                                 const std::optional<std::string>& key_override) {
    ServiceSettings settings;
    settings.public_key_b64 = std::string(online::SERVER_PUBLIC_KEY_B64);
    // Returning here is what keeps the overrides out of an installed program, even when the
    // variables are set.
    if (packaged) return settings;
    if (key_override) settings.public_key_b64 = *key_override;
    if (origin_override) {
        // Only the host part is kept, in lower case: an origin on LOCALHOST with a port and a path
        // adds "localhost".
        const QString host = QUrl(QString::fromStdString(*origin_override)).host().toLower();
        // A text without a scheme, such as a bare "localhost", parses as a path and has no host,
        // so nothing is added.
        if (!host.isEmpty()) settings.environment.official_hosts.insert(host.toStdString());
    }
    return settings;
}

// Derived from the history path, so the security state and the downloads follow the history file
// if its folder ever changes.
std::filesystem::path data_folder() { return store::default_history_path().parent_path(); }

// Only core::Error leads to the fallback name; other exceptions reach the caller.
std::string machine_identifier() {
    try {
        return online::machine_fingerprint();
    } catch (const core::Error&) {
        // A system without a machine-id file still starts; its cached policy is then sealed under
        // a key that every such machine shares (the policy itself stays signed by the service).
        return "korvane-machine-unknown";
    }
}

std::shared_ptr<update::UpdateService> build_update_service(const std::filesystem::path& data) {
    // Tested first, so a build without a service neither reads the variables nor constructs a
    // client.
    if (!online::online_enabled()) return nullptr;
    const ServiceSettings settings =
        service_settings(online::_compiled_binary(), environment_text("VANTORIX_API_BASE_URL"),
                         environment_text("VANTORIX_SERVER_PUBLIC_KEY_B64"));
    auto owner = std::make_shared<ServiceOwner>(data, machine_identifier(), settings);
    // The aliasing constructor points at the service but shares ownership of the whole owner, so
    // the store, verifier and client live until the last copy of this pointer is released.
    return std::shared_ptr<update::UpdateService>(owner, &owner->service);
}

update::UpdateDecision unchecked_decision() {
    return update::UpdateDecision{
        .allowed = true,
        .update_available = false,
        .force_update = false,
        .message = "Bản KORVANE này không kết nối dịch vụ cập nhật nên không kiểm tra phiên bản mới.",
    };
}

int QtGateDialogs::update_dialog(const std::shared_ptr<update::UpdateService>& service,
                                 const update::UpdateDecision& decision) {
    UpdateDialog dialog(service, decision);
    return dialog.exec();
}

int QtGateDialogs::retry_dialog(const QString& title, const QString& message) {
    BlockingRetryDialog dialog(title, message);
    return dialog.exec();
}

void QtGateDialogs::quit_application() { QApplication::quit(); }

void QtGateDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // Qt would otherwise guess the format and could render markup found in an error text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

BootstrapGuard::BootstrapGuard() : BootstrapGuard(build_update_service(data_folder()), std::make_shared<QtGateDialogs>()) {}

// Null dialogs stand for the real ones, so dialogs_ is never null and run needs no test.
BootstrapGuard::BootstrapGuard(std::shared_ptr<update::UpdateService> upkeep_arg, std::shared_ptr<GateDialogs> dialogs)
    : upkeep(std::move(upkeep_arg)), dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtGateDialogs>()) {
    // A plain pointer into the service's store; it is valid only while the service lives, which
    // upkeep ensures.
    if (upkeep) store = &upkeep->store();
}

SecurityContextPtr BootstrapGuard::run() {
    // Without a service there is nothing to ask: the start goes on at once.
    if (!upkeep) return std::make_shared<SecurityContext>(nullptr, unchecked_decision());

    // Another round happens only after the user accepts the retry dialog; the other paths return.
    for (;;) {
        const update::UpdateDecision decision = upkeep->check_startup();
        // This test has to come first: a failed check also sets force_update, and would otherwise
        // fall through to the branches that can end the program.
        if (decision.force_update && !decision.manifest) {
            // The check itself failed: the start is not blocked, and the version dialog shows why.
            return std::make_shared<SecurityContext>(
                upkeep, update::UpdateDecision{.allowed = true,
                                               .update_available = false,
                                               .force_update = false,
                                               .message = UNCHECKED_PREFIX.toStdString() + decision.message,
                                               .manifest = std::nullopt,
                                               .offline = decision.offline});
        }
        if (!decision.force_update) {
            // An offline decision opens no dialog even if it names an update. Postponing the
            // update still starts the program, with the decision unchanged; only a hand-over
            // returns null.
            if (decision.update_available && !decision.offline &&
                dialogs_->update_dialog(upkeep, decision) == UpdateDialog::UPDATED)
                return nullptr;
            return std::make_shared<SecurityContext>(upkeep, decision);
        }
        // The dialog's result is ignored, because a required update ends this run whether it was
        // installed or declined.
        if (decision.update_available) {
            dialogs_->update_dialog(upkeep, decision);
            return nullptr;
        }
        // Required, yet nothing newer is offered: only checking again can help.
        if (dialogs_->retry_dialog(RETRY_TITLE, from_utf8(decision.message)) != QDialog::Accepted) return nullptr;
    }
}

BlockingRetryDialog::BlockingRetryDialog(const QString& title, const QString& message) : QDialog(nullptr) {
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(500);
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(title.toUpper(), this);
    heading->setObjectName(QStringLiteral("title"));
    heading->setWordWrap(false);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);

    auto* body = new QLabel(message, this);
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);  // the service's words
    body->setToolTip(QStringLiteral(u"Đọc thông báo để biết lý do cần thử lại hoặc thoát ứng dụng."));
    layout->addWidget(body);

    // Created without a parent; addLayout below hands it to the outer layout, which then owns it.
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* exit_button = new QPushButton(QStringLiteral(u"Thoát"), this);
    exit_button->setToolTip(QStringLiteral(u"Đóng ứng dụng."));
    auto* retry_button = new QPushButton(QStringLiteral(u"THỬ LẠI"), this);
    retry_button->setObjectName(QStringLiteral("primary"));
    // Enter therefore checks again instead of quitting.
    retry_button->setDefault(true);
    retry_button->setToolTip(QStringLiteral(u"Chạy lại bước khởi tạo bảo mật và kiểm tra cập nhật."));
    row->addWidget(exit_button);
    row->addWidget(retry_button);
    layout->addLayout(row);

    // run compares the result with QDialog::Accepted, so these two connections decide between
    // another check and the end of the program.
    connect(retry_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(exit_button, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace korvane::gate
