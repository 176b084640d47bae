// The window's geometry and state across runs, and the preview volume with its label.
#include <QAudioOutput>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSlider>

#include <gtest/gtest.h>

#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/options/window_state.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

// Rectangles in failure messages.
static void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

void store_value(const QString& key, const QVariant& value) {
    QSettings store = support::store();
    store.setValue(key, value);
    store.sync();
}

// The geometry a plain window of this size saves.
QByteArray geometry_of_size(int width, int height) {
    // Never shown; Qt itself writes the bytes, so the tests need not know their layout.
    QMainWindow plain;
    plain.resize(width, height);
    return plain.saveGeometry();
}

TEST_F(WindowTest, FirstStartKeepsTheConstructorSizeAndRemovesNothing) {
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(window.size(), QSize(1280, 790));
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
    // Read while the window still lives, so this covers construction alone, not what closing may
    // write.
    for (const QString& key : {WINDOW_GEOMETRY_SETTING, WINDOW_STATE_SETTING, WINDOW_MAXIMIZED_SETTING})
        EXPECT_FALSE(support::store().contains(key));
}

TEST_F(WindowTest, SavingWritesEveryKeyAndTheWidthsInLogicalOrder) {
    MainWindow window(history, {}, {}, prompts);
    QHeaderView* header = window.table->horizontalHeader();
    // moveSection takes visual positions, so column 9 is looked up first and then becomes the
    // third one shown. Its width, 78, must still come last in the saved text; widths saved in
    // visual order would put it third.
    header->moveSection(header->visualIndex(9), 2);
    internals(window)._save_window_state();
    QSettings store = support::store();
    for (const QString& key : {WINDOW_GEOMETRY_SETTING, WINDOW_STATE_SETTING, TABLE_HEADER_STATE_SETTING})
        EXPECT_FALSE(store.value(key).toByteArray().isEmpty()) << key.toStdString();
    EXPECT_FALSE(setting_enabled(store.value(WINDOW_MAXIMIZED_SETTING), true));
    EXPECT_EQ(store.value(TABLE_WIDTH_SETTING).toInt(), window.table->width());
    EXPECT_EQ(store.value(TABLE_COLUMN_WIDTHS_SETTING).toString(),
              QStringLiteral("0,%1,84,76,86,76,66,104,114,78").arg(window.table->columnWidth(TRACK_COLUMN_INDEX)));
}

TEST_F(WindowTest, AGeometryFromASmallerDisplayIsRaisedToTheMinimum) {
    struct Case {
        QSize saved;
        QSize expected;
    };
    // Each side is raised on its own: 1000x600 grows on both, 1400x600 keeps its width and gets
    // 720 for its height, 1400x760 is left as it is.
    const Case cases[] = {{{1000, 600}, {1280, 720}}, {{1400, 600}, {1400, 720}}, {{1400, 760}, {1400, 760}}};
    for (const Case& c : cases) {
        support::clear_settings();
        store_value(WINDOW_GEOMETRY_SETTING, geometry_of_size(c.saved.width(), c.saved.height()));
        MainWindow window(history, {}, {}, prompts);
        EXPECT_GE(window.width(), c.expected.width());
        EXPECT_GE(window.height(), c.expected.height());
        EXPECT_GE(window.width(), 1280);
        EXPECT_GE(window.height(), 720);
        // A geometry that was too small is raised, not rejected, so its key stays.
        EXPECT_TRUE(support::store().contains(WINDOW_GEOMETRY_SETTING));
    }
}

TEST_F(WindowTest, AnOffScreenPositionIsBroughtBackOntoTheScreen) {
    {
        // The block ends the first window before the second one reads the settings.
        MainWindow window(history, {}, {}, prompts);
        window.show();
        window.move(9000, 7000);
        support::wait_until([&] { return window.pos() == QPoint(9000, 7000); });
        // A window system may apply a move late or not at all; without this check the test could
        // pass with a window that never left the screen.
        ASSERT_EQ(window.pos(), QPoint(9000, 7000));
        internals(window)._save_window_state();
        window.hide();
    }
    MainWindow again(history, {}, {}, prompts);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(again.frameGeometry()))
        << again.frameGeometry().x() << "," << again.frameGeometry().y() << " screen " << screen.width() << "x"
        << screen.height();
    EXPECT_GE(again.width(), 1280);
    EXPECT_GE(again.height(), 720);
    EXPECT_TRUE(support::store().contains(WINDOW_GEOMETRY_SETTING));
}

