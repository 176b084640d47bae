// The window's construction, header bar, resize handling, external links and notices.
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QResizeEvent>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>

#include "core/error.hpp"
#include "look/branding.hpp"
#include "store/history.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"

namespace korvane::mainwindow {

// Builds the window in a fixed order: the members that do background work, the settings, the
// preview player, then the widgets, their connections and the restored state. The hooks and
// callbacks given to the members capture this window while it is still incomplete, so none of them
// may be called before the body has finished building what they use.
MainWindow::MainWindow(std::filesystem::path history_path_arg, SecurityContextPtr security_context_arg,
                       PromotionSourcePtr promotion_service_arg, std::shared_ptr<Prompts> prompts)
    : QMainWindow(nullptr),
      quality_scans_(std::make_unique<QualityScans>(
          *this, QualityScans::Hooks{
                     .find = [this](const QString& key) { return tracks_.find(key); },
                     .find_by_intake_path = [this](const QString& key) { return tracks_.find_by_intake_path(key); },
                     .render = [this](const core::TrackResult& track) { _render_listed_row(track); },
                     .changed = [this] { _schedule_history_save(); },
                     .run_slot = [this](const char* slot, const QVariantList& values,
                                        const std::function<void()>& body) { run_slot(slot, values, body); },
                 })),
      queue_(*this, [this](const char* slot, const QVariantList& values, const std::function<void()>& take_in) {
          // The queue passes its take-in work through run_slot, so the observer hears of it and an
          // exception ends in the status line.
          run_slot(slot, values, take_in);
      }),
      history_(*this, history_path_arg.empty() ? store::default_history_path() : std::move(history_path_arg),
               [this] { run_slot("_save_history", {}, [this] { _save_history_in_background(); }); }),
      prompts_(prompts ? std::move(prompts) : std::make_shared<QtPrompts>()) {
    security_context = std::move(security_context_arg);
    setWindowTitle(app_name() + QStringLiteral(" v") + app_display_version() +
                   QStringLiteral(u" \u2014 Key & BPM Analysis"));
    setWindowIcon(look::korvane_icon());
    resize(1280, 790);
    setMinimumSize(1280, 720);
    setAcceptDrops(true);

    settings = std::make_unique<QSettings>(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);

    // A null service is allowed. With a start-up context the fetch below still runs and makes the
    // default source; with neither a context nor a service no fetch is timed.
    promotion_ = std::make_unique<PromotionFetch>(*this, std::move(promotion_service_arg));

    // The device watcher comes now, for the device list; the player and its output when first needed.
    preview_ = std::make_unique<PreviewPlayer>(*this);
    // The saved volume is a percentage and the player takes a fraction: 80 becomes 0.8.
    preview_->set_volume(static_cast<float>(_saved_preview_volume()) / 100.0F);

    // The two connecting steps need the widgets made here, and _connect_events also needs the
    // preview player made above. Restoring comes last, with the handlers already in place.
    _build_ui();
    _connect_events();
    _connect_analysis_reports();
    _restore_window_state();
    _restore_history();

    // The zero timer runs once control is back in the event loop, which gives the caller the
    // chance to show the window first. With this window as its context, the timer is dropped if
    // the window is destroyed before that.
    if (security_context)
        QTimer::singleShot(0, this, [this] { _brand_notice_once_window_is_up(); });
    // The fetch keeps its time whether or not the notice has been shown.
    if (security_context || promotion_->service())
        QTimer::singleShot(100, this,
                           [this] { run_slot("_start_promotion_fetch", {}, [this] { _start_promotion_fetch(); }); });
}

// Clearing a pool drops the jobs that are still queued but does not stop a running one. Closing
// the window therefore waits only for work already under way, not for the whole backlog.
MainWindow::~MainWindow() {
    // The pools wait for their running jobs as they end; the jobs touch no window state.
    queue_.pool()->clear();
    quality_scans_->pool()->clear();
    promotion_->pool()->clear();
}

// The one barrier between handlers and the event loop: it reports the slot to the observer, runs
// the body and turns an exception into a status text. The body has finished when this returns,
// which is why callers may capture their arguments by reference. The observer is called outside
// the try block, so it must not throw; it hears of a slot even when the body then fails.
void MainWindow::run_slot(const char* slot, const QVariantList& values, const std::function<void()>& body) {
    if (slot_observer) slot_observer(QString::fromLatin1(slot), values);
    QString failure;
    try {
        body();
        // Success leaves the status line alone, so a text the body has set stays.
        return;
    } catch (const core::Error& error) {
        failure = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    } catch (...) {
        failure = QStringLiteral(u"lỗi không xác định");
    }
    // The label is made late in _build_ui; a failure before that has no place to be shown and is
    // dropped.
    if (status_label)
        status_label->setText(QStringLiteral(u"Không thực hiện được thao tác: ") + failure.trimmed());
}

// Stacks three rows in the central widget: the header, the promotion banner, and the sidebar
// beside the content. Most widgets are made without a parent; the layouts hand them to `root`, and
// setCentralWidget hands `root` to the window, which then deletes them all.
void MainWindow::_build_ui() {
    auto* root = new QWidget;
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(22, 18, 22, 20);
    root_layout->setSpacing(14);

    auto* header = new QHBoxLayout;

    auto* logo = new QLabel;
    logo->setFixedSize(38, 38);
    logo->setPixmap(look::korvane_icon(38).pixmap(38, 38));
    logo->setToolTip(app_name());

    auto* brand = new QLabel(app_name().toUpper() + QStringLiteral(" v") + app_display_version());
    brand->setObjectName(QStringLiteral("title"));
    brand->setWordWrap(false);

    auto* subtitle = new QLabel(QStringLiteral("Key & BPM Analysis for DJs & Producers"));
    subtitle->setObjectName(QStringLiteral("muted"));
    subtitle->setWordWrap(true);

    auto* privacy_notice = new QLabel(QStringLiteral(u"🔒  KHÔNG TẢI FILE LÊN MẠNG"));
    privacy_notice->setObjectName(QStringLiteral("privacyNotice"));
    privacy_notice->setToolTip(
        QStringLiteral(u"File nhạc được phân tích hoàn toàn trên máy này; app không tải waveform lên máy chủ."));

    auto* intro = new QVBoxLayout;
    intro->setSpacing(3);
    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(10);
    title_line->addWidget(brand);
    title_line->addStretch(1);
    intro->addLayout(title_line);
    intro->addWidget(subtitle);

    const ExternalLinks& links = external_links();
    support_button = new QPushButton(QStringLiteral(u"Hỗ trợ Zalo"));
    support_button->setObjectName(QStringLiteral("supportButton"));
    // Set before the button is first polished, so a style sheet rule on this property applies
    // without polishing it again.
    support_button->setProperty("compact", true);
    support_button->setToolTip(QStringLiteral(u"Mở nhóm hỗ trợ KORVANE trên Zalo: ") + links.support_zalo_url);
    support_button->setCursor(Qt::PointingHandCursor);
    support_button->setFixedWidth(112);

    website_button = new QPushButton(QStringLiteral(u"Trang chủ KORVANE"));
    website_button->setObjectName(QStringLiteral("websiteButton"));
    website_button->setProperty("compact", true);
    website_button->setToolTip(QStringLiteral(u"Mở trang chủ chính thức: ") + links.website_url);
    website_button->setCursor(Qt::PointingHandCursor);
    website_button->setFixedWidth(140);

    // A link the build does not name would lead nowhere: its button is not shown at all.
    if (links.support_zalo_url.trimmed().isEmpty()) support_button->hide();
    // An explicit hide lasts: showing the window later does not bring the button back.
    if (links.website_url.trimmed().isEmpty()) website_button->hide();

    security_button = new QPushButton(QStringLiteral(u"Phiên bản"));
    security_button->setToolTip(QStringLiteral(u"Xem phiên bản đang dùng và kiểm tra bản cập nhật mới."));
    security_button->setFixedWidth(156);

    header->addWidget(logo, 0, Qt::AlignVCenter);
    header->addSpacing(8);
    // Only the title block stretches, so it takes the spare width and keeps the notice and the
    // buttons at the right edge.
    header->addLayout(intro, 1);
    header->addWidget(privacy_notice);
    header->addSpacing(10);
    header->addWidget(support_button);
    header->addWidget(website_button);
    header->addWidget(security_button);

    // A status too long for its 270 pixels ends in "…" and shows itself whole when pointed at.
    auto* status_line = new ElidingLabel(QStringLiteral(u"Sẵn sàng"));
    status_line->set_whole_text_tooltip(true);
    // From here on run_slot has a label for its failures.
    status_label = status_line;
    status_label->setObjectName(QStringLiteral("muted"));
    status_label->setToolTip(QStringLiteral(u"Trạng thái hiện tại của thao tác đang chạy trong app."));

    root_layout->addLayout(header);
    root_layout->addWidget(_build_promotion_banner());

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    // The sidebar keeps its own width and stays at the top, while the content column takes the
    // remaining width.
    body->addWidget(_build_sidebar(), 0, Qt::AlignTop);
    body->addLayout(_build_content(), 1);
    root_layout->addLayout(body, 1);

    setCentralWidget(root);
    // The table has no final width while the interface is being built, so the first fit waits for
    // the event loop.
    QTimer::singleShot(0, this, [this] { run_slot("_fit_table_columns", {}, [this] { _fit_table_columns(); }); });
}

// The four adjustments share one slot: if one throws, those after it are skipped until the next
// resize. The observer gets only the new size.
void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    run_slot("resizeEvent", {event->size()}, [this] {
        _update_camelot_wheel_layout();
        _update_energy_guide_layout();
        _fit_table_columns();
        _refresh_now_playing_label();
    });
}

