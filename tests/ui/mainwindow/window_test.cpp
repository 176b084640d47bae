// Construction of the main window: order, object names, start values, what it writes.
#include <QAudioOutput>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "look/branding.hpp"
#include "look/theme.hpp"
#include "store/history.hpp"
#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

// These tests build a MainWindow and read its public widgets, child objects and settings straight
// afterwards, so they pin what construction alone does. The fixture supplies the history path and
// the prompts object, while WindowAccess and internals() reach state that the window does not
// expose directly. Stored settings and history records have to be in place before the window is
// created, because the tests expect them to show up right after construction. Later tests go one
// step further and select a restored row or throw inside run_slot, to check that the finished
// window reacts.
TEST_F(WindowTest, ConstructionWithoutArgumentsUsesTheDefaultHistoryAndSchedulesNothing) {
    MainWindow window;
    EXPECT_EQ(window.history().path(), store::default_history_path());
    // The checks that follow are about things not happening. Made straight after construction,
    // they would pass even if a start had merely been queued, so the event loop gets its turn
    // first.
    support::turn_loop(300);
    EXPECT_FALSE(WindowAccess::started(window.promotion()));
    EXPECT_FALSE(window.promotion_banner->isVisible());
    EXPECT_EQ(window.promotion_banner->maximumHeight(), 0);
    // A notice that had been shown or skipped would leave this key behind, so its absence shows
    // that the stored state was not touched either.
    EXPECT_FALSE(support::store().contains(look::MIGRATION_NOTICE_SETTING));
    EXPECT_FALSE(window.isVisible());  // the constructor does not show the window
}

TEST_F(WindowTest, SharedStateAndTitle) {
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(window.history().path(), history);
    EXPECT_EQ(window.windowTitle(), QStringLiteral(u"KORVANE v2.5.3 DEV — Key & BPM Analysis"));
    EXPECT_EQ(window.size(), QSize(1280, 790));
    EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
    EXPECT_TRUE(window.acceptDrops());
    // Compared with the function instead of a literal, since a fixed thread count could fail on a
    // machine with a different processor. The other two pools have fixed sizes and are compared
    // with plain numbers.
    EXPECT_EQ(window.queue().pool()->maxThreadCount(), recommended_analysis_workers());
    EXPECT_EQ(window.quality_scans().pool()->maxThreadCount(), 2);
    EXPECT_EQ(window.promotion().pool()->maxThreadCount(), 1);
    // The casts give the braced list one element type; without them the loop could not deduce it
    // from pools, a device list and a timer. Having the window as parent means Qt deletes these
    // objects together with it.
    for (QObject* child : {static_cast<QObject*>(window.queue().pool()), static_cast<QObject*>(window.quality_scans().pool()),
                           static_cast<QObject*>(window.promotion().pool()), static_cast<QObject*>(window.preview().devices()),
                           static_cast<QObject*>(WindowAccess::save_timer(window.history()))})
        EXPECT_EQ(child->parent(), &window);
    // Single shot, so a run of restarts ends in one timeout instead of a repeating one. It is idle
    // here because building the window must not count as a change to the history.
    EXPECT_TRUE(WindowAccess::save_timer(window.history())->isSingleShot());
    EXPECT_FALSE(WindowAccess::save_timer(window.history())->isActive());
    // The player and its output wait for their first use, while the device list is already filled.
    EXPECT_EQ(window.preview().existing(), nullptr);
    // This has to be read before _preview_player() is called below, since that call creates the
    // output as well as the player.
    EXPECT_EQ(WindowAccess::output(window.preview()), nullptr);
    EXPECT_GE(window.output_device_combo->count(), 1);
    EXPECT_EQ(window.output_device_combo->toolTip(), QStringLiteral(u"Loa nghe thử: Mặc định hệ thống"));
    // This is the first use that creates the player. The order of the test matters: every check
    // for a missing player or output has to stand above this line.
    QMediaPlayer* player = internals(window)._preview_player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(internals(window)._preview_player(), player);  // made once
    EXPECT_EQ(player->parent(), &window);
    EXPECT_EQ(WindowAccess::output(window.preview())->parent(), &window);
    // A Qt 6 media player is silent until an audio output is attached, so creating both objects is
    // not enough; they must also be joined.
    EXPECT_EQ(player->audioOutput(), WindowAccess::output(window.preview()));
    EXPECT_TRUE(window.tracks().records().empty());
    EXPECT_EQ(window.queue().total(), 0);
    // Zero stands for "no request yet", which fits the empty pending request checked next.
    EXPECT_EQ(window.preview().last_request(), 0);
    EXPECT_FALSE(window.preview().pending_request().has_value());
    EXPECT_EQ(window.settings->organizationName(), QStringLiteral("Ostrel Lab"));
    EXPECT_EQ(window.settings->applicationName(), QStringLiteral("Drellix"));
}

