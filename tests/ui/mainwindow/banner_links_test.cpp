// The promotion strip from a fake source, the external links, the notices and the resize rules.
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "look/branding.hpp"
#include "online/endpoints.hpp"
#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using support::FakePromotionSource;
using support::WindowTest;

// The window is built without a security context, so the start-up fetch is the one thing left to
// react to. wait_until lets queued work run until the fetched promotion has become the active one,
// and the labels are read only after that.
TEST_F(WindowTest, BannerShowsAFetchedPromotion) {
    // The promotion travels as a QVariant. The test keeps its own shared pointer to the source so
    // that it can still read the fetch counter after handing the source to the window.
    auto source = std::make_shared<FakePromotionSource>(QVariant::fromValue(support::sample_promotion()));
    MainWindow window(history, {}, source, prompts);
    EXPECT_FALSE(WindowAccess::started(window.promotion()));  // the fetch waits for the event loop
    ASSERT_TRUE(support::wait_until([&] { return window.promotion().active().has_value(); }));
    EXPECT_TRUE(WindowAccess::started(window.promotion()));
    EXPECT_EQ(source->fetches.load(), 1);
    // The window is not shown in this test, so isVisible() would be false whatever the banner
    // does. isVisibleTo asks whether the banner would appear once the window does.
    EXPECT_TRUE(window.promotion_banner->isVisibleTo(&window));
    // QWIDGETSIZE_MAX is Qt's value for no limit. A strip without a promotion has a maximum height
    // of 0, so this shows that the cap was lifted as well as the hidden flag.
    EXPECT_EQ(window.promotion_banner->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(window.promotion_badge->text(), QStringLiteral(u"🔥  ƯU ĐÃI"));
    EXPECT_EQ(window.promotion_title->text(), QStringLiteral(u"Giảm 30% gói Pro"));
    EXPECT_EQ(window.promotion_title->maximumWidth(), 260);
    EXPECT_EQ(window.promotion_message->text(), QStringLiteral(u"Chỉ trong tuần này."));
    EXPECT_EQ(window.promotion_message->toolTip(), QStringLiteral(u"Chỉ trong tuần này."));
    EXPECT_EQ(window.promotion_open_button->text(), QStringLiteral(u"Xem ưu đãi"));
    EXPECT_EQ(window.promotion_open_button->toolTip(),
              QStringLiteral(u"Mở ưu đãi trên website: https://korvane.example/uu-dai"));
    // No notice without a start-up context.
    EXPECT_TRUE(prompts->calls.empty());

    // A second start does nothing.
    internals(window)._start_promotion_fetch();
    // The order matters: first a wrongly started second fetch gets time to finish on the pool,
    // then the event loop gets time to deliver what it queued. Reading the counter straight away
    // could miss it.
    window.promotion().pool()->waitForDone();
    support::settle();
    EXPECT_EQ(source->fetches.load(), 1);

    window.promotion_open_button->click();
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0], QUrl(QStringLiteral("https://korvane.example/uu-dai")));
}

// Text from the service must not be read as markup, and each place needs its own means: the labels
// are set to plain text, the tooltip is escaped, and the button has its ampersand doubled.
TEST_F(WindowTest, BannerShowsOutsideTextLiterally) {
    Promotion promotion = support::sample_promotion();
    promotion.title = "<b>Sale</b>";
    promotion.message = "<a href='x'>click</a> & more";
    promotion.button_text = "Mua & nhận";
    MainWindow window(history, {}, std::make_shared<FakePromotionSource>(QVariant::fromValue(promotion)), prompts);
    ASSERT_TRUE(support::wait_until([&] { return window.promotion().active().has_value(); }));
    EXPECT_EQ(window.promotion_title->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.promotion_title->text(), QStringLiteral("<b>Sale</b>"));
    EXPECT_EQ(window.promotion_message->textFormat(), Qt::PlainText);
    // A tooltip has no text format to set, and Qt treats text that looks like HTML as rich text.
    // The message therefore has to arrive escaped, with its opening bracket as an entity.
    EXPECT_TRUE(window.promotion_message->toolTip().contains(QStringLiteral("&lt;a href=")));
    // In a button's text a single ampersand marks the shortcut letter and is not drawn. Two in a
    // row draw one, so the reader sees the text as the service sent it.
    EXPECT_EQ(window.promotion_open_button->text(), QStringLiteral("Mua && nhận"));
}