void MainWindow::show_security_dialog() {
    // The dialog is promised a context that is never null, so its absence is answered here with a
    // notice.
    if (!security_context) {
        prompts().information(this, SECURITY_UNAVAILABLE_TITLE, SECURITY_UNAVAILABLE_TEXT);
        return;
    }
    prompts().security_dialog(this, security_context);
}

namespace {

// Calls `then` at the next turn of the event loop after `window` is first exposed, once its
// contents have been drawn.
class FirstExposeWatch : public QObject {
public:
    // The watched window is the parent, so a watch that never fires is deleted along with it.
    FirstExposeWatch(QWindow* window, QObject* context, std::function<void()> then)
        : QObject(window), context_(context), then_(std::move(then)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends Expose when a window becomes hidden, hence the isExposed test. Testing
        // `then_` keeps a further event, arriving before deleteLater takes effect, from firing a
        // second time.
        if (event->type() == QEvent::Expose && then_ && static_cast<QWindow*>(watched)->isExposed()) {
            // A filter sees the event before the window does, so the call is put off until the
            // window has handled it and drawn.
            QTimer::singleShot(0, context_, std::move(then_));
            // A moved-from std::function is in an unspecified state; only this assignment makes
            // the test above reliable.
            then_ = nullptr;
            deleteLater();
        }
        // The event must go on to the window, or it would not draw its first contents.
        return false;
    }

private:
    QObject* context_;
    std::function<void()> then_;
};

}  // namespace

