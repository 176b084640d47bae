// The history file of the window: the track list restored once at start-up, written at once after
// a change the user made, and a little later after results of background jobs, which arrive in
// bursts and share one write.
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>
#include <optional>

#include "core/shares.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

void MainWindow::_restore_history() {
    store::HistoryLoad loaded = store::load_history_file(history_.path());
    // A damaged file was moved aside by the store; the window says so once, with its new name.
    if (!loaded.notice.empty()) status_label->setText(QString::fromStdString(loaded.notice));

    // Appended in the order the sort below asks for, so that the sort finds every row in place
    // instead of building the whole table a second time. The records themselves stay where the
    // load put them; only their places are sorted.
    const bool newest_first = sort_order_combo->currentIndex() == 0;
    std::vector<std::size_t> order(loaded.tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&loaded, newest_first](std::size_t a, std::size_t b) {
        const double first = loaded.tracks[a].added_at, second = loaded.tracks[b].added_at;
        return newest_first ? first > second : first < second;
    });

    std::vector<TrackPtr> restored;
    restored.reserve(loaded.tracks.size());
    long long missing = 0;
    long long pending = 0;
    {
        const RowBatch batch(*this);
        for (const std::size_t i : order) {
            core::TrackResult& record = loaded.tracks[i];
            const QString key = path_key(record.path);
            if (tracks_.contains(key)) continue;
            // The load has just looked at each file; what it saw serves every question below.
            const store::FileSeen& file = loaded.files[i];
            auto track = std::make_shared<core::TrackResult>(std::move(record));
            tracks_.put(key, track);
            restored.push_back(track);
            // The scan first: the row is then drawn once, already showing the scan under way.
            if (file.regular && !QualityScans::measurement_describes(track->quality, file.signature)) _schedule_quality_scan(*track);
            _append_row(*track, file.regular);
            if (!file.signature) ++missing;
            else if (!track->analyzed()) ++pending;
        }
    }
    if (restored.empty()) return;

    {
        // Every row was drawn just now.
        _sort_tracks(false, 0);
    }

    QString text = QStringLiteral(u"Đã khôi phục lịch sử · ") + QString::number(static_cast<qulonglong>(restored.size())) +
                   QStringLiteral(u" bài");
    if (pending > 0) text += QStringLiteral(u" · ") + QString::number(pending) + QStringLiteral(u" bài cần phân tích");
    if (missing > 0)
        text += QStringLiteral(u" · ") + QString::number(missing) + QStringLiteral(u" file không còn ở vị trí cũ");
    status_label->setText(text);
}

std::vector<core::TrackResult> MainWindow::_history_records() const {
    // A copy of every record, for a save that may run on another thread while the list changes.
    // A long list is copied by a few threads at once (each record's copy only reads it), then
    // moved into place in the list's order.
    std::vector<const core::TrackResult*> sources;
    sources.reserve(tracks_.size());
    for (const auto& entry : tracks_.records()) sources.push_back(entry.second.get());
    std::vector<std::optional<core::TrackResult>> copies(sources.size());
    constexpr std::size_t HELPERS = 3;
    constexpr std::size_t ALONE_BELOW = 1024;
    core::run_in_shares(sources.size(), ALONE_BELOW, HELPERS, [&sources, &copies](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) copies[i].emplace(*sources[i]);
    });
    std::vector<core::TrackResult> records;
    records.reserve(copies.size());
    for (std::optional<core::TrackResult>& copy : copies) records.push_back(std::move(*copy));
    return records;
}

void MainWindow::_save_history() {
    // On a failure the list stays as it is and the next save tries again; the user is told the
    // file is behind, also by the report of the action that saved (_show_status_after_save).
    if (const QString& failure = history_.save_now(_history_records()); !failure.isEmpty()) status_label->setText(failure);
}

void MainWindow::_show_status_after_save(const QString& text) {
    const QString& failure = history_.failure();
    status_label->setText(failure.isEmpty() ? text : text + QStringLiteral(u" · ") + failure);
}

void MainWindow::_save_history_in_background(bool as_immediate) {
    history_.save_in_background(std::make_shared<const HistoryFile::Records>(_history_records()), as_immediate,
                                [this](const QString& failure) { status_label->setText(failure); });
}

void MainWindow::_schedule_history_save(int delay_ms) { history_.schedule(delay_ms); }

}  // namespace korvane::mainwindow
