/*
 * Runs one analysis, quality read or promotion fetch per job and turns its result or exception
 * into signals on the job's holder. Each run() works inside a try block: success emits finished
 * and returns, while a handler only stores the failure text, so that failed is emitted in one
 * place behind the handlers. A holder that belongs to the job is handed to deleteLater() last,
 * after which the job must not touch it. Loading the library sets the thread limits and registers
 * the payload types beforehand.
 */
#include "jobs/worker.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "core/error.hpp"
#include "engine/analyzer.hpp"
#include "online/endpoints.hpp"
#include "tags/metadata.hpp"

namespace korvane::jobs {

void apply_thread_count_defaults() {
    // The final 0 makes setenv keep an existing value. Changing the environment can race with
    // threads that read it, so this belongs before any other thread starts.
    for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) ::setenv(name, "1", 0);
}

namespace {

// Runs when the library is loaded, before any job calls into the engine.
const bool thread_defaults_applied = [] {
    apply_thread_count_defaults();
    // The signals carry these types inside a QVariant; registration makes them known to QMetaType
    // under these names as well.
    qRegisterMetaType<TrackResultPtr>("korvane::jobs::TrackResultPtr");
    qRegisterMetaType<AudioQualityPtr>("korvane::jobs::AudioQualityPtr");
    qRegisterMetaType<online::Promotion>("korvane::online::Promotion");
    return true;
}();

std::string type_name(const std::type_info& type) {
    int status = 0;
    // The demangled text comes from malloc, hence std::free below, which also accepts the null
    // pointer of a failed call. In that case the mangled name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type.name();
    std::free(demangled);
    return name;
}

QString path_text(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

core::TrackResult default_analyze(const std::filesystem::path& path, const std::function<void(int)>& progress) {
    engine::AnalyzeOptions options;
    options.progress_callback = progress;
    options.duration_reader = [](const std::filesystem::path& p) { return tags::read_audio_duration(p); };
    return engine::analyze_file(path, options);
}

core::AudioQuality default_read(const std::filesystem::path& path) { return tags::read_audio_quality(path); }

}  // namespace

QString failure_detail(const std::exception& error, const char* where) {
    const QString text = QString::fromUtf8(error.what()).trimmed();
    if (!text.isEmpty()) return text;
    // typeid on the reference yields the thrown object's dynamic type: a std::runtime_error with a
    // blank message gives a last line of "std::runtime_error", not "std::exception". Both values
    // go into one arg() call, so a "%2" inside the first is not replaced.
    return QStringLiteral("Traceback (most recent call last):\n  in %1\n%2")
        .arg(QString::fromUtf8(where), QString::fromStdString(type_name(typeid(error))));
}

namespace {

QString unknown_detail(const char* where) {
    return QStringLiteral("Traceback (most recent call last):\n  in %1\nunknown exception").arg(QString::fromUtf8(where));
}

}  // namespace

AnalysisWorker::AnalysisWorker(std::filesystem::path path, AnalyzeFn analyze)
    : path_(std::move(path)),
      analyze_(analyze ? std::move(analyze) : AnalyzeFn(default_analyze)),
      signals_(new WorkerSignals),
      owns_holder_(true) {
    (void)thread_defaults_applied;
}

// run() emits through `shared_holder` without testing it, so it must not be null.
AnalysisWorker::AnalysisWorker(std::filesystem::path path, AnalyzeFn analyze, WorkerSignals* shared_holder)
    : path_(std::move(path)),
      analyze_(analyze ? std::move(analyze) : AnalyzeFn(default_analyze)),
      signals_(shared_holder),
      owns_holder_(false) {
    (void)thread_defaults_applied;
}

void AnalysisWorker::end_reports() {
    if (owns_holder_) signals_->deleteLater();
}

void AnalysisWorker::run() {
    QString detail;
    try {
        // The callback captures `this` and emits on the pool thread, so `analyze_` must not keep
        // it beyond its own call.
        core::TrackResult result = analyze_(path_, [this](int percent) { emit signals_->progress(path_text(path_), percent); });
        // The record travels as a shared_ptr, so copying the QVariant into queued signals copies a
        // pointer and not the whole analysis; receivers share one record.
        emit signals_->finished(path_text(path_), QVariant::fromValue(std::make_shared<core::TrackResult>(std::move(result))));
        end_reports();
        return;
    } catch (const std::exception& e) {
        detail = failure_detail(e, "AnalysisWorker::run");
    } catch (...) {
        detail = unknown_detail("AnalysisWorker::run");
    }
    emit signals_->failed(path_text(path_), detail);
    end_reports();
}

QualityWorker::QualityWorker(std::filesystem::path path, QualityFn read)
    : path_(std::move(path)),
      read_(read ? std::move(read) : QualityFn(default_read)),
      signals_(new WorkerSignals),
      owns_holder_(true) {
    (void)thread_defaults_applied;
}

QualityWorker::QualityWorker(std::filesystem::path path, QualityFn read, WorkerSignals* shared_holder, ClaimFn claim)
    : path_(std::move(path)),
      read_(read ? std::move(read) : QualityFn(default_read)),
      claim_(std::move(claim)),
      signals_(shared_holder),
      owns_holder_(false) {
    (void)thread_defaults_applied;
}

void QualityWorker::end_reports() {
    if (owns_holder_) signals_->deleteLater();
}

void QualityWorker::run() {
    QString detail;
    try {
        // The claim is asked inside the try block, so one that throws is reported through failed.
        // Only the constructor with a shared holder can set a claim, so end_reports() deletes
        // nothing on this path.
        if (claim_ && !claim_()) {
            end_reports();
            return;
        }
        core::AudioQuality quality = read_(path_);
        emit signals_->finished(path_text(path_), QVariant::fromValue(std::make_shared<core::AudioQuality>(std::move(quality))));
        end_reports();
        return;
    } catch (const std::exception& e) {
        detail = failure_detail(e, "QualityWorker::run");
    } catch (...) {
        detail = unknown_detail("QualityWorker::run");
    }
    emit signals_->failed(path_text(path_), detail);
    end_reports();
}

ServicePromotionSource::ServicePromotionSource(std::shared_ptr<online::PromotionService> service)
    : service_(std::move(service)) {
    if (!service_) throw core::Error("Không có dịch vụ khuyến mãi.");
}

QVariant ServicePromotionSource::fetch() {
    const std::optional<online::Promotion> promotion = service_->fetch();
    // An absent promotion is a normal result: the null QVariant goes out through finished, not
    // failed.
    return promotion ? QVariant::fromValue(*promotion) : QVariant();
}

namespace {
// A build without a service: there is never a promotion, and nothing is asked.
class NoPromotionSource : public PromotionSource {
public:
    QVariant fetch() override { return {}; }
};
}  // namespace

std::shared_ptr<PromotionSource> default_promotion_source() {
    if (!online::online_enabled()) return std::make_shared<NoPromotionSource>();
    return std::make_shared<ServicePromotionSource>(std::make_shared<online::PromotionService>());
}

PromotionWorker::PromotionWorker() : PromotionWorker(default_promotion_source()) {}

PromotionWorker::PromotionWorker(std::shared_ptr<PromotionSource> service)
    : service_(std::move(service)), signals_(new PromotionSignals) {
    if (!service_) {
        // The destructor does not run when a constructor throws, so the holder made in the
        // initializer list is deleted here by hand. A direct delete will do, since no one else has
        // seen the pointer yet.
        delete signals_;
        throw core::Error("Không có dịch vụ khuyến mãi.");
    }
}

void PromotionWorker::run() {
    QString detail;
    try {
        const QVariant promotion = service_->fetch();
        emit signals_->finished(promotion);
        signals_->deleteLater();
        return;
    } catch (const std::exception& e) {
        detail = failure_detail(e, "PromotionWorker::run");
    } catch (...) {
        detail = unknown_detail("PromotionWorker::run");
    }
    emit signals_->failed(detail);
    signals_->deleteLater();
}

}  // namespace korvane::jobs
