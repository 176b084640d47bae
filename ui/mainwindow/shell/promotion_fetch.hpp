#pragma once
// The promotion strip's own state: the service it asks, the one-thread pool its fetch runs on,
// whether the fetch has started (it runs once per window) and the promotion the strip shows.
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "ui/mainwindow/shell/links.hpp"

class QObject;
class QThreadPool;

namespace korvane::jobs {
class PromotionSource;
}  // namespace korvane::jobs

namespace korvane::mainwindow {

using PromotionSourcePtr = std::shared_ptr<jobs::PromotionSource>;

// The promotion source the window creates when it was given none: the service of the online
// configuration, which finds no promotion when the build names no service.
PromotionSourcePtr make_default_promotion_service();

class PromotionFetch {
public:
    // The pool is a child of `owner`; a null `service` means the default one, made at the fetch.
    PromotionFetch(QObject& owner, PromotionSourcePtr service);
    PromotionFetch(const PromotionFetch&) = delete;
    PromotionFetch& operator=(const PromotionFetch&) = delete;

    // Starts the fetch once: its report reaches `finished` or `failed` on `context`'s thread.
    // Nothing starts when it has started before, or when no service can be made (then it is not
    // tried again either).
    void start(QObject& context, std::function<void(const QVariant&)> finished,
               std::function<void(const QString&)> failed);
    // The service asked, null until the fetch makes the default one when none was given.
    const PromotionSourcePtr& service() const { return service_; }
    QThreadPool* pool() const { return pool_; }

    // The promotion the strip shows, none while it is hidden.
    const std::optional<Promotion>& active() const { return active_; }
    void set_active(std::optional<Promotion> promotion) { active_ = std::move(promotion); }

private:
    // For the tests, through their one seam (tests/ui/mainwindow/window_access.hpp).
    friend struct WindowAccess;
    // Set once the fetch has started. Only a marker: the job belongs to the pool and ends there,
    // and nothing keeps a pointer to it.
    bool started() const { return started_; }

    PromotionSourcePtr service_;
    QThreadPool* pool_ = nullptr;
    bool started_ = false;
    std::optional<Promotion> active_;
};

}  // namespace korvane::mainwindow
