// The track table's column layout in a real window: fitting, remembered widths, the column
// order, the header's saved state and the layout reset, against a temporary settings store.
#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/column_rules.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

// Answers the header menu: records its entries and picks the one named `choice` (none: dismissed).
class MenuPrompts : public support::RecordingPrompts {
public:
    QString choice;
    // Grows with each menu shown and is not cleared between two calls. Entries behind the chosen
    // one are not recorded, because the loop returns at the choice.
    QStringList entries;
    QString menu_object_name;
    QAction* popup_menu(QMenu& menu, const QPoint&) override {
        menu_object_name = menu.objectName();
        for (QAction* action : menu.actions()) {
            entries << action->text();
            if (!choice.isEmpty() && action->text() == choice) {
                action->trigger();
                return action;
            }
        }
        return nullptr;
    }
};

QStringList order_of(MainWindow& window) { return internals(window)._current_track_column_order(); }

// Read by logical index, so the result does not change when columns are dragged. A hidden column
// reports 0, which is why the expected lists begin with 0.
std::vector<int> widths_of(MainWindow& window) {
    std::vector<int> widths;
    for (int column = 0; column < window.table->columnCount(); ++column) widths.push_back(window.table->columnWidth(column));
    return widths;
}

// Adds the actual widths and not the configured ones, since a wide header label may have made a
// column larger.
int fixed_sum(MainWindow& window) {
    int sum = 0;
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) sum += window.table->columnWidth(column);
    return sum;
}

// Building a window resizes columns, and none of that may be stored as if the user had done it. A
// key written here would pin the defaults for later starts.
TEST_F(WindowTest, FirstStartHasTheDefaultLayoutAndWritesNoLayoutKey) {
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(order_of(window), default_column_order());
    EXPECT_EQ(widths_of(window), (std::vector<int>{0, 320, 84, 76, 86, 76, 66, 104, 114, 78}));
    EXPECT_TRUE(window.table->isColumnHidden(0));
    for (const QString& key : {TABLE_COLUMN_ORDER_SETTING, TABLE_COLUMN_WIDTHS_SETTING, TABLE_HEADER_STATE_SETTING,
                               QStringLiteral("track_column_width"), QStringLiteral("track_column_width_customized")})
        EXPECT_FALSE(support::store().contains(key)) << key.toStdString();
}

TEST_F(WindowTest, FittingGivesTrackTheRestOfTheViewport) {
    MainWindow window(history, {}, {}, prompts);
    window.show();
    // The viewport has no usable width before the window is laid out, and a fit would then leave
    // TRACK alone.
    ASSERT_TRUE(support::wait_until([&] { return window.table->viewport()->width() > 0; }));
    internals(window)._fit_table_columns();
    const int viewport = window.table->viewport()->width();
    EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), std::clamp(viewport - fixed_sum(window), 230, 1200));
    const QFont font = window.table->horizontalHeader()->font();
    EXPECT_EQ(font.pixelSize(), 10);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    // Header hints depend on the fonts installed, so only the lower limit is fixed: the configured
    // width or the label's hint, whichever is larger.
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS)
        EXPECT_GE(window.table->columnWidth(column), std::max(width, window.table->horizontalHeader()->sectionSizeHint(column)));
    // The fit's own TRACK resize is not remembered as the user's.
    EXPECT_FALSE(support::store().contains(QStringLiteral("track_column_width")));

    // A fit with the guard raised, or before any table exists, changes nothing.
    window.table->setColumnWidth(TRACK_COLUMN_INDEX, 777);
    {
        // The guard is raised for as long as this object lives, so the fit inside the block must
        // leave the 777 untouched.
        const auto guard = window.column_guards().hold_fit();
        internals(window)._fit_table_columns();
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 777);
    }
    window.close();
}

