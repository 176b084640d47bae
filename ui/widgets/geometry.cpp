/*
 * Turns widget sizes, angles and property values into the numbers the paint handlers draw with.
 * The functions keep no state: each result depends on the arguments alone, apart from the text
 * measuring handed to shrink_key_size. Most lengths are a share of the widget's size with a lower
 * limit, so small widgets stay legible, and nearest_int is the common way from real numbers to
 * pixels.
 */
#include "ui/widgets/geometry.hpp"

#include "core/numbers.hpp"

#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>

namespace korvane::widgets {

// 2.5 gives 2 and 3.5 gives 4. Infinity and NaN give 0, and the rest is clamped before the cast,
// because casting a double outside int's range is undefined.
int nearest_int(double value) {
    const double rounded = core::round_half_even(value);
    if (!std::isfinite(rounded)) return 0;
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(rounded, low, high));
}

// QRect's right and bottom are the last pixels inside, so a 16 x 16 indicator at the origin has
// its centre at (7, 7) and yields (4, 7), (6, 11) and (12, 4).
TickStrokes checkmark_tick(const QRect& indicator) {
    const QPoint c = indicator.center();
    return TickStrokes{
        .start = QPoint(indicator.left() + 4, c.y()),
        .corner = QPoint(c.x() - 1, indicator.bottom() - 4),
        .end = QPoint(indicator.right() - 3, indicator.top() + 4),
    };
}

// Only the listed types are converted; an invalid property, another type or a value outside int's
// range gives the fallback.
int logical_index_from_property(const QVariant& property, int fallback) {
    if (!property.isValid()) return fallback;
    switch (property.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            bool ok = false;
            const qlonglong value = property.toLongLong(&ok);
            if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
                return fallback;
            return static_cast<int>(value);
        }
        case QMetaType::Float:
        case QMetaType::Double: {
            // Cut before the range check, so 3.9 becomes 3 and -0.5 becomes 0; NaN and infinity
            // fall back.
            const double value = std::trunc(property.toDouble());
            if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
                value > std::numeric_limits<int>::max())
                return fallback;
            return static_cast<int>(value);
        }
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            const QByteArray text = property.toString().toUtf8();
            const auto value = core::parse_int(std::string_view(text.constData(), size_t(text.size())));
            if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
                return fallback;
            return static_cast<int>(*value);
        }
        default:
            return fallback;
    }
}

bool near_boundary(double x_position, std::optional<double> boundary, int radius) {
    return boundary.has_value() && std::abs(x_position - *boundary) <= radius;
}

bool grip_visible(double boundary, int header_width) {
    return boundary > 1.0 && boundary < header_width - 1.0;
}

// The handle keeps its 16 x 26 size whatever the header's height, and only the accent line
// stretches. For centre 100 and height 30 the handle spans x 92 to 108 and y 2 to 28.
GripGeometry grip_geometry(int center_x, int header_height) {
    const double cx = center_x;
    const double cy = header_height / 2.0;
    GripGeometry g;
    g.accent = QLine(center_x, 3, center_x, header_height - 3);
    g.handle = QRectF(cx - 8.0, cy - 13.0, 16.0, 26.0);
    g.inner = g.handle.adjusted(0.5, 0.5, -0.5, -0.5);
    g.arrow = {
        QLineF(cx - 5.0, cy, cx + 5.0, cy),
        QLineF(cx - 5.0, cy, cx - 1.5, cy - 3.5),
        QLineF(cx - 5.0, cy, cx - 1.5, cy + 3.5),
        QLineF(cx + 5.0, cy, cx + 1.5, cy - 3.5),
        QLineF(cx + 5.0, cy, cx + 1.5, cy + 3.5),
    };
    return g;
}

