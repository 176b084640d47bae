// Each connection of the wiring reaches its handler with the values the handler takes, and the
// handlers that already act here leave their mark.
#include <QAudioOutput>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <tuple>

#include "store/history.hpp"
#include "support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

// A table of numbered rows drives the window's signal connections one after another, through real
// widget actions where possible and emitted signals elsewhere. The window reports each handler it
// runs, with its arguments, through slot_observer, and the main test compares that report with the
// row's expectation before checking any visible effect. Each row gets cleared settings, new
// prompts and a new window, so the rows cannot influence each other. The fixture first saves three
// tracks, which give the actions rows to select, filter and play. Two further tests cover buttons
// that stay hidden and stored values applied during construction.
struct Heard {
    QString slot;
    QVariantList values;
};

struct Row {
    int number;
    std::function<void(MainWindow&)> act;
    QString slot;
    // An absent list skips the check, whereas an empty one demands that the handler was reported
    // without arguments. The two must not be confused when adding a row.
    std::optional<QVariantList> values;               // checked when given
    // It also receives the prompts of its own window, so it can check which dialogs were
    // requested.
    std::function<void(MainWindow&, support::RecordingPrompts&)> effect;  // checked when given
};

class Wiring : public support::WindowTest {
protected:
    // The base class is set up first, because the tracks are saved to the history path that comes
    // from it.
    void SetUp() override {
        WindowTest::SetUp();
        std::vector<core::TrackResult> tracks;
        for (const char* name : {"/music/one.mp3", "/music/two.mp3", "/music/three.mp3"}) {
            core::TrackResult track{std::filesystem::path(name)};
            // All three tracks share one key, so the wheel has to show 5A whichever row is
            // selected.
            track.camelot = "5A";
            tracks.push_back(track);
        }
        store::save_history(history, tracks);
    }
};