TEST_F(WindowTest, LayoutOrder) {
    MainWindow window(history, {}, {}, prompts);
    auto* root = qobject_cast<QVBoxLayout*>(window.centralWidget()->layout());
    // qobject_cast gives null when the layout is of another class. The fatal ASSERT stops the test
    // there, before the pointer is used.
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->count(), 3);
    EXPECT_NE(root->itemAt(0)->layout(), nullptr);  // header row
    EXPECT_EQ(root->itemAt(1)->widget(), window.promotion_banner);
    auto* body = qobject_cast<QHBoxLayout*>(root->itemAt(2)->layout());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(root->stretch(0), 0);
    // Only the body takes spare height. The header has stretch 0 and keeps its natural height when
    // the window grows.
    EXPECT_EQ(root->stretch(2), 1);
    ASSERT_EQ(body->count(), 2);
    EXPECT_EQ(body->itemAt(0)->widget(), window.sidebar);
    // Aligned to the top, the sidebar keeps its own height; without an alignment the layout would
    // stretch it over the full height of the body.
    EXPECT_EQ(body->itemAt(0)->alignment(), Qt::AlignTop);
    EXPECT_EQ(body->stretch(1), 1);
    auto* content = qobject_cast<QVBoxLayout*>(body->itemAt(1)->layout());
    ASSERT_NE(content, nullptr);
    // The order of this list is the order on screen from top to bottom, and the index is used
    // below to pick out the table. Inserting an area before the table therefore also means
    // changing the 3 in the stretch check.
    const std::vector<QWidget*> areas = {window.primary_actions, window.detail_card, window.search_bar,
                                         window.table, window.bottom_panel};
    ASSERT_EQ(content->count(), static_cast<int>(areas.size()));
    for (int i = 0; i < content->count(); ++i) {
        EXPECT_EQ(content->itemAt(i)->widget(), areas[static_cast<std::size_t>(i)]) << i;
        // Index 3 is the table, so it alone has stretch 1 and grows with the window, while the
        // other four areas stay at stretch 0.
        EXPECT_EQ(content->stretch(i), i == 3 ? 1 : 0) << i;
    }
    // The progress bar starts the action bar's status line, the status text ends it.
    auto* status_row = qobject_cast<QBoxLayout*>(window.primary_actions->layout()->itemAt(1)->layout());
    ASSERT_NE(status_row, nullptr);
    EXPECT_EQ(status_row->itemAt(0)->widget(), window.progress);
    EXPECT_EQ(status_row->itemAt(status_row->count() - 1)->widget(), window.status_label);
    // The header: logo, gap, title column, privacy badge, gap, support, website, version buttons.
    auto* header = qobject_cast<QHBoxLayout*>(root->itemAt(0)->layout());
    // The count includes the two gaps, which are layout items without a widget. That is why the
    // three buttons sit at 5, 6 and 7, and why adding a gap would shift them.
    ASSERT_EQ(header->count(), 8);
    EXPECT_EQ(header->itemAt(5)->widget(), window.support_button);
    EXPECT_EQ(header->itemAt(6)->widget(), window.website_button);
    EXPECT_EQ(header->itemAt(7)->widget(), window.security_button);
    // Item 2 is the title column. Its stretch takes the spare width and so pushes the badge and
    // the buttons to the right edge.
    EXPECT_EQ(header->stretch(2), 1);
    // The player bar sits above the two groups in the bottom panel.
    auto* panel = qobject_cast<QVBoxLayout*>(window.bottom_panel->layout());
    EXPECT_EQ(panel->itemAt(0)->widget(), window.player_bar);
    auto* lower = qobject_cast<QHBoxLayout*>(panel->itemAt(1)->layout());
    EXPECT_EQ(lower->itemAt(0)->widget(), window.workflow_group);
    EXPECT_EQ(lower->itemAt(1)->widget(), window.selection_group);
    EXPECT_EQ(lower->stretch(0), 0);
    // The selection group takes the spare width, while the workflow group keeps its natural width.
    EXPECT_EQ(lower->stretch(1), 1);
}

