// The start-up gate through its dialogs' seams, on a real update service whose client answers from
// a script.
#include <gtest/gtest.h>

#include "gate/gatehouse.hpp"
#include "gate_support.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace korvane::gate {
namespace {

using namespace testing;

struct GateCase {
    const char* name;
    std::vector<std::string> versions;  // latest, minimum of the signed policy; empty: an error answer
    std::deque<int> dialog_results;
    std::vector<std::string> dialogs;   // the dialogs shown, in order
    bool context;                       // whether the main window opens
    bool update_available = false;
    std::string message = {};
};

class GateDecisions : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateDecisions, DialogsAndOutcome) {
    qt();
    const GateCase& c = GetParam();
    Rig rig;
    if (c.versions.empty()) rig.answer({error_answer(503, "Máy chủ đang bảo trì.")});
    else rig.answer({rig.policy(c.versions[0], c.versions[1])});
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->results = c.dialog_results;

    BootstrapGuard guard(rig.service, dialogs);
    EXPECT_EQ(guard.store, &rig.store);
    const SecurityContextPtr context = guard.run();

    std::vector<std::string> shown;
    for (const DialogCall& call : dialogs->calls) shown.push_back(call.kind);
    EXPECT_EQ(shown, c.dialogs);
    ASSERT_EQ(context != nullptr, c.context);
    if (!context) return;
    EXPECT_EQ(context->upkeep, rig.service);  // the same service for every later check
    EXPECT_FALSE(context->update->force_update);
    EXPECT_EQ(context->update->update_available, c.update_available);
    if (!c.message.empty()) {
        EXPECT_EQ(context->update->message, c.message);
    }
    // The dialog saw the very decision the window gets.
    if (!dialogs->calls.empty() && dialogs->calls[0].kind == "update") {
        EXPECT_EQ(dialogs->calls[0].decision, *context->update);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gate, GateDecisions,
    ::testing::Values(
        GateCase{"up_to_date", {"2.5.3", "2.0"}, {}, {}, true, false, "Ứng dụng đã mới nhất."},
        GateCase{"offered_declined", {"2.6.0", "2.0"}, {0}, {"update"}, true, true, "Có bản cập nhật mới."},
        GateCase{"offered_installed", {"2.6.0", "2.0"}, {UpdateDialog::UPDATED}, {"update"}, false},
        GateCase{"forced_closed", {"2.6.0", "2.6.0"}, {0}, {"update"}, false},
        GateCase{"forced_installed", {"2.6.0", "2.6.0"}, {UpdateDialog::UPDATED}, {"update"}, false},
        // Required, but the newest offered is the running one: retry or quit; quitting ends the start.
        GateCase{"forced_nothing_newer_quit", {"2.5.3", "2.6.0"}, {0}, {"retry"}, false},
        // A newer version that is older than the running one is never offered.
        GateCase{"no_downgrade", {"2.5.0", "2.0"}, {}, {}, true, false, "Ứng dụng đã mới nhất."},
        // An error answer: no dialog, the window opens with the reason for the version dialog.
        GateCase{"service_error", {}, {}, {}, true, false,
                 "Chưa thể kiểm tra cập nhật: Không thể xác minh chính sách cập nhật: Máy chủ đang bảo trì."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gate, RetryChecksAgainAtOnceUntilTheDecisionIsNotForced) {
    qt();
    Rig rig;
    // Required with nothing newer, twice; then the service has the new version out.
    rig.answer({rig.policy("2.5.3", "2.6.0"), rig.policy("2.5.3", "2.6.0"), rig.policy("2.6.0", "2.0")});
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->results = {QDialog::Accepted, QDialog::Accepted, 0};
    const SecurityContextPtr context = BootstrapGuard(rig.service, dialogs).run();
    ASSERT_EQ(dialogs->calls.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dialogs->calls[i].kind, "retry");
        EXPECT_EQ(dialogs->calls[i].title, QStringLiteral(u"Không thể kiểm tra cập nhật"));
        EXPECT_EQ(dialogs->calls[i].decision.message,
                  "Phiên bản 2.5.3 không còn được hỗ trợ. Cần cập nhật lên 2.5.3.")
            << "the decision's own message";
    }
    EXPECT_EQ(dialogs->calls[2].kind, "update");
    EXPECT_EQ(rig.client.calls, 3);
    ASSERT_TRUE(context);  // the optional update was postponed
    EXPECT_TRUE(context->update->update_available);
}

TEST(Gate, RetryAfterAnUnreachableServiceTurnsIntoTheOfflineDecision) {
    qt();
    Rig rig;
    rig.answer({rig.policy("2.5.3", "2.6.0"), unreachable()});
    auto dialogs = std::make_shared<ScriptedDialogs>();
    dialogs->results = {QDialog::Accepted, 0};
    const SecurityContextPtr context = BootstrapGuard(rig.service, dialogs).run();
    // The cached policy still requires a version nobody offers: the retry dialog again, then quit.
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->calls[1].kind, "retry");
    EXPECT_FALSE(context);
    EXPECT_EQ(rig.client.calls, 2);
}

TEST(Gate, FirstStartWithoutNetworkOpensTheWindowWithTheReason) {
    qt();
    Rig rig;
    rig.answer({unreachable()});
    auto dialogs = std::make_shared<ScriptedDialogs>();
    const SecurityContextPtr context = BootstrapGuard(rig.service, dialogs).run();
    EXPECT_TRUE(dialogs->calls.empty());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update->message,
              "Chưa thể kiểm tra cập nhật: Cần Internet để kiểm tra phiên bản ứng dụng lần đầu.");
    EXPECT_TRUE(context->update->allowed);
    EXPECT_FALSE(context->update->force_update);
    EXPECT_FALSE(context->update->update_available);
    EXPECT_TRUE(context->update->offline);
    EXPECT_FALSE(context->update->manifest);
}

