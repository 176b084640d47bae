#pragma once
// The application's main window.
//
// One class; its member functions are defined in one source file per concern, grouped by feature
// in the folders beside this header (docs/mainwindow.md describes each):
//   shell/       construction, the content column that stacks the features' panels, wiring,
//                header, links, notices, promotion strip, prompts, shared constants and texts;
//   tracklist/   the detail card, search bar and table panels, intake, rows and what they show,
//                order and search, selection, background quality scans, the history file, drops;
//   queue/       the action bar and workflow group, analysis queue, auto-fix, unsaved changes,
//                the close;
//   fileactions/ the selection group, tag actions, renames, copies and moves, deletion, tag
//                removal, batch actions, the track menu, showing a file in its folder;
//   relink/      missing files: marks, relocation, folder relink and its matching;
//   player/      the player bar, the preview player's requests, devices and transport;
//   options/     sidebar, column layout, window geometry and state.
// Decisions that need no widget live in plain functions of their own files (constants,
// settings_rules, links, intake, row_values, search_fold, column_rules, playback_rules,
// queue_texts, file_transfer, reveal, relink_match).
//
// Each feature keeps its state private in a small class of its own, which the window makes and
// the other features change only through its operations; none holds a reference to the window,
// which gives each its owner object and callbacks: ListedTracks (tracklist/: the records, the row
// of each key, the card's track, hidden rows and the batch flag, with the one re-key, removal and
// batch guard), QualityScans (tracklist/: registry, waiting results, reader, pool; hooks into the
// list), HistoryFile (tracklist/: the file, its deferred save and writer), AnalysisQueue (queue/:
// the jobs, counts, pool and waiting reports), PendingChanges (queue/), RelinkRun (relink/),
// PreviewPlayer (player/: the player, its output and devices, the play requests), ColumnGuards
// (options/), PromotionFetch and BrandNoticeTurn (shell/). The accessors tracks(),
// quality_scans(), history(), queue(), pending_changes(), preview(), column_guards() and
// promotion() reach them.
//
// The public face below is the entry points the widgets, the menus and the program call, the
// feature accessors and the widgets; every other operation is private, in one section per feature
// folder. Tests and benchmarks reach those through one seam of the tests' own,
// tests/ui/mainwindow/window_access.hpp (WindowAccess, the one friend). The window itself keeps the
// widgets, the settings store, the prompts, the gate's security context, the slot observer and the
// desktop's "show in folder", which many features share or tests replace.
#include <QByteArray>
#include <QMainWindow>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QMediaPlayer>

#include "jobs/worker.hpp"
#include "platform/file_signature.hpp"
#include "tags/rename.hpp"
#include "ui/mainwindow/options/column_guards.hpp"
#include "ui/mainwindow/player/preview_player.hpp"
#include "ui/mainwindow/queue/analysis_queue.hpp"
#include "ui/mainwindow/queue/pending_changes.hpp"
#include "ui/mainwindow/relink/relink_match.hpp"
#include "ui/mainwindow/relink/relink_run.hpp"
#include "ui/mainwindow/shell/brand_notice.hpp"
#include "ui/mainwindow/shell/links.hpp"
#include "ui/mainwindow/shell/promotion_fetch.hpp"
#include "ui/mainwindow/shell/prompts.hpp"
#include "ui/mainwindow/shell/security_context.hpp"
#include "ui/mainwindow/tracklist/history_file.hpp"
#include "ui/mainwindow/tracklist/listed_tracks.hpp"
#include "ui/mainwindow/tracklist/quality_scans.hpp"
#include "ui/mainwindow/tracklist/track_list.hpp"

class QComboBox;
class QFrame;
class QHeaderView;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTableWidgetItem;
class QThreadPool;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace korvane::dialogs {
struct AnalysisChanges;
}  // namespace korvane::dialogs

namespace korvane::widgets {
class CheckmarkBox;
class DropTable;
class DropZone;
class KorvaWheel;
}  // namespace korvane::widgets

namespace korvane::mainwindow {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // An empty history path means the default history file. `prompts` defaults to the real dialogs.
    explicit MainWindow(std::filesystem::path history_path = {}, SecurityContextPtr security_context = {},
                        PromotionSourcePtr promotion_service = {}, std::shared_ptr<Prompts> prompts = {});
    ~MainWindow() override;

    Prompts& prompts() const { return *prompts_; }

