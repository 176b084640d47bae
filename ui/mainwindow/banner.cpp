// The promotion strip under the header: built hidden, filled once by one background fetch.
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>

#include <exception>

#include "jobs/worker.hpp"
#include "ui/mainwindow/eliding_label.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/plain_text.hpp"

namespace korvane::mainwindow {

PromotionSourcePtr make_default_promotion_service() {
    // The web service's promotion; a build without a service origin gets a source that never asks.
    return jobs::default_promotion_source();
}

// Builds the strip and also stores its parts in the window's members, which _apply_promotion later
// fills. The frame has no parent yet, so the caller has to place it in a layout that takes
// ownership.
QFrame* MainWindow::_build_promotion_banner() {
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("promotionBanner"));
    banner->setMaximumHeight(0);
    banner->setVisible(false);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(9);

    promotion_badge = new QLabel(QStringLiteral(u"🔥  ƯU ĐÃI"));
    promotion_badge->setObjectName(QStringLiteral("promotionBadge"));
    promotion_title = new QLabel;
    promotion_title->setObjectName(QStringLiteral("promotionTitle"));
    // The title comes from the promotion's data, so any markup in it is shown as plain characters.
    // The message needs no such line because ElidingLabel sets the same format in its constructor.
    promotion_title->setTextFormat(Qt::PlainText);
    promotion_title->setMaximumWidth(260);
    // With the Maximum policy the title takes no more width than its text needs, and never over
    // 260 pixels. The message, the one item with a stretch factor, gets the rest.
    promotion_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    promotion_message = new ElidingLabel;
    promotion_message->setObjectName(QStringLiteral("promotionMessage"));
    promotion_message->setWordWrap(false);
    promotion_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A long message ends in "…" at the strip's edge rather than widening the window; its tooltip
    // holds the whole text.
    promotion_open_button = new QPushButton;
    promotion_open_button->setObjectName(QStringLiteral("promotionButton"));
    promotion_open_button->setProperty("compact", true);
    promotion_open_button->setCursor(Qt::PointingHandCursor);
    connect(promotion_open_button, &QPushButton::clicked, this,
            [this] { run_slot("open_promotion", {}, [this] { open_promotion(); }); });

    row->addWidget(promotion_badge, 0);
    row->addWidget(promotion_title, 0);
    row->addWidget(promotion_message, 1);
    row->addWidget(promotion_open_button, 0);

    promotion_banner = banner;
    promotion_banner->setToolTip(QStringLiteral(u"Thông tin ưu đãi do website KORVANE cung cấp."));
    return banner;
}

void MainWindow::_start_promotion_fetch() {
    if (_promotion_worker_started) return;
    jobs::PromotionWorker* job = nullptr;
    try {
        // A service that is already set is used as it is; the default one is made only when none
        // is there.
        if (!promotion_service) promotion_service = make_default_promotion_service();
        job = new jobs::PromotionWorker(promotion_service);
    } catch (const std::exception&) {
        // No usable service: the strip stays hidden for this window, and nothing is retried.
        return;
    }
    // From here on a further call returns at the top, however the fetch ends, as neither slot
    // below clears the flag.
    _promotion_worker_started = true;
    // Both signals are connected before the job starts, so even an instant result finds its slot.
    // With the window as context object, the slots run on the window's thread although the job
    // runs in the pool, and the connection ends with the window.
    connect(job->holder(), &jobs::PromotionSignals::finished, this, [this](const QVariant& promotion) {
        run_slot("_apply_promotion", {promotion}, [&] { _apply_promotion(promotion); });
    });
    connect(job->holder(), &jobs::PromotionSignals::failed, this, [this](const QString& detail) {
        run_slot("_promotion_fetch_failed", {detail}, [&] { _promotion_fetch_failed(detail); });
    });
    // The pool owns the job and deletes it when it has run; the window keeps no pointer to it.
    promotion_thread_pool->start(job);
}

void MainWindow::_apply_promotion(const QVariant& value) {
    // A value of another type, an empty QVariant included, means there is no promotion. Forgetting
    // the active one as well keeps open_promotion from following an old link.
    if (value.metaType() != QMetaType::fromType<Promotion>()) {
        _active_promotion.reset();
        promotion_banner->setMaximumHeight(0);
        promotion_banner->hide();
        return;
    }
    const Promotion promotion = value.value<Promotion>();
    _active_promotion = promotion;
    const QString title = QString::fromStdString(promotion.title);
    const QString message = QString::fromStdString(promotion.message);
    // The strip was built with a maximum height of 0, so show() alone would leave it without any
    // height; the cap has to go first.
    promotion_banner->setMaximumHeight(QWIDGETSIZE_MAX);
    promotion_title->setText(title);
    promotion_message->setText(message);
    promotion_message->setToolTip(plain_tooltip(message));
    promotion_open_button->setText(plain_caption(QString::fromStdString(promotion.button_text)));
    // A tooltip has no text format setting and Qt would render markup found in it, hence the
    // detour through plain_tooltip for text that comes from the promotion.
    promotion_open_button->setToolTip(
        plain_tooltip(QStringLiteral(u"Mở ưu đãi trên website: ") + QString::fromStdString(promotion.url)));
    promotion_banner->show();
}

void MainWindow::_promotion_fetch_failed(const QString&) {
    promotion_banner->setMaximumHeight(0);
    promotion_banner->hide();
}

void MainWindow::open_promotion() {
    if (!_active_promotion) return;
    // The address is checked at the click, and without a valid link the click does nothing.
    const std::optional<QString> link = validate_external_url(QString::fromStdString(_active_promotion->url));
    if (!link) return;
    QDesktopServices::openUrl(QUrl(*link));
}

}  // namespace korvane::mainwindow