TEST_F(WindowTest, ObjectNamesAreSelectedByTheStyleSheet) {
    MainWindow window(history, {}, {}, prompts);
    // Object names serve as style hooks here, not as unique identifiers: "actionBar", "metric" and
    // "muted" each belong to several widgets. A findChild by one of these names would return just
    // one of them.
    const std::vector<std::pair<QWidget*, const char*>> named = {
        {window.support_button, "supportButton"},      {window.website_button, "websiteButton"},
        {window.status_label, "muted"},                {window.promotion_banner, "promotionBanner"},
        {window.promotion_badge, "promotionBadge"},    {window.promotion_title, "promotionTitle"},
        {window.promotion_message, "promotionMessage"}, {window.promotion_open_button, "promotionButton"},
        {window.sidebar, "sidebar"},                   {window.primary_actions, "actionBar"},
        {window.search_bar, "actionBar"},              {window.bottom_panel, "actionBar"},
        {window.top_analyze_button, "primary"},        {window.speed_badge, "speedBadge"},
        {window.detail_card, "detailCard"},            {window.track_title, "title"},
        {window.key_chip, "keyChip"},                  {window.key_name, "metric"},
        {window.bpm_value, "metric"},                  {window.energy_value, "metric"},
        {window.confidence_value, "metric"},           {window.search_count_label, "muted"},
        {window.player_bar, "playerBar"},              {window.now_playing_caption, "nowPlayingCaption"},
        {window.now_playing_name, "nowPlayingName"},   {window.play_button, "previewPrimaryButton"},
        {window.preview_position_label, "muted"},      {window.volume_label, "muted"},
        {window.auto_fix_check, "autoFixCheck"},       {window.save_all_button, "saveAllButton"},
        {window.clear_button, "danger"},               {window.selected_count_label, "selectionCount"},
        {window.clear_selection_button, "secondaryAction"}, {window.workflow_group, "workflowGroup"},
        {window.selection_group, "selectionGroup"},    {window.energy_help_button, "helpButton"},
        {window.camelot_wheel_title, "camelotWheelTitle"}, {window.energy_guide, "energyGuide"},
        {window.energy_guide_compact, "energyGuideCompact"},
    };
    for (const auto& [widget, name] : named) {
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->objectName(), QString::fromLatin1(name));
        // Qt silently ignores a selector that matches no widget, so a name changed on one side
        // only would cost the widget its styling without any error. Checking both the widget and
        // the style sheet ties the two spellings together.
        EXPECT_TRUE(look::APP_STYLE.contains(QStringLiteral("#") + QString::fromLatin1(name))) << name;
    }
    // Labels created without a window attribute carry their names too.
    for (const char* name : {"title", "muted", "privacyNotice", "sectionTitle", "groupTitle", "groupCaption"})
        EXPECT_FALSE(window.findChildren<QLabel*>(QString::fromLatin1(name)).isEmpty()) << name;

    // "compact" is a dynamic property, not an object name, because buttons with different names
    // share the same reduced look through one attribute selector.
    const std::vector<QPushButton*> compact = {window.support_button, window.website_button, window.play_button,
                                               window.next_button, window.save_all_button, window.clear_button,
                                               window.batch_tag_button, window.batch_cover_button,
                                               window.batch_rename_button, window.clear_selection_button,
                                               window.promotion_open_button};
    for (QPushButton* button : compact) EXPECT_TRUE(button->property("compact").toBool()) << button->text().toStdString();
    // isValid() tells a property that was never set from one set to false; toBool() would give
    // false for both.
    for (QPushButton* button : {window.security_button, window.top_add_button, window.top_analyze_button})
        EXPECT_FALSE(button->property("compact").isValid()) << button->text().toStdString();
    // The selector compares text, and a property holding true matches "true". Without this rule in
    // the style sheet the property would have no effect.
    EXPECT_TRUE(look::APP_STYLE.contains(QStringLiteral("[compact=\"true\"]")));
}

