// Background quality scans of listed tracks: one scan per file on the quality pool, its result
// taken back on the user-interface thread, and the check whether a stored measurement still
// describes the file as it is now.
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "quality/quality.hpp"
#include "tags/metadata.hpp"
#include "ui/mainwindow/intake.hpp"
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {

namespace {

std::optional<platform::FileSignature> measured_signature(const core::AudioQuality& quality) {
    if (!quality.source_size || !quality.source_mtime_ns) return std::nullopt;
    return platform::FileSignature{*quality.source_size, *quality.source_mtime_ns};
}

// A track without a duration takes the measured one, to a tenth of a second.
void take_measured_duration(core::TrackResult& track, const core::AudioQuality& quality) {
    if (!track.duration && quality.duration) track.duration = core::round_to(*quality.duration, 1);
}

}  // namespace

void MainWindow::_schedule_quality_scan(core::TrackResult& result) {
    const QString key = path_key(result.path);
    if (quality_workers.count(key) > 0 || !names_regular_file(result.path)) return;

    if (!_quality_inbox_timer) {
        _quality_inbox_timer = new QTimer(this);
        _quality_inbox_timer->setSingleShot(true);
        connect(_quality_inbox_timer, &QTimer::timeout, this, [this] { _take_quality_results(QUALITY_RESULT_SLICE_MS); });
    }
    auto phase = std::make_shared<std::atomic<ScanPhase>>(ScanPhase::Queued);
    // The task claims its file first; once the scan is withdrawn it never opens it.
    jobs::QualityFn read = [phase, reader = quality_reader](const std::filesystem::path& path) {
        ScanPhase expected = ScanPhase::Queued;
        if (!phase->compare_exchange_strong(expected, ScanPhase::Reading))
            throw core::Error("Lượt đo chất lượng đã được hủy.");
        return reader ? reader(path) : tags::read_audio_quality(path);
    };
    auto* worker = new jobs::QualityWorker(result.path, std::move(read));
    jobs::WorkerSignals* holder = worker->holder();
    // Results wait in the inbox and are taken in slices (see _take_quality_results), so a burst
    // of them never holds the event loop for long. A withdrawn scan's report is nobody's.
    connect(holder, &jobs::WorkerSignals::finished, this, [this, phase](const QString& path, const QVariant& value) {
        if (phase->load() == ScanPhase::Withdrawn) return;
        const auto quality = value.value<jobs::AudioQualityPtr>();
        if (quality) _quality_inbox.push_back({path, quality, {}});
        else _quality_inbox.push_back({path, nullptr, QStringLiteral(u"Kết quả đo chất lượng bị thiếu.")});
        if (!_quality_inbox_timer->isActive()) _quality_inbox_timer->start(0);
    });
    connect(holder, &jobs::WorkerSignals::failed, this, [this, phase](const QString& path, const QString& detail) {
        if (phase->load() == ScanPhase::Withdrawn) return;
        _quality_inbox.push_back({path, nullptr, detail});
        if (!_quality_inbox_timer->isActive()) _quality_inbox_timer->start(0);
    });

    // The registry only tells that a scan is under way; the holder is never reached through it.
    quality_workers[key] = holder;
    _quality_scans[key] = QualityScan{platform::file_signature(result.path), phase};
    result.quality = core::AudioQuality();
    if (const auto row = row_by_path.find(key); row != row_by_path.end()) _render_row(row->second, result);
    quality_thread_pool->start(worker);
}

bool MainWindow::_withdraw_queued_scan(const QString& key) {
    const auto it = _quality_scans.find(key);
    if (it == _quality_scans.end() || !it->second.phase) return false;
    ScanPhase expected = ScanPhase::Queued;
    if (!it->second.phase->compare_exchange_strong(expected, ScanPhase::Withdrawn)) return false;
    _quality_scans.erase(it);
    quality_workers.erase(key);
    return true;
}

void MainWindow::_take_quality_results(int budget_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!_quality_inbox.empty()) {
        QualityInboxEntry entry = std::move(_quality_inbox.front());
        _quality_inbox.pop_front();
        if (entry.quality)
            run_slot("_quality_finished", {entry.key}, [&] { _quality_finished(entry.key, *entry.quality); });
        else
            run_slot("_quality_failed", {entry.key, entry.failure}, [&] { _quality_failed(entry.key, entry.failure); });
        if (budget_ms >= 0 && clock.elapsed() >= budget_ms) break;
    }
    if (!_quality_inbox.empty()) _quality_inbox_timer->start(0);
}

bool MainWindow::_quality_cache_is_current(const core::TrackResult& result) {
    const core::AudioQuality& quality = result.quality;
    if (quality.quality_analysis_version != quality::QUALITY_ANALYSIS_VERSION) return false;
    const auto stored = measured_signature(quality);
    if (!stored) return false;
    const auto now = platform::file_signature(result.path);
    return now && *now == *stored;
}

bool MainWindow::_keep_current_measurement(core::TrackResult& result) {
    if (!_quality_cache_is_current(result)) return false;
    take_measured_duration(result, result.quality);
    return true;
}

void MainWindow::_quality_finished(const QString& original_key, const core::AudioQuality& quality) {
    quality_workers.erase(original_key);
    std::optional<platform::FileSignature> scheduled;
    if (const auto it = _quality_scans.find(original_key); it != _quality_scans.end()) {
        scheduled = it->second.scheduled;
        _quality_scans.erase(it);
    }

    TrackPtr track = results.find(original_key);
    if (!track) {
        for (const auto& [key, candidate] : results) {
            const QString original = candidate->original_path ? path_key(*candidate->original_path) : QString();
            if (original == original_key) {
                track = candidate;
                break;
            }
        }
    }
    if (!track) return;

    // A measurement is kept only when the file stayed as it was from the start of the scan to
    // now; otherwise it may describe content the file no longer holds, and would pass the cache
    // check at the next start. Such a result is dropped and the file measured again.
    if (const auto delivered = measured_signature(quality)) {
        const auto now = platform::file_signature(track->path);
        const bool changed = (scheduled && *scheduled != *delivered) || (now && *now != *delivered);
        if (changed && names_regular_file(track->path)) {
            _schedule_quality_scan(*track);
            return;
        }
    }

    track->quality = quality;
    take_measured_duration(*track, quality);
    if (const auto row = row_by_path.find(path_key(track->path)); row != row_by_path.end())
        _render_row(row->second, *track);
    _schedule_history_save();
}

void MainWindow::_quality_failed(const QString& original_key, const QString& message) {
    quality_workers.erase(original_key);
    _quality_scans.erase(original_key);
    const TrackPtr track = results.find(original_key);
    if (!track) return;
    core::AudioQualityInit init;
    init.state = "error";
    init.error = message.toStdString();
    track->quality = core::AudioQuality(init);
    if (const auto row = row_by_path.find(original_key); row != row_by_path.end()) _render_row(row->second, *track);
    _schedule_history_save();
}

}  // namespace korvane::mainwindow
