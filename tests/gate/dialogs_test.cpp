// The update dialog and the version dialog, driven through their own seams.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "gate/install_advice.hpp"
#include "gate/security_dialog.hpp"
#include "gate/update_dialog.hpp"
#include "gate_support.hpp"
#include "update/handover.hpp"

namespace korvane::gate {
namespace {

using namespace testing;

// Exercises the dialogs with replaced actions, so no package is downloaded or installed. For the
// update dialog, lambdas in UpdateActions stand for the check, the download with staging, and the
// hand-over; a click on the update button runs them in that order and returns only when the flow
// has ended, so results are read right after it. For the version dialog, scripted answers feed the
// check, while ScriptedDialogs records the update dialogs opened, the warnings and the quits. The
// helpers at the top build an offer of 2.6.0, which the tests set against an installed 2.5.3.
update::UpdateManifest sample_manifest() {
    return update::UpdateManifest{.latest_version = "2.6.0",
                                  .minimum_supported_version = "2.0",
                                  .mandatory = false,
                                  .download_url = "https://update.korvane.test/KORVANE-2.6.0.zip",
                                  .sha256 = std::string(64, 'e'),
                                  .size = 10'485'760,
                                  .release_notes = {"Nhận diện key nhanh hơn", "<b>Sửa lỗi</b> ghi tag"},
                                  .published_at = "2026-01-01T00:00:00Z",
                                  .policy_expires_at = "2030-01-01T00:00:00Z"};
}

// Forced and allowed are opposites here. Without a manifest update_available still stays true,
// which gives the awkward case of an update that is announced but cannot be fetched.
update::UpdateDecision decision(bool forced, bool with_manifest) {
    return update::UpdateDecision{.allowed = !forced,
                                  .update_available = true,
                                  .force_update = forced,
                                  .message = forced ? "Cần cập nhật." : "Có bản cập nhật mới.",
                                  .manifest = with_manifest ? std::optional(sample_manifest()) : std::nullopt};
}

// findChildren searches the whole widget tree and also returns hidden labels, so a text found here
// exists but is not necessarily on view. The callers ask only whether a text is contained, never
// where it stands.
QStringList label_texts(const QWidget& w) {
    QStringList out;
    for (auto* label : w.findChildren<QLabel*>()) out << label->text();
    return out;
}

TEST(HumanSize, Table) {
    // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, still below 1024, so it
    // stays in KB and prints as 1024.0 KB, while one byte more gives 1.0 MB. GB is the last unit,
    // so a value of 1024 GB or more just grows, and a negative value stays in bytes.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0.0 B"},          {512, "512.0 B"},        {-5, "-5.0 B"},          {1023, "1023.0 B"},
        {1024, "1.0 KB"},      {1536, "1.5 KB"},        {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},   {524288, "512.0 KB"},    {1099511627776.0, "1024.0 GB"},
        {5 * 1099511627776.0, "5120.0 GB"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(_human_size(value), QString::fromUtf8(text)) << value;
    // One decimal through the C-independent formatter, also under a comma locale.
    QLocale::setDefault(QLocale(QLocale::Vietnamese));
    EXPECT_EQ(_human_size(1536), QStringLiteral("1.5 KB"));
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

TEST(UpdateDialogTest, RowsFollowTheDecision) {
    // Qt needs its application object before the first widget is constructed, so this call has to
    // stay ahead of the dialogs.
    qt();
    Rig rig;
    for (const bool forced : {false, true}) {
        for (const bool with_manifest : {true, false}) {
            SCOPED_TRACE(std::string(forced ? "required" : "optional") + (with_manifest ? "" : ", no manifest"));
            UpdateDialog dialog(rig.service, decision(forced, with_manifest));
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral(u"KORVANE \u2014 Update"));
            EXPECT_GE(dialog.minimumWidth(), 570);
            const QStringList texts = label_texts(dialog);
            EXPECT_TRUE(texts.contains(forced ? QStringLiteral("UPDATE REQUIRED") : QStringLiteral("UPDATE AVAILABLE")));
            EXPECT_TRUE(texts.contains(QStringLiteral("Installed: 2.5.3")));
            EXPECT_TRUE(texts.contains(with_manifest ? QStringLiteral("Latest: 2.6.0") : QStringLiteral(u"Latest: \u2014")));
            auto* notes = dialog.findChild<QPlainTextEdit*>();
            ASSERT_TRUE(notes);
            EXPECT_TRUE(notes->isReadOnly());
            // Each release note becomes one line with a bullet, and its tags stay visible as typed
            // because the notes are shown as plain text. Without a manifest the box is still
            // there, but empty.
            EXPECT_EQ(notes->toPlainText(),
                      with_manifest ? QStringLiteral(u"• Nhận diện key nhanh hơn\n• <b>Sửa lỗi</b> ghi tag") : QString());
            // The dialog is never shown in this test, so isVisible() would be false for every
            // child. isVisibleTo() asks instead whether the button would appear once the dialog
            // does.
            EXPECT_EQ(dialog.exit_button->isVisibleTo(&dialog), forced);
            EXPECT_EQ(dialog.later_button->isVisibleTo(&dialog), !forced);
            EXPECT_FALSE(dialog.progress->isVisibleTo(&dialog));
            EXPECT_EQ(dialog.update_button->objectName(), QStringLiteral("primary"));
            // A QLabel guesses the format by default and would render text that looks like markup.
            // Each label must be set to plain text, because versions and messages can come from
            // the manifest.
            for (auto* label : dialog.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
            (forced ? dialog.exit_button : dialog.later_button)->click();
            // Leaving a required update and postponing an optional one both end with 0. The result
            // alone cannot tell them apart; a caller also has to look at force_update.
            EXPECT_EQ(dialog.result(), 0);
        }
    }
}

TEST(UpdateDialogTest, WithoutAManifestNothingStarts) {
    qt();
    Rig rig;
    int downloads = 0;
    UpdateActions actions;
    // The counter proves that the flow stops before the download. The path returned is there only
    // to satisfy the signature.
    actions.download_and_stage = [&](auto&, auto&, auto&, auto&) { ++downloads; return std::filesystem::path("/x"); };
    UpdateDialog dialog(rig.service, decision(true, false), actions);
    dialog.update_button->click();
    EXPECT_EQ(dialog.status_label->text(), QStringLiteral(u"Manifest cập nhật không hợp lệ."));
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(dialog.progress->isVisibleTo(&dialog));
    // The button is usable again after the message, so the refused click does not leave the dialog
    // locked.
    EXPECT_TRUE(dialog.update_button->isEnabled());
}

TEST(UpdateDialogTest, ProgressThenHandOverEndsWithUpdated) {
    qt();
    Rig rig;
    std::vector<std::pair<int, QString>> seen;
    std::filesystem::path launched;
    UpdateActions actions;
    // A check that returns normally lets the flow go on to the download; throwing here would end
    // it before that.
    actions.check_installation = [] {};
    // The actions need the dialog, yet the dialog takes the actions in its constructor. The
    // lambdas therefore capture this pointer by reference, and it must be set after construction
    // and before the click.
    UpdateDialog* self = nullptr;
    actions.download_and_stage = [&](const update::UpdateService& service, const update::UpdateManifest& manifest,
                                     const update::ProgressCallback& progress, const update::UnpackCallback&) {
        // Comparing addresses shows that the action gets the very service the dialog was built
        // with, not a copy.
        EXPECT_EQ(&service, rig.service.get());
        EXPECT_EQ(manifest, sample_manifest());
        EXPECT_FALSE(self->update_button->isEnabled());
        EXPECT_FALSE(self->later_button->isEnabled());
        EXPECT_EQ(self->status_label->text(), QStringLiteral(u"Đang tải và xác minh gói cập nhật…"));
        // These checks run in the middle of the flow: by the time the download starts, the buttons
        // are already locked and the status text is set. The steps cover a normal value, a missing
        // total, a value just short of the end and one beyond it.
        for (auto [done, total, speed] : std::vector<std::tuple<long long, long long, double>>{
                 {1'572'864, 10'485'760, 524'288.7}, {5, 0, 0.4}, {10'475'275, 10'485'760, 1.0}, {20, 10, 1.0}}) {
            progress(done, total, speed);
            // The widgets are read straight after the callback, so progress must have updated them
            // before it returns.
            seen.emplace_back(self->progress->value(), self->progress_detail->text());
        }
        return std::filesystem::path("/tmp/stage-2.6.0");
    };
    actions.launch_installer = [&](const update::UpdateService&, const std::filesystem::path& staging) {
        // The closing message has to be in place before the installer is launched, as the program
        // is about to end.
        EXPECT_EQ(self->status_label->text(), QStringLiteral(u"Đã xác minh. Ứng dụng sẽ đóng và tự mở lại phiên bản mới."));
        launched = staging;
    };
    UpdateDialog dialog(rig.service, decision(false, true), actions);
    self = &dialog;
    dialog.update_button->click();
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ(seen.size(), 4u);
    // 1572864 of 10485760 is 15 %, and the speed of 524288.7 bytes shows as 512.0 KB/s.
    EXPECT_EQ(seen[0], std::make_pair(15, QStringLiteral(u"1.5 MB / 10.0 MB · 512.0 KB/s")));
    // The speed loses its fraction before it is formatted: 0.4 appears as 0.0 B/s, not 0.4 B/s.
    EXPECT_EQ(seen[1], std::make_pair(15, QStringLiteral(u"5.0 B / 0.0 B · 0.0 B/s")));  // no total: the bar stays
    EXPECT_EQ(seen[2].first, 99);                                                      // 99.9 % shows 99
    EXPECT_EQ(seen[3].first, 100);                                                     // never past 100
    EXPECT_EQ(launched, std::filesystem::path("/tmp/stage-2.6.0"));
    // UPDATED is set only when the hand-over has returned without throwing; the failure tests
    // below show the result staying at 0 otherwise.
    EXPECT_EQ(dialog.result(), UpdateDialog::UPDATED);
}

TEST(UpdateDialogTest, FailureStaysOpenForAnotherTry) {
    qt();
    Rig rig;
    for (const bool forced : {false, true}) {
        // The two flags give four runs: the failure comes either from the staging or from the
        // launch after it, each for a required and an optional update.
        for (const bool in_handover : {false, true}) {
            SCOPED_TRACE(std::string(forced ? "required" : "optional") + (in_handover ? ", hand-over" : ", download"));
            UpdateActions actions;
            actions.check_installation = [] {};
            actions.download_and_stage = [&](auto&, auto&, const update::ProgressCallback& progress, auto&) {
                // 512 of 1024 puts the bar at 50 before anything fails, so a reset to 0 would be
                // noticed further down.
                progress(512, 1024, 10.0);
                if (!in_handover) throw core::ValueError("SHA-256 không khớp.");
                return std::filesystem::path("/tmp/stage");
            };
            actions.launch_installer = [&](auto&, auto&) {
                // This throws in each run but is reached only when the staging returned a path. It
                // uses another exception type than the download, and both must end under the same
                // heading with their own text.
                throw core::Error("Thiếu KORVANEUpdater hoặc updater tương thích trong bản cài đặt.");
            };
            UpdateDialog dialog(rig.service, decision(forced, true), actions);
            dialog.setResult(0);
            dialog.update_button->click();
            EXPECT_EQ(dialog.status_label->text(),
                      QStringLiteral(u"Không thể cập nhật KORVANE.\n") +
                          (in_handover ? QStringLiteral(u"Thiếu KORVANEUpdater hoặc updater tương thích trong bản cài đặt.")
                                       : QStringLiteral(u"SHA-256 không khớp.")));
            EXPECT_TRUE(dialog.update_button->isEnabled());
            // Unlocking after a failure must not bring back the choice to postpone: for a required
            // update the button stays disabled.
            EXPECT_EQ(dialog.later_button->isEnabled(), !forced);
            EXPECT_TRUE(dialog.progress->isVisibleTo(&dialog));
            EXPECT_EQ(dialog.progress->value(), 50);  // kept, not reset
            EXPECT_EQ(dialog.progress_detail->text(), QStringLiteral(u"512.0 B / 1.0 KB · 10.0 B/s"));
            EXPECT_EQ(dialog.result(), 0);
        }
    }
}

// While the package unpacks the dialog shows how far it is, keeps the event loop turning and cannot
// be closed in any way; once the staging has ended, refused or not, the dialog goes on as before.
TEST(UpdateDialogTest, UnpackingShowsItsProgressAndCannotBeClosed) {
    qt();
    Rig rig;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused while unpacking" : "unpacked");
        UpdateDialog* self = nullptr;
        std::vector<std::pair<int, QString>> seen;
        UpdateActions actions;
        actions.check_installation = [] {};
        actions.download_and_stage = [&](auto&, const update::UpdateManifest& m,
                                         const update::ProgressCallback& progress,
                                         const update::UnpackCallback& unpacking) {
            // The finished download leaves the bar full. The first unpacking step is expected at
            // 0, so the bar has to start again for the new phase.
            progress(m.size, m.size, 1.0);
            for (const std::size_t done : {0u, 1u, 2u, 3u, 4u}) {
                bool turned = false;
                // A queued call runs only when the event loop gets its turn. If it has run by the
                // time unpacking returns, that callback processed events itself; otherwise the
                // window would freeze while the package unpacks.
                QMetaObject::invokeMethod(self, [&] { turned = true; }, Qt::QueuedConnection);
                unpacking(done, 4);
                EXPECT_TRUE(turned) << "the event loop stood still";
                seen.emplace_back(self->progress->value(), self->progress_detail->text());
                EXPECT_EQ(self->status_label->text(), QStringLiteral(u"Đang giải nén gói cập nhật…"));
                EXPECT_FALSE(self->exit_button->isEnabled());
                // Each way out is tried in turn: the disabled button, the window's close request,
                // the Escape key and a direct reject(). The last one matters because Escape ends
                // there in a QDialog, so disabling buttons alone would not hold the dialog open.
                self->exit_button->click();
                self->close();
                QTest::keyClick(self, Qt::Key_Escape);
                self->reject();
                EXPECT_TRUE(self->isVisible());
                EXPECT_EQ(self->result(), -1);
            }
            if (refused) throw core::ValueError("Gói cập nhật chứa đường dẫn sâu quá giới hạn 32 cấp.");
            return std::filesystem::path("/tmp/stage-2.6.0");
        };
        actions.launch_installer = [&](auto&, auto&) {};
        // A required update makes the exit button the way out, which is the button tested during
        // and after the unpacking.
        UpdateDialog dialog(rig.service, decision(true, true), actions);
        self = &dialog;
        // -1 is neither the 0 of a rejected dialog nor UPDATED, so a close that slips through
        // while unpacking changes the result and is caught. The dialog must also really be shown,
        // since isVisible() is checked.
        dialog.setResult(-1);
        dialog.show();
        dialog.update_button->click();
        // The bar holds done * 100 / total, so 1 of 4 gives 25, and the text counts entries
        // instead of bytes.
        const std::vector<std::pair<int, QString>> expected = {
            {0, QStringLiteral(u"0 / 4 mục")},  {25, QStringLiteral(u"1 / 4 mục")},  {50, QStringLiteral(u"2 / 4 mục")},
            {75, QStringLiteral(u"3 / 4 mục")}, {100, QStringLiteral(u"4 / 4 mục")}};
        EXPECT_EQ(seen, expected);
        if (!refused) {
            EXPECT_EQ(dialog.result(), UpdateDialog::UPDATED);
            continue;
        }
        EXPECT_EQ(dialog.status_label->text(),
                  QStringLiteral(u"Không thể cập nhật KORVANE.\nGói cập nhật chứa đường dẫn sâu quá giới hạn 32 cấp."));
        EXPECT_TRUE(dialog.isVisible());
        // A click on a disabled button does nothing, so the test stops here instead of reporting a
        // dialog that failed to close.
        ASSERT_TRUE(dialog.exit_button->isEnabled());
        dialog.exit_button->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), 0);
    }
}

// A failure of the test before the download, of whatever kind, and a refusal of the hand-over after
// it: each is shown with its reason (a refusal with the way to update instead), and the dialog stays
// open for another try.
TEST(UpdateDialogTest, FailuresAroundTheDownloadAreShown) {
    qt();
    Rig rig;
    // The same folder goes into the exception and into the expected advice, so the text shown must
    // be built from the folder the refusal carries and from the offered version 2.6.0.
    const std::filesystem::path refused_folder = "/usr/local/bin";
    struct Case {
        const char* name;
        // Runs before the download, and hand_over after it. A throw from check must leave
        // downloads at 0, while one from hand_over comes when the package has already been staged
        // once.
        std::function<void()> check;
        std::function<void()> hand_over;
        QString reason;
        int downloads;
    };
    const std::vector<Case> cases = {
        {"the test before the download fails", [] { throw std::runtime_error("Không đọc được /proc/self/exe."); }, [] {},
         QStringLiteral(u"Không đọc được /proc/self/exe."), 0},
        {"the hand-over refuses the installation", [] {},
         [&] { throw update::InstallationRefused("Không được cập nhật một thư mục hệ thống rộng.", refused_folder); },
         QStringLiteral(u"Không được cập nhật một thư mục hệ thống rộng.\n") + installation_advice(refused_folder, "2.6.0"),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int downloads = 0;
        UpdateActions actions;
        actions.check_installation = c.check;
        actions.download_and_stage = [&](auto&, auto&, auto&, auto&) {
            ++downloads;
            return std::filesystem::path("/tmp/stage");
        };
        actions.launch_installer = [&](auto&, auto&) { c.hand_over(); };
        UpdateDialog dialog(rig.service, decision(false, true), actions);
        dialog.setResult(0);
        dialog.update_button->click();
        EXPECT_EQ(dialog.status_label->text().toStdString(),
                  (QStringLiteral(u"Không thể cập nhật KORVANE.\n") + c.reason).toStdString());
        EXPECT_EQ(downloads, c.downloads);
        // The replaced download never reports progress, yet the bar is expected once it has been
        // called. The bar thus appears with the start of the download, not with the first report,
        // and stays hidden when the check fails.
        EXPECT_EQ(dialog.progress->isVisibleTo(&dialog), c.downloads > 0);
        EXPECT_TRUE(dialog.update_button->isEnabled());
        EXPECT_TRUE(dialog.later_button->isEnabled());
        EXPECT_EQ(dialog.result(), 0);
    }
}

// ------------------------------------------------------------------ version dialog

struct VersionRig {
    Rig rig;
    // Shared with the dialog under test, so the calls, warnings and quits recorded there can be
    // read here afterwards.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    SecurityContextPtr context;

    // The context starts from an offline decision that allows the program to run. Its message is
    // what the summary shows until a manual check replaces it.
    VersionRig() {
        context = std::make_shared<SecurityContext>(
            rig.service, update::UpdateDecision{.allowed = true, .update_available = false, .force_update = false,
                                                .message = "Chưa thể kiểm tra cập nhật: Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.",
                                                .offline = true});
    }
};

TEST(VersionDialog, SummaryAndWindow) {
    qt();
    VersionRig v;
    SecurityDialog dialog(v.context, nullptr, v.dialogs);
    // Ten characters cover the name, the dash and the spaces around it; the wording after them is
    // left open.
    EXPECT_EQ(dialog.windowTitle().left(10), QStringLiteral(u"KORVANE \u2014 "));
    EXPECT_GE(dialog.minimumWidth(), 520);
    // The heading uses the display version, while the line below it gives the application version
    // 2.5.3 that updates are compared with. The last line repeats the decision's message
    // unchanged.
    EXPECT_EQ(dialog.summary->text(),
              QStringLiteral("KORVANE v") + QString::fromStdString(online::APP_DISPLAY_VERSION()) +
                  QStringLiteral(u"\n\nPhiên bản ứng dụng:  2.5.3\nCập nhật:  Chưa thể kiểm tra cập nhật: Cần Internet để kiểm tra phiên bản ứng dụng lần đầu."));
    EXPECT_EQ(dialog.summary->textInteractionFlags(), Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog.summary->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.check_update_button->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.check_update_button->isEnabled());
}

struct ManualCase {
    const char* name;
    std::vector<std::string> versions;  // latest, minimum; empty: unreachable with no cache
    // What the scripted update dialog returns when it is opened. It has no effect in the cases
    // where update_dialog is false.
    int dialog_result;
    bool update_dialog;                 // whether the update dialog opens
    bool quits;
    std::string message;
};

class ManualCheck : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualCheck, ReplacesTheDecisionAndQuitsOnlyWhenItMust) {
    qt();
    const ManualCase& c = GetParam();
    VersionRig v;
    // The answer must be set before the click, because the check consumes it within that click.
    if (c.versions.empty()) v.rig.answer({unreachable()});
    else v.rig.answer({v.rig.policy(c.versions[0], c.versions[1])});
    v.dialogs->results = {c.dialog_result};
    const auto before = v.context->update;
    SecurityDialog dialog(v.context, nullptr, v.dialogs);
    dialog.check_update_button->click();

    EXPECT_NE(v.context->update, before);  // the shared record now holds the new decision
    EXPECT_EQ(v.context->update->message, c.message);
    // The summary has to be rebuilt from the new decision after the check, not just the shared
    // context.
    EXPECT_TRUE(dialog.summary->text().endsWith(QStringLiteral(u"Cập nhật:  ") + QString::fromStdString(c.message)));
    EXPECT_EQ(v.dialogs->calls.size(), c.update_dialog ? 1u : 0u);
    if (c.update_dialog) {
        // The update dialog must be given the same decision that was stored, so that both dialogs
        // speak of one state.
        EXPECT_EQ(v.dialogs->calls[0].decision, *v.context->update);
    }
    EXPECT_EQ(v.dialogs->quits, c.quits ? 1 : 0);
    EXPECT_TRUE(dialog.check_update_button->isVisibleTo(&dialog));
}

// With 2.5.3 installed, a latest of 2.6.0 opens the update dialog; a minimum of 2.0 makes it
// optional, and a minimum of 2.6.0 makes it required. The program quits after UPDATED, or when a
// required update is closed with 0. A failed check opens no dialog and does not quit.
INSTANTIATE_TEST_SUITE_P(
    Version, ManualCheck,
    ::testing::Values(
        ManualCase{"up_to_date", {"2.5.3", "2.0"}, 0, false, false, "Ứng dụng đã mới nhất."},
        ManualCase{"optional_later", {"2.6.0", "2.0"}, 0, true, false, "Có bản cập nhật mới."},
        ManualCase{"optional_installed", {"2.6.0", "2.0"}, UpdateDialog::UPDATED, true, true, "Có bản cập nhật mới."},
        ManualCase{"required_closed", {"2.6.0", "2.6.0"}, 0, true, true,
                   "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.6.0."},
        // Required, and nothing newer can be offered: the message only, the program runs on.
        ManualCase{"required_nothing_newer", {"2.5.3", "2.6.0"}, 0, false, false,
                   "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.5.3."},
        ManualCase{"required_check_failed", {}, 0, false, false, "Cần Internet để kiểm tra phiên bản ứng dụng lần đầu."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionDialog, AnErrorOutsideTheDecisionsKeepsThePreviousOne) {
    qt();
    VersionRig v;
    // A state store that cannot be written is no decision; the gate's record stays.
    v.rig.answer({std::function<void()>([] { throw std::runtime_error("boom"); })});
    const auto before = v.context->update;
    SecurityDialog dialog(v.context, nullptr, v.dialogs);
    const QString summary = dialog.summary->text();
    // Called directly, check_update() lets the exception through. The stored decision and the
    // summary may change only after a check has produced a decision, so both must be as before.
    EXPECT_ANY_THROW(dialog.check_update());
    EXPECT_EQ(v.context->update, before);
    EXPECT_EQ(dialog.summary->text(), summary);
    // Through the button, the failure is shown instead of reaching the event loop.
    dialog.check_update_button->click();
    // Exactly one warning is expected, so the direct call above must not have shown one of its
    // own.
    EXPECT_EQ(v.dialogs->warnings, std::vector<QString>{QStringLiteral("boom")});
    EXPECT_EQ(v.context->update, before);
}

TEST(VersionDialog, WithoutAServiceTheButtonCannotCheck) {
    qt();
    // A null service is a valid state of the context: there is a decision to display but nothing
    // to ask for a new one.
    auto context = std::make_shared<SecurityContext>(nullptr, unchecked_decision());
    auto dialogs = std::make_shared<ScriptedDialogs>();
    SecurityDialog dialog(context, nullptr, dialogs);
    EXPECT_TRUE(dialog.check_update_button->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.check_update_button->isEnabled());
    // The disabled button does not protect against a direct call, so the method itself has to
    // return early without a service, leaving the decision as it is and opening no dialog.
    dialog.check_update();
    EXPECT_EQ(*context->update, unchecked_decision());
    EXPECT_TRUE(dialogs->calls.empty());
}

}  // namespace
}  // namespace korvane::gate
