#pragma once
// The start-up gate: one update check before the main window exists, with the retry dialog of a
// required check that offers nothing newer, and the update dialog for an update that is offered or
// required.
#include <QDialog>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gate/security_context.hpp"

namespace korvane::online {
class SecureStateStore;
}

namespace korvane::gate {

// The modal windows of the gate and of the version dialog. The default shows the real dialogs; tests
// answer from a script without a nested event loop.
class GateDialogs {
public:
    virtual ~GateDialogs() = default;
    // The update dialog, run modally; its result code (UpdateDialog::UPDATED after a hand-over).
    virtual int update_dialog(const std::shared_ptr<update::UpdateService>& service,
                              const update::UpdateDecision& decision) = 0;
    // The retry dialog, run modally; QDialog::Accepted when the user asked to check again.
    virtual int retry_dialog(const QString& title, const QString& message) = 0;
    // Ends the application's event loop (exit code 0).
    virtual void quit_application() = 0;
    // A warning box over `parent`; the text is shown as plain text.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
};

class QtGateDialogs : public GateDialogs {
public:
    int update_dialog(const std::shared_ptr<update::UpdateService>& service,
                      const update::UpdateDecision& decision) override;
    int retry_dialog(const QString& title, const QString& message) override;
    void quit_application() override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
};

// The per-user data folder: the folder of the history file, $XDG_DATA_HOME (else ~/.local/share)
// / "Vantorix Zede". Not created here.
std::filesystem::path data_folder();

// A stable identifier of this machine for the state store (ASCII).
std::string machine_identifier();

// The key and surroundings of the update service. An installed program takes the build's key and
// download hosts, nothing else. A development run (from the build tree) may point the service
// origin elsewhere (VANTORIX_API_BASE_URL, see online/endpoints.hpp); such a test service signs
// with its own key (VANTORIX_SERVER_PUBLIC_KEY_B64) and serves its packages from its own host, which
// is then accepted beside the build's download hosts.
struct ServiceSettings {
    std::string public_key_b64;
    update::UpdateEnvironment environment;
};
ServiceSettings service_settings(bool packaged, const std::optional<std::string>& origin_override,
                                 const std::optional<std::string>& key_override);

// The update service of this build under `data` ("security" for the state store, "updates" for
// downloads and hand-over), owning the client, verifier and store it borrows. Null when the build
// names no service (online::online_enabled() is false). Touches neither disk nor network; an
// invalid build configuration (an origin that is not https, a malformed key) throws.
std::shared_ptr<update::UpdateService> build_update_service(const std::filesystem::path& data);

// The decision of a build without a service: allowed, nothing to install, nothing checked.
update::UpdateDecision unchecked_decision();

inline const QString RETRY_TITLE = QStringLiteral(u"Không thể kiểm tra cập nhật");
inline const QString UNCHECKED_PREFIX = QStringLiteral(u"Chưa thể kiểm tra cập nhật: ");

class BootstrapGuard {
public:
    // The build's service under the data folder and the real dialogs.
    BootstrapGuard();
    // A given service (null: no service configured) and dialogs.
    BootstrapGuard(std::shared_ptr<update::UpdateService> upkeep, std::shared_ptr<GateDialogs> dialogs);

    // The context for the main window, or null when the program must end (exit code 0): a required
    // update was offered, an update was installed, or the user gave up a required check.
    SecurityContextPtr run();

    // The state store of the service (null without a service).
    const online::SecureStateStore* store = nullptr;
    std::shared_ptr<update::UpdateService> upkeep;

private:
    std::shared_ptr<GateDialogs> dialogs_;
};

// Asks to retry or quit; accepted (1) for "THỬ LẠI", rejected (0) for "Thoát", Escape or closing.
class BlockingRetryDialog : public QDialog {
public:
    BlockingRetryDialog(const QString& title, const QString& message);
};

}  // namespace korvane::gate