// The geometry a plain window saves at `rect`, maximised when asked.
QByteArray geometry_at(const QRect& rect, bool maximized = false) {
    QMainWindow plain;
    plain.setGeometry(rect);
    if (maximized) plain.setWindowState(Qt::WindowMaximized);
    return plain.saveGeometry();
}

TEST(ExactRestoreGeometry, OnlyAWindowWhollyOnAScreenGoesBackExactly) {
    // A plain TEST has no fixture to set Qt up, and geometry_at builds widgets, so this comes
    // before the cases.
    support::qt();
    const QRect desktop(0, 0, 1920, 1080);
    const QRect laptop(0, 0, 1366, 768);
    const QRect right_screen(1920, 0, 1280, 1024);
    struct Case {
        QByteArray saved;
        std::vector<QRect> screens;
        std::optional<QRect> expected;
    };
    // A rectangle comes back only when one screen holds all of it. At x = 1920 a 1280 wide window
    // fits the right screen; at 1800 it spans both. On the laptop 790 exceeds 768, and at (900,
    // 500) it would reach 2180 by 1290 on a 1920 by 1080 desktop. Maximised, unreadable and empty
    // bytes give nothing.
    const Case cases[] = {
        {geometry_at({0, 0, 1280, 790}), {desktop}, QRect(0, 0, 1280, 790)},  // at the very top
        {geometry_at({0, 5, 1280, 790}), {desktop}, QRect(0, 5, 1280, 790)},
        {geometry_at({300, 200, 1300, 800}), {desktop}, QRect(300, 200, 1300, 800)},
        {geometry_at({1920, 100, 1280, 790}), {desktop, right_screen}, QRect(1920, 100, 1280, 790)},
        {geometry_at({1800, 100, 1280, 790}), {desktop, right_screen}, std::nullopt},  // across both
        {geometry_at({0, 0, 1280, 790}), {laptop}, std::nullopt},      // taller than the screen
        {geometry_at({900, 500, 1280, 790}), {desktop}, std::nullopt},  // partly off the screen
        {geometry_at({0, 0, 1280, 790}, true), {desktop}, std::nullopt},
        {QByteArray("no geometry here"), {desktop}, std::nullopt},
        {QByteArray(), {desktop}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The index of the case, which works because c refers to the array's own element.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        const std::optional<QRect> found = exact_restore_geometry(c.saved, c.screens);
        EXPECT_EQ(found.has_value(), c.expected.has_value());
        // EXPECT goes on after a mismatch, so both are tested before they are dereferenced.
        if (found && c.expected) EXPECT_EQ(*found, *c.expected);
    }
}

TEST_F(WindowTest, RestoredGeometryEqualsTheSavedOneStartAfterStart) {
    // Where the window's frame was when it closed: at the screen's very top (as on a display
    // without a window manager), just below it, and further in.
    for (const QPoint& top_left : {QPoint(0, 0), QPoint(0, 5), QPoint(300, 200)}) {
        // Clears what the previous position left, or this window would start from it.
        support::clear_settings();
        QRect closed;
        {
            MainWindow window(history, {}, {}, prompts);
            window.show();
            window.move(top_left);
            support::wait_until([&] { return window.frameGeometry().topLeft() == top_left; });
            ASSERT_EQ(window.frameGeometry().topLeft(), top_left);
            closed = window.geometry();
            internals(window)._save_window_state();
        }
        // The second start reads what the first one saved, so an error that grows with each
        // restore, such as a frame height added every time, shows up here.
        for (int start = 0; start < 2; ++start) {
            MainWindow again(history, {}, {}, prompts);
            EXPECT_EQ(again.geometry(), closed) << "start " << start << " after a close at " << top_left.x() << ","
                                                << top_left.y();
            again.show();
            // Shown and settled first, so the save records where the window really ended up, frame
            // included.
            support::settle();
            internals(again)._save_window_state();
        }
    }
}

TEST_F(WindowTest, RejectedGeometryOrStateIsRemovedOnItsOwn) {
    // Neither text is a form Qt accepts, so the window falls back to the size of a first start and
    // both keys go.
    store_value(WINDOW_GEOMETRY_SETTING, QByteArray("no geometry here"));
    store_value(WINDOW_STATE_SETTING, QByteArray("no state either"));
    {
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.size(), QSize(1280, 790));
    }
    EXPECT_FALSE(support::store().contains(WINDOW_GEOMETRY_SETTING));
    EXPECT_FALSE(support::store().contains(WINDOW_STATE_SETTING));

    // A good geometry stays when only the state is damaged.
    store_value(WINDOW_GEOMETRY_SETTING, geometry_of_size(1300, 800));
    // The length is given because the bytes start with a zero; without it QByteArray would stop
    // there and be empty.
    store_value(WINDOW_STATE_SETTING, QByteArray("\x00\x00\x00\xff", 4));
    { MainWindow window(history, {}, {}, prompts); }
    EXPECT_TRUE(support::store().contains(WINDOW_GEOMETRY_SETTING));
    EXPECT_FALSE(support::store().contains(WINDOW_STATE_SETTING));

    // Blank values restore nothing and stay.
    store_value(WINDOW_GEOMETRY_SETTING, QStringLiteral("  "));
    { MainWindow window(history, {}, {}, prompts); }
    EXPECT_TRUE(support::store().contains(WINDOW_GEOMETRY_SETTING));
}

