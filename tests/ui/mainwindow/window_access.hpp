#pragma once
// The tests' one way to what the window and its features keep to themselves (the benchmarks use it
// too). The window and the feature classes name `WindowAccess` their friend; nothing else does.
//
//   internals(window)._render_row(row, track)    a private operation of the window, by its own name
//   WindowAccess::_media_path_key(path)          a private class-level operation of the window
//   WindowAccess::save_timer(window.history())   what a feature keeps for the tests alone
//
// Product code never includes this header.
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "ui/mainwindow/mainwindow.hpp"

class QAudioOutput;
class QThreadPool;
class QTimer;

namespace korvane::mainwindow {

struct WindowAccess {
    MainWindow& window;

#define KORVANE_WINDOW_INTERNAL(name)                                                    \
    template <typename... Args>                                                          \
    decltype(auto) name(Args&&... args) {                                                \
        return window.name(std::forward<Args>(args)...);                                 \
    }
#define KORVANE_WINDOW_CLASS_INTERNAL(name)                                              \
    template <typename... Args>                                                          \
    static decltype(auto) name(Args&&... args) {                                         \
        return MainWindow::name(std::forward<Args>(args)...);                            \
    }
    KORVANE_WINDOW_INTERNAL(_analysis_progress)
    KORVANE_WINDOW_INTERNAL(_append_row)
    KORVANE_WINDOW_INTERNAL(_apply_promotion)
    KORVANE_WINDOW_INTERNAL(_auto_fix_after_analysis)
    KORVANE_WINDOW_INTERNAL(_auto_rename_base)
    KORVANE_WINDOW_INTERNAL(_build_track_context_menu)
    KORVANE_WINDOW_INTERNAL(_clear_pending_file_change)
    KORVANE_WINDOW_INTERNAL(_current_track_column_order)
    KORVANE_WINDOW_INTERNAL(_energy_target)
    KORVANE_WINDOW_INTERNAL(_fit_table_columns)
    KORVANE_WINDOW_INTERNAL(_handle_media_status)
    KORVANE_WINDOW_INTERNAL(_handle_player_error)
    KORVANE_WINDOW_INTERNAL(_history_records)
    KORVANE_WINDOW_INTERNAL(_mark_pending_file_change)
    KORVANE_WINDOW_INTERNAL(_offer_relocate)
    KORVANE_WINDOW_INTERNAL(_pending_results)
    KORVANE_WINDOW_INTERNAL(_play_double_clicked)
    KORVANE_WINDOW_INTERNAL(_player_source_key)
    KORVANE_WINDOW_INTERNAL(_preview_player)
    KORVANE_WINDOW_INTERNAL(_preview_seek_position)
    KORVANE_WINDOW_INTERNAL(_preview_source_matches)
    KORVANE_WINDOW_INTERNAL(_refresh_audio_outputs)
    KORVANE_WINDOW_INTERNAL(_refresh_now_playing_label)
    KORVANE_WINDOW_INTERNAL(_rename_key_format)
    KORVANE_WINDOW_INTERNAL(_render_row)
    KORVANE_WINDOW_INTERNAL(_replace_result_key)
    KORVANE_WINDOW_INTERNAL(_restore_history)
    KORVANE_WINDOW_INTERNAL(_save_history)
    KORVANE_WINDOW_INTERNAL(_save_history_in_background)
    KORVANE_WINDOW_INTERNAL(_save_window_state)
    KORVANE_WINDOW_INTERNAL(_schedule_history_save)
    KORVANE_WINDOW_INTERNAL(_schedule_quality_scan)
    KORVANE_WINDOW_INTERNAL(_selected_results)
    KORVANE_WINDOW_INTERNAL(_set_now_playing)
    KORVANE_WINDOW_INTERNAL(_sort_tracks)
    KORVANE_WINDOW_INTERNAL(_start_pending_play)
    KORVANE_WINDOW_INTERNAL(_start_promotion_fetch)
    KORVANE_WINDOW_INTERNAL(_update_preview_duration)
    KORVANE_WINDOW_INTERNAL(_update_preview_position)
    KORVANE_WINDOW_CLASS_INTERNAL(_apply_manual_tag)
    KORVANE_WINDOW_CLASS_INTERNAL(_batch_rename_preview)
    KORVANE_WINDOW_CLASS_INTERNAL(_format_added_date)
    KORVANE_WINDOW_CLASS_INTERNAL(_format_bpm)
    KORVANE_WINDOW_CLASS_INTERNAL(_format_playback_time)
    KORVANE_WINDOW_CLASS_INTERNAL(_media_path_key)
    // Those that take a braced list, which a forwarding template cannot.
    std::vector<TrackPtr> _resolve_missing_selection(const std::vector<TrackPtr>& selected, const QString& action_label) {
        return window._resolve_missing_selection(selected, action_label);
    }
    std::pair<int, QStringList> _save_changes_for_results(const std::vector<TrackPtr>& tracks) {
        return window._save_changes_for_results(tracks);
    }
    void _finish_file_action(const QString& verb, int count, const QStringList& errors) {
        window._finish_file_action(verb, count, errors);
    }
    void _wait_for_quality_scans(const std::vector<QString>& keys) { window._wait_for_quality_scans(keys); }
#undef KORVANE_WINDOW_INTERNAL
#undef KORVANE_WINDOW_CLASS_INTERNAL

    // ---- what the features keep for the tests alone ---------------------------------------------
    // The analysis queue's run counts, set as a test needs them.
    static void set_counts(AnalysisQueue& queue, int total, int done) { queue.set_counts(total, done); }
    // The preview player's output, its expected file and its pending request.
    static QAudioOutput* output(const PreviewPlayer& preview) { return preview.output(); }
    static void expect_source(PreviewPlayer& preview, const QString& key) { preview.expect_source(key); }
    static void set_pending_request(PreviewPlayer& preview, std::optional<int> request) {
        preview.set_pending_request(request);
    }
    // The history file's path, its deferred save's timer and its writer.
    static void set_path(HistoryFile& history, std::filesystem::path path) { history.set_path(std::move(path)); }
    static QTimer* save_timer(const HistoryFile& history) { return history.save_timer(); }
    static QThreadPool* writer_pool(const HistoryFile& history) { return history.writer_pool(); }
    // The quality scans under way, the results that wait, whether they are taken in soon, and the
    // taking-in of one result.
    static const auto& workers(const QualityScans& scans) { return scans.workers(); }
    static std::size_t waiting_results(const QualityScans& scans) { return scans.waiting_results(); }
    static bool taking_results_soon(const QualityScans& scans) { return scans.taking_results_soon(); }
    static void finished(QualityScans& scans, const QString& key, const core::AudioQuality& quality) {
        scans.finished(key, quality);
    }
    static void failed(QualityScans& scans, const QString& key, const QString& message) { scans.failed(key, message); }
    // Whether the promotion fetch has started.
    static bool started(const PromotionFetch& promotion) { return promotion.started(); }
    // Every pending key.
    static const QSet<QString>& keys(const PendingChanges& pending) { return pending.keys(); }
    // Every listed key's row.
    static const ListedTracks::Rows& rows(const ListedTracks& tracks) { return tracks.rows(); }
};

inline WindowAccess internals(MainWindow& window) { return WindowAccess{window}; }

}  // namespace korvane::mainwindow