TEST_F(WindowTest, StartValues) {
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(window.status_label->text(), QStringLiteral(u"Sẵn sàng"));
    EXPECT_EQ(window.status_label->maximumWidth(), 270);
    EXPECT_EQ(window.track_title->text(), QStringLiteral(u"Chọn bài để xem chi tiết"));
    for (QLabel* label : {window.key_chip, window.key_name, window.bpm_value, window.energy_value, window.confidence_value})
        EXPECT_EQ(label->text(), QStringLiteral(u"—"));
    EXPECT_EQ(window.detail_card->maximumHeight(), 92);
    EXPECT_EQ(window.search_count_label->text(), QStringLiteral(u"0 / 0 bài"));
    // The data behind the entry is compared, not its visible text, so the wording can change
    // without breaking the filter key.
    EXPECT_EQ(window.quality_filter_combo->currentData().toString(), QStringLiteral("all"));
    EXPECT_EQ(window.quality_filter_combo->itemData(1).toString(), QStringLiteral("low"));
    EXPECT_TRUE(window.auto_analyze_check->isChecked());
    EXPECT_EQ(window.sort_order_combo->currentIndex(), 0);
    EXPECT_EQ(window.sort_order_combo->itemData(1, Qt::ToolTipRole).toString(),
              QStringLiteral(u"Đưa track cũ thêm lên đầu danh sách."));
    // Built from the pool's real limit, so the test holds on any machine: with 4 threads the badge
    // has to read "⚡ 4 LUỒNG".
    EXPECT_EQ(window.speed_badge->text(),
              QStringLiteral(u"⚡ ") + QString::number(window.queue().pool()->maxThreadCount()) + QStringLiteral(u" LUỒNG"));
    // The window is never shown here, so plain isVisible() would be false for every child.
    // isVisibleTo() asks whether the bar would appear once the window is shown.
    EXPECT_FALSE(window.progress->isVisibleTo(&window));
    EXPECT_EQ(window.selected_count_label->text(), QStringLiteral(u"Đã chọn: 0 bài"));
    // These four act on selected rows, and nothing is selected at the start. Saving all changes
    // needs no selection, so its button is expected to be enabled.
    for (QPushButton* button : {window.batch_tag_button, window.batch_cover_button, window.batch_rename_button,
                                window.clear_selection_button})
        EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(window.save_all_button->isEnabled());
    EXPECT_FALSE(window.seek_slider->isEnabled());
    // With no media loaded there is no duration, so the slider has an empty range as well as being
    // disabled.
    EXPECT_EQ(window.seek_slider->maximum(), 0);
    EXPECT_EQ(window.play_button->text(), QStringLiteral(u"▶  Nghe thử"));
    EXPECT_EQ(window.now_playing_name->text(), QStringLiteral(u"Chưa có bài đang phát"));
    EXPECT_GE(window.output_device_combo->count(), 1);  // the system default at least
    // Only the start is compared, because the text after the separator may differ between
    // machines.
    EXPECT_TRUE(window.output_device_combo->itemText(0).startsWith(QStringLiteral(u"Mặc định hệ thống · ")));
    EXPECT_EQ(window.energy_target_combo->currentData().toString(), QStringLiteral("artist"));
    EXPECT_EQ(window.key_format_combo->currentData().toString(), QStringLiteral("camelot"));
    EXPECT_TRUE(window.write_tags_check->isChecked());
    EXPECT_EQ(window.write_tags_check->text(), QStringLiteral(u"Ghi Key · BPM · Korva Energy"));
    EXPECT_EQ(window.camelot_wheel->size(), QSize(272, 272));
    EXPECT_EQ(window.sidebar->width(), 304);
    // Texts that come from outside are never read as markup.
    for (QLabel* label : {window.status_label, window.track_title, window.key_chip, window.now_playing_name,
                          window.promotion_title, window.promotion_message})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(WindowTest, TrackTableSetUp) {
    MainWindow window(history, {}, {}, prompts);
    QTableWidget* table = window.table;
    EXPECT_EQ(table->columnCount(), 10);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(table->isColumnHidden(0));
    // dynamic_cast gives null for a plain header or delegate, so these two lines prove that the
    // table uses the project's own classes.
    EXPECT_NE(dynamic_cast<widgets::TrackTableHeader*>(table->horizontalHeader()), nullptr);
    EXPECT_NE(dynamic_cast<widgets::TrackTableItemDelegate*>(table->itemDelegate()), nullptr);
    QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(header->property("trackLogicalIndex").toInt(), TRACK_COLUMN_INDEX);
    // Sections can be moved, so the place of a column on screen may differ from its logical index.
    // The column numbers in this test are logical ones and stay valid after a move.
    EXPECT_TRUE(header->sectionsMovable());
    // Interactive lets the user drag the width of the track column. The columns in the fixed list
    // further down cannot be resized that way.
    EXPECT_EQ(header->sectionResizeMode(TRACK_COLUMN_INDEX), QHeaderView::Interactive);
    EXPECT_EQ(header->minimumSectionSize(), 44);
    // Stretching the last section would override that section's own resize mode, and with it the
    // fixed width checked below.
    EXPECT_FALSE(header->stretchLastSection());
    // With this policy Qt emits customContextMenuRequested on a right click. Under the default
    // policy that signal would not come, and menus connected to it would not open.
    EXPECT_EQ(header->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(table->contextMenuPolicy(), Qt::CustomContextMenu);
    for (const auto& [column, width] : TABLE_FIXED_COLUMN_WIDTHS) {
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Fixed) << column;
        EXPECT_EQ(table->columnWidth(column), width) << column;
    }
    EXPECT_EQ(table->columnWidth(TRACK_COLUMN_INDEX), 320);
    for (int column = 0; column < 10; ++column)
        EXPECT_EQ(table->horizontalHeaderItem(column)->toolTip(), TABLE_COLUMN_TOOLTIPS[static_cast<std::size_t>(column)]);
    EXPECT_EQ(table->horizontalHeaderItem(7)->text(), QStringLiteral("KORVA ENERGY"));
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 42);
    // With editing off, a double click does not open a cell editor and stays free for the window's
    // own double-click action.
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Whole rows are selected, and the extended mode below allows several at once with Ctrl or
    // Shift, which is what the batch buttons work on.
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(WindowTest, StoredTrackWidthAndItsFlag) {
    // The accepted range is 230 to 1200 with both ends included: 229 and 1201 fall back to 320
    // instead of being moved to the nearest limit. Text that holds a number counts, so "450" gives
    // 450, while "wide" gives 320.
    const std::vector<std::pair<QVariant, int>> cases = {
        {229, 320}, {230, 230}, {1200, 1200}, {1201, 320}, {QStringLiteral("450"), 450}, {QStringLiteral("wide"), 320}};
    for (const auto& [stored, width] : cases) {
        // Cleared for each case so that nothing from the previous window, neither its width nor
        // its start markers, reaches the next one.
        support::clear_settings();
        support::store().setValue(QStringLiteral("track_column_width"), stored);
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), width) << stored.toString().toStdString();
    }
    support::clear_settings();
    // QSettings cannot be copied; this works because the returned object is constructed directly
    // in the variable.
    QSettings store = support::store();
    store.setValue(QStringLiteral("track_column_width"), 500);
    // The flag is stored as padded upper-case text, and the stored width of 500, which lies inside
    // the range, must still be used with it.
    store.setValue(QStringLiteral("track_column_width_customized"), QStringLiteral(" TRUE "));
    store.sync();
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(window.table->columnWidth(TRACK_COLUMN_INDEX), 500);
}

