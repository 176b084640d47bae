// The promotion strip under the header: built hidden, filled once by one background fetch.
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "jobs/worker.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/shell/promotion_fetch.hpp"

namespace korvane::mainwindow {

// Creates the widgets and stores them in the window's members, which _apply_promotion and
// _promotion_fetch_failed use without a null check, so this must run before the fetch starts. The
// frame has no parent yet; the caller gives it one by placing it.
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
    // The title comes from the network; with QLabel's default format, text that looks like markup
    // would be rendered as rich text.
    promotion_title->setTextFormat(Qt::PlainText);
    promotion_title->setMaximumWidth(260);
    // The title never grows past its own text or 260 px, which leaves the spare width to the
    // message, the one widget with a stretch.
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

// Hands over one callback for an answer and one for a failure; each runs its handler through
// run_slot, as the button's click does.
void MainWindow::_start_promotion_fetch() {
    promotion_->start(
        *this,
        [this](const QVariant& promotion) {
            run_slot("_apply_promotion", {promotion}, [&] { _apply_promotion(promotion); });
        },
        [this](const QString& detail) {
            run_slot("_promotion_fetch_failed", {detail}, [&] { _promotion_fetch_failed(detail); });
        });
}

void MainWindow::_apply_promotion(const QVariant& value) {
    // Anything that is not exactly a Promotion, an empty QVariant included, means there is nothing
    // to show: the active promotion is cleared and the strip collapsed.
    if (value.metaType() != QMetaType::fromType<Promotion>()) {
        promotion_->set_active(std::nullopt);
        promotion_banner->setMaximumHeight(0);
        promotion_banner->hide();
        return;
    }
    const Promotion promotion = value.value<Promotion>();
    // Stored before the strip appears, because open_promotion reads its link from here and not
    // from the button.
    promotion_->set_active(promotion);
    const QString title = QString::fromStdString(promotion.title);
    const QString message = QString::fromStdString(promotion.message);
    // Lifts the zero height set when the strip was built; show() alone would leave it without any
    // height.
    promotion_banner->setMaximumHeight(QWIDGETSIZE_MAX);
    promotion_title->setText(title);
    promotion_message->setText(message);
    promotion_message->setToolTip(plain_tooltip(message));
    promotion_open_button->setText(plain_caption(QString::fromStdString(promotion.button_text)));
    promotion_open_button->setToolTip(
        plain_tooltip(QStringLiteral(u"Mở ưu đãi trên website: ") + QString::fromStdString(promotion.url)));
    promotion_banner->show();
}

// Collapses the strip as an answer without a promotion does; the failure's detail is not shown
// here.
void MainWindow::_promotion_fetch_failed(const QString&) {
    promotion_banner->setMaximumHeight(0);
    promotion_banner->hide();
}

// Does nothing without an active promotion or when its link fails validation. What is opened is
// the string the check returns, not the raw one received, so the link opened is the one that was
// accepted.
void MainWindow::open_promotion() {
    const std::optional<Promotion>& active = promotion_->active();
    if (!active) return;
    const std::optional<QString> link = validate_external_url(QString::fromStdString(active->url));
    if (!link) return;
    QDesktopServices::openUrl(QUrl(*link));
}

}  // namespace korvane::mainwindow
