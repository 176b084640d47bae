/*
 * A table that takes dropped files and can be panned sideways with the left button, coasting on
 * after the release. A press while the columns overflow is only a candidate: the first clear
 * movement makes it either a pan, which puts the earlier selection back, or an ordinary drag left
 * to QTableWidget. Samples of the pointer taken during the pan give the release speed, which a
 * timer then wears down frame by frame through the horizontal scroll bar. Selection signals are
 * blocked during a candidate press, so move, release and focus loss must between them announce the
 * change or drop it.
 */
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvane::widgets {

namespace {

constexpr size_t MAX_SAMPLES = 12;
constexpr double SAMPLE_WINDOW = 0.14;  // seconds of pointer history behind a release speed
// Samples closer together than this give no speed, which keeps the division in _release_velocity
// away from zero.
constexpr double MIN_SAMPLE_SPAN = 0.0001;
constexpr double MIN_STEP = 0.001;   // seconds a coasting step covers at least ...
constexpr double MAX_STEP = 0.05;    // ... and at most, however the timer fires
constexpr double SPEED_FLOOR = 15.0;  // px/s below which a coast ends

double bounded_velocity(double velocity) {
    return std::max(-DropTable::MAX_VELOCITY, std::min(DropTable::MAX_VELOCITY, velocity));
}

}  // namespace

DropTable::DropTable(int rows, int columns) : QTableWidget(rows, columns), clock_(steady_seconds) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    _momentum_timer = new QTimer(this);
    _momentum_timer->setTimerType(Qt::PreciseTimer);
    _momentum_timer->setInterval(FRAME_INTERVAL);
    connect(_momentum_timer, &QTimer::timeout, this, &DropTable::_advance_momentum);

    // Both signals come from the user working the bar, not from setValue, so the coast's own
    // scrolling does not cancel itself.
    QScrollBar* bar = horizontalScrollBar();
    connect(bar, &QScrollBar::sliderPressed, this, &DropTable::cancel_momentum);
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) { cancel_momentum(); });
}

// An empty function brings back the steady clock, so clock_ can be called without a check.
void DropTable::set_clock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(steady_seconds);
}

bool DropTable::_horizontal_overflow() const {
    const QScrollBar* bar = horizontalScrollBar();
    return bar->maximum() > bar->minimum();
}

// The sorted list without duplicates lets two selections be compared with a plain !=, as
// mousePressEvent does.
std::vector<int> DropTable::selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void DropTable::_remember_selection() {
    _selection_rows_before_pan = selected_rows();
    _current_row_before_pan = currentRow();
}

