// Background quality scans of listed tracks: one scan per file on the quality pool, its result
// taken back on the user-interface thread, and the check whether a stored measurement still
// describes the file as it is now.
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <sys/stat.h>

#include "core/numbers.hpp"
#include "quality/quality.hpp"
#include "tags/metadata.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/quality_scans.hpp"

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

QualityScans::QualityScans(QObject& owner, Hooks hooks) : owner_(owner), hooks_(std::move(hooks)) {
    pool_ = new QThreadPool(&owner);
    pool_->setMaxThreadCount(2);
    reports_ = new jobs::WorkerSignals(pool_);
    // Results wait in the inbox and are taken in slices (see take_results), so a burst of them
    // never holds the event loop for long.
    QObject::connect(reports_, &jobs::WorkerSignals::finished, &owner_, [this](const QString& path, const QVariant& value) {
        const auto quality = value.value<jobs::AudioQualityPtr>();
        if (quality) arrived({path, quality, {}});
        else arrived({path, nullptr, QStringLiteral(u"Kết quả đo chất lượng bị thiếu.")});
    });
    QObject::connect(reports_, &jobs::WorkerSignals::failed, &owner_,
                     [this](const QString& path, const QString& detail) { arrived({path, nullptr, detail}); });
}

QualityScans::~QualityScans() = default;

bool QualityScans::taking_results_soon() const { return inbox_timer_ && inbox_timer_->isActive(); }

std::optional<bool> QualityScans::schedule(core::TrackResult& result) {
    const QString key = path_key(result.path);
    if (scans_.count(key) > 0) return std::nullopt;
    struct stat status {};
    if (::stat(result.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;

    if (!inbox_timer_) {
        inbox_timer_ = new QTimer(&owner_);
        inbox_timer_->setSingleShot(true);
        QObject::connect(inbox_timer_, &QTimer::timeout, &owner_, [this] { take_results(RESULT_SLICE_MS); });
    }
    auto phase = std::make_shared<std::atomic<Phase>>(Phase::Queued);
    // The task claims its file first; once the scan is withdrawn it never opens it and says nothing.
    jobs::ClaimFn claim = [phase] {
        Phase expected = Phase::Queued;
        return phase->compare_exchange_strong(expected, Phase::Reading);
    };
    jobs::QualityFn read = [reader = reader_](const std::filesystem::path& path) {
        return reader ? reader(path) : tags::read_audio_quality(path);
    };
    auto* worker = new jobs::QualityWorker(result.path, std::move(read), reports_, std::move(claim));

    scans_[key] = Scan{platform::signature_of(status), phase};
    result.quality = core::AudioQuality();
    hooks_.render(result);
    pool_->start(worker);
    return true;
}

void QualityScans::arrived(InboxEntry entry) {
    inbox_.push_back(std::move(entry));
    if (!inbox_timer_->isActive()) inbox_timer_->start(0);
}

bool QualityScans::withdraw_queued(const QString& key) {
    const auto it = scans_.find(key);
    if (it == scans_.end() || !it->second.phase) return false;
    Phase expected = Phase::Queued;
    if (!it->second.phase->compare_exchange_strong(expected, Phase::Withdrawn)) return false;
    scans_.erase(it);
    return true;
}

void QualityScans::take_results(int budget_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!inbox_.empty()) {
        InboxEntry entry = std::move(inbox_.front());
        inbox_.pop_front();
        if (entry.quality)
            hooks_.run_slot("_quality_finished", {entry.key}, [&] { finished(entry.key, *entry.quality); });
        else
            hooks_.run_slot("_quality_failed", {entry.key, entry.failure}, [&] { failed(entry.key, entry.failure); });
        if (budget_ms >= 0 && clock.elapsed() >= budget_ms) break;
    }
    if (!inbox_.empty()) inbox_timer_->start(0);
}

bool QualityScans::measurement_describes(const core::AudioQuality& quality,
                                         const std::optional<platform::FileSignature>& now) {
    if (quality.quality_analysis_version != quality::QUALITY_ANALYSIS_VERSION) return false;
    const auto stored = measured_signature(quality);
    return stored && now && *now == *stored;
}

bool QualityScans::cache_is_current(const core::TrackResult& result) {
    const core::AudioQuality& quality = result.quality;
    if (quality.quality_analysis_version != quality::QUALITY_ANALYSIS_VERSION || !measured_signature(quality)) return false;
    return measurement_describes(quality, platform::file_signature(result.path));
}

bool QualityScans::keep_current_measurement(core::TrackResult& result) {
    if (!cache_is_current(result)) return false;
    take_measured_duration(result, result.quality);
    return true;
}

void QualityScans::finished(const QString& original_key, const core::AudioQuality& quality) {
    std::optional<platform::FileSignature> scheduled;
    if (const auto it = scans_.find(original_key); it != scans_.end()) {
        scheduled = it->second.scheduled;
        scans_.erase(it);
    }

    // The track may have been renamed while its file was measured.
    TrackPtr track = hooks_.find(original_key);
    if (!track) track = hooks_.find_by_intake_path(original_key);
    if (!track) return;

    // A measurement is kept only when the file stayed as it was from the start of the scan to
    // now; otherwise it may describe content the file no longer holds, and would pass the cache
    // check at the next start. Such a result is dropped and the file measured again.
    if (const auto delivered = measured_signature(quality)) {
        const auto now = platform::file_signature(track->path);
        const bool changed = (scheduled && *scheduled != *delivered) || (now && *now != *delivered);
        if (changed && names_regular_file(track->path)) {
            schedule(*track);
            return;
        }
    }

    track->quality = quality;
    take_measured_duration(*track, quality);
    hooks_.render(*track);
    hooks_.changed();
}

void QualityScans::failed(const QString& original_key, const QString& message) {
    scans_.erase(original_key);
    const TrackPtr track = hooks_.find(original_key);
    if (!track) return;
    core::AudioQualityInit init;
    init.state = "error";
    init.error = message.toStdString();
    track->quality = core::AudioQuality(init);
    hooks_.render(*track);
    hooks_.changed();
}

}  // namespace korvane::mainwindow
