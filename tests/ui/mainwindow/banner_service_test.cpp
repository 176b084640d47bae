// The promotion strip fed by the real promotion service, which fetches from an HTTPS server on the
// loopback interface with a test CA as its only trust store.
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "jobs/worker.hpp"
#include "online/courier.hpp"
#include "online/endpoints.hpp"
#include "online/promotion.hpp"
#include "support.hpp"
#include "tests/online/loopback.hpp"
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {
namespace {

using core::Json;

// Every route serves the same texts, so a difference in outcome between routes comes from the link
// alone. The texts mix doubled and outer spaces, a tab, markup, an entity and a bare ampersand, to
// tell whitespace folding apart from HTML interpretation.
Json served_promotion(const std::string& url) {
    Json promotion = Json::object();
    promotion["active"] = true;
    promotion["title"] = "  Ưu  đãi <b>mùa hè</b> ";
    promotion["message"] = "Giảm 30% cho bản Pro &amp; cập nhật\tmiễn phí";
    promotion["button_text"] = "Xem & mua";
    promotion["url"] = url;
    return promotion;
}

class ServedBanner : public support::WindowTest {
protected:
    // One server serves the whole suite and its request log keeps growing, so each test compares
    // against a count taken beforehand.
    static void SetUpTestSuite() {
        Json routes = Json::object();
        auto put = [&](const std::string& path, int status, const Json& body) {
            Json route = Json::object();
            route["status"] = status;
            // The body is stored as serialised text, a JSON string inside the route rather than a
            // nested object.
            route["body"] = core::to_json(body);
            routes[path] = route;
        };
        put("/shown/api/korvane/promotion", 200, served_promotion("https://www.korvane.example/uu-dai?from=app"));
        // This link uses http; the next two keep https but change the host or add a port.
        put("/plain-http/api/korvane/promotion", 200, served_promotion("http://korvane.example/uu-dai"));
        put("/other-host/api/korvane/promotion", 200, served_promotion("https://evil.example/uu-dai"));
        put("/with-port/api/korvane/promotion", 200, served_promotion("https://korvane.example:8443/uu-dai"));
        server = std::make_unique<online::testing::LoopbackServer>(routes);
    }
    static void TearDownTestSuite() { server.reset(); }

    // A window whose promotion comes from the loopback server under `prefix`, with the same
    // trusted hosts as the window's links.
    std::unique_ptr<MainWindow> window_for(const std::string& prefix) {
        // The prefix becomes part of the base address, so "/shown" leads to a request for
        // "/shown/api/korvane/promotion".
        auto client = std::make_shared<online::ApiClient>(server->origin() + prefix, online::PROMOTION_TIMEOUT_SECONDS,
                                                          online::TlsSettings{server->ca_file()});
        auto service = std::make_shared<online::PromotionService>(client, support::test_links().promotion_rules);
        auto window = std::make_unique<MainWindow>(history, SecurityContextPtr{},
                                                   std::make_shared<jobs::ServicePromotionSource>(service), prompts);
        // The lambda captures the fixture, so the window must not outlive it; the tests hold it in
        // a local. Slots that ran during construction are not recorded.
        window->slot_observer = [this](const QString& slot, const QVariantList&) { heard.push_back(slot); };
        return window;
    }
    // True means only that an outcome arrived; a failed fetch counts too, which ends the wait
    // early. Callers check which one it was.
    bool wait_for_outcome() {
        return support::wait_until(
            [&] {
                // The whole list is searched, so an entry left from an earlier window would
                // satisfy the wait at once.
                return std::find(heard.begin(), heard.end(), QStringLiteral("_apply_promotion")) != heard.end() ||
                       std::find(heard.begin(), heard.end(), QStringLiteral("_promotion_fetch_failed")) != heard.end();
            },
            20000);
    }

    std::vector<QString> heard;
    static std::unique_ptr<online::testing::LoopbackServer> server;
};
std::unique_ptr<online::testing::LoopbackServer> ServedBanner::server;

TEST_F(ServedBanner, ShowsTheServedPromotionAndOpensItsLink) {
    const size_t before = server->requests().size();
    const auto window = window_for("/shown");
    ASSERT_TRUE(wait_for_outcome());
    const std::vector<std::string> asked = server->requests();
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back(), "/shown/api/korvane/promotion");

    ASSERT_TRUE(window->promotion().active().has_value());
    // isVisibleTo ignores that the window itself was never shown here; plain isVisible would be
    // false.
    EXPECT_TRUE(window->promotion_banner->isVisibleTo(window.get()));
    EXPECT_EQ(window->promotion_banner->maximumHeight(), QWIDGETSIZE_MAX);
    // The service's folded texts, shown literally.
    EXPECT_EQ(window->promotion_title->textFormat(), Qt::PlainText);
    // Outer spaces go and inner runs shrink to one, while the tags stay as characters.
    EXPECT_EQ(window->promotion_title->text(), QStringLiteral(u"Ưu đãi <b>mùa hè</b>"));
    EXPECT_EQ(window->promotion_message->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->promotion_message->text(), QStringLiteral(u"Giảm 30% cho bản Pro &amp; cập nhật miễn phí"));
    // Qt reads a single & in button text as a mnemonic marker, so it is doubled to display one.
    EXPECT_EQ(window->promotion_open_button->text(), QStringLiteral("Xem && mua"));
    EXPECT_EQ(window->promotion_open_button->toolTip(),
              QStringLiteral(u"Mở ưu đãi trên website: https://www.korvane.example/uu-dai?from=app"));

    window->promotion_open_button->click();
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0], QUrl(QStringLiteral("https://www.korvane.example/uu-dai?from=app")));
}

TEST_F(ServedBanner, AnInvalidServedLinkKeepsTheStripHidden) {
    for (const char* prefix : {"/plain-http", "/other-host", "/with-port"}) {
        SCOPED_TRACE(prefix);
        // Without this, the second pass would find the first pass's slot name and stop waiting
        // before its own fetch finished.
        heard.clear();
        urls->opened.clear();
        const size_t before = server->requests().size();
        const auto window = window_for(prefix);
        ASSERT_TRUE(wait_for_outcome());
        // The service was asked and answered; its promotion did not pass the link check.
        const std::vector<std::string> asked = server->requests();
        // The old count is also the index of the first new request: with 1 logged before, the new
        // one is asked[1].
        ASSERT_GT(asked.size(), before);
        EXPECT_EQ(asked[before], std::string(prefix) + "/api/korvane/promotion");
        // A refused link still arrives through the apply slot, not the failure slot; the refusal
        // shows as an empty active promotion.
        EXPECT_NE(std::find(heard.begin(), heard.end(), QStringLiteral("_apply_promotion")), heard.end());
        EXPECT_FALSE(window->promotion().active().has_value());
        EXPECT_FALSE(window->promotion_banner->isVisibleTo(window.get()));
        EXPECT_EQ(window->promotion_banner->maximumHeight(), 0);
        // Called directly because the button is hidden; with no active promotion it must open
        // nothing.
        window->open_promotion();
        EXPECT_TRUE(urls->opened.empty());
    }
}

}  // namespace
}  // namespace korvane::mainwindow