// A resize outside a guard counts as the user's, even when it is made in code. It updates two
// places: the single TRACK width with its customized flag, and the list of all widths.
TEST_F(WindowTest, AUsersTrackWidthIsRememberedOnlyWithinItsBounds) {
    MainWindow window(history, {}, {}, prompts);
    window.table->setColumnWidth(TRACK_COLUMN_INDEX, 500);
    QSettings store = support::store();
    EXPECT_EQ(store.value(QStringLiteral("track_column_width")).toInt(), 500);
    EXPECT_TRUE(setting_enabled(store.value(QStringLiteral("track_column_width_customized")), false));
    EXPECT_EQ(store.value(TABLE_COLUMN_WIDTHS_SETTING).toString(), QStringLiteral("0,500,84,76,86,76,66,104,114,78"));

    // 200 is below the lower bound of 230, so the single value stays at 500. The list records the
    // widths as they are and does take the 200; reading it back would raise that to 230.
    window.table->setColumnWidth(TRACK_COLUMN_INDEX, 200);
    EXPECT_EQ(store.value(QStringLiteral("track_column_width")).toInt(), 500);
    EXPECT_EQ(store.value(TABLE_COLUMN_WIDTHS_SETTING).toString(), QStringLiteral("0,200,84,76,86,76,66,104,114,78"));
}

TEST_F(WindowTest, StartTrackWidthAndStoredWidthsList) {
    struct Case {
        QVariant track_width;
        QVariant widths;
        int track;
        bool widths_kept;
    };
    // The single TRACK width is used only if it is a number within the bounds, otherwise the
    // default 320 applies. A valid list sets TRACK by itself: 410 is taken as it is, and 100 is
    // raised to 230.
    const Case cases[] = {
        {QVariant(), QVariant(), 320, false},
        {QStringLiteral("abc"), QVariant(), 320, false},
        {1500, QVariant(), 320, false},
        {640, QVariant(), 640, false},
        {QStringLiteral("640"), QVariant(), 640, false},
        // a list as the program writes it (hidden column 0) is applied
        {QVariant(), QStringLiteral("0,410,84,76,86,76,66,104,114,78"), 410, true},
        // TRACK from a list is clamped, fixed columns normalised afterwards
        {QVariant(), QStringLiteral("44,100,120,76,86,76,66,104,114,78"), 230, true},
        {QVariant(), QStringLiteral("0,410,84,76,86,76,66,104,114"), 320, true},   // wrong count: kept
        {QVariant(), QStringLiteral("0,410,84,76,86,76,66,104,114,9999"), 320, false},  // out of bounds: removed
    };
    for (const Case& c : cases) {
        support::clear_settings();
        {
            QSettings store = support::store();
            // An invalid variant stands for a key that is not stored at all. The block ends before
            // the window is built, so the values are synced and the store object is gone when the
            // window reads them.
            if (c.track_width.isValid()) store.setValue(QStringLiteral("track_column_width"), c.track_width);
            if (c.widths.isValid()) store.setValue(TABLE_COLUMN_WIDTHS_SETTING, c.widths);
            store.sync();
        }
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), c.track) << c.widths.toString().toStdString();
        // Widths of fixed columns from a list do not survive the start: the 120 stored for column
        // 2 is back at its configured 84.
        for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) EXPECT_EQ(window.table->columnWidth(column), width);
        // A list with too few entries is ignored but stays stored, while one with a width out of
        // bounds is deleted.
        EXPECT_EQ(support::store().contains(TABLE_COLUMN_WIDTHS_SETTING), c.widths_kept) << c.widths.toString().toStdString();
        if (c.track_width.isValid()) {  // a bad start width is not rewritten
            EXPECT_EQ(support::store().value(QStringLiteral("track_column_width")).toString(), c.track_width.toString());
        }
    }
}

// A stored order is used only if it is a complete arrangement of the ten keys. Anything else is
// deleted and the default order shown.
TEST_F(WindowTest, StoredColumnOrderIsAppliedOrRemoved) {
    const QStringList moved = {"status", "bpm", "track", "progress", "key", "camelot", "confidence", "energy", "duration", "quality"};
    struct Case {
        QVariant stored;
        QStringList order;
        bool kept;
    };
    // Blanks and empty entries do not spoil an order, and a list works as well as text. The
    // default order also stays stored when it is read; only a drag back to it removes the key.
    const Case cases[] = {
        {QStringLiteral(" status, bpm ,track,progress,key,,camelot,confidence,energy,duration,quality,"), moved, true},
        {QVariant(moved), moved, true},
        {default_column_order().join(','), default_column_order(), true},
        {QStringLiteral("status,bpm,track"), default_column_order(), false},
        {QStringLiteral("status,bpm,bpm,progress,key,camelot,confidence,energy,duration,quality"), default_column_order(), false},
        {QStringLiteral("status,genre,track,progress,key,camelot,confidence,energy,duration,quality"), default_column_order(), false},
    };
    for (const Case& c : cases) {
        support::clear_settings();
        {
            QSettings store = support::store();
            store.setValue(TABLE_COLUMN_ORDER_SETTING, c.stored);
            store.sync();
        }
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(order_of(window), c.order) << c.stored.toString().toStdString();
        EXPECT_EQ(support::store().contains(TABLE_COLUMN_ORDER_SETTING), c.kept) << c.stored.toString().toStdString();
    }
}