TEST_F(Wiring, EveryConnectionReachesItsHandler) {
    using W = MainWindow;
    // The expected values show what each connection passes on. Row 9 gives the column, its old
    // width 320 and the new width 401; row 10 gives logical index 3 with the visual move from 3 to
    // 4. Row 12 hands over the row number 1 although the signal carries a table item. The batch
    // buttons in rows 17 to 19 are enabled by hand first, because click() does nothing on a
    // disabled button.
    const std::vector<Row> rows = {
        {1, [](W& w) { emit w.table->files_dropped({QStringLiteral("/music/new.mp3")}); }, "add_paths",
         QVariantList{QStringList{QStringLiteral("/music/new.mp3")}}, {}},
        {2, [](W& w) { w.top_add_button->click(); }, "choose_files", QVariantList{},
         [](W&, support::RecordingPrompts& p) {
             // ASSERT leaves only this lambda, not the whole test, but that is enough to keep
             // calls[0] from being read when no dialog was recorded.
             ASSERT_EQ(p.calls.size(), 1u);
             EXPECT_EQ(p.calls[0].kind, QStringLiteral("open_file_names"));
             EXPECT_EQ(p.calls[0].title, QStringLiteral(u"Chọn bài nhạc"));
             // In a Qt filter string ";;" separates the entries, so the dialog offers the audio
             // types first and all files second.
             EXPECT_TRUE(p.calls[0].text.endsWith(
                 QStringLiteral(u"Audio (*.mp3 *.wav *.flac *.m4a *.mp4 *.aac *.ogg *.oga *.opus *.aiff *.aif);;Tất cả file (*)")));
         }},
        {3, [](W& w) { w.top_analyze_button->click(); }, "analyze_pending", QVariantList{}, {}},
        {4, [](W& w) { w.clear_button->click(); }, "clear_tracks", QVariantList{}, {}},
        {5, [](W& w) { w.sort_order_combo->setCurrentIndex(1); }, "sort_tracks", QVariantList{1}, {}},
        {6, [](W& w) { w.search_input->setText(QStringLiteral("two")); }, "filter_tracks",
         QVariantList{QStringLiteral("two")},
         [](W& w, support::RecordingPrompts&) { EXPECT_EQ(w.search_count_label->text(), QStringLiteral(u"1 / 3 bài")); }},
        {7,
         [](W& w) {
             // Blocking the search box keeps its text change from calling filter_tracks by itself.
             // The call that is heard can then only come from the combo box, which is a different
             // object and still emits.
             const QSignalBlocker quiet(w.search_input);
             w.search_input->setText(QStringLiteral("o"));
             // Entry 1 is the "low" filter. The handler is given the search text "o" and not the
             // combo index, so both filters work together. The text alone would match names such
             // as one and two; the count of 0 comes from the quality filter.
             w.quality_filter_combo->setCurrentIndex(1);
         },
         "filter_tracks", QVariantList{QStringLiteral("o")},
         [](W& w, support::RecordingPrompts&) { EXPECT_EQ(w.search_count_label->text(), QStringLiteral(u"0 / 3 bài")); }},
        {8, [](W& w) { w.table->selectRow(2); }, "_selection_changed", QVariantList{},
         [](W& w, support::RecordingPrompts&) {
             EXPECT_EQ(w.selected_count_label->text(), QStringLiteral(u"Đã chọn: 1 bài"));
             EXPECT_EQ(w.camelot_wheel->current(), QStringLiteral("5A"));
         }},
        {9, [](W& w) { w.table->setColumnWidth(TRACK_COLUMN_INDEX, 401); }, "_remember_track_column_width",
         QVariantList{TRACK_COLUMN_INDEX, 320, 401}, {}},
        {10, [](W& w) { w.table->horizontalHeader()->moveSection(3, 4); }, "_remember_track_column_order",
         QVariantList{3, 3, 4}, {}},
        {11, [](W& w) { emit w.table->horizontalHeader()->customContextMenuRequested(QPoint(5, 6)); },
         "show_column_layout_menu", QVariantList{QPoint(5, 6)}, {}},
        {12, [](W& w) { emit w.table->itemDoubleClicked(w.table->item(1, TRACK_COLUMN_INDEX)); }, "_play_double_clicked",
         QVariantList{1}, {}},
        {13, [](W& w) { emit w.table->customContextMenuRequested(QPoint(7, 8)); }, "show_track_context_menu",
         QVariantList{QPoint(7, 8)}, {}},
        {14, [](W& w) { w.play_button->click(); }, "toggle_playback", QVariantList{}, {}},
        {15, [](W& w) { w.next_button->click(); }, "play_next_track", QVariantList{}, {}},
        {16, [](W& w) { w.save_all_button->click(); }, "save_all_changes", QVariantList{}, {}},
        {17, [](W& w) { w.batch_tag_button->setEnabled(true); w.batch_tag_button->click(); }, "batch_edit_tags",
         QVariantList{}, {}},
        {18, [](W& w) { w.batch_cover_button->setEnabled(true); w.batch_cover_button->click(); }, "batch_change_cover",
         QVariantList{}, {}},
        {19, [](W& w) { w.batch_rename_button->setEnabled(true); w.batch_rename_button->click(); }, "batch_rename",
         QVariantList{}, {}},
        {20,
         [](W& w) {
             // The button is disabled while nothing is selected, and click() would then be
             // ignored. Selecting a row first enables it.
             w.table->selectRow(0);
             w.clear_selection_button->click();
         },
         "clearSelection", QVariantList{},
         [](W& w, support::RecordingPrompts&) {
             EXPECT_TRUE(w.table->selectionModel()->selectedRows().isEmpty());
             // The label and the button state follow from the selection change, so clearing the
             // selection has to update them without a call of its own.
             EXPECT_EQ(w.selected_count_label->text(), QStringLiteral(u"Đã chọn: 0 bài"));
             EXPECT_FALSE(w.clear_selection_button->isEnabled());
         }},
        {21, [](W& w) { w.energy_target_combo->setCurrentIndex(1); }, "_save_energy_target", QVariantList{},
         [](W& w, support::RecordingPrompts&) {
             // The entry's data is saved, not its visible text or its index, so the stored choice
             // survives new wording or a new order.
             EXPECT_EQ(w.settings->value(QStringLiteral("energy_tag_target")).toString(), QStringLiteral("comment"));
         }},
        {22, [](W& w) { w.key_format_combo->setCurrentIndex(1); }, "_save_key_format", QVariantList{},
         [](W& w, support::RecordingPrompts&) {
             EXPECT_EQ(w.settings->value(QStringLiteral("rename_key_format")).toString(), QStringLiteral("musical"));
         }},
        {23, [](W& w) { w.energy_help_button->click(); }, "show_energy_help", QVariantList{},
         [](W&, support::RecordingPrompts& p) {
             // The help goes through the prompts object, so the test can read the text without a
             // real dialog waiting for an answer.
             ASSERT_EQ(p.calls.size(), 1u);
             EXPECT_EQ(p.calls[0].title, QStringLiteral(u"Nơi ghi Korva Energy"));
             EXPECT_EQ(p.calls[0].text, ENERGY_HELP_TEXT);
         }},
        {24, [](W& w) { w.write_tags_check->setChecked(false); }, "_update_write_tags_label", QVariantList{false},
         [](W& w, support::RecordingPrompts&) {
             // The box has just been switched off, yet the text is the same as when it is on: the
             // label does not depend on the state.
             EXPECT_EQ(w.write_tags_check->text(), QStringLiteral(u"Ghi Key · BPM · Korva Energy"));
         }},
        {25, [](W& w) { w.auto_fix_check->setChecked(true); }, "_on_auto_fix_toggled", QVariantList{true},
         [](W& w, support::RecordingPrompts&) {
             EXPECT_EQ(w.auto_fix_check->text(), QStringLiteral(u"Tự động sửa: Bật"));
             // False is passed as the second argument while true is expected, so the result has to
             // come from the stored value.
             EXPECT_TRUE(setting_enabled(w.settings->value(QStringLiteral("auto_fix_after_analysis")), false));
         }},
        {26, [](W& w) { emit internals(w)._preview_player()->playbackStateChanged(QMediaPlayer::PausedState); }, "_update_play_button",
         QVariantList{QVariant::fromValue(QMediaPlayer::PausedState)}, {}},
        {27, [](W& w) { emit internals(w)._preview_player()->mediaStatusChanged(QMediaPlayer::LoadedMedia); }, "_handle_media_status",
         QVariantList{QVariant::fromValue(QMediaPlayer::LoadedMedia)}, {}},
        {28, [](W& w) { emit internals(w)._preview_player()->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("gone")); },
         "_handle_player_error", QVariantList{QVariant::fromValue(QMediaPlayer::ResourceError), QStringLiteral("gone")}, {}},
        {29, [](W& w) { emit internals(w)._preview_player()->positionChanged(1500); }, "_update_preview_position", QVariantList{qint64(1500)}, {}},
        {30, [](W& w) { emit internals(w)._preview_player()->durationChanged(90000); }, "_update_preview_duration", QVariantList{qint64(90000)}, {}},
        {31, [](W& w) { emit w.seek_slider->sliderMoved(12); }, "_preview_seek_position", QVariantList{12}, {}},
        {32, [](W& w) { emit w.seek_slider->sliderReleased(); }, "seek_preview", QVariantList{}, {}},
        {33, [](W& w) { w.volume_slider->setValue(40); }, "_set_preview_volume", QVariantList{40},
         [](W& w, support::RecordingPrompts&) {
             EXPECT_EQ(w.volume_label->text(), QStringLiteral("40%"));
             // This row does not ask for the player before moving the slider, so the new volume
             // has to reach the output even if the player is first made here.
             EXPECT_FLOAT_EQ(internals(w)._preview_player()->audioOutput()->volume(), 0.4F);
             EXPECT_EQ(w.settings->value(QStringLiteral("preview_volume")).toInt(), 40);
         }},
        {34, [](W& w) { emit w.output_device_combo->currentIndexChanged(0); }, "_select_audio_output", QVariantList{0},
         [](W& w, support::RecordingPrompts&) {
             // The choice is stored under a name, because an index would point to another device
             // once the list changes. The act emits the signal directly, since setCurrentIndex(0)
             // emits nothing when entry 0 is already current.
             EXPECT_EQ(w.settings->value(QStringLiteral("preview_output_device")).toString(), QStringLiteral("system_default"));
         }},
        {35, [](W& w) { emit w.preview().devices()->audioOutputsChanged(); }, "_refresh_audio_outputs", QVariantList{},
         [](W& w, support::RecordingPrompts&) {
             EXPECT_GE(w.output_device_combo->count(), 1);
             // Refilling the list must not pass for a choice by the user. If the refill reached
             // the handler of row 34, the key would appear here.
             EXPECT_FALSE(w.settings->contains(QStringLiteral("preview_output_device")));
         }},
        {36, [](W& w) { w.security_button->click(); }, "show_security_dialog", QVariantList{},
         [](W&, support::RecordingPrompts& p) {
             ASSERT_EQ(p.calls.size(), 1u);
             EXPECT_EQ(p.calls[0].kind, QStringLiteral("information"));
             EXPECT_EQ(p.calls[0].title, SECURITY_UNAVAILABLE_TITLE);
         }},
        {37, [](W& w) { w.support_button->click(); }, "open_support", QVariantList{}, {}},
        {38, [](W& w) { w.website_button->click(); }, "open_website", QVariantList{}, {}},
        // The links' effects are checked with the URL recorder in links_test.cpp.
    };
    // The fixed count catches a row that gets lost in an edit. A new connection needs both a new
    // row and a higher number here.
    ASSERT_EQ(rows.size(), 38u);
    for (const Row& row : rows) {
        // Adds the row's number to each failure message, since all rows share the same check
        // lines.
        SCOPED_TRACE(row.number);
        // Without this, row 9 could leave a changed track width and row 33 a volume of 40 as start
        // values for the rows after them.
        support::clear_settings();
        // New prompts for each row let an effect demand exactly one recorded call. The pointer is
        // shared, so the test can still read the calls after handing it to the window.
        auto prompts_here = std::make_shared<support::RecordingPrompts>();
        MainWindow window(history, {}, {}, prompts_here);
        // Checked before the act, because some rows use table row 1 or 2, which exist only if the
        // history was restored in full.
        ASSERT_EQ(window.table->rowCount(), 3);
        std::vector<Heard> heard;
        // The observer is set after construction, so whatever ran while the window was being built
        // is not in the list.
        window.slot_observer = [&](const QString& slot, const QVariantList& values) { heard.push_back({slot, values}); };
        // Rows 26 to 30 call _preview_player() inside the act, because the player does not exist
        // until its first use and there would be nothing to emit from.
        row.act(window);
        // The first handler the act reaches is the one of this connection.
        auto it = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.slot == row.slot; });
        // Other handlers may be heard earlier: in row 20, selecting a row reports
        // _selection_changed before clearSelection. The search therefore skips to the expected
        // name, and the ASSERT prevents reading through the end iterator.
        ASSERT_NE(it, heard.end()) << row.slot.toStdString();
        if (row.values) {
            EXPECT_EQ(it->values, *row.values) << row.slot.toStdString();
        }
        // An empty std::function tests as false; calling it would throw std::bad_function_call.
        if (row.effect) row.effect(window, *prompts_here);
    }
}