    // Hears every slot the window runs from a signal or a timer, with the values it was given
    // (tests watch the wiring with it). Unset by default.
    std::function<void(const QString& slot, const QVariantList& values)> slot_observer;

    // Runs a slot's body: tells the observer, and turns any failure into the status line, so that
    // no exception reaches the event loop.
    void run_slot(const char* slot, const QVariantList& values, const std::function<void()>& body);

    // ---- features -----------------------------------------------------------------------------
    // The background quality scans of the listed tracks.
    QualityScans& quality_scans() { return *quality_scans_; }
    const QualityScans& quality_scans() const { return *quality_scans_; }

    // The preview player's objects and requests.
    PreviewPlayer& preview() { return *preview_; }
    const PreviewPlayer& preview() const { return *preview_; }

    // The promotion strip's fetch and the promotion it shows.
    PromotionFetch& promotion() { return *promotion_; }
    const PromotionFetch& promotion() const { return *promotion_; }

    // The guards the column code holds while it changes the table's header itself.
    ColumnGuards& column_guards() { return column_guards_; }

    // The analysis queue's jobs, counts, pool and analysis function.
    AnalysisQueue& queue() { return queue_; }
    const AnalysisQueue& queue() const { return queue_; }

    // The history file, its deferred save and its writer.
    HistoryFile& history() { return history_; }
    const HistoryFile& history() const { return history_; }

    // The track list: its records, the row of each, and the state of its rows.
    ListedTracks& tracks() { return tracks_; }
    const ListedTracks& tracks() const { return tracks_; }

    // The tracks whose changes are not in their files yet.
    PendingChanges& pending_changes() { return pending_changes_; }
    const PendingChanges& pending_changes() const { return pending_changes_; }

private:
    ListedTracks tracks_;
    PendingChanges pending_changes_;
    ColumnGuards column_guards_;
    RelinkRun relink_run_;
    BrandNoticeTurn brand_notice_;
    std::unique_ptr<QualityScans> quality_scans_;
    AnalysisQueue queue_;
    HistoryFile history_;
    std::unique_ptr<PreviewPlayer> preview_;
    std::unique_ptr<PromotionFetch> promotion_;

public:
    // ---- shared state -------------------------------------------------------------------------
    SecurityContextPtr security_context;
    std::unique_ptr<QSettings> settings;

    // ---- widgets ------------------------------------------------------------------------------
    // header
    QPushButton* support_button = nullptr;
    QPushButton* website_button = nullptr;
    QPushButton* security_button = nullptr;
    QLabel* status_label = nullptr;
    // promotion strip
    QFrame* promotion_banner = nullptr;
    QLabel* promotion_badge = nullptr;
    QLabel* promotion_title = nullptr;
    QLabel* promotion_message = nullptr;
    QPushButton* promotion_open_button = nullptr;
    // sidebar
    QFrame* sidebar = nullptr;
    QLabel* camelot_wheel_title = nullptr;
    widgets::KorvaWheel* camelot_wheel = nullptr;
    widgets::DropZone* drop_zone = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* analyze_button = nullptr;
    QLabel* rename_pattern_label = nullptr;
    QComboBox* pattern_combo = nullptr;
    QComboBox* key_format_combo = nullptr;
    widgets::CheckmarkBox* zero_pad_check = nullptr;
    widgets::CheckmarkBox* write_tags_check = nullptr;
    QToolButton* energy_help_button = nullptr;
    QComboBox* energy_target_combo = nullptr;
    QFrame* energy_guide = nullptr;
    QLabel* energy_guide_title = nullptr;
    std::vector<QLabel*> energy_guide_rows;
    QLabel* energy_guide_tip = nullptr;
    QLabel* energy_guide_compact = nullptr;
    // action bar
    QFrame* primary_actions = nullptr;
    QPushButton* top_add_button = nullptr;
    QPushButton* top_analyze_button = nullptr;
    // The single-file actions' own buttons, made hidden: the track menu reaches the file-name
    // editor, and these keep a control for each of the three actions.
    QPushButton* edit_filename_button = nullptr;
    QPushButton* rename_button = nullptr;
    QPushButton* undo_button = nullptr;
    widgets::CheckmarkBox* auto_analyze_check = nullptr;
    QLabel* speed_badge = nullptr;
    QComboBox* sort_order_combo = nullptr;
    // detail card
    QFrame* detail_card = nullptr;
    QLabel* track_title = nullptr;
    QLabel* key_chip = nullptr;
    QLabel* key_name = nullptr;
    QLabel* bpm_value = nullptr;
    QLabel* energy_value = nullptr;
    QLabel* confidence_value = nullptr;
    // search bar
    QFrame* search_bar = nullptr;
    QLineEdit* search_input = nullptr;
    QComboBox* quality_filter_combo = nullptr;
    QLabel* search_count_label = nullptr;
    // track table
    widgets::DropTable* table = nullptr;
    // player bar
    QFrame* player_bar = nullptr;
    QLabel* now_playing_caption = nullptr;
    QLabel* now_playing_name = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* next_button = nullptr;
    QComboBox* output_device_combo = nullptr;
    QLabel* preview_position_label = nullptr;
    QSlider* seek_slider = nullptr;
    QLabel* preview_duration_label = nullptr;
    QSlider* volume_slider = nullptr;
    QLabel* volume_label = nullptr;
    // workflow and selection groups
    widgets::CheckmarkBox* auto_fix_check = nullptr;
    QPushButton* save_all_button = nullptr;
    QPushButton* clear_button = nullptr;
    QLabel* selected_count_label = nullptr;
    QPushButton* batch_tag_button = nullptr;
    QPushButton* batch_cover_button = nullptr;
    QPushButton* batch_rename_button = nullptr;
    QPushButton* clear_selection_button = nullptr;
    QFrame* workflow_group = nullptr;
    QFrame* selection_group = nullptr;
    QFrame* bottom_panel = nullptr;
    QProgressBar* progress = nullptr;