// Puts back the rows and the current row saved by _remember_selection. The signals are blocked so
// that listeners do not hear of the clearing and reselecting in between.
void DropTable::_restore_selection_after_pan() {
    QItemSelectionModel* selection = selectionModel();
    {
        const QSignalBlocker blocker(selection);
        selection->clearSelection();
        for (int row : _selection_rows_before_pan) {
            // The table may have lost rows since the press, so saved rows that no longer exist are
            // skipped.
            if (row >= 0 && row < rowCount())
                selection->select(model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        if (_current_row_before_pan >= 0 && _current_row_before_pan < rowCount()) {
            // NoUpdate moves the current cell without touching the rows just selected. The column
            // is the present one, or 0 when there is no current cell.
            selection->setCurrentIndex(model()->index(_current_row_before_pan, std::max(0, currentColumn())),
                                       QItemSelectionModel::NoUpdate);
        }
    }
    // The view heard nothing of the change while the signals were blocked.
    viewport()->update();
}

// Keeps at most 12 samples and drops those older than the window, but leaves two in place. After a
// pause in the drag the speed is thus taken across the pause and comes out low: 10 px over 0.5 s
// is just 20 px/s.
void DropTable::_record_velocity_sample(double x_position) {
    const double now = clock_();
    if (_velocity_samples.size() >= MAX_SAMPLES) _velocity_samples.pop_front();
    _velocity_samples.emplace_back(now, x_position);
    const double cutoff = now - SAMPLE_WINDOW;
    while (_velocity_samples.size() > 2 && _velocity_samples.front().first < cutoff) _velocity_samples.pop_front();
}

double DropTable::_release_velocity() const {
    if (_velocity_samples.size() < 2) return 0.0;
    const auto [t0, x0] = _velocity_samples.front();
    const auto [t1, x1] = _velocity_samples.back();
    const double elapsed = t1 - t0;
    if (elapsed <= MIN_SAMPLE_SPAN) return 0.0;
    // Old minus new, because the content follows the pointer: moving left raises the scroll value.
    // From x 300 to 260 in 0.1 s gives +400 px/s before the limit is applied.
    return bounded_velocity((x0 - x1) / elapsed);
}

void DropTable::cancel_momentum() {
    _momentum_timer->stop();
    _momentum_velocity = 0.0;
}

void DropTable::_start_momentum(double velocity) {
    if (std::abs(velocity) < VELOCITY_THRESHOLD) {
        cancel_momentum();
        return;
    }
    _momentum_velocity = bounded_velocity(velocity);
    _momentum_position = horizontalScrollBar()->value();
    _momentum_last_time = clock_();
    // The timer starts before the first step because that step may already end the coast, at an
    // edge for instance. In the reverse order the timer would be started again after being
    // cancelled.
    _momentum_timer->start();
    _advance_momentum();
}

// One step of the coast. The position is carried as a double, since steps of 0.3 px taken from the
// bar's whole-number value would round away and the coast would stall.
void DropTable::_advance_momentum() {
    QScrollBar* bar = horizontalScrollBar();
    const double now = clock_();
    // A late timer moves the content by 0.05 s of travel at most, and a call straight after the
    // start still covers 0.001 s.
    const double elapsed = std::min(MAX_STEP, std::max(MIN_STEP, now - _momentum_last_time));
    _momentum_last_time = now;
    const double proposed = _momentum_position + _momentum_velocity * elapsed;
    const double clamped = std::max(double(bar->minimum()), std::min(double(bar->maximum()), proposed));
    bar->setValue(nearest_int(clamped));
    _momentum_position = clamped;
    // Catches a coast that lands exactly on the end or starts there heading outward, where
    // clamping alone may change nothing.
    const bool at_outward_edge = (bar->value() >= bar->maximum() && _momentum_velocity > 0.0) ||
                                 (bar->value() <= bar->minimum() && _momentum_velocity < 0.0);
    if (clamped != proposed || at_outward_edge) {
        cancel_momentum();
        return;
    }
    const double frame_ratio = elapsed * 1000.0 / FRAME_INTERVAL;
    // Raising the friction to the number of frames elapsed ties the slowdown to time, not to timer
    // ticks: two half-frame steps slow the coast as much as one full frame.
    _momentum_velocity *= std::pow(FRICTION, frame_ratio);
    if (std::abs(_momentum_velocity) < SPEED_FLOOR) cancel_momentum();
}

void DropTable::mousePressEvent(QMouseEvent* event) {
    cancel_momentum();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Ctrl and Shift presses stay with the inherited handling, which uses them to extend the
    // selection.
    const bool can_pan = event->button() == Qt::LeftButton && _horizontal_overflow() &&
                         !(modifiers & (Qt::ControlModifier | Qt::ShiftModifier));
    if (!can_pan) {
        _pan_candidate = false;
        _panning = false;
        _candidate_changed_selection = false;
        QTableWidget::mousePressEvent(event);
        return;
    }
    const QPointF position = event->position();
    _pan_candidate = true;
    _panning = false;
    _press_x = position.x();
    _press_y = position.y();
    _press_scroll = horizontalScrollBar()->value();
    // This has to come before the inherited press below, which may change the selection that a pan
    // must restore.
    _remember_selection();
    _velocity_samples.clear();
    _record_velocity_sample(_press_x);
    {
        // Listeners hear of this press's selection at the release, and not at all if it becomes a pan.
        const QSignalBlocker blocker(selectionModel());
        QTableWidget::mousePressEvent(event);
        _candidate_changed_selection = selected_rows() != _selection_rows_before_pan;
    }
    // The view repaints selection changes on the signals it did not get.
    viewport()->update();
}

void DropTable::mouseMoveEvent(QMouseEvent* event) {
    if (!_pan_candidate || !(event->buttons() & Qt::LeftButton)) {
        QTableWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF position = event->position();
    const double delta_x = position.x() - _press_x;
    const double delta_y = position.y() - _press_y;
    if (!_panning) {
        // Mostly vertical movement gives up the pan for the rest of this press: with 10 px across,
        // 13 px down is enough (over 12), while 11 px is not. The test is skipped once panning has
        // begun, so a pan may wander up and down.
        if (std::abs(delta_y) > std::abs(delta_x) * 1.2) {
            _pan_candidate = false;
            // The release no longer speaks for this press, so its held-back change is told now;
            // the inherited handling announces what the drag changes from here on.
            announce_held_back_selection();
        } else if (std::abs(delta_x) >= DRAG_THRESHOLD) {
            _panning = true;
            // Undoes what the press selected, now that it has turned out to be a pan.
            _restore_selection_after_pan();
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
    }
    if (_panning) {
        // Measured from the press instead of the previous move, so rounding does not add up:
        // pressed at scroll 400 and dragged 30 px left, the bar goes to 430.
        horizontalScrollBar()->setValue(nearest_int(_press_scroll - delta_x));
        _record_velocity_sample(position.x());
        event->accept();
        return;
    }
    QTableWidget::mouseMoveEvent(event);
}

void DropTable::mouseReleaseEvent(QMouseEvent* event) {
    const bool was_candidate = _pan_candidate;
    const bool was_panning = _panning;
    // A pan ends here without the inherited release, so it does not count as a click on a cell.
    if (was_panning && event->button() == Qt::LeftButton) {
        // The release is sampled too, so a pointer held still before letting go lowers the speed.
        _record_velocity_sample(event->position().x());
        const double velocity = _release_velocity();
        _restore_selection_after_pan();
        _pan_candidate = false;
        _panning = false;
        _candidate_changed_selection = false;
        viewport()->setCursor(_horizontal_overflow() ? Qt::OpenHandCursor : Qt::ArrowCursor);
        event->accept();
        _start_momentum(velocity);
        return;
    }
    _pan_candidate = false;
    _panning = false;
    QTableWidget::mouseReleaseEvent(event);
    // Announced after the inherited release, so listeners see the selection as it finally stands.
    // The copy of the candidate flag is needed because the field is already cleared.
    if (was_candidate && _candidate_changed_selection) emit itemSelectionChanged();
    _candidate_changed_selection = false;
}

void DropTable::announce_held_back_selection() {
    if (!_candidate_changed_selection) return;
    // Cleared before the signal, so the same change is not told twice if a listener leads back
    // here.
    _candidate_changed_selection = false;
    emit itemSelectionChanged();
}

void DropTable::mouseDoubleClickEvent(QMouseEvent* event) {
    cancel_momentum();
    _pan_candidate = false;
    _panning = false;
    QTableWidget::mouseDoubleClickEvent(event);
}

void DropTable::wheelEvent(QWheelEvent* event) {
    cancel_momentum();
    QTableWidget::wheelEvent(event);
}

void DropTable::enterEvent(QEnterEvent* event) {
    // The open hand shows only when there is something to pan; during a pan the closed hand stays.
    if (!_panning) viewport()->setCursor(_horizontal_overflow() ? Qt::OpenHandCursor : Qt::ArrowCursor);
    QTableWidget::enterEvent(event);
}

void DropTable::leaveEvent(QEvent* event) {
    if (!_panning) viewport()->unsetCursor();
    QTableWidget::leaveEvent(event);
}

void DropTable::focusOutEvent(QFocusEvent* event) {
    cancel_momentum();
    // A candidate press cut short keeps the selection it made; tell it (a pan already put the old one back).
    if (_pan_candidate && !_panning) announce_held_back_selection();
    // With both flags down, a button still held no longer pans, and its later moves and release
    // take the inherited path.
    _pan_candidate = false;
    _panning = false;
    viewport()->unsetCursor();
    QTableWidget::focusOutEvent(event);
}

void DropTable::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QTableWidget::dragEnterEvent(event);
}

// Qt asks again while the pointer moves, so URLs are accepted here as well as on entry.
void DropTable::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QTableWidget::dragMoveEvent(event);
}

void DropTable::dropEvent(QDropEvent* event) {
    const QStringList paths = paths_from_drop(event);
    // URLs without a local file among them, such as web links, give an empty list and go to the
    // inherited drop.
    if (!paths.isEmpty()) {
        emit files_dropped(paths);
        event->acceptProposedAction();
        return;
    }
    QTableWidget::dropEvent(event);
}

}  // namespace korvane::widgets