TEST(Gate, OfflineWithATrustedCache) {
    qt();
    Rig rig;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    // Online once: an optional update, postponed; the policy is cached.
    rig.answer({rig.policy("2.6.0", "2.0")});
    ASSERT_TRUE(BootstrapGuard(rig.service, dialogs).run());
    ASSERT_EQ(dialogs->calls.size(), 1u);

    // Offline: the cached optional update is known, but no dialog is shown for it.
    rig.answer({unreachable()});
    rig.now += 3600;
    SecurityContextPtr context = BootstrapGuard(rig.service, dialogs).run();
    EXPECT_EQ(dialogs->calls.size(), 1u);
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->update->offline);
    EXPECT_TRUE(context->update->update_available);
    EXPECT_TRUE(context->update->manifest);

    // A cached policy that requires the update opens the update dialog even offline.
    rig.answer({rig.policy("2.6.0", "2.6.0")});
    dialogs->results = {0};
    EXPECT_FALSE(BootstrapGuard(rig.service, dialogs).run());
    rig.answer({unreachable()});
    dialogs->results = {0};
    EXPECT_FALSE(BootstrapGuard(rig.service, dialogs).run());
    ASSERT_EQ(dialogs->calls.size(), 3u);
    EXPECT_EQ(dialogs->calls[2].kind, "update");
    EXPECT_TRUE(dialogs->calls[2].decision.offline);
    EXPECT_TRUE(dialogs->calls[2].decision.force_update);
}

TEST(Gate, OfflineWithAnExpiredCacheStartsWithTheReason) {
    qt();
    Rig rig;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    rig.answer({rig.policy("2.5.3", "2.0")});
    ASSERT_TRUE(BootstrapGuard(rig.service, dialogs).run());

    rig.answer({unreachable()});
    rig.now = 1'900'000'000.0;  // past the policy's 2030-01-01 expiry
    SecurityContextPtr context = BootstrapGuard(rig.service, dialogs).run();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update->message, "Chưa thể kiểm tra cập nhật: Chính sách cập nhật offline đã hết hạn; cần kết nối Internet.");
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST(Gate, AnswerWithABadSignatureStartsWithTheReason) {
    qt();
    Rig rig;
    Json envelope = rig.policy("2.6.0", "2.6.0");
    envelope["payload"]["latest_version"] = "9.9.9";  // changed after signing
    rig.answer({envelope});
    auto dialogs = std::make_shared<ScriptedDialogs>();
    const SecurityContextPtr context = BootstrapGuard(rig.service, dialogs).run();
    EXPECT_TRUE(dialogs->calls.empty());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->update->message.rfind("Chưa thể kiểm tra cập nhật: Không thể xác minh chính sách cập nhật: ", 0), 0u)
        << context->update->message;
    EXPECT_FALSE(context->update->offline);
}