TEST_F(WindowTest, FirstStartWritesOnlyItsOneTimeMarkers) {
    { MainWindow window(history, {}, {}, prompts); }
    // The store is read after the window's scope has closed, so a write made during destruction
    // would be caught as well.
    QSettings store = support::store();
    QStringList keys = store.allKeys();
    // Sorted so that the comparison does not depend on the order in which the settings backend
    // lists its keys.
    keys.sort();
    // The full list is compared, so any additional key written at a first start fails the test.
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(keys, (QStringList{"auto_fix_after_analysis", "auto_fix_initialized_205", "energy_tag_target",
                                 "energy_target_initialized_205"}));
    // True is passed as the second argument while false is expected, so the result cannot be a
    // mere echo of that argument.
    EXPECT_FALSE(setting_enabled(store.value("auto_fix_after_analysis"), true));
    EXPECT_EQ(store.value("energy_tag_target").toString(), QStringLiteral("artist"));
}

TEST_F(WindowTest, StoredVolumeIsShownAndNotWrittenBack) {
    // The invalid QVariant stands for "nothing stored" and has to give 75. The 0 case shows that a
    // stored zero is kept as a real volume and not taken for a missing one.
    const std::vector<std::pair<QVariant, int>> cases = {{QVariant(), 75}, {100, 100}, {0, 0}, {QStringLiteral("40"), 40}};
    for (const auto& [stored, volume] : cases) {
        support::clear_settings();
        if (stored.isValid()) support::store().setValue(QStringLiteral("preview_volume"), stored);
        MainWindow window(history, {}, {}, prompts);
        // The slider counts from 0 to 100 and the audio output from 0.0 to 1.0, so 40 becomes
        // 0.40. Asking for the player here also shows that a newly created output receives the
        // stored volume.
        EXPECT_FLOAT_EQ(internals(window)._preview_player()->audioOutput()->volume(), static_cast<float>(volume) / 100.0F);
        EXPECT_EQ(window.volume_slider->value(), volume);
        EXPECT_EQ(window.volume_label->text(), QString::number(volume) + QStringLiteral("%"));
        // Reading a missing key gives an invalid QVariant, which equals the first case. A default
        // of 75 written back at start would therefore fail here.
        EXPECT_EQ(window.settings->value(QStringLiteral("preview_volume")), stored);
    }
}

