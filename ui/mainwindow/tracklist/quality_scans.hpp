#pragma once
// The background quality scans of listed tracks: which files are being measured, the results that
// came back and wait to be taken in, the timer that takes them in slices, the reader that measures
// a file, the pool the scans run on and the one holder they all report through. The track list
// asks for scans; the scans reach the list only through the few hooks it gives them (the track a
// result belongs to, its row's render, the deferred history save, the slot runner).
#include <QString>
#include <QVariantList>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/models.hpp"
#include "jobs/worker.hpp"
#include "platform/file_signature.hpp"
#include "ui/mainwindow/tracklist/track_list.hpp"

class QObject;
class QThreadPool;
class QTimer;

namespace korvane::mainwindow {

class QualityScans {
public:
    // Results are taken in slices of at most this many milliseconds per turn of the event loop.
    static constexpr int RESULT_SLICE_MS = 20;

    // What the scans need of the list they measure for.
    struct Hooks {
        // The track listed under `key`; null when none is.
        std::function<TrackPtr(const QString& key)> find;
        // The track first listed under `key` (its intake path) whatever key it has now; null when
        // none was.
        std::function<TrackPtr(const QString& key)> find_by_intake_path;
        // Shows the track's row (when it has one) as the track now is.
        std::function<void(const core::TrackResult& track)> render;
        // A track's measurement changed: the history is saved, later.
        std::function<void()> changed;
        // Runs the taking-in of one result as a slot: heard by the slot observer, its failure
        // shown rather than thrown into the event loop.
        std::function<void(const char* slot, const QVariantList& values, const std::function<void()>& body)> run_slot;
    };

    // The pool and the timer are children of `owner`; the holder, a child of the pool, reports
    // to the owner's thread.
    QualityScans(QObject& owner, Hooks hooks);
    ~QualityScans();
    QualityScans(const QualityScans&) = delete;
    QualityScans& operator=(const QualityScans&) = delete;

    // Starts a scan of the track's file unless one is under way or the path names no regular
    // file; the track shows as being measured meanwhile. Returns whether the path names a regular
    // file when it looked at it (one look tells that and the file's signature), none when it did
    // not look because a scan is under way.
    std::optional<bool> schedule(core::TrackResult& result);
    // Withdraws the scan of `key` when it has not opened its file yet, and takes it out of the
    // registry; true when it did. A scan that is reading already is left to finish.
    bool withdraw_queued(const QString& key);
    // Takes in the results that arrived, in arrival order; `budget_ms` < 0 takes them all (to be
    // called after waiting for the pool).
    void take_results(int budget_ms = -1);

    // True when the track's stored measurement describes its file as it is now.
    static bool cache_is_current(const core::TrackResult& result);
    // The same check on a signature of the file the caller has just read.
    static bool measurement_describes(const core::AudioQuality& quality,
                                      const std::optional<platform::FileSignature>& now);
    // After an analysis: when the track's measurement still describes its file, it is kept as a
    // finished scan would leave it (a missing duration taken from it) and true is returned; the
    // file need not be read again. Otherwise nothing changes.
    static bool keep_current_measurement(core::TrackResult& result);

    // True while a scan of `key` is under way (or its result waits to be taken in).
    bool scanning(const QString& key) const { return scans_.count(key) > 0; }

    // Measures one file for a scan; unset means the tag layer's reader. Tests and the benchmark
    // put their own in its place.
    jobs::QualityFn& reader() { return reader_; }
    QThreadPool* pool() const { return pool_; }
    // The one holder every scan reports through, naming its file's path. A child of the pool, it
    // outlives every scan: the pool waits for its scans before its children go.
    jobs::WorkerSignals* reports() const { return reports_; }

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    // Whether the timer that takes the waiting results in is set.
    bool taking_results_soon() const;
    // What a finished or failed scan of the file under `original_key` leaves on its track.
    void finished(const QString& original_key, const core::AudioQuality& quality);
    void failed(const QString& original_key, const QString& message);
    // The scans under way, by path key.
    const auto& workers() const { return scans_; }
    // How many results wait to be taken in.
    std::size_t waiting_results() const { return inbox_.size(); }

    // A result that arrived: a finished one carries its record, a failed one its failure text.
    struct InboxEntry {
        QString key;
        std::shared_ptr<core::AudioQuality> quality;
        QString failure;
    };
    // A scan that has not opened its file can be withdrawn; then it ends without a report, so
    // that every report comes from the scan its path is registered under.
    enum class Phase : int { Queued, Reading, Withdrawn };
    // What is kept of each scan: the file's signature when it was scheduled (a result measured
    // while the file changed is not kept), and the phase it shares with its task.
    struct Scan {
        std::optional<platform::FileSignature> scheduled;
        std::shared_ptr<std::atomic<Phase>> phase;
    };

    void arrived(InboxEntry entry);

    QObject& owner_;
    Hooks hooks_;
    QThreadPool* pool_ = nullptr;
    jobs::WorkerSignals* reports_ = nullptr;
    QTimer* inbox_timer_ = nullptr;
    jobs::QualityFn reader_;
    // The scans under way (or whose result waits to be taken in), by path key.
    std::map<QString, Scan> scans_;
    std::deque<InboxEntry> inbox_;
};

}  // namespace korvane::mainwindow
