// The history file's writes: at once on the user-interface thread, or on the writer thread, where
// a newer save supersedes a write that has not started.
#include "ui/mainwindow/tracklist/history_file.hpp"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "store/history.hpp"

namespace korvane::mainwindow {

namespace {

QString save_failure_text(const std::exception& error) {
    return QStringLiteral(u"Không lưu được lịch sử phân tích: ") + QString::fromStdString(error.what()).trimmed();
}

}  // namespace

HistoryFile::HistoryFile(QObject& owner, std::filesystem::path path, std::function<void()> deferred_save)
    : owner_(owner), path_(std::move(path)), timer_(new QTimer(&owner)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    QObject::connect(timer_, &QTimer::timeout, &owner, std::move(deferred_save));
}

HistoryFile::~HistoryFile() {
    if (pool_) pool_->waitForDone();
}

void HistoryFile::schedule(int delay_ms) { timer_->start(std::max(0, delay_ms)); }

void HistoryFile::cancel_scheduled() { timer_->stop(); }

const QString& HistoryFile::save_now(const Records& records) {
    // A background write not yet started is superseded; one under way ends before this one.
    generation_->fetch_add(1);
    if (pool_) pool_->waitForDone();
    try {
        store::save_history(path_, records);
        failure_.clear();
    } catch (const std::exception& error) {
        failure_ = save_failure_text(error);
    }
    return failure_;
}

void HistoryFile::save_in_background(std::shared_ptr<const Records> records, bool as_immediate,
                                     std::function<void(const QString& failure)> report) {
    if (!pool_) {
        pool_ = new QThreadPool(&owner_);
        pool_->setMaxThreadCount(1);  // one writer: saves land in the order made
    }
    const unsigned long long generation = generation_->fetch_add(1) + 1;
    pool_->start([this, records = std::move(records), generation, as_immediate, latest = generation_, path = path_,
                  report = std::move(report)] {
        if (latest->load() != generation) return;  // a newer save follows
        QString failure;
        try {
            store::save_history(path, *records);
        } catch (const std::exception& error) {
            failure = save_failure_text(error);
        } catch (...) {
            failure = QStringLiteral(u"Không lưu được lịch sử phân tích.");
        }
        if (failure.isEmpty() && !as_immediate) return;
        // Told on the user-interface thread; this object waits for the writer as it goes, so it
        // and its owner are still there to receive it.
        QMetaObject::invokeMethod(
            &owner_,
            [this, failure, as_immediate, generation, latest, report] {
                if (as_immediate) {
                    // What an immediate save keeps of its outcome, unless a later save has its own.
                    if (latest->load() != generation) return;
                    failure_ = failure;
                }
                if (!failure.isEmpty()) report(failure);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvane::mainwindow
