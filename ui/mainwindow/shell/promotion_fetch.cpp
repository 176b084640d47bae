// The promotion fetch: one background job per window, its report handed to the strip.
#include "ui/mainwindow/shell/promotion_fetch.hpp"

#include <QThreadPool>

#include <exception>

#include "jobs/worker.hpp"

namespace korvane::mainwindow {

PromotionSourcePtr make_default_promotion_service() {
    // The web service's promotion; a build without a service origin gets a source that never asks.
    return jobs::default_promotion_source();
}

PromotionFetch::PromotionFetch(QObject& owner, PromotionSourcePtr service)
    : service_(std::move(service)), pool_(new QThreadPool(&owner)) {
    pool_->setMaxThreadCount(1);
}

void PromotionFetch::start(QObject& context, std::function<void(const QVariant&)> finished,
                           std::function<void(const QString&)> failed) {
    if (started_) return;
    jobs::PromotionWorker* job = nullptr;
    try {
        if (!service_) service_ = make_default_promotion_service();
        job = new jobs::PromotionWorker(service_);
    } catch (const std::exception&) {
        // No usable service: the strip stays hidden for this window, and nothing is retried.
        return;
    }
    started_ = true;
    QObject::connect(job->holder(), &jobs::PromotionSignals::finished, &context, std::move(finished));
    QObject::connect(job->holder(), &jobs::PromotionSignals::failed, &context, std::move(failed));
    // The pool owns the job and deletes it when it has run.
    pool_->start(job);
}

}  // namespace korvane::mainwindow