TEST_F(WindowTest, BannerStaysHiddenWithoutAPromotion) {
    struct Case {
        const char* name;
        std::shared_ptr<FakePromotionSource> source;
    };
    // Three ways to end up without a promotion: an empty QVariant, a QVariant holding a string
    // instead of a Promotion, and a source told to fail.
    const std::vector<Case> cases = {
        {"none", std::make_shared<FakePromotionSource>(QVariant())},
        {"another type", std::make_shared<FakePromotionSource>(QVariant(QStringLiteral("promotion")))},
        {"failure", std::make_shared<FakePromotionSource>(QVariant(), true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(history, {}, c.source, prompts);
        std::vector<QString> heard;
        window.slot_observer = [&](const QString& slot, const QVariantList&) { heard.push_back(slot); };
        // The strip has to be judged after the fetch has ended, or the checks below would pass
        // merely because nothing had happened yet. Either slot marks that end, so the two counts
        // are added and one call of either is enough.
        ASSERT_TRUE(support::wait_until([&] {
            return std::count(heard.begin(), heard.end(), QStringLiteral("_apply_promotion")) +
                       std::count(heard.begin(), heard.end(), QStringLiteral("_promotion_fetch_failed")) >
                   0;
        }));
        EXPECT_FALSE(window.promotion_banner->isVisibleTo(&window));
        EXPECT_EQ(window.promotion_banner->maximumHeight(), 0);
        EXPECT_FALSE(window.promotion().active().has_value());
        // With no active promotion there is no link to follow, so the call must return without
        // handing anything to the desktop.
        window.open_promotion();
        EXPECT_TRUE(urls->opened.empty());
    }
}

TEST_F(WindowTest, PromotionLinkOpensOnlyWhenItStillValidates) {
    // The scheme must be https and the host the expected one, with or without www; a user name or
    // an explicit port is refused even on the right host. The accepted links come first, so a
    // refused one that left the earlier promotion in place would still open a link and fail the
    // check.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://korvane.example/uu-dai", true},
        {"https://www.korvane.example/a", true},
        {"http://korvane.example/uu-dai", false},
        {"https://evil.example/uu-dai", false},
        {"https://user@korvane.example/", false},
        {"https://korvane.example:8443/", false},
    };
    MainWindow window(history, {}, {}, prompts);
    for (const auto& [link, opens] : cases) {
        urls->opened.clear();
        Promotion promotion = support::sample_promotion();
        promotion.url = link;
        // The slot is called directly, so no fetch is needed. The check below does not tell
        // whether a bad link is refused here or on opening; it only asks that nothing opens.
        internals(window)._apply_promotion(QVariant::fromValue(promotion));
        window.open_promotion();
        EXPECT_EQ(urls->opened.size(), opens ? 1u : 0u) << link;
    }
    // Once the trusted hosts change, a link stored earlier no longer opens.
    set_external_links({QStringLiteral("https://other.example/"), {}, {{"other.example"}, "https://other.example/"}});
    urls->opened.clear();
    window.open_promotion();
    EXPECT_TRUE(urls->opened.empty());
}

// Two windows share one settings store. The first shows the notice and records that in the store;
// the second is built with the same kind of context and must stay quiet because of that record.
TEST_F(WindowTest, ContextAloneShowsTheNoticeOnceAndFindsNoPromotionWithoutAService) {
    // The window tests run in a build without a service origin, where the default source never asks.
    ASSERT_FALSE(online::online_enabled()) << "the window tests need a build without KORVANE_SERVICE_ORIGIN";
    {
        MainWindow window(history, support::fake_context(), {}, prompts);
        std::vector<QVariant> applied;
        window.slot_observer = [&](const QString& slot, const QVariantList& values) {
            if (slot == QStringLiteral("_apply_promotion")) applied.push_back(values.value(0));
        };
        EXPECT_TRUE(prompts->calls.empty());  // nothing before the event loop runs
        ASSERT_TRUE(support::wait_until([&] { return !prompts->calls.empty(); }));
        ASSERT_TRUE(support::wait_until([&] { return !applied.empty(); }));
        // Draining the pool and then the loop gives a second notice or a second applied result the
        // chance to turn up before the exact counts are checked.
        window.promotion().pool()->waitForDone();
        support::settle();
        ASSERT_EQ(prompts->calls.size(), 1u);
        EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
        EXPECT_EQ(prompts->calls[0].title, look::MIGRATION_NOTICE_TITLE);
        EXPECT_EQ(prompts->calls[0].text, look::MIGRATION_NOTICE_BODY);
        EXPECT_TRUE(support::store().value(look::MIGRATION_NOTICE_SETTING).toBool());
        // The default source ran once and had no promotion: the strip stays hidden.
        EXPECT_TRUE(WindowAccess::started(window.promotion()));
        EXPECT_NE(window.promotion().service(), nullptr);
        ASSERT_EQ(applied.size(), 1u);
        // An invalid QVariant is how the absence of a promotion reaches the slot, so the slot runs
        // even when there is nothing to show.
        EXPECT_FALSE(applied[0].isValid());
        EXPECT_FALSE(window.promotion().active().has_value());
        EXPECT_FALSE(window.promotion_banner->isVisibleTo(&window));
    }
    // A fresh recorder starts with no calls, so the notice shown by the first window cannot be
    // mistaken for one from the second.
    auto again = std::make_shared<support::RecordingPrompts>();
    MainWindow second(history, support::fake_context(), {}, again);
    // The notice's turn comes before the promotion fetch's.
    ASSERT_TRUE(support::wait_until([&] { return WindowAccess::started(second.promotion()); }));
    EXPECT_TRUE(again->calls.empty());
}

TEST_F(WindowTest, VersionButtonWithAndWithoutContext) {
    {
        MainWindow window(history, {}, {}, prompts);
        window.security_button->click();
        ASSERT_EQ(prompts->calls.size(), 1u);
        EXPECT_EQ(prompts->calls[0].kind, QStringLiteral("information"));
        EXPECT_EQ(prompts->calls[0].text, SECURITY_UNAVAILABLE_TEXT);
        EXPECT_TRUE(prompts->dialog_contexts.empty());
    }
    const SecurityContextPtr context = support::fake_context();
    // The notice counts as already shown, which keeps it out of this part: whatever the recorder
    // receives comes from the button.
    support::store().setValue(look::MIGRATION_NOTICE_SETTING, true);
    auto with = std::make_shared<support::RecordingPrompts>();
    MainWindow window(history, context, {}, with);
    window.security_button->click();
    window.security_button->click();
    ASSERT_EQ(with->dialog_contexts.size(), 2u);
    EXPECT_EQ(with->dialog_contexts[0], context);  // the same context, passed on unchanged
    EXPECT_EQ(window.security_context, context);
}

TEST_F(WindowTest, ExternalLinksOpenThroughTheDesktop) {
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(window.support_button->toolTip(),
              QStringLiteral(u"Mở nhóm hỗ trợ KORVANE trên Zalo: https://zalo.me/g/korvane-support"));
    EXPECT_EQ(window.website_button->toolTip(), QStringLiteral(u"Mở trang chủ chính thức: https://korvane.example/korvane"));
    window.website_button->click();
    window.support_button->click();
    ASSERT_EQ(urls->opened.size(), 2u);
    EXPECT_EQ(urls->opened[0], QUrl(QStringLiteral("https://korvane.example/korvane")));
    EXPECT_EQ(urls->opened[1], QUrl(QStringLiteral("https://zalo.me/g/korvane-support")));

    // A build without links opens nothing.
    set_external_links({});
    urls->opened.clear();
    // Both functions are static and use the links set at the time of the call. Clearing the links
    // therefore takes effect at once, even though the window above was built with the earlier
    // ones.
    MainWindow::open_website();
    MainWindow::open_support();
    EXPECT_TRUE(urls->opened.empty());
}

TEST_F(WindowTest, ResizeRules) {
    MainWindow window(history, {}, {}, prompts);
    window.show();
    support::settle();
    // guide tells whether the energy guide shows at all, full whether it has its title rather than
    // its compact form.
    struct Case {
        int height;
        bool guide;
        bool full;
        int guide_height;
    };
    // The heights sit on both sides of two limits. From 850 up the guide is full, 184 high; from
    // 740 to 849 it is compact, 56 high; below 740 it is hidden but keeps the compact settings. So
    // 849 gives a visible guide of 56, and 739 a hidden one of 56.
    const std::vector<Case> cases = {{900, true, true, 184}, {850, true, true, 184}, {849, true, false, 56},
                                     {740, true, false, 56}, {739, false, false, 56}, {720, false, false, 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        window.resize(1400, c.height);
        // The window system may apply a resize later than the call, so the new height is awaited
        // before the layout is judged.
        ASSERT_TRUE(support::wait_until([&] { return window.height() == c.height; }));
        EXPECT_EQ(window.energy_guide->isVisibleTo(&window), c.guide);
        // isHidden reads the widget's own flag, whatever its parent does. At 739 the guide itself
        // is hidden, yet its compact form must still be the one switched on.
        EXPECT_EQ(!window.energy_guide_title->isHidden(), c.full);
        EXPECT_EQ(!window.energy_guide_compact->isHidden(), !c.full);
        EXPECT_EQ(window.energy_guide->maximumHeight(), c.guide_height);
    }

    // The wheel goes back to its fixed size on the next resize.
    window.camelot_wheel->setFixedSize(300, 300);
    std::vector<QString> heard;
    window.slot_observer = [&](const QString& slot, const QVariantList&) { heard.push_back(slot); };
    window.resize(1500, 800);
    ASSERT_TRUE(support::wait_until([&] { return window.width() == 1500; }));
    EXPECT_EQ(window.camelot_wheel->size(), QSize(272, 272));
    EXPECT_NE(std::find(heard.begin(), heard.end(), QStringLiteral("resizeEvent")), heard.end());

    // The TRACK column takes what the fixed columns leave, within 230 to 1200.
    support::settle();
    QHeaderView* header = window.table->horizontalHeader();
    int fixed = 0;
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) {
        // A listed width is a minimum: a column grows when its header needs more room. The sum
        // below therefore uses the actual widths, not those of the table of constants.
        EXPECT_GE(window.table->columnWidth(column), width);
        EXPECT_GE(window.table->columnWidth(column), header->sectionSizeHint(column));
        fixed += window.table->columnWidth(column);
    }
    // With a viewport of 1400 and 900 taken by the fixed columns, the track column gets 500. With
    // 1250 taken, the remaining 150 is raised to 230, and the table is then wider than its
    // viewport.
    const int expected = std::clamp(window.table->viewport()->width() - fixed, 230, 1200);
    EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), expected);
    window.resize(1280, 790);
    ASSERT_TRUE(support::wait_until([&] { return window.width() == 1280; }));
    EXPECT_GE(window.table->columnWidth(TRACK_COLUMN_INDEX), 230);

    // While the fit guard is set nothing is fitted.
    {
        // The guard needs a name, since it holds the fit back for as long as it lives; an unnamed
        // temporary would be gone before the next line. The odd width of 777 would be replaced if
        // the fit ran.
        const auto guard = window.column_guards().hold_fit();
        window.table->setColumnWidth(TRACK_COLUMN_INDEX, 777);
        internals(window)._fit_table_columns();
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 777);
    }
}

