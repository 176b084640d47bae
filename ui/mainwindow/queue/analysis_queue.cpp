// The analysis queue's pool and the order its final reports are taken in.
#include "ui/mainwindow/queue/analysis_queue.hpp"

#include <QThreadPool>
#include <QTimer>

#include "ui/mainwindow/options/settings_rules.hpp"

namespace korvane::mainwindow {

// The pool is declared before the holder and the timer, so it exists when they take it as parent.
AnalysisQueue::AnalysisQueue(QObject& owner, Runner run)
    : pool_(new QThreadPool(&owner)),
      reports_(new jobs::WorkerSignals(pool_)),
      start_timer_(new QTimer(pool_)),
      run_(std::move(run)) {
    start_timer_->setSingleShot(true);
    start_timer_->setInterval(0);
    pool_->setMaxThreadCount(recommended_analysis_workers());
}

void AnalysisQueue::receive(const char* slot, const QVariantList& values, std::function<void()> take_in) {
    if (closed_) return;
    if (taking_in_) {
        // Reached when run_ turns the event loop: if B and C arrive during A, they wait here and
        // follow in that order.
        waiting_.push_back({slot, values, std::move(take_in)});
        return;
    }
    taking_in_ = true;
    run_(slot, values, take_in);
    // This also lowers the flag, even when nothing waited.
    take_waiting();
}

void AnalysisQueue::take_waiting() {
    taking_in_ = true;
    while (!waiting_.empty() && !closed_) {
        // Taken out of the queue first, because close() may clear it while the report runs.
        Report next = std::move(waiting_.front());
        waiting_.pop_front();
        run_(next.slot, next.values, next.take_in);
    }
    taking_in_ = false;
}

}  // namespace korvane::mainwindow