TEST_F(WindowTest, ADragStoresTheOrderAndADragBackRemovesIt) {
    MainWindow window(history, {}, {}, prompts);
    QHeaderView* header = window.table->horizontalHeader();
    // moveSection() takes visual positions, so the logical index 9 is translated first.
    header->moveSection(header->visualIndex(9), 1);  // QUALITY to the left of TRACK
    EXPECT_EQ(support::store().value(TABLE_COLUMN_ORDER_SETTING).toString(),
              QStringLiteral("status,quality,track,progress,bpm,key,camelot,confidence,energy,duration"));
    // Moving the column back restores the default order, and then the key is removed instead of
    // being written with the default.
    header->moveSection(1, 9);
    EXPECT_FALSE(support::store().contains(TABLE_COLUMN_ORDER_SETTING));
}

TEST_F(WindowTest, HeaderStateIsSavedAndRestoredWithOrderWidthsAndHiddenColumn) {
    {
        MainWindow window(history, {}, {}, prompts);
        QHeaderView* header = window.table->horizontalHeader();
        // Logical column 5 is CAMELOT; moved to visual position 2 it stands right after TRACK, as
        // the order expected below shows.
        header->moveSection(header->visualIndex(5), 2);
        window.table->setColumnWidth(TRACK_COLUMN_INDEX, 455);
        internals(window)._save_window_state();
    }
    QSettings store = support::store();
    EXPECT_EQ(store.value(TABLE_COLUMN_WIDTHS_SETTING).toString(), QStringLiteral("0,455,84,76,86,76,66,104,114,78"));
    EXPECT_FALSE(store.value(TABLE_HEADER_STATE_SETTING).toByteArray().isEmpty());
    store.remove(TABLE_COLUMN_ORDER_SETTING);  // the header state alone carries the order
    // A competing start width: the saved layout with 455 has to win over this 300.
    store.setValue(QStringLiteral("track_column_width"), 300);
    store.sync();

    MainWindow again(history, {}, {}, prompts);
    EXPECT_EQ(order_of(again), (QStringList{"status", "track", "camelot", "progress", "bpm", "key", "confidence", "energy",
                                            "duration", "quality"}));
    EXPECT_EQ(again.table->columnWidth(TRACK_COLUMN_INDEX), 455);
    EXPECT_TRUE(again.table->isColumnHidden(0));
    EXPECT_EQ(widths_of(again), (std::vector<int>{0, 455, 84, 76, 86, 76, 66, 104, 114, 78}));
}

TEST_F(WindowTest, HeaderStateAsBase64TextIsRestoredAndARejectedOneRemoved) {
    QByteArray state;
    {
        MainWindow window(history, {}, {}, prompts);
        window.table->setColumnWidth(TRACK_COLUMN_INDEX, 610);
        state = window.table->horizontalHeader()->saveState();
    }
    // Emptying the store leaves the header state, written next as text, as the only possible
    // source of the 610.
    support::clear_settings();
    {
        QSettings store = support::store();
        store.setValue(TABLE_HEADER_STATE_SETTING, QString::fromLatin1(state.toBase64()));
        store.sync();
    }
    {
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 610);
        EXPECT_TRUE(support::store().contains(TABLE_HEADER_STATE_SETTING));
    }

    // Rejected bytes: removed, and the widths list is used instead.
    {
        QSettings store = support::store();
        store.setValue(TABLE_HEADER_STATE_SETTING, QByteArray("not a header state"));
        store.setValue(TABLE_COLUMN_WIDTHS_SETTING, QStringLiteral("0,500,84,76,86,76,66,104,114,78"));
        store.sync();
    }
    {
        MainWindow window(history, {}, {}, prompts);
        // With the header state refused, the next source is the widths list, so TRACK gets 500 and
        // not the default 320.
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 500);
        EXPECT_FALSE(support::store().contains(TABLE_HEADER_STATE_SETTING));
    }

    // Values from which no bytes come restore nothing and stay stored.
    for (const QVariant& unusable : {QVariant(QByteArray()), QVariant(QStringLiteral("   ")), QVariant(42)}) {
        // These values differ from rejected bytes: nothing can be read from them, so no restore is
        // tried and the key is not deleted.
        support::clear_settings();
        {
            QSettings store = support::store();
            store.setValue(TABLE_HEADER_STATE_SETTING, unusable);
            store.sync();
        }
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 320);
        EXPECT_TRUE(support::store().contains(TABLE_HEADER_STATE_SETTING)) << unusable.toString().toStdString();
    }
}