// Long texts go into the track title, the status line and the banner at once. A label that
// demanded room for its full text would push the window's minimum width past 1280.
TEST_F(WindowTest, LongNamesDoNotWidenTheWindow) {
    MainWindow window(history, {}, {}, prompts);
    window.show();
    support::settle();
    const QString name = QString(400, QLatin1Char('x')) + QStringLiteral(".mp3");
    window.track_title->setText(name);
    window.status_label->setText(QString(300, QLatin1Char('y')));
    Promotion promotion = support::sample_promotion();
    promotion.message = std::string(240, 'z');
    promotion.title = std::string(100, 't');
    internals(window)._apply_promotion(QVariant::fromValue(promotion));
    support::settle();
    EXPECT_EQ(window.width(), 1280);
    EXPECT_LE(window.status_label->width(), 270);
    EXPECT_LE(window.promotion_title->width(), 260);
    EXPECT_EQ(window.track_title->text(), name);  // the whole name is kept, only the drawing is cut
    EXPECT_LE(window.detail_card->height(), 92);
}

}  // namespace
}  // namespace korvane::mainwindow

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

TEST_F(WindowTest, StartUpActionsRunFromTheLoopInTheirOrder) {
    auto source = std::make_shared<support::FakePromotionSource>(QVariant::fromValue(support::sample_promotion()));
    MainWindow window(history, support::fake_context(), source, prompts);
    std::vector<QString> heard;
    window.slot_observer = [&](const QString& slot, const QVariantList&) { heard.push_back(slot); };
    ASSERT_TRUE(support::wait_until([&] { return window.promotion().active().has_value(); }));
    // Gives the index of the first time a slot was heard, or the size of the list when it was not
    // heard.
    auto position = [&](const char* slot) {
        return std::find(heard.begin(), heard.end(), QString::fromLatin1(slot)) - heard.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(heard.size());
    // These assertions must come before the comparisons: a missing slot gets the end position and
    // would pass as the later one of a pair. For the first two slots only their having run is
    // checked, not their place in the order.
    ASSERT_LT(position("_fit_table_columns"), end);
    ASSERT_LT(position("_refresh_now_playing_label"), end);
    ASSERT_LT(position("_show_brand_migration_notice"), end);
    ASSERT_LT(position("_start_promotion_fetch"), end);
    EXPECT_LT(position("_show_brand_migration_notice"), position("_start_promotion_fetch"));
    EXPECT_LT(position("_start_promotion_fetch"), position("_apply_promotion"));
    EXPECT_EQ(source->fetches.load(), 1);
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].title, look::MIGRATION_NOTICE_TITLE);
}