// Fits a square into the widget and derives the rest from its side. At 400 x 300 the size is 300
// and the margin 9, so the target starts at (59, 9) with side 282; the radius is 141 and the hub
// radius about 38.8.
WheelGeometry wheel_geometry(int width, int height) {
    WheelGeometry g;
    g.size = std::min(width, height);
    g.margin = std::max(8.0, 0.03 * g.size);
    const double side = g.size - 2.0 * g.margin;
    g.target = QRectF((width - g.size) / 2.0 + g.margin, (height - g.size) / 2.0 + g.margin, side, side);
    g.center = g.target.center();
    g.radius = g.target.width() / 2.0;
    g.inner_radius = 0.57 * g.radius;
    g.hub_radius = 0.275 * g.radius;
    g.hub = QRectF(g.center.x() - g.hub_radius, g.center.y() - g.hub_radius, 2.0 * g.hub_radius, 2.0 * g.hub_radius);
    g.inner_hub = g.hub.adjusted(3.0, 3.0, -3.0, -3.0);
    g.diameter = g.hub.width();
    g.backdrop_pen = std::max(1.7, 0.008 * g.size);
    g.sector_pen = std::max(1.6, 0.0062 * g.size);
    g.divider_pen = std::max(1.5, 0.006 * g.size);
    g.hub_edge_pen = std::max(1.6, 0.007 * g.size);
    g.hub_pen = std::max(1.2, 0.007 * g.size);
    g.title_pixel_size = std::max(9.0, 0.045 * g.size);
    return g;
}

// Each number owns 30 degrees less 1.15 at both ends, leaving a 2.3 degree gap between neighbours.
// Number 3 runs from -13.85 to 13.85, around 3 o'clock, and 12 from 256.15 to 283.85, at the top.
SectorAngles sector_angles(int number) {
    return SectorAngles{.start = -105.0 + 30.0 * number + 1.15, .end = -75.0 + 30.0 * number - 1.15};
}

// One segment for every full 4 degrees and never fewer than 4: a sector of 27.7 degrees gets 6.
int sector_path_steps(double start, double end) {
    const double segments = std::trunc(std::abs(end - start) / 4.0);
    return segments > 4.0 ? static_cast<int>(segments) : 4;
}

QRectF sector_label_rect(QPointF center, double inner, double outer, int number) {
    const double label_radius = (inner + outer) / 2.0;
    const double width = std::max(20.0, 0.82 * (outer - inner));
    const double height = outer - inner;
    // The remainder turns 12 into 0, which is -90 degrees, the top. As y grows downward, larger
    // angles run clockwise.
    const double angle = (30.0 * (number % 12) - 90.0) * std::numbers::pi / 180.0;
    const QPointF at(center.x() + label_radius * std::cos(angle), center.y() + label_radius * std::sin(angle));
    QRectF rect(0.0, 0.0, width, height);
    rect.moveCenter(at);
    return rect;
}

int font_pixel_size(double pixel_size) {
    return std::max(1, nearest_int(pixel_size));
}

// A box 40 high, not compact, asks for 10.8, 7.56 and 6.48, and the fonts get 11, 8 and 6. The
// block is centred by the requested sizes, while the row advances use the rounded ones.
LabelLayout sector_label_layout(const QRectF& rect, bool compact) {
    LabelLayout layout;
    const double code_size = std::max(8.8, rect.height() * (compact ? 0.3 : 0.27));
    layout.sizes = {code_size, std::max(6.8, code_size * 0.7), std::max(6.0, code_size * 0.6)};
    for (size_t i = 0; i < 3; ++i) {
        layout.pixel_sizes[i] = font_pixel_size(layout.sizes[i]);
        layout.row_heights[i] = std::max(1.0, double(layout.pixel_sizes[i])) + 2.0;
    }
    layout.total = layout.sizes[0] + layout.sizes[1] + layout.sizes[2] + (compact ? 2.0 : 3.0);
    layout.top = rect.center().y() - layout.total / 2.0;
    return layout;
}

// Limits hold at both ends for the text sizes: a hub 80 wide would ask for 32 and 16 but gets 28
// and 15. The line heights have only a lower limit.
HubTextLayout hub_text_layout(double diameter, double center_y) {
    HubTextLayout h;
    h.code_pixel_size = std::max(16.0, std::min(28.0, 0.4 * diameter));
    h.key_size = std::max(9.5, std::min(15.0, 0.2 * diameter));
    h.code_height = std::max(18.0, 0.36 * diameter);
    h.key_height = std::max(12.0, 0.23 * diameter);
    h.gap = std::max(2.0, 0.025 * diameter);
    h.total_height = h.code_height + h.gap + h.key_height;
    h.top = center_y - h.total_height / 2.0;
    return h;
}

// A size of 7.0 or less comes back unmeasured. The last step may go below 7.0: 9.2 can end at 6.7.
double shrink_key_size(double key_size, double diameter, const std::function<double(double)>& width_at) {
    while (key_size > 7.0 && width_at(key_size) > diameter - 8.0) key_size -= 0.5;
    return key_size;
}

}  // namespace korvane::widgets