void MainWindow::_brand_notice_once_window_is_up() {
    // The notice is a window of its own over this one: once this window is shown, it is drawn
    // first, so that it is up before the notice covers it. However long that takes, the notice
    // waits for it; a window not shown yet gets the notice at once.
    brand_notice_.arm();
    // The handle is null until the native window exists; that case takes the direct path below.
    QWindow* handle = windowHandle();
    if (isVisible() && handle && !handle->isExposed()) {
        // No pointer is kept: the watch belongs to the handle and deletes itself after firing.
        new FirstExposeWatch(handle, this, [this] { _take_due_brand_notice(); });
        return;
    }
    _take_due_brand_notice();
}

void MainWindow::_take_due_brand_notice() {
    // Both the direct path and the watch end here. The test stands before run_slot, so the
    // observer hears only of a notice that is really due.
    if (!brand_notice_.take()) return;
    run_slot("_show_brand_migration_notice", {}, [this] { _show_brand_migration_notice(); });
}

void MainWindow::_show_brand_migration_notice() {
    // The flag is stored before the notice opens: a notice left open when the program ends is
    // not shown again.
    if (!look::claim_migration_notice(*settings)) return;
    prompts().information(this, look::MIGRATION_NOTICE_TITLE, look::MIGRATION_NOTICE_BODY);
}

// Uses nothing but the build's link, so it can be called without a window object; an empty link
// opens nothing.
void MainWindow::open_website() {
    const QString link = external_links().website_url;
    if (!link.isEmpty()) QDesktopServices::openUrl(QUrl(link));
}

void MainWindow::open_support() {
    const QString link = external_links().support_zalo_url;
    if (!link.isEmpty()) QDesktopServices::openUrl(QUrl(link));
}

}  // namespace korvane::mainwindow