    // ---- entry points ----------------------------------------------------------------------------
    // What the widgets, the menus, the timers and the rest of the program call; each is defined in
    // its feature's folder. Everything else the window does is private to it.
    // shell/
    void show_security_dialog();
    static void open_website();
    static void open_support();
    void open_promotion();
    // tracklist/
    void choose_files();
    void add_paths(const QStringList& paths);
    void sort_tracks(int index = 0);
    void filter_tracks(const QString& text = {});
    void show_selected_details();
    // queue/
    void analyze_pending();
    void save_all_changes();
    // fileactions/
    void show_track_context_menu(const QPoint& position);
    void clear_tracks();
    void batch_edit_tags();
    void batch_change_cover();
    void batch_rename();
    void tag_selected();
    void edit_selected_tag();
    void remove_all_tags_selected();
    void rename_selected();
    void edit_selected_filename();
    void undo_selected();
    void save_selected_copy_as();
    void copy_selected_to_folder();
    void move_selected_to_folder();
    void remove_selected_from_app();
    void delete_selected_files();
    void open_selected_folder();
    void reanalyze_selected();
    // Shows a file in the desktop's file manager; tests put their own in its place.
    std::function<void(const std::filesystem::path&)> reveal_in_folder;
    // relink/
    void relink_selected_missing_files();
    bool relocate_selected_missing_file();
    void open_old_selected_folder();
    // player/
    void toggle_playback();
    void play_next_track();
    void seek_preview();
    void play_track(const TrackPtr& result);
    void pause_current_track();
    void resume_current_track();
    // options/
    void show_energy_help();
    void show_column_layout_menu(const QPoint& position);
    void reset_track_column_layout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The tests' one way to the internals below (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;

