/*
 * A table header that draws a grip on the trailing edge of one section and lights it up while the
 * pointer is near. The edge is worked out afresh for each paint and pointer move, so resizing or
 * scrolling leaves nothing stale; only the hover flag lasts between events. The resizing itself is
 * left to QHeaderView.
 */
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QVariant>

namespace korvane::widgets {

TrackTableHeader::TrackTableHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {
    // Without tracking, moves would arrive only while a button is held and the hover look would
    // not appear.
    setMouseTracking(true);
    _set_resize_cursor(Qt::OpenHandCursor);
    _track_boundary_hover = false;
    setToolTip(QStringLiteral("↔ Kéo tay nắm giữa TRACK và TIẾN ĐỘ để đổi độ rộng TRACK"));
    setStatusTip(QStringLiteral("Kéo tay nắm ↔ giữa TRACK và TIẾN ĐỘ để mở rộng hoặc thu gọn tên track."));
}

// The property is read on each call, so it can be changed at run time. A section that does not
// exist or is hidden has no edge, and then there is no grip and no hover.
std::optional<double> TrackTableHeader::_track_boundary_x() const {
    const int logical_index = logical_index_from_property(property("trackLogicalIndex"), TRACK_LOGICAL_INDEX);
    if (visualIndex(logical_index) < 0 || isSectionHidden(logical_index)) return std::nullopt;
    return double(sectionViewportPosition(logical_index) + sectionSize(logical_index));
}

bool TrackTableHeader::_near_track_boundary(double x_position) const {
    return near_boundary(x_position, _track_boundary_x(), HANDLE_HIT_RADIUS);
}

void TrackTableHeader::_set_resize_cursor(Qt::CursorShape cursor) {
    setCursor(cursor);
    // The viewport covers the header and can carry its own cursor, so both are set.
    viewport()->setCursor(cursor);
}

void TrackTableHeader::paintEvent(QPaintEvent* event) {
    QHeaderView::paintEvent(event);
    const std::optional<double> boundary = _track_boundary_x();
    if (!boundary || !grip_visible(*boundary, width())) return;
    const GripGeometry grip = grip_geometry(nearest_int(*boundary), height());

    // Opened after the inherited painting so the grip lies on top, and on the viewport because
    // that is the surface a scroll area paints.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent(_track_boundary_hover ? "#fff0be" : "#e8bd76");
    const QBrush fill(QColor(_track_boundary_hover ? "#3f4b59" : "#293746"));
    painter.setPen(QPen(accent, _track_boundary_hover ? 2.2 : 1.8));
    painter.drawLine(grip.accent);
    painter.setBrush(fill);
    painter.drawRoundedRect(grip.handle, 4.0, 4.0);
    painter.setPen(QPen(accent, 1.2));
    painter.drawRoundedRect(grip.inner, 4.0, 4.0);
    painter.setPen(QPen(QColor("#fff5d6"), 1.5));
    for (const QLineF& stroke : grip.arrow) painter.drawLine(stroke);
}

void TrackTableHeader::mouseMoveEvent(QMouseEvent* event) {
    QHeaderView::mouseMoveEvent(event);
    // While the left button is down the hover look and cursor stay as they were, so a resize does
    // not flicker when the pointer runs ahead of the edge.
    if (event->buttons() & Qt::LeftButton) return;
    const bool near = _near_track_boundary(event->position().x());
    _track_boundary_hover = near;
    _set_resize_cursor(near ? Qt::SizeHorCursor : Qt::OpenHandCursor);
    update();
    viewport()->update();
}

void TrackTableHeader::leaveEvent(QEvent* event) {
    _track_boundary_hover = false;
    _set_resize_cursor(Qt::OpenHandCursor);
    update();
    viewport()->update();
    QHeaderView::leaveEvent(event);
}

}  // namespace korvane::widgets