TEST(Gate, WithoutAServiceNothingIsChecked) {
    qt();
    auto dialogs = std::make_shared<ScriptedDialogs>();
    BootstrapGuard guard(nullptr, dialogs);
    EXPECT_EQ(guard.store, nullptr);
    const SecurityContextPtr context = guard.run();
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->upkeep);
    EXPECT_EQ(*context->update, unchecked_decision());
    EXPECT_TRUE(context->update->allowed);
    EXPECT_TRUE(dialogs->calls.empty());
}

// This build names no service (the default configuration): the gate it builds checks nothing.
TEST(Gate, DefaultBuildHasNoService) {
    if (online::online_enabled()) GTEST_SKIP() << "this build names a service";
    EXPECT_EQ(build_update_service("/nonexistent"), nullptr);
    EXPECT_FALSE(BootstrapGuard().upkeep);
}

TEST(RetryDialog, ButtonsAndTexts) {
    qt();
    BlockingRetryDialog dialog(QStringLiteral(u"Không thể kiểm tra cập nhật"), QStringLiteral(u"<b>Lý do</b> từ máy chủ"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral(u"Không thể kiểm tra cập nhật"));
    EXPECT_GE(dialog.minimumWidth(), 500);
    EXPECT_TRUE(dialog.isModal());
    auto* heading = dialog.findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), QStringLiteral(u"KHÔNG THỂ KIỂM TRA CẬP NHẬT"));
    bool body_plain = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("<b>"))) body_plain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(body_plain);
    auto* retry = dialog.findChild<QPushButton*>(QStringLiteral("primary"));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), QStringLiteral(u"THỬ LẠI"));
    EXPECT_EQ(BlockingRetryDialog(QStringLiteral(u"Cần thử lại để kiểm tra"), {}).findChild<QLabel*>(QStringLiteral("title"))->text(),
              QStringLiteral(u"CẦN THỬ LẠI ĐỂ KIỂM TRA"));

    // Retry accepts, exit and Escape reject.
    retry->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral(u"Thoát")) button->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.setResult(QDialog::Accepted);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace korvane::gate

namespace korvane::gate {
namespace {

// Only a development run may take a test service's key and download host.
TEST(Gate, DevelopmentOverridesAreIgnoredByAnInstalledProgram) {
    const std::string key = update::testing_support::KeyPair().public_b64();
    const ServiceSettings installed = service_settings(true, "https://127.0.0.1:4443", key);
    EXPECT_EQ(installed.public_key_b64, std::string(online::SERVER_PUBLIC_KEY_B64));
    EXPECT_EQ(installed.environment.official_hosts, update::OFFICIAL_UPDATE_HOSTS());

    const ServiceSettings development = service_settings(false, "https://Staging.Korvane.test:4443/", key);
    EXPECT_EQ(development.public_key_b64, key);
    EXPECT_TRUE(development.environment.official_hosts.contains("staging.korvane.test"));
    EXPECT_EQ(development.environment.official_hosts.size(), update::OFFICIAL_UPDATE_HOSTS().size() + 1);

    const ServiceSettings plain = service_settings(false, std::nullopt, std::nullopt);
    EXPECT_EQ(plain.public_key_b64, std::string(online::SERVER_PUBLIC_KEY_B64));
    EXPECT_EQ(plain.environment.official_hosts, update::OFFICIAL_UPDATE_HOSTS());
}

}  // namespace
}  // namespace korvane::gate
