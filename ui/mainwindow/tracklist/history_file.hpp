#pragma once
// The history file's own state: where it is, the timer of the deferred save, the one-thread pool
// that deferred saves are written on, the number by which a newer save supersedes a write not yet
// started, the outcome of the last immediate save, and the batches of re-keys that hold saves
// back until their end.
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/models.hpp"

class QObject;
class QThreadPool;
class QTimer;

namespace korvane::mainwindow {

class HistoryFile {
public:
    using Records = std::vector<core::TrackResult>;

    // The timer is a child of `owner`, and so is the writer pool once made; the timer's timeout
    // runs `deferred_save`.
    HistoryFile(QObject& owner, std::filesystem::path path, std::function<void()> deferred_save);
    // A write under way on the writer thread ends first: it reports back through this object.
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The deferred save: each call starts the timer afresh.
    void schedule(int delay_ms);
    void cancel_scheduled();

    // Writes `records` now: a background write not yet started is superseded, one under way ends
    // first. The outcome is kept: the failure text, empty when the write succeeded.
    const QString& save_now(const Records& records);
    // The failure text of the last immediate save, empty when it succeeded.
    const QString& failure() const { return failure_; }
    // Writes `records` on the writer thread, unless a newer save supersedes it before it starts.
    // A failure reaches `report` on the owner's thread. With `as_immediate` (a save made at once
    // that only writes on that thread) the outcome is kept as save_now keeps its own, unless a
    // later save has its own by then.
    void save_in_background(std::shared_ptr<const Records> records, bool as_immediate,
                            std::function<void(const QString& failure)> report);

    // ---- saves held back while re-keys run in a batch ----
    void hold() { ++holds_; }
    // A re-key's save: true when it is written now, false when a batch holds it (owed to its end).
    bool save_or_owe() {
        if (holds_ == 0) return true;
        owed_ = true;
        return false;
    }
    // The end of one hold, with `always` asking for a save whether or not a re-key owes one:
    // true when it was the last hold, whose end then writes what take_owed() says.
    bool release(bool always) {
        owed_ = owed_ || always;
        return --holds_ == 0;
    }
    // Whether a save is owed, which it no longer is after the call.
    bool take_owed() { return std::exchange(owed_, false); }

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    // Tests and the benchmark point the window at another file.
    void set_path(std::filesystem::path path) { path_ = std::move(path); }
    QTimer* save_timer() const { return timer_; }
    // Null until the first deferred save makes it.
    QThreadPool* writer_pool() const { return pool_; }

    QObject& owner_;
    std::filesystem::path path_;
    QTimer* timer_ = nullptr;
    QThreadPool* pool_ = nullptr;
    std::shared_ptr<std::atomic<unsigned long long>> generation_ = std::make_shared<std::atomic<unsigned long long>>(0);
    QString failure_;
    int holds_ = 0;
    bool owed_ = false;
};

}  // namespace korvane::mainwindow
