// Renders the start-up gate's dialogs into PNG files with the application's style sheet and font:
// the retry dialog, the update dialog (offered, required, downloading, unpacking, failed) and the
// version dialog (with and without a service).
// Usage: gate_screens <output folder>   (run it under an X server, see run.sh)
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "bench/screen_pictures.hpp"
#include "gate/gatehouse.hpp"
#include "gate/security_dialog.hpp"
#include "gate/update_dialog.hpp"
#include "look/theme.hpp"
#include "update/handover.hpp"
#include "online/courier.hpp"
#include "online/sealvault.hpp"

namespace {

using namespace korvane;

using bench::save_picture;

// One manifest shared by the optional, required, failed and version pictures, so they all show the
// same release. The size is exactly 46 MiB, and the hash has the 64 characters of a SHA-256 in
// hex.
update::UpdateManifest manifest() {
    return update::UpdateManifest{
        .latest_version = "2.6.0",
        .minimum_supported_version = "2.0",
        .mandatory = false,
        .download_url = "https://update.korvane.example/KORVANE-2.6.0.zip",
        .sha256 = std::string(64, 'e'),
        .size = 48'234'496,
        .release_notes = {"Nhận diện key chính xác hơn với nhạc House và Techno có nhiều hợp âm.",
                          "Ghi tag BPM cho file AIFF nhanh hơn gấp đôi.",
                          "Sửa lỗi đổi tên khi tên file có dấu ngoặc kép.",
                          "Bảng track nhớ độ rộng cột sau khi khởi động lại."},
        .published_at = "2026-12-01T00:00:00Z",
        .policy_expires_at = "2027-06-01T00:00:00Z"};
}

// An update that may be put off: the present version is still allowed and nothing is forced. The
// required cases below turn both flags round and keep the same manifest.
update::UpdateDecision optional_update() {
    return {.allowed = true, .update_available = true, .force_update = false, .message = "Có bản cập nhật mới.",
            .manifest = manifest()};
}

int run(const QDir& out) {
    QTemporaryDir work;
    const std::filesystem::path folder = work.path().toStdString();
    // A service that is never asked: the pictures need only its version.
    online::ApiClient client("https://127.0.0.1:1", 1);
    online::SignatureVerifier verifier(online::encode_base64(std::string(32, '\x01')));
    // The state store and the update folder both lie in the temporary folder, so a run leaves the
    // user's own state alone and is cleared away at the end.
    online::SecureStateStore store(folder / "security", "screens");
    // The client, verifier and store are declared before the service and so outlive it. The
    // dialogs share ownership of the service, but each ends with its own block.
    auto service = std::make_shared<update::UpdateService>(client, verifier, store, "2.5.3", "korvane", "linux", "x64",
                                                           "stable", folder / "updates");
    bool ok = true;

    {
        gate::BlockingRetryDialog dialog(gate::RETRY_TITLE,
                                         QStringLiteral(u"Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.5.3."));
        ok &= save_picture(dialog, out, "retry");
    }
    {
        gate::UpdateDialog dialog(service, optional_update());
        ok &= save_picture(dialog, out, "update_available");
    }
    {
        // This dialog is pictured as it first appears, with no update started, so it needs no
        // replacement actions.
        gate::UpdateDialog dialog(service, {.allowed = false, .update_available = true, .force_update = true,
                                            .message = "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.0.",
                                            .manifest = manifest()});
        ok &= save_picture(dialog, out, "update_required");
    }
    {
        // Mid-download, then a failed check: pictures taken from inside the install action.
        gate::UpdateActions actions;
        // The actions must exist before the dialog is built, yet the download action needs the
        // dialog for its picture. This pointer closes the circle: it is filled in right after
        // construction and must be set before perform_update() runs, or the action would use a
        // null pointer.
        gate::UpdateDialog* shown = nullptr;
        // A check that returns without throwing accepts the installation, so the attempt goes on
        // to the download. The refused case below throws here instead.
        actions.check_installation = [] {};
        actions.download_and_stage = [&](const update::UpdateService&, const update::UpdateManifest& m,
                                         const update::ProgressCallback& progress,
                                         const update::UnpackCallback&) -> std::filesystem::path {
            // Multiplying before dividing keeps the fraction: 48,234,496 * 37 / 100 gives
            // 17,846,763 bytes, where dividing first would lose the remainder.
            progress(m.size * 37 / 100, m.size, 2'621'440.0);
            // Taken while perform_update() is still running, because the progress state exists
            // only between this call and the end of the action.
            ok &= save_picture(*shown, out, "update_progress");
            progress(m.size, m.size, 2'883'584.0);
            // The exception ends the action after the download is reported complete. The dialog
            // has to turn it into its failed state before perform_update() returns, since the next
            // picture is taken straight afterwards.
            throw core::ValueError("SHA-256 của gói cập nhật không khớp với manifest.");
        };
        gate::UpdateDialog dialog(service, optional_update(), actions);
        shown = &dialog;
        // Shown before the update starts, so the pictures taken from inside the action are of a
        // dialog already on screen.
        dialog.show();
        dialog.perform_update();
        ok &= save_picture(dialog, out, "update_failed");
    }
    {
        // Mid-unpack: the package has arrived and four of its seven members are written.
        gate::UpdateActions actions;
        gate::UpdateDialog* shown = nullptr;
        actions.check_installation = [] {};
        actions.download_and_stage = [&](const update::UpdateService&, const update::UpdateManifest& m,
                                         const update::ProgressCallback& progress,
                                         const update::UnpackCallback& unpacking) -> std::filesystem::path {
            // The download is reported as complete first, then the unpacking from 0 to 4 of 7, in
            // the order a real installation would report them.
            progress(m.size, m.size, 2'883'584.0);
            unpacking(0, 7);
            unpacking(4, 7);
            ok &= save_picture(*shown, out, "update_unpacking");
            // Leaving by an exception means no staged path is returned, so there is nothing for
            // the dialog to hand over. The failed state that follows is not pictured here.
            throw core::Error("no hand-over for a picture");
        };
        gate::UpdateDialog dialog(service, optional_update(), actions);
        shown = &dialog;
        dialog.show();
        dialog.perform_update();
    }
    {
        // A required update of a system installation, which the updater refuses: the reason and
        // how to update instead.
        gate::UpdateActions actions;
        // Only the check is replaced. Its exception carries both the reason and the folder
        // concerned, and it ends the attempt, so no download action needs to be supplied.
        actions.check_installation = [] {
            throw update::InstallationRefused("Không được cập nhật một thư mục hệ thống rộng.", "/usr/local/bin");
        };
        gate::UpdateDialog dialog(service, {.allowed = false, .update_available = true, .force_update = true,
                                            .message = "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.0.",
                                            .manifest = manifest()},
                                  actions);
        dialog.show();
        dialog.perform_update();
        ok &= save_picture(dialog, out, "update_refused");
    }
    {
        auto context = std::make_shared<gate::SecurityContext>(
            service, update::UpdateDecision{.allowed = true, .update_available = true, .force_update = false,
                                            .message = "Có bản cập nhật mới.", .manifest = manifest()});
        gate::SecurityDialog dialog(context);
        ok &= save_picture(dialog, out, "version");
    }
    {
        // Without a service there is no manifest to show either, so the decision comes from
        // unchecked_decision(), and the dialog has to cope with a null service.
        auto context = std::make_shared<gate::SecurityContext>(nullptr, gate::unchecked_decision());
        gate::SecurityDialog dialog(context);
        ok &= save_picture(dialog, out, "version_no_service");
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return korvane::bench::picture_main(argc, argv, "gate_screens", run); }