TEST_F(WindowTest, TheHeaderMenuResetsOrderAndWidths) {
    auto menu_prompts = std::make_shared<MenuPrompts>();
    MainWindow window(history, {}, {}, menu_prompts);
    QHeaderView* header = window.table->horizontalHeader();
    // Order, TRACK width and one fixed width are all changed first, so that each part of the reset
    // has something to undo.
    header->moveSection(header->visualIndex(7), 1);
    window.table->setColumnWidth(TRACK_COLUMN_INDEX, 700);
    window.table->setColumnWidth(4, 150);  // a fixed column made wider in code
    const QStringList moved_order = order_of(window);
    // Without a changed order, the checks after the reset would pass even if it did nothing.
    ASSERT_NE(moved_order, default_column_order());

    // Dismissed: nothing changes.
    window.show_column_layout_menu(QPoint(10, 5));
    EXPECT_EQ(menu_prompts->entries, QStringList{QStringLiteral(u"Khôi phục thứ tự cột")});
    EXPECT_EQ(menu_prompts->menu_object_name, QStringLiteral("columnLayoutMenu"));
    EXPECT_EQ(order_of(window), moved_order);
    EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 700);
    EXPECT_TRUE(support::store().contains(TABLE_COLUMN_ORDER_SETTING));

    menu_prompts->choice = QStringLiteral(u"Khôi phục thứ tự cột");
    window.show_column_layout_menu(QPoint(10, 5));
    EXPECT_EQ(order_of(window), default_column_order());
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS)
        EXPECT_GE(window.table->columnWidth(column), width);
    // The reset sets the exact configured width. A fit alone would have kept the 150, since it
    // never narrows a fixed column.
    EXPECT_EQ(window.table->columnWidth(4), 86);
    QSettings store = support::store();
    EXPECT_FALSE(store.contains(TABLE_COLUMN_ORDER_SETTING));
    EXPECT_FALSE(store.contains(QStringLiteral("track_column_width")));
    // The fallback is true, so this passes only if a false is really stored; a missing key would
    // fail.
    EXPECT_FALSE(setting_enabled(store.value(QStringLiteral("track_column_width_customized")), true));
    EXPECT_EQ(window.status_label->text(), QStringLiteral(u"Đã khôi phục thứ tự cột mặc định"));

    // After the reset a drag is remembered again.
    header->moveSection(header->visualIndex(3), 5);
    EXPECT_TRUE(support::store().contains(TABLE_COLUMN_ORDER_SETTING));
}

// No column has to move here, and the reset must not take that as a reason to stop early: the
// stored width and the customized flag still have to be cleared, and the status message shown.
TEST_F(WindowTest, AResetAtTheDefaultOrderStillResetsTheStore) {
    MainWindow window(history, {}, {}, prompts);
    {
        // Written after the window was built, so the window has neither read nor applied these
        // values. The reset has to clear the store whatever the window itself shows.
        QSettings store = support::store();
        store.setValue(QStringLiteral("track_column_width"), 640);
        store.setValue(QStringLiteral("track_column_width_customized"), true);
        store.sync();
    }
    window.reset_track_column_layout();
    EXPECT_EQ(order_of(window), default_column_order());
    EXPECT_FALSE(support::store().contains(QStringLiteral("track_column_width")));
    EXPECT_FALSE(setting_enabled(support::store().value(QStringLiteral("track_column_width_customized")), true));
    EXPECT_EQ(window.status_label->text(), QStringLiteral(u"Đã khôi phục thứ tự cột mặc định"));
}

}  // namespace
}  // namespace korvane::mainwindow
