#pragma once
// The update dialog: installed and latest version, the decision's message and the release notes,
// and on request the download, checks, staging and hand-over to the updater with a progress line.
#include <QDialog>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "update/upkeep.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvane::gate {

// What the install button does with the service. Empty members take the updater's tests of the
// running installation, the service's own download and the hand-over to KORVANEUpdater; tests put
// their own in.
struct UpdateActions {
    // Throws update::InstallationRefused when the updater would refuse the installation.
    std::function<void()> check_installation;
    std::function<std::filesystem::path(const update::UpdateService&, const update::UpdateManifest&,
                                        const update::ProgressCallback&, const update::UnpackCallback&)>
        download_and_stage;
    std::function<void(const update::UpdateService&, const std::filesystem::path&)> launch_installer;
};

// A byte count for the progress line: base 1024, one decimal, "B" to "GB" ("1.5 MB", "512.0 B").
QString _human_size(double value);

class UpdateDialog : public QDialog {
public:
    static constexpr int UPDATED = 2;

    UpdateDialog(std::shared_ptr<update::UpdateService> service, update::UpdateDecision decision,
                 UpdateActions actions = {});

    // The install button's action; reports everything through the dialog. An installation that the
    // updater would refuse is told before anything is downloaded, with how to update it instead,
    // and the dialog stays open: nothing is handed over.
    void perform_update();
    // The progress callback of one install run.
    void report(long long downloaded, long long total, double speed);
    // The unpacking callback of one install run: from its first report until the download and
    // staging end, the dialog shows the unpacking and cannot be closed, so that it never vanishes
    // while a staging folder is half written.
    void report_unpacking(std::size_t done, std::size_t total);

    // Closing (the exit button, the window's close control, Escape) while the package unpacks does
    // nothing; at any other moment it ends the dialog with 0.
    void reject() override;

    std::shared_ptr<update::UpdateService> service;
    const update::UpdateDecision decision;
    const std::optional<update::UpdateManifest> manifest;
    QProgressBar* progress = nullptr;
    QLabel* progress_detail = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* later_button = nullptr;
    QPushButton* update_button = nullptr;
    QPushButton* exit_button = nullptr;

private:
    void show_failure(const QString& text);
    // The download and staging have ended: the dialog can be closed again.
    void leave_unpacking();

    UpdateActions actions_;
    bool unpacking_ = false;
};

}  // namespace korvane::gate
