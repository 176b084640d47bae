/*
 * Shows an offered or required update and, on request, tests the installation, downloads and
 * unpacks the package and hands over to the installer. All of this runs inside the button's click
 * handler, so the progress callbacks process events themselves to keep the window painted. The
 * unpacking_ flag, set by the first unpacking report, blocks closing until the staging call has
 * returned or thrown. Success closes the dialog with UPDATED, while failures go through
 * show_failure, which opens the way for another try.
 */
#include "gate/update_dialog.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/numbers.hpp"
#include "core/package.hpp"
#include "gate/install_advice.hpp"
#include "gate/qt_text.hpp"
#include "update/handover.hpp"

namespace korvane::gate {

namespace {

// QLabel guesses the text format by default; fixing it to plain text shows markup in a service
// message literally.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Divides by 1024 until the value is below 1024 or the units run out: 1536 becomes 1.5 KB, 1024
// becomes 1.0 KB, and 5 TB stays in the last unit as 5120.0 GB.
QString _human_size(double value) {
    static constexpr std::array<const char*, 4> units = {"B", "KB", "MB", "GB"};
    double size = value;
    for (size_t i = 0; i < units.size(); ++i) {
        if (size < 1024.0 || i + 1 == units.size())
            return QString::fromStdString(core::format_fixed(size, 1)) + QLatin1Char(' ') + QLatin1String(units[i]);
        size /= 1024.0;
    }
    // Not reached, since the last unit always returns inside the loop.
    return {};
}

// The manifest is initialised from the decision member, because decision_arg has been moved from;
// the class must therefore declare decision before manifest.
UpdateDialog::UpdateDialog(std::shared_ptr<update::UpdateService> service_arg, update::UpdateDecision decision_arg,
                           UpdateActions actions)
    : QDialog(nullptr),
      service(std::move(service_arg)),
      decision(std::move(decision_arg)),
      manifest(decision.manifest),
      actions_(std::move(actions)) {
    setWindowTitle(from_utf8(core::APP_NAME) + QStringLiteral(u" \u2014 Update"));
    setModal(true);
    setMinimumWidth(570);
    // The application's rule for the main action has no disabled look; while the download runs the
    // button must not look pressable.
    setStyleSheet(QStringLiteral("QPushButton#primary:disabled { background: #1b1f26; color: #6b7584; "
                                 "border: 1px solid #292f39; }"));
    auto* layout = new QVBoxLayout(this);

    auto* heading = plain_label(decision.force_update ? QStringLiteral("UPDATE REQUIRED") : QStringLiteral("UPDATE AVAILABLE"), this);
    heading->setObjectName(QStringLiteral("title"));
    layout->addWidget(heading);
    // Without a service the version compiled into the program stands in.
    layout->addWidget(plain_label(QStringLiteral("Installed: ") + (service ? from_utf8(service->current_version()) : from_utf8(core::APP_VERSION)), this));
    layout->addWidget(plain_label(QStringLiteral("Latest: ") + (manifest ? from_utf8(manifest->latest_version) : QStringLiteral(u"\u2014")), this));
    auto* message = plain_label(from_utf8(decision.message), this);
    message->setWordWrap(true);
    layout->addWidget(message);

    QStringList notes;
    if (manifest)
        for (const std::string& note : manifest->release_notes) notes << QStringLiteral(u"\u2022 ") + from_utf8(note);
    auto* notes_box = new QPlainTextEdit(this);  // plain text: the notes come from the service
    notes_box->setReadOnly(true);
    notes_box->setPlainText(notes.join(QLatin1Char('\n')));
    notes_box->setMaximumHeight(130);
    // Room for four notes that the progress rows do not take away once they appear.
    notes_box->setMinimumHeight(96);
    notes_box->setToolTip(QStringLiteral(u"Ghi chú của phiên bản mới; chỉ đọc."));
    layout->addWidget(notes_box);

    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setToolTip(QStringLiteral(u"Tiến độ tải và xác minh bản cập nhật."));
    progress->hide();
    layout->addWidget(progress);

    progress_detail = plain_label(QString(), this);
    progress_detail->setObjectName(QStringLiteral("muted"));
    layout->addWidget(progress_detail);

    status_label = plain_label(QString(), this);
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    auto* row = new QHBoxLayout();
    exit_button = new QPushButton(QStringLiteral(u"Thoát"), this);
    exit_button->setToolTip(QStringLiteral(u"Đóng ứng dụng khi phiên bản hiện tại bắt buộc cập nhật."));
    // Exactly one of the exit and later buttons is visible, by force_update. Both reject the
    // dialog; it is the caller that ends the program for a required update.
    exit_button->setVisible(decision.force_update);
    later_button = new QPushButton(QStringLiteral(u"Để sau"), this);
    later_button->setToolTip(QStringLiteral(u"Đóng thông báo và nhắc cập nhật vào lần kiểm tra sau."));
    later_button->setVisible(!decision.force_update);
    update_button = new QPushButton(QStringLiteral(u"CẬP NHẬT NGAY"), this);
    update_button->setObjectName(QStringLiteral("primary"));
    update_button->setToolTip(QStringLiteral(u"Tải, xác minh và cài bản cập nhật đã ký."));
    update_button->setDefault(true);
    row->addWidget(exit_button);
    row->addWidget(later_button);
    row->addStretch(1);
    row->addWidget(update_button);
    layout->addLayout(row);

    connect(exit_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(update_button, &QPushButton::clicked, this, [this] { perform_update(); });
}

void UpdateDialog::perform_update() {
    // The later steps dereference the manifest, so nothing may start without one.
    if (!manifest) {
        status_label->setText(QStringLiteral(u"Manifest cập nhật không hợp lệ."));
        return;
    }
    // Shared by the early test and the hand-over, since either can refuse the folder; the advice
    // follows the reason on its own line.
    const auto refused = [this](const update::InstallationRefused& refusal) {
        show_failure(QString::fromUtf8(refusal.what()) + QLatin1Char('\n') +
                     installation_advice(refusal.install_dir(), manifest->latest_version));
    };
    // The updater's own tests first: a folder it would refuse is never downloaded for, and the
    // program never quits for it.
    try {
        // An action that is set replaces the real step; an empty one falls back to the updater's
        // function. The download and the launch below follow the same rule.
        if (actions_.check_installation) actions_.check_installation();
        else update::check_installation();
    } catch (const update::InstallationRefused& refusal) {
        refused(refusal);
        return;
    } catch (const std::exception& error) {
        show_failure(QString::fromUtf8(error.what()));
        return;
    }
    progress->show();
    // The callbacks process events while this method is still running, so an enabled button would
    // let a second click start a nested update.
    update_button->setEnabled(false);
    later_button->setEnabled(false);
    status_label->setText(QStringLiteral(u"Đang tải và xác minh gói cập nhật\u2026"));
    const update::ProgressCallback callback = [this](long long downloaded, long long total, double speed) {
        report(downloaded, total, speed);
    };
    const update::UnpackCallback unpacking = [this](std::size_t done, std::size_t total) {
        report_unpacking(done, total);
    };
    try {
        if (!service) throw core::Error("Bản KORVANE này không có dịch vụ cập nhật.");
        std::filesystem::path staging;
        try {
            staging = actions_.download_and_stage
                          ? actions_.download_and_stage(*service, *manifest, callback, unpacking)
                          : service->download_and_stage(*manifest, callback, unpacking);
        } catch (...) {
            // Must run before the failure is shown: with unpacking_ still set, reject would go on
            // ignoring every attempt to close the dialog.
            leave_unpacking();
            throw;
        }
        leave_unpacking();
        status_label->setText(QStringLiteral(u"Đã xác minh. Ứng dụng sẽ đóng và tự mở lại phiên bản mới."));
        // Paints the new status now, as the launch below holds up the event loop until it returns.
        QCoreApplication::processEvents();
        if (actions_.launch_installer) actions_.launch_installer(*service, staging);
        else update::launch_installer(*service, staging);
        // Ends exec with the code that BootstrapGuard::run and SecurityDialog::check_update read
        // as a completed hand-over.
        done(UPDATED);
    } catch (const update::InstallationRefused& refusal) {
        refused(refusal);
    } catch (const std::exception& error) {
        // Every failure of the download, the checks or the hand-over ends here, never in the
        // event loop; the dialog stays open for another try.
        show_failure(QString::fromUtf8(error.what()));
    }
}

void UpdateDialog::show_failure(const QString& text) {
    status_label->setText(QStringLiteral(u"Không thể cập nhật ") + from_utf8(core::APP_NAME) + QStringLiteral(".\n") + text);
    update_button->setEnabled(true);
    // A required update cannot be postponed, so its later button stays disabled.
    later_button->setEnabled(!decision.force_update);
    // A reason of several lines (with how to update instead) is never cut off: the window grows.
    const int needed = layout()->totalHeightForWidth(width());
    // Only ever grows: a window 300 high that needs 360 becomes 360, one already 400 high keeps
    // its size.
    if (needed > height()) resize(width(), needed);
}

// The first call switches the dialog into the unpacking state; later calls only move the bar and
// the count.
void UpdateDialog::report_unpacking(std::size_t done, std::size_t total) {
    if (!unpacking_) {
        unpacking_ = true;
        exit_button->setEnabled(false);
        status_label->setText(QStringLiteral(u"Đang giải nén gói cập nhật\u2026"));
    }
    // Whole percent, rounded down: 2 of 3 entries give 66. Clamping done keeps the result at 100
    // or less, and a total of 0 shows a full bar instead of dividing by zero.
    progress->setValue(total > 0 ? static_cast<int>(std::min<std::size_t>(done, total) * 100 / total) : 100);
    progress_detail->setText(QString::fromStdString(core::format_int(static_cast<long long>(done)) + " / " +
                                                    core::format_int(static_cast<long long>(total))) +
                             QStringLiteral(u" mục"));
    QCoreApplication::processEvents();
}

// Harmless when unpacking never began, so perform_update calls it on both the success and the
// failure path.
void UpdateDialog::leave_unpacking() {
    unpacking_ = false;
    exit_button->setEnabled(true);
}

// Escape and the window's close button arrive here as well, so disabling the exit button alone
// would not keep the dialog open during unpacking.
void UpdateDialog::reject() {
    if (unpacking_) return;
    QDialog::reject();
}

void UpdateDialog::report(long long downloaded, long long total, double speed) {
    // With no known total the bar keeps its value and only the text below changes.
    if (total > 0) {
        // Truncated so that 100 appears only when everything has arrived: 999 of 1000 bytes show
        // 99. A count beyond the total is capped at 100.
        const double percent = std::trunc(static_cast<double>(downloaded) * 100.0 / static_cast<double>(total));
        progress->setValue(static_cast<int>(std::min(100.0, percent)));
    }
    progress_detail->setText(_human_size(static_cast<double>(downloaded)) + QStringLiteral(" / ") +
                             _human_size(static_cast<double>(total)) + QStringLiteral(u" \u00b7 ") +
                             _human_size(std::trunc(speed)) + QStringLiteral("/s"));
    // Lets the bar and text repaint, since the download occupies the handler that the event loop
    // is waiting for.
    QCoreApplication::processEvents();
}

}  // namespace korvane::gate