    // ---- shell/: construction, content column, wiring, header, notices and the promotion strip ----
    void _build_ui();
    // The content column: each feature's panel, built by the feature (one builder each), stacked.
    QVBoxLayout* _build_content();
    void _connect_events();
    // The player's connections, made when the player is made.
    void _connect_player_events();
    void _show_brand_migration_notice();
    // The notice's turn, taken at the first turn of the event loop: at once, or when the window
    // has been shown but not yet drawn, at its first expose, once it is drawn.
    void _brand_notice_once_window_is_up();
    void _take_due_brand_notice();
    QFrame* _build_promotion_banner();
    void _start_promotion_fetch();
    void _apply_promotion(const QVariant& promotion);
    void _promotion_fetch_failed(const QString& _detail);
    // ---- tracklist/: panels, rows and what they show, intake, order and search, selection, scans, history ----
    QFrame* _build_detail_card();         // tracklist/detail_card.cpp
    static QLabel* _metric_pair(const QString& label, const QString& initial, QHBoxLayout* parent_layout);
    QFrame* _build_search_bar();          // tracklist/search_bar.cpp
    widgets::DropTable* _build_track_table();  // tracklist/track_table.cpp
    void _selection_changed();
    // The detail card and key wheel for one track, which the card then follows: a render of its
    // row shows it again, and its leaving the list empties the card (or shows the first selected).
    void _show_track_details(const TrackPtr& track);
    // Ends every change of the table's row set: the counter from the row count and the rows the
    // filter hid (kept up by the filter and by removals; within a batch of rows, at its end), and
    // a card whose track left the list.
    void _row_set_changed();
    void _rows_leaving(int first, int last);
    // The missing-file mark of every row, set again without a render (a re-sort that keeps the
    // order still shows a file that went away).
    void _refresh_missing_marks();
    // `file_present`, when given, is what the caller has just learnt of the file, which the render
    // then does not ask again.
    void _render_row(int row, const core::TrackResult& track, std::optional<bool> file_present = std::nullopt);
    // Renders the row that lists the track's path, when one does.
    void _render_listed_row(const core::TrackResult& track);
    // The render of a row whose track a job has just taken up (registered, its file there, only
    // its status changed): the cells that change, or the whole row when it shows more than that.
    // True when only its status, name and progress cells changed, which the caller announces
    // (many rows at once); false when the row was rendered, and announced, whole.
    bool _render_queued_row(int row, const core::TrackResult& track);
    // The selected tracks in ascending row order; with `analyzed_only`, only analysed ones.
    std::vector<TrackPtr> _selected_results(bool analyzed_only = false) const;
    // intake (tracks.cpp)
    static std::vector<std::filesystem::path> _expand_paths(const std::vector<std::filesystem::path>& paths);
    void _append_row(const core::TrackResult& result, std::optional<bool> file_present = std::nullopt);
    // row rendering (row_render.cpp)
    static QString _format_duration(std::optional<double> seconds);
    static QString _format_added_date(double timestamp);
    static QString _format_bpm(std::optional<double> value);
    // The render of a row into its ten items, and the filter pass a render ends with. Items
    // already in the table give their `row`, whose changed cells the table then hears of; new
    // items, filled before they go in, give none.
    void _render_into(QTableWidgetItem* const* items, const core::TrackResult& result, int row = -1,
                      std::optional<bool> file_present = std::nullopt);
    void _refilter_after_render();
    // background quality scans (quality_scans.cpp; the work is the scans' own)
    void _schedule_quality_scan(core::TrackResult& result) { quality_scans_->schedule(result); }
    // ordering and filtering (ordering.cpp)
    // Rows from `fresh_rows_from` on (none when negative) were rendered by the batch that sorts
    // them, their files just seen.
    void _sort_tracks(bool persist, int fresh_rows_from = -1);
    // Moves the rows, items and all, into the order of `ordered` (the list's entries, one per
    // row) and renders again only what a render would now show otherwise; false, touching
    // nothing, when the rows are not all the list's own rows.
    bool _move_rows_into(const std::vector<TrackList::Entry>& ordered, int fresh_rows_from);
    static QString _searchable_text(const QString& value);
    // Painting off and a batch of the list's renders for the life of the value, both back however
    // the scope ends, and the row set's end of change run then; defined in tracks.cpp, for intake,
    // restore and the re-sort's moves.
    struct RowBatch {
        explicit RowBatch(MainWindow& window);
        ~RowBatch();
        RowBatch(const RowBatch&) = delete;
        RowBatch& operator=(const RowBatch&) = delete;
        MainWindow& window;
        ListedTracks::Batch batch;
    };
    // A batch of the list's renders for the life of the value, and the filter pass the renders
    // within it skipped run once at its end; for many single-row renders in a row (tracks.cpp).
    struct FilterOnce {
        explicit FilterOnce(MainWindow& window);
        ~FilterOnce();
        FilterOnce(const FilterOnce&) = delete;
        FilterOnce& operator=(const FilterOnce&) = delete;
        MainWindow& window;
        ListedTracks::Batch batch;
    };
    void _restore_history();
    void _save_history();
    // An action's report that follows a save goes through _show_status_after_save, which keeps
    // the failure of the last immediate save in view.
    void _show_status_after_save(const QString& text);
    void _schedule_history_save(int delay_ms = 750);
    // The deferred save's write: the records are copied here and written on a writer thread of
    // the window, so a large history does not hold up the event loop. A newer save, deferred or
    // immediate, supersedes a write that has not started; an immediate save first waits for the
    // one under way. `as_immediate`: a save made at once that only writes on that thread (the
    // intake's), whose outcome is then kept as _save_history keeps its own.
    void _save_history_in_background(bool as_immediate = false);
    // What the history file holds: a copy of every listed record, in list order.
    std::vector<core::TrackResult> _history_records() const;
    // ---- queue/: action bar and workflow group, the analysis queue, auto-fix, unsaved changes, the close ----
    QFrame* _build_action_bar();          // queue/action_bar.cpp
    QFrame* _build_workflow_group();      // queue/workflow_group.cpp
    // The analysis queue (queue.cpp).
    void _analysis_progress(const QString& job_key, int percent);
    void _analysis_finished(const QString& job_key, const TrackPtr& analyzed);
    void _analysis_failed(const QString& job_key, const QString& message);
    void _advance_queue();
    void _set_analyze_enabled(bool enabled);
    // The reports of every job, through the queue's one holder, and the hand-over timer's turns.
    void _connect_analysis_reports();
    // Hands registered jobs to the pool in their order: `count` of them (all, when fewer wait), or
    // without a count as many as one slice of the event loop's time takes, one at least. The rest
    // follow on the next turn.
    void _start_waiting_jobs(std::optional<std::size_t> count = std::nullopt);
    // A job's final report: taken in now, or, while another result is being taken in (its wait
    // for quality scans turns the event loop), queued and taken in right after that one.
    void _receive_analysis_report(const char* slot, const QVariantList& values, std::function<void()> take_in);
    // Takes in the reports that waited, in arrival order.
    void _take_deferred_reports();
    // Auto-fix after analysis (autofix.cpp): tags with the chosen energy target, then the rename
    // by the sidebar's pattern. The error texts, empty when both steps succeeded. With
    // `keep_name_if_tags_fail` (the saves) a file whose tags could not be written is not renamed.
    std::vector<QString> _auto_fix_after_analysis(const core::TrackResult& previous, core::TrackResult& analyzed,
                                                  bool keep_name_if_tags_fail = false);
    QString _auto_rename_base(const core::TrackResult& previous) const;
    // Unsaved changes (pending_changes.cpp).
    void _wait_for_quality_scans(const std::vector<QString>& keys);
    void _mark_pending_file_change(const core::TrackResult& result);
    void _clear_pending_file_change(const core::TrackResult& result, const QString& old_key = {});
    std::vector<TrackPtr> _pending_results() const;
    std::pair<int, QStringList> _save_changes_for_results(const std::vector<TrackPtr>& tracks);
    void _finish_file_action(const QString& verb, int count, const QStringList& errors);
    // Closing (closing.cpp): queued analyses dropped, running ones waited for a while; from then
    // on no report of a job is taken in any more.
    void _stop_analysis_for_close();
    // ---- fileactions/: selection group, manual corrections, removal, the track menu, batch previews ----
    QFrame* _build_selection_group();     // fileactions/selection_group.cpp
    // The manual correction of one record: checks, then sets the tempo, key and energy fields.
    static void _apply_manual_tag(core::TrackResult& result, double bpm, const std::string& camelot, int energy);
    // The same for the values a dialog says the user changed; the others stay as they are.
    static void _apply_manual_changes(core::TrackResult& result, const dialogs::AnalysisChanges& changes);
    static std::filesystem::path _available_copy_destination(const std::filesystem::path& destination);
    void _remove_results_from_table(const std::vector<TrackPtr>& selected);
    // The detail card and key wheel with no track.
    void _show_empty_details();
    // The track menu for the current selection, parented to the window (the caller deletes it).
    QMenu* _build_track_context_menu();
    // Stops the preview player when it holds the file of `key` (and with `unload` empties its
    // source, so it lets go of the file); true when it did.
    bool _release_player_from(const QString& key, bool unload = false);
    // What the batch rename dialog previews for a rule: the plan of the first five tracks of
    // `batch`, as (current file name, new file name). Touches no file beyond the tag reads of the
    // planner.
    static std::vector<std::pair<QString, QString>> _batch_rename_preview(const std::vector<TrackPtr>& batch,
                                                                          const tags::BatchRenameSpec& spec);
    // ---- relink/: missing files, relocation, re-keying and the history batch of re-keys ---------
    // The matching itself is in relink_match; these read the window's track list.
    double _relink_confidence(const core::TrackResult& result, const std::filesystem::path& candidate) const;
    RelinkMatches _find_relink_matches(const std::vector<TrackPtr>& missing_results,
                                       const std::vector<std::filesystem::path>& candidates,
                                       const RelinkProgress& progress = {}) const;
    void _mark_missing(core::TrackResult& result);
    std::vector<TrackPtr> _resolve_missing_selection(const std::vector<TrackPtr>& selected,
                                                     const QString& action_label);
    bool _offer_relocate(core::TrackResult& result);
    // The one selected track, on its file (relocation offered when it went missing) and with its
    // quality scan finished. Null, after telling the user under `title`, when nothing is selected,
    // when more than one is (`one_at_a_time` says why not), or when the file stays missing.
    TrackPtr _single_selected_file(const QString& title, const QString& one_at_a_time);
    // Files a track under the key of its new path and renders its row. It writes the history at
    // once, unless a HistorySaveBatch is alive: then the batch writes it once at its end.
    void _replace_result_key(const QString& old_key, const TrackPtr& result);
    // Held while a loop re-keys many tracks: the history is written once instead of per track, and
    // the search filter is applied again once instead of after every row.
    class HistorySaveBatch {
    public:
        explicit HistorySaveBatch(MainWindow& window);
        ~HistorySaveBatch();
        HistorySaveBatch(const HistorySaveBatch&) = delete;
        HistorySaveBatch& operator=(const HistorySaveBatch&) = delete;
        // Ends the batch now and writes the history whether or not a re-key asked for it (an
        // enclosing batch still defers it). Without it, the end of the scope writes the history
        // only when a re-key asked for it.
        void save();
        // Ends the batch now, writing the history only when a re-key asked for it.
        void end();