// Counts the paints of a widget, or swallows the expose events of every window.
class EventWatch : public QObject {
public:
    explicit EventWatch(QEvent::Type type, bool swallow = false) : type_(type), swallow_(swallow) {}
    // Returning true from an event filter keeps the event from its receiver, which is how
    // swallowing works. Swallowed events are counted too, while other types pass through untouched
    // and uncounted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != type_) return false;
        ++count;
        return swallow_;
    }
    int count = 0;

private:
    QEvent::Type type_;
    bool swallow_;
};

// A shown window is drawn before the brand notice opens over it.
TEST_F(WindowTest, TheBrandNoticeOpensOverTheShownWindowOnceItIsDrawn) {
    MainWindow window(history, support::fake_context(), {}, prompts);
    EventWatch paints(QEvent::Paint);
    window.centralWidget()->installEventFilter(&paints);
    // Starts at -1, so the check for more than zero fails both when the notice's slot was not
    // heard and when it was heard before the first paint.
    int paints_before_notice = -1;
    window.slot_observer = [&](const QString& slot, const QVariantList&) {
        if (slot == QLatin1String("_show_brand_migration_notice")) paints_before_notice = paints.count;
    };
    window.show();
    ASSERT_TRUE(support::wait_until([&] { return !prompts->calls.empty(); }));
    EXPECT_GT(paints_before_notice, 0);
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].title, look::MIGRATION_NOTICE_TITLE);
}