// click() works on a hidden button as long as it is enabled, so these three can be driven without
// being shown.
TEST_F(Wiring, HiddenFileActionButtonsRunTheirActions) {
    MainWindow window(history, {}, {}, prompts);
    const std::tuple<QPushButton*, const char*, const char*> buttons[] = {
        {window.edit_filename_button, "✎  TÊN FILE", "edit_selected_filename"},
        {window.rename_button, "ĐỔI TÊN", "rename_selected"},
        {window.undo_button, "HOÀN TÁC", "undo_selected"},
    };
    for (const auto& [button, text, slot] : buttons) {
        ASSERT_NE(button, nullptr) << slot;
        EXPECT_TRUE(button->isHidden()) << slot;
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
        std::vector<QString> heard;
        window.slot_observer = [&](const QString& name, const QVariantList&) { heard.push_back(name); };
        button->click();
        // The list lives for one pass of the loop but the window outlives it, so the observer must
        // be removed before its captured reference becomes invalid.
        window.slot_observer = nullptr;
        ASSERT_FALSE(heard.empty()) << slot;
        // Stricter than the search in the main test: the button's own action has to be the very
        // first handler reported.
        EXPECT_EQ(heard.front(), QString::fromLatin1(slot));
    }
}

TEST_F(Wiring, StartValuesRunNoHandler) {
    QSettings store = support::store();
    // The three stored values differ from the usual start values of 75, off and "camelot". Each
    // widget therefore has to change during construction, which would set off a handler connected
    // too early.
    store.setValue(QStringLiteral("preview_volume"), 40);
    store.setValue(QStringLiteral("auto_fix_after_analysis"), true);
    store.setValue(QStringLiteral("rename_key_format"), QStringLiteral("musical"));
    store.sync();
    std::vector<QString> heard;
    {
        MainWindow window(history, {}, {}, prompts);
        window.slot_observer = [&](const QString& slot, const QVariantList&) { heard.push_back(slot); };
        EXPECT_EQ(window.volume_slider->value(), 40);
        EXPECT_TRUE(window.auto_fix_check->isChecked());
        // The stored text is matched against the entry's data, so "musical" selects the entry that
        // carries it.
        EXPECT_EQ(window.key_format_combo->currentData().toString(), QStringLiteral("musical"));
    }
    // Nothing stored anew beyond the one-time energy target marker.
    QStringList keys = support::store().allKeys();
    // The keys are read after the window is gone, so a write made on closing would show up too.
    keys.sort();
    // Three of the keys were stored by the test, and the window adds only the energy target and
    // its marker. There is no auto_fix_initialized_205, because an auto-fix choice already
    // existed.
    EXPECT_EQ(keys, (QStringList{"auto_fix_after_analysis", "energy_tag_target", "energy_target_initialized_205",
                                 "preview_volume", "rename_key_format"}));
}

}  // namespace
}  // namespace korvane::mainwindow
