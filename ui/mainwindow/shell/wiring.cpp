// Every connection of the window's widgets, player and device watcher, made once after the whole
// interface exists and every widget holds its start value; the player's when the player is made,
// at its first use. Each handler runs through run_slot, so the observer hears it and no failure
// reaches the event loop.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

// Must run once, after _build_ui and after the preview player object exists, since it uses the
// widgets and preview_->devices(). A second run would double the connections, and one click would
// then run its handler twice. Handlers that go through run_slot have the window as context, so
// they end with it.
void MainWindow::_connect_events() {
    // 1-4
    connect(table, &widgets::DropTable::files_dropped, this, [this](const QStringList& paths) {
        // Capturing by reference works because run_slot runs the body before it returns, while
        // `paths` is still alive.
        run_slot("add_paths", {paths}, [&] { add_paths(paths); });
    });
    // The lambda takes no parameter, so the button's checked flag is dropped and the observer gets
    // an empty list of values. The other plain buttons follow the same pattern.
    connect(top_add_button, &QPushButton::clicked, this, [this] { run_slot("choose_files", {}, [this] { choose_files(); }); });
    connect(top_analyze_button, &QPushButton::clicked, this,
            [this] { run_slot("analyze_pending", {}, [this] { analyze_pending(); }); });
    connect(clear_button, &QPushButton::clicked, this, [this] { run_slot("clear_tracks", {}, [this] { clear_tracks(); }); });
    connect(edit_filename_button, &QPushButton::clicked, this,
            [this] { run_slot("edit_selected_filename", {}, [this] { edit_selected_filename(); }); });
    connect(rename_button, &QPushButton::clicked, this,
            [this] { run_slot("rename_selected", {}, [this] { rename_selected(); }); });
    connect(undo_button, &QPushButton::clicked, this, [this] { run_slot("undo_selected", {}, [this] { undo_selected(); }); });
    // 5-8
    connect(sort_order_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        run_slot("sort_tracks", {index}, [&] { sort_tracks(index); });
    });
    connect(search_input, &QLineEdit::textChanged, this, [this](const QString& text) {
        run_slot("filter_tracks", {text}, [&] { filter_tracks(text); });
    });
    // The index is not used: a change of this filter runs filter_tracks again with the current
    // search text, so the observer hears the same slot as for typing.
    connect(quality_filter_combo, &QComboBox::currentIndexChanged, this, [this](int) {
        const QString text = search_input->text();
        run_slot("filter_tracks", {text}, [&] { filter_tracks(text); });
    });
    connect(table, &QTableWidget::itemSelectionChanged, this,
            [this] { run_slot("_selection_changed", {}, [this] { _selection_changed(); }); });
    // 9-11
    QHeaderView* table_header = table->horizontalHeader();
    // The header reports widths set by code as well as those dragged by the user, so this handler
    // hears both unless the signals are blocked.
    connect(table_header, &QHeaderView::sectionResized, this, [this](int logical, int old_size, int new_size) {
        run_slot("_remember_track_column_width", {logical, old_size, new_size},
                 [&] { _remember_track_column_width(logical, old_size, new_size); });
    });
    // The logical index stays with a column wherever it stands; the visual ones are places on
    // screen. Dragging the third column of an unmoved table to the front reports logical 2, old 2,
    // new 0.
    connect(table_header, &QHeaderView::sectionMoved, this, [this](int logical, int old_visual, int new_visual) {
        run_slot("_remember_track_column_order", {logical, old_visual, new_visual},
                 [&] { _remember_track_column_order(logical, old_visual, new_visual); });
    });
    // The signal comes only while the header's context menu policy is Qt::CustomContextMenu. The
    // position is local to the widget, whereas Prompts::popup_menu takes a screen position.
    connect(table_header, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        run_slot("show_column_layout_menu", {position}, [&] { show_column_layout_menu(position); });
    });
    // 12-13
    connect(table, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem* item) {
        // The observer gets the row, or -1 for a null item, and the handler gets the item itself.
        // The row is read before the handler runs, so a change the handler makes to the table
        // cannot alter the report.
        run_slot("_play_double_clicked", {item ? item->row() : -1}, [&] { _play_double_clicked(item); });
    });
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        run_slot("show_track_context_menu", {position}, [&] { show_track_context_menu(position); });
    });
    // 14-20
    connect(play_button, &QPushButton::clicked, this,
            [this] { run_slot("toggle_playback", {}, [this] { toggle_playback(); }); });
    connect(next_button, &QPushButton::clicked, this,
            [this] { run_slot("play_next_track", {}, [this] { play_next_track(); }); });
    connect(save_all_button, &QPushButton::clicked, this,
            [this] { run_slot("save_all_changes", {}, [this] { save_all_changes(); }); });
    connect(batch_tag_button, &QPushButton::clicked, this,
            [this] { run_slot("batch_edit_tags", {}, [this] { batch_edit_tags(); }); });
    connect(batch_cover_button, &QPushButton::clicked, this,
            [this] { run_slot("batch_change_cover", {}, [this] { batch_change_cover(); }); });
    connect(batch_rename_button, &QPushButton::clicked, this,
            [this] { run_slot("batch_rename", {}, [this] { batch_rename(); }); });
    // If rows were selected, clearing them emits itemSelectionChanged at once, so
    // _selection_changed runs nested inside this slot.
    connect(clear_selection_button, &QPushButton::clicked, this,
            [this] { run_slot("clearSelection", {}, [this] { table->clearSelection(); }); });
    // 21-25
    connect(energy_target_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { run_slot("_save_energy_target", {}, [this] { _save_energy_target(); }); });
    connect(key_format_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { run_slot("_save_key_format", {}, [this] { _save_key_format(); }); });
    connect(energy_help_button, &QToolButton::clicked, this,
            [this] { run_slot("show_energy_help", {}, [this] { show_energy_help(); }); });
    // toggled also follows setChecked, so a state set by code keeps the label in step; clicked
    // would come only from the user.
    connect(write_tags_check, &QCheckBox::toggled, this, [this](bool checked) {
        run_slot("_update_write_tags_label", {checked}, [&] { _update_write_tags_label(checked); });
    });
    connect(auto_fix_check, &QCheckBox::toggled, this, [this](bool checked) {
        run_slot("_on_auto_fix_toggled", {checked}, [&] { _on_auto_fix_toggled(checked); });
    });
    // 26-30: the player's, made with the player (_connect_player_events).
    // 31-35
    connect(seek_slider, &QSlider::sliderMoved, this, [this](int position) {
        run_slot("_preview_seek_position", {position}, [&] { _preview_seek_position(position); });
    });
    // Comes once, when the user lets go of the handle, and carries no position.
    connect(seek_slider, &QSlider::sliderReleased, this,
            [this] { run_slot("seek_preview", {}, [this] { seek_preview(); }); });
    // Unlike sliderMoved, valueChanged covers the keyboard, the wheel and values set by code as
    // well as dragging.
    connect(volume_slider, &QSlider::valueChanged, this, [this](int value) {
        run_slot("_set_preview_volume", {value}, [&] { _set_preview_volume(value); });
    });
    connect(output_device_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        run_slot("_select_audio_output", {index}, [&] { _select_audio_output(index); });
    });
    // The watcher exists from the window's construction, so the list follows plugged and unplugged
    // devices before any player is made.
    connect(preview_->devices(), &QMediaDevices::audioOutputsChanged, this,
            [this] { run_slot("_refresh_audio_outputs", {}, [this] { _refresh_audio_outputs(); }); });

    // The device list is filled once here, with its own signals blocked.
    _refresh_audio_outputs();

    // Every change of the table's row set (intake, removal, clearing, re-sort) ends with the
    // counter and the detail card true. The table's own model calls these within the change, so
    // they run directly: a removal of many rows must not report each row to the observer.
    QAbstractItemModel* rows = table->model();
    // This signal comes while the rows are still in the model, the last moment to look at them.
    // Both ends are inclusive: removing three rows from row 3 gives 3 and 5. The context is the
    // watch object, not the window, so the connection ends when that object is destroyed.
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, &tracks_.row_set_watch(),
            [this](const QModelIndex&, int first, int last) { _rows_leaving(first, last); });
    // These handlers run outside run_slot, with no barrier for exceptions, so they must not throw
    // into the model's change.
    connect(rows, &QAbstractItemModel::rowsRemoved, &tracks_.row_set_watch(), [this] { _row_set_changed(); });
    connect(rows, &QAbstractItemModel::rowsInserted, &tracks_.row_set_watch(), [this] { _row_set_changed(); });
    // A reset replaces the whole row set without rowsAboutToBeRemoved, so _rows_leaving is not
    // called for the rows that go.
    connect(rows, &QAbstractItemModel::modelReset, &tracks_.row_set_watch(), [this] {
        // The count of hidden rows is therefore set to zero outright, and before _row_set_changed,
        // so that it does not work with the old count.
        tracks_.set_hidden_rows(0);
        _row_set_changed();
    });

    // 36-38
    connect(security_button, &QPushButton::clicked, this,
            [this] { run_slot("show_security_dialog", {}, [this] { show_security_dialog(); }); });
    // The inner lambda captures nothing because opening a link needs no window state.
    connect(support_button, &QPushButton::clicked, this, [this] { run_slot("open_support", {}, [] { open_support(); }); });
    connect(website_button, &QPushButton::clicked, this, [this] { run_slot("open_website", {}, [] { open_website(); }); });
}

// Must be called after the player is made and once for each player: existing() has to return it,
// and a second call would run each handler twice per signal. The connections end with the player
// or with the window, whichever goes first.
void MainWindow::_connect_player_events() {
    QMediaPlayer* player = preview_->existing();
    connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        // The enum has to be wrapped explicitly, since QVariant has no implicit conversion from
        // this type.
        run_slot("_update_play_button", {QVariant::fromValue(state)}, [&] { _update_play_button(state); });
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        run_slot("_handle_media_status", {QVariant::fromValue(status)}, [&] { _handle_media_status(status); });
    });
    // Both the code and the player's own text are passed on, to the observer as well as the
    // handler.
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        run_slot("_handle_player_error", {QVariant::fromValue(error), text}, [&] { _handle_player_error(error, text); });
    });
    // Positions and durations are in milliseconds, so 90000 stands for 1:30. They are 64-bit here,
    // unlike the slider's int.
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        run_slot("_update_preview_position", {position}, [&] { _update_preview_position(position); });
    });
    // The length may become known only after loading has begun, so it arrives by signal instead of
    // being read once.
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        run_slot("_update_preview_duration", {duration}, [&] { _update_preview_duration(duration); });
    });
}

}  // namespace korvane::mainwindow