// A shown window not drawn yet holds the notice back however long its first expose takes, while
// the promotion fetch keeps its own time; once exposed and drawn, the window gets the notice.
TEST_F(WindowTest, TheBrandNoticeWaitsForTheFirstExposeWhileThePromotionFetchKeepsItsTime) {
    auto source = std::make_shared<support::FakePromotionSource>(QVariant::fromValue(support::sample_promotion()));
    MainWindow window(history, support::fake_context(), source, prompts);
    EventWatch paints(QEvent::Paint);
    window.centralWidget()->installEventFilter(&paints);
    std::vector<QString> heard;
    int paints_before_notice = -1;
    window.slot_observer = [&](const QString& slot, const QVariantList&) {
        heard.push_back(slot);
        if (slot == QLatin1String("_show_brand_migration_notice")) paints_before_notice = paints.count;
    };
    const auto heard_slot = [&](const char* slot) {
        return std::find(heard.begin(), heard.end(), QString::fromLatin1(slot)) != heard.end();
    };
    EventWatch exposes(QEvent::Expose, /*swallow=*/true);
    // Expose events go to the QWindow behind a widget, not to the widget, so a filter on the main
    // window would miss them. A filter on the application sees the events of every object in its
    // thread.
    qApp->installEventFilter(&exposes);
    window.show();
    // The result is kept and asserted after the filter is removed, so a failed wait does not leave
    // the test with exposes still blocked. The loop does not run again before the checks below, so
    // they still describe the undrawn window.
    const bool fetched = support::wait_until([&] { return window.promotion().active().has_value(); });
    qApp->removeEventFilter(&exposes);
    ASSERT_TRUE(fetched);
    // Proves that the filter did hold back at least one expose; otherwise the missing paints would
    // say nothing about the wait.
    EXPECT_GT(exposes.count, 0);
    EXPECT_EQ(paints.count, 0);  // not drawn yet
    EXPECT_TRUE(heard_slot("_start_promotion_fetch"));
    EXPECT_FALSE(heard_slot("_show_brand_migration_notice"));
    EXPECT_TRUE(prompts->calls.empty());

    // Shown again, the window is exposed this time.
    window.hide();
    window.show();
    ASSERT_TRUE(support::wait_until([&] { return !prompts->calls.empty(); }));
    EXPECT_GT(paints_before_notice, 0);
    ASSERT_EQ(prompts->calls.size(), 1u);
    EXPECT_EQ(prompts->calls[0].title, look::MIGRATION_NOTICE_TITLE);
    // Showing the window a second time releases the notice but must not start another fetch.
    EXPECT_EQ(source->fetches.load(), 1);
}

}  // namespace
}  // namespace korvane::mainwindow
