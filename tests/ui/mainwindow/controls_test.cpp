// Controls of the window that must do what they show: link buttons only for links the build
// names, the low-confidence relocation box as a warning, the seek bar that jumps to a click, the
// red delete entry of the track menu, and standard buttons with Vietnamese texts.
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "look/theme.hpp"
#include "store/history.hpp"
#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/danger_menu.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

// Builds a new window for each pair of links, after the pair is set, so that a case sees no
// buttons left from the one before. A link made of blanks counts as no link, hence the trimming.
TEST_F(WindowTest, OnlyConfiguredLinksHaveAButton) {
    const QString website = QStringLiteral("https://korvane.example/korvane");
    const QString support_link = QStringLiteral("https://zalo.me/g/korvane-support");
    struct Case {
        QString website;
        QString support;
    };
    const Case cases[] = {{website, support_link}, {{}, {}}, {website, {}}, {{}, support_link}, {QStringLiteral(" "), {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(("website '" + c.website + "' support '" + c.support + "'").toStdString());
        set_external_links({c.website, c.support, {}});
        MainWindow window(history, {}, {}, prompts);
        // isVisible() is false for a child of a window that is not shown. Without this call the
        // cases that expect a button would fail, and the empty ones would pass for nothing.
        window.show();
        EXPECT_EQ(window.website_button->isVisible(), !c.website.trimmed().isEmpty());
        EXPECT_EQ(window.support_button->isVisible(), !c.support.trimmed().isEmpty());
        EXPECT_TRUE(window.security_button->isVisible());
    }
}

TEST_F(WindowTest, AClickOnTheSeekBarSeeksToTheClickedPlace) {
    MainWindow window(history, {}, {}, prompts);
    window.show();
    support::settle();
    // As after the player reported a track of 3:20.
    window.seek_slider->setRange(0, 200000);
    window.seek_slider->setEnabled(true);
    // Set before the observer is installed, so that slots this change may call are not among those
    // heard.
    window.seek_slider->setValue(2000);
    std::vector<std::pair<QString, QVariantList>> heard;
    window.slot_observer = [&](const QString& slot, const QVariantList& values) { heard.emplace_back(slot, values); };
    // Three quarters along a range of 0 to 200000 is 150000. The tolerance of 6000 below, 3% of
    // the range, leaves room for the handle's width and for pixel rounding.
    const QPoint at(window.seek_slider->width() * 3 / 4, window.seek_slider->height() / 2);
    QTest::mouseClick(window.seek_slider, Qt::LeftButton, {}, at);
    EXPECT_NEAR(window.seek_slider->value(), 150000, 6000);  // 2:30, not a page step from 0:02
    // Two slots, in this order: the shown position, with the slider's new value as first argument,
    // then the seek itself. The assertion ends the test before a shorter list is indexed.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].first, QStringLiteral("_preview_seek_position"));
    EXPECT_EQ(heard[0].second.value(0).toInt(), window.seek_slider->value());
    EXPECT_EQ(window.preview_position_label->text(),
              WindowAccess::_format_playback_time(window.seek_slider->value()));
    EXPECT_EQ(heard[1].first, QStringLiteral("seek_preview"));
}

TEST_F(WindowTest, TheTrackMenuDrawsTheDeleteEntryInTheDangerColour) {
    std::vector<core::TrackResult> tracks{core::TrackResult{std::filesystem::path("/music/a.mp3")}};
    store::save_history(history, tracks);
    qApp->setStyleSheet(look::APP_STYLE);
    {
        MainWindow window(history, {}, {}, prompts);
        window.table->selectRow(0);
        // The caller owns the menu. Declared after the window, it is deleted first; were it the
        // window's child, the opposite order would delete it twice.
        std::unique_ptr<QMenu> menu(internals(window)._build_track_context_menu());
        ASSERT_NE(dynamic_cast<widgets::DangerEntryMenu*>(menu.get()), nullptr);
        QAction* danger = menu->findChild<QAction*>(QStringLiteral("dangerAction"));
        ASSERT_NE(danger, nullptr);
        EXPECT_EQ(danger->text(), QStringLiteral(u"Xóa hẳn file khỏi máy…"));
        QAction* open_folder = menu->actions().front();
        // The menu is never shown, so the style sheet and the size have to be applied by hand
        // before entry rectangles are read and the menu is grabbed.
        menu->ensurePolished();
        menu->adjustSize();
        // Counts the pixels near #ff9fae: the distances of the three channels, added up, must stay
        // under 40. A pixel of (250, 150, 170) gives 5 + 9 + 4 = 18 and counts; white gives 0 + 96
        // + 81 = 177 and does not.
        const auto reddish = [](const QImage& image, const QRect& area) {
            int count = 0;
            for (int x = area.left(); x <= area.right(); ++x)
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    const QColor pixel = image.pixelColor(x, y);
                    count += std::abs(pixel.red() - 0xff) + std::abs(pixel.green() - 0x9f) +
                                         std::abs(pixel.blue() - 0xae) < 40
                                 ? 1
                                 : 0;
                }
            return count;
        };
        const QImage idle = menu->grab().toImage();
        EXPECT_GT(reddish(idle, menu->actionGeometry(danger)), 10);
        EXPECT_EQ(reddish(idle, menu->actionGeometry(open_folder)), 0);
        menu->setActiveAction(danger);
        const QImage selected = menu->grab().toImage();
        const QRect entry = menu->actionGeometry(danger);
        EXPECT_EQ(selected.pixelColor(entry.left() + 6, entry.center().y()), QColor(QStringLiteral("#64303a")));
    }
    // The style sheet belongs to the whole application. It is reset once the window and menu are
    // gone, so that later tests start unstyled.
    qApp->setStyleSheet(QString());
}

TEST(StandardButtons, SpeakVietnameseInEveryBoxAndDialog) {
    support::qt();
    { QtPrompts real; }  // the real prompts install the texts
    // The prompts object is already destroyed here, so these lookups pass only if the texts stay
    // installed after it. Both theme contexts are checked, with the mnemonic sign in the source
    // text.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral(u"Có"));
    EXPECT_EQ(QCoreApplication::translate("QGnomeTheme", "&Cancel"), QStringLiteral(u"Hủy"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Apply"), QStringLiteral("Apply"));  // nothing else

    // The markup in the text is deliberate: with the plain text format checked below, a name
    // holding such characters appears as written instead of being rendered in bold.
    const std::unique_ptr<QMessageBox> box =
        make_message_box(nullptr, QMessageBox::Warning, QStringLiteral(u"File có vẻ không khớp"),
                         QStringLiteral(u"<b>a</b>.mp3"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok, QMessageBox::No);
    const std::pair<QMessageBox::StandardButton, const char16_t*> texts[] = {
        {QMessageBox::Yes, u"Có"}, {QMessageBox::No, u"Không"}, {QMessageBox::Cancel, u"Hủy"}, {QMessageBox::Ok, u"Đồng ý"}};
    for (const auto& [button, text] : texts) {
        ASSERT_NE(box->button(button), nullptr);
        EXPECT_EQ(box->button(button)->text(), QString::fromUtf16(text));
    }
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);

    // Dialogs of their own (the tag editor, the input line) take the same texts.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral(u"Đồng ý"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral(u"Hủy"));
}

}  // namespace
}  // namespace korvane::mainwindow
