// The window at the sizes people use, drawn with the application's style sheet and font: every row
// of a long list reachable, nothing moved by the progress bar, long texts shortened with "…".
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "look/theme.hpp"
#include "store/history.hpp"
#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

// Rectangles in failure messages.
static void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace korvane::mainwindow {
namespace {

// A window test under the look the program starts with.
class StyledWindowTest : public support::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        font_ = QApplication::font();
        qApp->setStyleSheet(look::APP_STYLE);
        QApplication::setFont(look::application_font());
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        QApplication::setFont(font_);
        WindowTest::TearDown();
    }

    // A history of `count` tracks, so the window opens with that many rows.
    void write_history(int count) {
        std::vector<core::TrackResult> tracks;
        for (int i = 0; i < count; ++i) {
            core::TrackResult track{std::filesystem::path("/music/Track " + std::to_string(i) + ".mp3")};
            track.added_at = 1'700'000'000.0 + i;
            tracks.push_back(track);
        }
        store::save_history(history, tracks);
    }

    std::unique_ptr<MainWindow> shown_window(QSize size) {
        auto window = std::make_unique<MainWindow>(history, SecurityContextPtr{}, PromotionSourcePtr{}, prompts);
        window->resize(size);
        window->show();
        EXPECT_TRUE(support::wait_until([&] { return window->size() == size; })) << size.width() << "x" << size.height();
        support::settle();
        return window;
    }

private:
    QFont font_;
};

// A widget's rectangle in the window's coordinates.
QRect in_window(const QWidget& widget, const QWidget& window) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