    private:
        void finish(bool always);
        MainWindow& window_;
        ListedTracks::Batch batch_;
        bool done_ = false;
    };
    // The listed track other than `result` that already uses the file at `path` (by key, or by
    // the resolved path of a present file); null when the file is free for it.
    TrackPtr _track_using_file(const std::filesystem::path& path, const core::TrackResult& result) const;
    // ---- player/: the preview player, its devices, requests, read-outs and next track -----------
    QFrame* _build_player_bar();          // player/player_bar.cpp
    // The preview player, made with its output and its connections on the first call.
    QMediaPlayer* _preview_player();
    int _saved_preview_volume();
    void _refresh_audio_outputs();
    void _refresh_now_playing_label();
    void _play_double_clicked(QTableWidgetItem* item);
    void _update_play_button(QMediaPlayer::PlaybackState state);
    void _handle_media_status(QMediaPlayer::MediaStatus status);
    void _handle_player_error(QMediaPlayer::Error error, const QString& error_string);
    void _update_preview_position(qint64 position);
    void _update_preview_duration(qint64 duration);
    void _preview_seek_position(int position);
    void _set_preview_volume(int value);
    void _select_audio_output(int index);
    void _apply_audio_output(int combo_index, bool remember);
    void _play_result(const TrackPtr& result, bool toggle_if_current = false);
    // With no output device the player is stopped and the user told so; true then.
    bool _output_device_missing();
    void _start_pending_play(int request_id, const QString& source_key);
    static QString _media_path_key(const QString& path);
    QString _player_source_key() const;
    bool _preview_source_matches() const;
    // The player's state; a player not made yet has stopped.
    QMediaPlayer::PlaybackState _playback_state() const;
    void _set_now_playing(const QString& path);
    static QString _format_playback_time(double milliseconds);
    // ---- options/: sidebar options, the table's columns, window geometry and state --------------
    QFrame* _build_sidebar();
    void _update_energy_guide_layout();
    void _update_camelot_wheel_layout();
    void _save_energy_target();
    void _save_key_format();
    void _update_write_tags_label(bool checked);
    bool _load_auto_fix_setting();
    void _update_auto_fix_label(bool enabled);
    void _on_auto_fix_toggled(bool checked);
    void _save_auto_fix_setting(bool enabled);
    QString _energy_target() const;
    QString _rename_key_format() const;
    void _restore_window_state();
    void _fit_table_columns();
    void _restore_track_column_layout(QHeaderView* header);
    bool _restore_track_table_header_state(QHeaderView* header);
    void _restore_track_column_widths();
    void _normalize_fixed_table_columns();
    void _remember_track_column_width(int logical_index, int old_size, int new_size);
    void _remember_track_column_order(int logical_index, int old_visual, int new_visual);
    void _save_window_state();
    static QStringList _column_layout_values(const QVariant& raw_value);
    static std::optional<QByteArray> _settings_byte_array(const QVariant& raw_value);
    QStringList _current_track_column_order(QHeaderView* header = nullptr) const;

    std::shared_ptr<Prompts> prompts_;
};

}  // namespace korvane::mainwindow
