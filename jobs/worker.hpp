#pragma once
// Background jobs: one analysis, one quality scan or one promotion fetch per job, run on a
// QThreadPool and heard from only through the signals of the job's holder.
//
// The holder (`holder()`, the job's signals) is made on the constructing (user-interface) thread and lives there. After its final
// signal the job hands the holder to deleteLater(), so it is destroyed on its own thread once the
// queued signals before it have been delivered. An analysis or quality job can instead report
// through a holder that its caller owns and shares among all its jobs: one object and one set of
// connections for thousands of jobs, left alone when each job ends.
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/models.hpp"
#include "online/promotion.hpp"

namespace korvane::jobs {

using TrackResultPtr = std::shared_ptr<core::TrackResult>;
using AudioQualityPtr = std::shared_ptr<core::AudioQuality>;

// Sets OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and MKL_NUM_THREADS to "1" where the environment does
// not define them (an empty value counts as defined). Runs once when the library loads.
void apply_thread_count_defaults();

class WorkerSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void progress(const QString& path, int percent);
    // The record: a TrackResultPtr from an analysis, an AudioQualityPtr from a quality scan.
    void finished(const QString& path, const QVariant& result);
    void failed(const QString& path, const QString& detail);
};

class PromotionSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // The promotion, or a null QVariant when there is none.
    void finished(const QVariant& promotion);
    void failed(const QString& detail);
};

// Where the promotion job gets its promotion from. A null QVariant means "no promotion";
// errors that the source does not absorb become the job's `failed`.
class PromotionSource {
public:
    virtual ~PromotionSource() = default;
    virtual QVariant fetch() = 0;
};

// The promotion of the web service through online::PromotionService: the QVariant holds an
// online::Promotion, or is null when there is none.
class ServicePromotionSource : public PromotionSource {
public:
    explicit ServicePromotionSource(std::shared_ptr<online::PromotionService> service);
    QVariant fetch() override;
    const std::shared_ptr<online::PromotionService>& service() const { return service_; }

private:
    const std::shared_ptr<online::PromotionService> service_;
};

// The source a promotion job uses when it is given none: the web service's promotion with a
// service of its own, or, when this build has no service origin, a source that never has one.
// A service origin that is not https fails here, with the client's error.
std::shared_ptr<PromotionSource> default_promotion_source();

using AnalyzeFn = std::function<core::TrackResult(const std::filesystem::path&, const std::function<void(int)>&)>;
using QualityFn = std::function<core::AudioQuality(const std::filesystem::path&)>;
// Asked on the pool thread as a job begins, before its call: false means that its caller has
// withdrawn the job, which then ends without a report.
using ClaimFn = std::function<bool()>;

// The failure text a job reports: the error's message without surrounding white space, or, when
// that is empty, a one-entry report whose last line names the error's type.
QString failure_detail(const std::exception& error, const char* where);

class AnalysisWorker : public QRunnable {
public:
    // `analyze` defaults to the analysis engine (with the tag module's duration reader).
    explicit AnalysisWorker(std::filesystem::path path, AnalyzeFn analyze = {});
    // Reports through `shared_holder`, which the caller owns and keeps alive until the job has
    // run or left the pool; the job never deletes it. Every report names the job's path.
    AnalysisWorker(std::filesystem::path path, AnalyzeFn analyze, WorkerSignals* shared_holder);
    WorkerSignals* holder() const { return signals_; }
    const std::filesystem::path& path() const { return path_; }
    void run() override;

private:
    void end_reports();

    const std::filesystem::path path_;
    const AnalyzeFn analyze_;
    WorkerSignals* const signals_;
    const bool owns_holder_;
};

class QualityWorker : public QRunnable {
public:
    // `read` defaults to the tag module's quality reader.
    explicit QualityWorker(std::filesystem::path path, QualityFn read = {});
    // Reports through `shared_holder`, which the caller owns and keeps alive until the job has
    // run or left the pool; the job never deletes it. Every report names the job's path. When
    // `claim` is set and answers false as the job begins, the job ends without reading the file
    // and without a report.
    QualityWorker(std::filesystem::path path, QualityFn read, WorkerSignals* shared_holder, ClaimFn claim = {});
    WorkerSignals* holder() const { return signals_; }
    const std::filesystem::path& path() const { return path_; }
    void run() override;

private:
    void end_reports();

    const std::filesystem::path path_;
    const QualityFn read_;
    const ClaimFn claim_;
    WorkerSignals* const signals_;
    const bool owns_holder_;
};

class PromotionWorker : public QRunnable {
public:
    // Without an argument the job asks default_promotion_source().
    PromotionWorker();
    explicit PromotionWorker(std::shared_ptr<PromotionSource> service);
    PromotionSignals* holder() const { return signals_; }
    void run() override;

private:
    const std::shared_ptr<PromotionSource> service_;
    PromotionSignals* const signals_;
};

}  // namespace korvane::jobs

Q_DECLARE_METATYPE(korvane::jobs::TrackResultPtr)
Q_DECLARE_METATYPE(korvane::jobs::AudioQualityPtr)
Q_DECLARE_METATYPE(korvane::online::Promotion)