TEST_F(StyledWindowTest, EveryRowIsReachableAtEverySize) {
    write_history(40);
    struct Case {
        QSize size;
        bool banner;
    };
    const Case cases[] = {{{1280, 790}, false}, {{1366, 768}, false}, {{1280, 720}, false}, {{1280, 720}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << (c.banner ? " banner" : ""));
        auto window = shown_window(c.size);
        if (c.banner) internals(*window)._apply_promotion(QVariant::fromValue(support::sample_promotion()));
        support::settle();
        QTableWidget& table = *window->table;
        ASSERT_EQ(table.rowCount(), 40);

        // The viewport ends where the visible part of the table ends: above the bottom panel.
        const QRect viewport = in_window(*table.viewport(), *window);
        EXPECT_LT(in_window(table, *window).bottom(), in_window(*window->bottom_panel, *window).top());
        EXPECT_LE(viewport.bottom(), in_window(table, *window).bottom());
        EXPECT_GE(viewport.height(), table.verticalHeader()->defaultSectionSize());

        // Scrolled to its end, the table shows the last row whole.
        QScrollBar& bar = *table.verticalScrollBar();
        EXPECT_EQ(bar.maximum(), 40 - table.viewport()->height() / 42);
        bar.setValue(bar.maximum());
        const QRect last = table.visualItemRect(table.item(39, TRACK_COLUMN_INDEX));
        EXPECT_GE(last.top(), 0);
        EXPECT_LE(last.bottom(), table.viewport()->height() - 1);

        // And so does the keyboard.
        bar.setValue(0);
        table.setFocus();
        table.setCurrentCell(0, TRACK_COLUMN_INDEX);
        QTest::keyClick(&table, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(table.currentRow(), 39);
        const QRect reached = table.visualItemRect(table.item(39, TRACK_COLUMN_INDEX));
        EXPECT_LE(reached.bottom(), table.viewport()->height() - 1);
        EXPECT_GE(reached.top(), 0);
    }
}

TEST_F(StyledWindowTest, TheProgressBarMovesNothing) {
    write_history(40);
    auto window = shown_window({1280, 790});
    const std::vector<QWidget*> watched = {
        window->player_bar,         window->play_button,          window->next_button,
        window->seek_slider,        window->save_all_button,      window->clear_button,
        window->batch_tag_button,   window->clear_selection_button, window->top_add_button,
        window->top_analyze_button, window->status_label,         window->table->viewport()};
    const auto geometries = [&] {
        std::vector<QRect> found;
        for (QWidget* widget : watched) found.push_back(in_window(*widget, *window));
        return found;
    };
    const std::vector<QRect> hidden = geometries();
    window->progress->setRange(0, 40);
    window->progress->setValue(12);
    window->progress->show();
    support::settle();
    EXPECT_TRUE(window->progress->isVisible());
    EXPECT_EQ(geometries(), hidden);
    window->progress->hide();
    support::settle();
    EXPECT_EQ(geometries(), hidden);
}

TEST_F(StyledWindowTest, LongTextsEndInAnEllipsis) {
    auto window = shown_window({1280, 790});
    auto& status = dynamic_cast<ElidingLabel&>(*window->status_label);
    const QString part_tooltip = status.toolTip();

    const QString long_status =
        QStringLiteral(u"Đã ghi tag: Sơn Tùng M-TP - Chạy Ngay Đi (Onionn Remix) [Extended Club Version].mp3");
    status.setText(long_status);
    support::settle();
    EXPECT_LE(status.width(), 270);
    EXPECT_TRUE(status.shown_text().endsWith(QChar(0x2026))) << status.shown_text().toStdString();
    EXPECT_LE(status.fontMetrics().horizontalAdvance(status.shown_text()), status.contentsRect().width());
    EXPECT_EQ(status.text(), long_status);  // only the drawing is shortened
    EXPECT_EQ(status.current_tooltip(), long_status);
    QHelpEvent pointed(QEvent::ToolTip, QPoint(4, 4), status.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&status, &pointed);
    EXPECT_EQ(QToolTip::text(), long_status);
    QToolTip::hideText();

    // A status that fits is drawn whole and keeps the line's own tooltip.
    status.setText(QStringLiteral(u"Sẵn sàng"));
    support::settle();
    EXPECT_EQ(status.shown_text(), QStringLiteral(u"Sẵn sàng"));
    EXPECT_EQ(status.current_tooltip(), part_tooltip);

    // Every entry of the energy target chooser is drawn whole or ends in "…", never cut.
    auto& energy = dynamic_cast<ElidingComboBox&>(*window->energy_target_combo);
    for (int index = 0; index < energy.count(); ++index) {
        energy.setCurrentIndex(index);
        const QString shown = energy.shown_text();
        SCOPED_TRACE(shown.toStdString());
        EXPECT_TRUE(shown == energy.itemText(index) || shown.endsWith(QChar(0x2026)));
        EXPECT_LT(energy.fontMetrics().horizontalAdvance(shown), energy.width());
    }
    energy.setCurrentIndex(0);
    EXPECT_TRUE(energy.shown_text().endsWith(QChar(0x2026)));  // "(khuyên dùng)" does not fit the sidebar
}

TEST_F(StyledWindowTest, EveryDisabledControlLooksDisabled) {
    write_history(3);
    auto window = shown_window({1280, 790});
    window->top_analyze_button->setEnabled(false);  // as while a run goes on
    window->clear_button->setEnabled(false);
    std::vector<QPushButton*> disabled;
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (!button->isEnabled() && button->isVisible()) disabled.push_back(button);
    EXPECT_GE(disabled.size(), 6u);  // the four selection buttons, analyse and clear
    for (QPushButton* button : disabled)
        EXPECT_EQ(button->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(QStringLiteral("#6b7584")))
            << button->text().toStdString();
    ASSERT_FALSE(window->seek_slider->isEnabled());
    const QImage seek = window->seek_slider->grab().toImage();
    for (int x = 0; x < seek.width(); ++x)
        for (int y = 0; y < seek.height(); ++y) ASSERT_NE(seek.pixelColor(x, y), QColor(QStringLiteral("#f3dfb9")));
}

}  // namespace
}  // namespace korvane::mainwindow