TEST_F(WindowTest, TheMaximisedFlagIsReadByTheBooleanRules) {
    // Text is trimmed and compared without regard to case, so " YES " counts as true; a word
    // outside the rule, such as "maximised", counts as false. An invalid QVariant leaves the key
    // unset.
    const std::pair<QVariant, bool> cases[] = {
        {true, true},
        {QStringLiteral("true"), true},
        {QStringLiteral(" YES "), true},
        {QStringLiteral("On"), true},
        {QStringLiteral("1"), true},
        {false, false},
        {QStringLiteral("false"), false},
        {QStringLiteral("maximised"), false},
        {QVariant(), false},
    };
    for (const auto& [stored, maximised] : cases) {
        support::clear_settings();
        if (stored.isValid()) store_value(WINDOW_MAXIMIZED_SETTING, stored);
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(bool(window.windowState() & Qt::WindowMaximized), maximised) << stored.toString().toStdString();
    }
}

TEST_F(WindowTest, StoredVolumeGivesSliderLabelAndOutput) {
    // Values out of range are clamped: 250 gives 100 and -5 gives 0. A fraction is cut when stored
    // as a number, 62.9 to 62, but as the text "62.5" it is refused and gives the default 75.
    const std::pair<QVariant, int> cases[] = {
        {QVariant(), 75},       {40, 40},
        {QStringLiteral("40"), 40}, {QStringLiteral(" 40 "), 40},
        {250, 100},             {-5, 0},
        {QStringLiteral("abc"), 75}, {QStringLiteral("62.5"), 75},
        {62.9, 62},
    };
    for (const auto& [stored, volume] : cases) {
        support::clear_settings();
        // An unset key is read back as an invalid QVariant, so the last check also proves that the
        // default 75 is not written.
        if (stored.isValid()) store_value(QStringLiteral("preview_volume"), stored);
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.volume_slider->value(), volume) << stored.toString().toStdString();
        EXPECT_EQ(window.volume_label->text(), QString::number(volume) + QStringLiteral("%"));
        EXPECT_FLOAT_EQ(internals(window)._preview_player()->audioOutput()->volume(), static_cast<float>(volume) / 100.0F);
        // Reading never writes the value back.
        EXPECT_EQ(support::store().value(QStringLiteral("preview_volume")), stored);
    }
}

TEST_F(WindowTest, MovingTheVolumeSliderWritesEveryValue) {
    MainWindow window(history, {}, {}, prompts);
    // 76 and not 75, because a QSlider signals only a change and 75 is where it starts with no
    // volume stored.
    window.volume_slider->setValue(76);
    EXPECT_EQ(support::store().value(QStringLiteral("preview_volume")).toInt(), 76);
    EXPECT_FLOAT_EQ(internals(window)._preview_player()->audioOutput()->volume(), 0.76F);
    EXPECT_EQ(window.volume_label->text(), QStringLiteral("76%"));
    std::vector<int> written;
    // Installed after the first change, so 76 is not recorded.
    window.slot_observer = [&](const QString& slot, const QVariantList& values) {
        if (slot == QLatin1String("_set_preview_volume")) written.push_back(values.value(0).toInt());
    };
    // Steps of 20 from 10 to 90 make five changes, and each must reach the slot; passing on only
    // the last one would fail.
    for (int value = 10; value <= 90; value += 20) window.volume_slider->setValue(value);
    EXPECT_EQ(written, (std::vector<int>{10, 30, 50, 70, 90}));
    EXPECT_EQ(support::store().value(QStringLiteral("preview_volume")).toInt(), 90);
    EXPECT_FLOAT_EQ(WindowAccess::output(window.preview())->volume(), 0.9F);  // the output, once made, follows the slider
}

}  // namespace
}  // namespace korvane::mainwindow
