// An installation that the updater would refuse (a broad folder) is never handed over: the update
// dialog of the start-up gate and of the version dialog shows the updater's reason and how to
// update an installation of that kind, nothing is downloaded, the updater is not started and the
// program does not quit for the update.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <fstream>

#include "gate/install_advice.hpp"
#include "gate/security_dialog.hpp"
#include "gate_support.hpp"
#include "scoped_env.hpp"
#include "update/handover.hpp"

namespace korvane::gate {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using update::testing_support::touch;

// The real update dialog on the installation in `install`, with the updater's real tests and the
// real hand-over; the download only counts. Its install button is pressed once, then the dialog is
// left the way the user leaves it ("Thoát" or "Để sau") unless the button already ended it.
class PressingDialogs : public ScriptedDialogs {
public:
    explicit PressingDialogs(fs::path install) : install_(std::move(install)) {}

    int update_dialog(const std::shared_ptr<update::UpdateService>& service,
                      const update::UpdateDecision& decision) override {
        calls.push_back({"update", {}, decision});
        UpdateActions actions;
        actions.check_installation = [this] { update::check_installation(install_); };
        actions.download_and_stage = [this](auto&, auto&, auto&, auto&) -> fs::path {
            ++downloads;
            throw core::Error("nothing to download in this test");
        };
        actions.launch_installer = [this](const update::UpdateService& s, const fs::path& staging) {
            update::launch_installer(s, staging, install_);
        };
        UpdateDialog dialog(service, decision, actions);
        dialog.setResult(-1);
        dialog.update_button->click();
        ended_by_button = dialog.result() != -1;
        status = dialog.status_label->text();
        progress_shown = dialog.progress->isVisibleTo(&dialog);
        if (!ended_by_button) (decision.force_update ? dialog.exit_button : dialog.later_button)->click();
        return dialog.result();
    }

    int downloads = 0;
    bool ended_by_button = false;
    bool progress_shown = false;
    QString status;

private:
    fs::path install_;
};

struct RefusedCase {
    const char* name;
    bool required;
    bool version_dialog;  // the check of the version dialog rather than the start-up gate
    const char* folder;   // below the temporary home folder
    bool self_contained;  // assets beside the program rather than a share/korvane beside bin/
};

class RefusedInstallation : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInstallation, ReasonAndHowToUpdateWithoutHandingOver) {
    qt();
    const RefusedCase& c = GetParam();
    Rig rig;
    const test_support::ScopedEnv home("HOME", (rig.temp.path / "home").string());
    const fs::path install = rig.temp.path / "home" / c.folder;
    const fs::path started = rig.temp.path / "updater-started";
    touch(install / "KORVANE");
    touch(install / "KORVANEUpdater", "#!/bin/sh\ntouch '" + started.string() + "'\n");
    fs::permissions(install / "KORVANEUpdater", fs::perms(0755));
    touch(c.self_contained ? install / "assets" / "korvane-logo.png"
                           : install.parent_path() / "share" / "korvane" / "assets" / "korvane-logo.png");
    rig.answer({rig.policy("2.6.0", c.required ? "2.6.0" : "2.0")});
    auto dialogs = std::make_shared<PressingDialogs>(install);

    bool window_opens = true;
    if (c.version_dialog) {
        auto context = std::make_shared<SecurityContext>(
            rig.service, update::UpdateDecision{.allowed = true, .message = "Ứng dụng đã mới nhất."});
        SecurityDialog dialog(context, nullptr, dialogs);
        dialog.check_update_button->click();
        window_opens = dialogs->quits == 0;
    } else {
        window_opens = BootstrapGuard(rig.service, dialogs).run() != nullptr;
    }

    ASSERT_EQ(dialogs->calls.size(), 1u);
    // The install button did not end the dialog: it shows the updater's reason and how to update.
    EXPECT_FALSE(dialogs->ended_by_button);
    EXPECT_EQ(dialogs->status.toStdString(),
              (QStringLiteral(u"Không thể cập nhật KORVANE.\nKhông được cập nhật một thư mục hệ thống rộng.\n") +
               installation_advice(install, "2.6.0"))
                  .toStdString());
    EXPECT_TRUE(dialogs->status.contains(c.self_contained ? QStringLiteral(u"cài bản tự cập nhật của phiên bản 2.6.0")
                                                          : QStringLiteral(u"cmake --install")));
    EXPECT_EQ(dialogs->downloads, 0);
    EXPECT_FALSE(dialogs->progress_shown);
    // Nothing was handed over.
    const fs::path updates = rig.service->update_root();
    EXPECT_FALSE(fs::exists(updates / "KORVANEUpdater"));
    EXPECT_FALSE(fs::exists(updates / "updater-status.json"));
    EXPECT_FALSE(fs::exists(started));
    // An optional update leaves the program running; a required one still ends it once the user
    // closes the dialog, as every required update does.
    EXPECT_EQ(window_opens, !c.required);
}

INSTANTIATE_TEST_SUITE_P(
    Gate, RefusedInstallation,
    ::testing::Values(RefusedCase{"gate_required_local_bin", true, false, ".local/bin", false},
                      RefusedCase{"gate_optional_local_bin", false, false, ".local/bin", false},
                      RefusedCase{"gate_required_layout_in_downloads", true, false, "Downloads", true},
                      RefusedCase{"version_dialog_required_local_bin", true, true, ".local/bin", false},
                      RefusedCase{"version_dialog_optional_local_bin", false, true, ".local/bin", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The advice follows the kind of installation and names the version to install.
TEST(InstallationAdvice, FollowsTheKindOfInstallation) {
    const update::testing_support::TempDir temp;
    touch(temp.path / "layout" / "assets" / "korvane-logo.png");
    touch(temp.path / "prefix" / "bin" / "KORVANE");
    const QString layout = installation_advice(temp.path / "layout", "2.6.0");
    const QString prefix = installation_advice(temp.path / "prefix" / "bin", "2.6.0");
    for (const QString& text : {layout, prefix}) {
        EXPECT_TRUE(text.contains(QStringLiteral("2.6.0"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("~/.local/opt/korvane"))) << text.toStdString();
    }
    EXPECT_FALSE(layout.contains(QStringLiteral("cmake --install")));
    EXPECT_TRUE(prefix.contains(QStringLiteral(u"gói cài đặt của hệ thống")));
    EXPECT_TRUE(prefix.contains(QStringLiteral("cmake --install")));
}

}  // namespace
}  // namespace korvane::gate
