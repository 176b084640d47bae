#pragma once
// The analysis queue's own state: the jobs under way by track key (and those of them not handed to
// the pool yet), the counts of the run they belong to, the pool they run on, the one holder they
// report through, the function each job runs, and the final reports that wait while another one
// is taken in. Once the window closes, no report is taken in any more.
#include <QString>
#include <QVariantList>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "jobs/worker.hpp"

class QObject;
class QThreadPool;
class QTimer;

namespace korvane::mainwindow {

class AnalysisQueue {
public:
    // The keys of the tracks whose job is under way (handed to the pool or waiting to be).
    using Jobs = std::unordered_set<QString>;
    // Runs one report's `take_in` under the name of its slot (the window's run_slot).
    using Runner = std::function<void(const char* slot, const QVariantList& values, const std::function<void()>& take_in)>;

    // The pool is a child of `owner`, as many threads wide as the analysis should use; `run`
    // takes each final report in.
    AnalysisQueue(QObject& owner, Runner run);
    AnalysisQueue(const AnalysisQueue&) = delete;
    AnalysisQueue& operator=(const AnalysisQueue&) = delete;

    QThreadPool* pool() const { return pool_; }
    // The one holder every job of the queue reports through. A child of the pool, it outlives
    // every job: the pool waits for its running jobs before its children go.
    jobs::WorkerSignals* reports() const { return reports_; }
    // What each job runs; unset means the analysis engine. Tests and the benchmarks put their own
    // in its place.
    jobs::AnalyzeFn& analysis_function() { return analysis_function_; }

    // ---- jobs under way ----
    const Jobs& jobs() const { return jobs_; }
    bool busy() const { return !jobs_.empty(); }
    bool running(const QString& key) const { return jobs_.count(key) > 0; }
    void reserve(std::size_t more) { jobs_.reserve(jobs_.size() + more); }
    // A job for `key` is under way (tests add a stand-in to make the window busy).
    void add(const QString& key) { jobs_.insert(key); }
    void remove(const QString& key) { jobs_.erase(key); }
    void remove_all() { jobs_.clear(); }

    // ---- jobs under way that the pool has not been given yet ----
    // A long start registers every job at once and hands them to the pool a slice per turn of
    // the event loop (the window's _start_waiting_jobs, run again by `start_timer`).
    struct ToStart {
        QString key;
        std::shared_ptr<core::TrackResult> track;
        std::string path;  // the track's path when it was registered, as text: a path is made of it at the hand-over
        std::shared_ptr<const jobs::AnalyzeFn> analyze;  // the analysis function at that moment
    };
    std::deque<ToStart>& to_start() { return to_start_; }
    QTimer* start_timer() const { return start_timer_; }

    // ---- the run's counts ----
    // `added` tracks join the run: a run still going keeps its counts, so its reports and the new
    // ones share one count; with no job under way a new run starts.
    void join(int added) {
        if (jobs_.empty()) {
            total_ = added;
            done_ = 0;
        } else {
            total_ += added;
        }
    }
    void count_done() { ++done_; }
    int total() const { return total_; }
    int done() const { return done_; }

    // ---- final reports ----
    // A job's final report: taken in now, or, while another report is being taken in (its wait
    // for quality scans turns the event loop), queued and taken in right after it. Nothing is
    // taken in once closed.
    void receive(const char* slot, const QVariantList& values, std::function<void()> take_in);
    // Takes in the reports that waited, in arrival order.
    void take_waiting();
    bool taking_in() const { return taking_in_; }
    // Reports wait for the life of the value, as while one is taken in (the close holds them while
    // it writes files); the state before comes back at its end.
    class Held {
    public:
        explicit Held(AnalysisQueue& queue) : flag_(queue.taking_in_), outer_(queue.taking_in_) { flag_ = true; }
        ~Held() { flag_ = outer_; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        bool& flag_;
        bool outer_;
    };
    [[nodiscard]] Held hold_reports() { return Held(*this); }

    // From now on no report is taken in; the ones that wait are dropped, and jobs not given to
    // the pool yet never are.
    void close() {
        closed_ = true;
        waiting_.clear();
        to_start_.clear();
    }
    bool closed() const { return closed_; }

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    // Counts as a test sets them up.
    void set_counts(int total, int done) {
        total_ = total;
        done_ = done;
    }

    struct Report {
        const char* slot;
        QVariantList values;
        std::function<void()> take_in;
    };
    QThreadPool* pool_ = nullptr;
    jobs::WorkerSignals* reports_ = nullptr;
    QTimer* start_timer_ = nullptr;
    Runner run_;
    jobs::AnalyzeFn analysis_function_;
    Jobs jobs_;
    int total_ = 0;
    int done_ = 0;
    std::deque<Report> waiting_;
    std::deque<ToStart> to_start_;
    bool taking_in_ = false;
    bool closed_ = false;
};

}  // namespace korvane::mainwindow