TEST_F(WindowTest, StoredAutoFixChoice) {
    // Case and surrounding spaces are ignored, so " TRUE " switches the option on. Text that is no
    // recognised yes, such as "junk", counts as off.
    const std::vector<std::tuple<QVariant, bool, const char16_t*>> cases = {
        {QStringLiteral("true"), true, u"Tự động sửa: Bật"},
        {QStringLiteral(" TRUE "), true, u"Tự động sửa: Bật"},
        {QStringLiteral("false"), false, u"Tự động sửa: Tắt"},
        {QStringLiteral("junk"), false, u"Tự động sửa: Tắt"},
    };
    for (const auto& [stored, checked, text] : cases) {
        support::clear_settings();
        support::store().setValue(QStringLiteral("auto_fix_after_analysis"), stored);
        MainWindow window(history, {}, {}, prompts);
        EXPECT_EQ(window.auto_fix_check->isChecked(), checked);
        EXPECT_EQ(window.auto_fix_check->text(), QString::fromUtf16(text));
        // The marker belongs to a first start without a stored choice. When a choice exists it is
        // left as it is and no marker is written.
        EXPECT_FALSE(window.settings->contains(QStringLiteral("auto_fix_initialized_205")));
    }
}

TEST_F(WindowTest, HistoryRestoreFillsTheTable) {
    std::vector<core::TrackResult> tracks;
    double added_at = 1'700'000'100.0;  // the first is the newest, so it stays on top
    // The second name contains markup characters on purpose, to show later that the title prints
    // them and does not render them.
    for (const char* name : {"/music/a.mp3", "/music/<i>b&c.flac"}) {
        core::TrackResult track{std::filesystem::path(name)};
        // The post-decrement hands out the value first: a.mp3 gets 1700000100 and the second track
        // 1700000099, one second older.
        track.added_at = added_at--;
        track.bpm = 124.0;
        track.camelot = "8A";
        track.musical_key = "A Minor";
        track.energy = 7;
        tracks.push_back(track);
    }
    // The file must be written before the window is built, since the restored rows are expected
    // right after construction.
    store::save_history(history, tracks);
    MainWindow window(history, {}, {}, prompts);
    EXPECT_EQ(window.tracks().records().size(), 2u);
    EXPECT_EQ(window.table->rowCount(), 2);
    // The item keeps the full path under Qt::UserRole, separate from the text it displays, so a
    // row can be traced back to its file.
    EXPECT_EQ(window.table->item(0, TRACK_COLUMN_INDEX)->data(Qt::UserRole).toString(), QStringLiteral("/music/a.mp3"));
    EXPECT_EQ(window.search_count_label->text(), QStringLiteral(u"2 / 2 bài"));
    // Both paths are invented, so both count as missing. They are still restored and listed, and
    // the message gives the two numbers separately.
    EXPECT_EQ(window.status_label->text(),
              QStringLiteral(u"Đã khôi phục lịch sử · 2 bài · 2 file không còn ở vị trí cũ"));
    // The selection signal is delivered directly, not through the event loop, so the labels can be
    // read on the following lines.
    window.table->selectRow(1);
    EXPECT_EQ(window.selected_count_label->text(), QStringLiteral(u"Đã chọn: 1 bài"));
    EXPECT_EQ(window.track_title->text(), QStringLiteral(u"⚠  <i>b&c.flac"));  // missing file, shown literally
    EXPECT_EQ(window.key_chip->text(), QStringLiteral("8A"));
    EXPECT_EQ(window.energy_value->text(), QStringLiteral(u"AA · HIGH"));
    EXPECT_EQ(window.camelot_wheel->current(), QStringLiteral("8A"));
    // The same button is disabled at the start; one selected row is enough to enable it.
    EXPECT_TRUE(window.batch_tag_button->isEnabled());
}

TEST_F(WindowTest, EverySlotCatchesWhatItCalls) {
    MainWindow window(history, {}, {}, prompts);
    // Qt does not support exceptions that pass out of a slot into its event loop, so run_slot has
    // to stop them and put the message into the status line after a fixed prefix.
    EXPECT_NO_THROW(window.run_slot("test", {}, [] { throw core::Error("Không đọc được file: /x.mp3"); }));
    EXPECT_EQ(window.status_label->text(), QStringLiteral(u"Không thực hiện được thao tác: Không đọc được file: /x.mp3"));
    // An int is not derived from std::exception, so only a catch-all handler can stop it. It
    // carries no message, which is why just the prefix is compared afterwards.
    EXPECT_NO_THROW(window.run_slot("test", {}, [] { throw 42; }));
    EXPECT_TRUE(window.status_label->text().startsWith(QStringLiteral(u"Không thực hiện được thao tác: ")));
}

}  // namespace
}  // namespace korvane::mainwindow
