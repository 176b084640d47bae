/*
 * Draws a wheel of 24 key sectors around a hub that names the selected code, and builds the
 * matching tooltip. set_current normalises and checks its input, stores it and asks for a repaint;
 * paintEvent then rebuilds the whole picture from that stored code and the widget's size. Radii,
 * angles and text sizes come from the geometry helpers, key names from the core Camelot functions.
 * Painting order matters, since later shapes cover earlier ones.
 */
#include "core/camelot.hpp"
#include "core/error.hpp"
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <numbers>
#include <string>

namespace korvane::widgets {

const QColor KorvaWheel::_GOLD("#e8bd76");
const QColor KorvaWheel::_TEXT("#10161d");
const QColor KorvaWheel::_SELECTED_TEXT("#192631");
const QColor KorvaWheel::_CENTER_KEY_TEXT("#d8bb80");
const QColor KorvaWheel::_CARD("#151a22");
const QColor KorvaWheel::_HUB("#0e141b");

namespace {

const QString DEFAULT_TOOLTIP = QStringLiteral("Chọn một track để xem DJ Key và Musical Key ở tâm vòng tròn.");
const QString DOT_SEPARATOR = QStringLiteral(" · ");

// The byte array is a named local so that the view into it stays valid throughout the call. A code
// that cannot be parsed leaves as an exception, which set_current catches.
std::pair<std::string, std::string> parse_code(const QString& code) {
    const QByteArray text = code.toUtf8();
    return core::from_camelot(std::string_view(text.constData(), size_t(text.size())));
}

// Gives input the spelling that paintEvent builds for its sectors: " 08a " becomes "8A". Only
// zeros at the front go, so "10B" keeps its own, and a text of nothing but zeros ends up empty.
QString normalized_code(const QString& camelot) {
    QString text = camelot.trimmed().toUpper();
    qsizetype zeros = 0;
    while (zeros < text.size() && text.at(zeros) == QLatin1Char('0')) ++zeros;
    return text.mid(zeros);
}

}  // namespace

KorvaWheel::KorvaWheel() : QWidget(nullptr) {
    current_.clear();
    setMinimumSize(220, 220);
    // The round picture leaves the corners unpainted, so Qt has to go on filling the background
    // before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setToolTip(DEFAULT_TOOLTIP);
}

void KorvaWheel::set_current(const QString& camelot) {
    QString normalized = normalized_code(camelot);
    try {
        (void)parse_code(normalized);
    } catch (const core::Error&) {
        // Unusable input becomes the empty code instead of an error. From here on the text is
        // either empty or known to parse, so the second parse_code below and _label_for in
        // paintEvent can rely on it.
        normalized.clear();
    }
    current_ = normalized;
    if (!normalized.isEmpty()) {
        const auto [root, mode] = parse_code(normalized);
        const std::array<QString, 4> codes = _compatible_codes(normalized);
        QStringList compatible(codes.begin(), codes.end());
        setToolTip(normalized + DOT_SEPARATOR + QString::fromStdString(core::display_key(root, mode)) +
                   QLatin1Char('\n') + QStringLiteral("Hòa âm phù hợp: ") + compatible.join(DOT_SEPARATOR));
    } else {
        setToolTip(DEFAULT_TOOLTIP);
    }
    update();
}

std::array<QString, 4> KorvaWheel::_compatible_codes(const QString& code) {
    bool ok = false;
    // Everything but the last character is the number. An empty code has no digits to convert and
    // so is rejected through ok; the range 1 to 12 is not checked here and stays the caller's
    // duty.
    const int number = code.left(code.size() - 1).toInt(&ok);
    if (!ok || code.isEmpty()) throw core::ValueError("Mã DJ Key không hợp lệ: " + code.toStdString());
    const QString mode = code.right(1);
    // The numbers form a circle, so both ends wrap: "12B" gives 12B, 11B, 1B and 12A, and "1A"
    // gives 1A, 12A, 2A and 1B.
    const int previous = number == 1 ? 12 : number - 1;
    const int following = number == 12 ? 1 : number + 1;
    const QString other = mode == QLatin1String("B") ? QStringLiteral("A") : QStringLiteral("B");
    return {code, QString::number(previous) + mode, QString::number(following) + mode, QString::number(number) + other};
}

// Widget y grows downwards, which is why rising angles run clockwise: around (100, 100) with
// radius 50, 90 degrees gives (100, 150), straight below the centre.
std::pair<double, double> KorvaWheel::_point(QPointF center, double radius, double angle_degrees) {
    const double angle = angle_degrees * std::numbers::pi / 180.0;
    return {center.x() + radius * std::cos(angle), center.y() + radius * std::sin(angle)};
}

QPainterPath KorvaWheel::_sector_path(QPointF center, double outer, double inner, double start, double end) {
    // The arcs are approximated by this many straight pieces. It is also the divisor in the lambda
    // below, so it must not be zero.
    const int steps = sector_path_steps(start, end);
    const auto at = [&](double radius, int index) {
        const auto [x, y] = _point(center, radius, start + (end - start) * index / steps);
        return QPointF(x, y);
    };
    QPainterPath path;
    for (int index = 0; index <= steps; ++index) {
        if (index == 0)
            path.moveTo(at(outer, index));
        else
            path.lineTo(at(outer, index));
    }
    // The inner arc runs backwards, from end to start. Running it forwards would make the outline
    // cross itself; this way the first step is one radial edge and closing the path adds the
    // other.
    for (int index = steps; index >= 0; --index) path.lineTo(at(inner, index));
    path.closeSubpath();
    return path;
}

std::pair<QString, QString> KorvaWheel::_label_for(const QString& code) {
    const auto [root, mode] = parse_code(code);
    return {QString::fromStdString(root), mode == "minor" ? QStringLiteral("Minor") : QStringLiteral("Major")};
}

QFont KorvaWheel::_make_font(double pixel_size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(font_pixel_size(pixel_size));
    font.setWeight(weight);
    return font;
}

void KorvaWheel::_draw_sector_label(QPainter& painter, const QRectF& rect, const QString& code, const QString& root,
                                    const QString& mode, bool compact, bool selected) {
    const LabelLayout layout = sector_label_layout(rect, compact);
    const std::array<QFont, 3> fonts = {
        _make_font(layout.sizes[0], QFont::Bold),
        _make_font(layout.sizes[1], QFont::DemiBold),
        _make_font(layout.sizes[2], QFont::Normal),
    };
    const std::array<const QString*, 3> values = {&code, &root, &mode};
    painter.setPen(selected ? _SELECTED_TEXT : _TEXT);
    double top = layout.top;
    for (size_t i = 0; i < 3; ++i) {
        painter.setFont(fonts[i]);
        // Each row is its font's pixel size plus 2 px, so a 10 px font takes 12 px and the next
        // row starts 12 px lower.
        const double row_height = std::max(1.0, double(fonts[i].pixelSize())) + 2.0;
        painter.drawText(QRectF(rect.left(), top, rect.width(), row_height), Qt::AlignCenter, *values[i]);
        top += row_height;
    }
}

void KorvaWheel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const WheelGeometry g = wheel_geometry(width(), height());
    const QString selected = current_;

    painter.setBrush(_CARD);
    painter.setPen(QPen(QColor("#425261"), g.backdrop_pen));
    painter.drawEllipse(g.target);

    for (int number = 1; number <= 12; ++number) {
        const QColor base(COLORS[size_t(number % 12)]);
        struct Ring {
            QChar letter;
            double outer;
            double inner;
            QColor colour;
        };
        // Both rings take their colour from the number's base, darker inside and lighter outside,
        // and meet at inner_radius without a gap.
        const std::array<Ring, 2> rings = {
            Ring{QLatin1Char('A'), g.inner_radius, g.hub_radius, base.darker(112)},
            Ring{QLatin1Char('B'), g.radius, g.inner_radius, base.lighter(116)},
        };
        const SectorAngles angles = sector_angles(number);
        for (const Ring& ring : rings) {
            const QString code = QString::number(number) + ring.letter;
            const QPainterPath path = _sector_path(g.center, ring.outer, ring.inner, angles.start, angles.end);
            // A plain text comparison is enough because current_ is stored normalised; when it is
            // empty, no sector matches.
            const bool is_selected = code == selected;
            QColor fill = ring.colour;
            if (is_selected) fill = fill.lighter(134);
            painter.setBrush(fill);
            painter.setPen(is_selected ? QPen(_GOLD, 2.8) : QPen(QColor("#17232e"), g.sector_pen));
            painter.drawPath(path);
            const auto [root, mode] = _label_for(code);
            const QRectF label = sector_label_rect(g.center, ring.inner, ring.outer, number);
            _draw_sector_label(painter, label, code, root, mode, ring.letter == QLatin1Char('A'), is_selected);
        }
    }

    // Without this the circles would be filled with the last sector's colour and hide the inner
    // ring and its labels.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor("#52616e"), g.divider_pen));
    painter.drawEllipse(QRectF(g.center.x() - g.inner_radius, g.center.y() - g.inner_radius, 2.0 * g.inner_radius,
                               2.0 * g.inner_radius));
    painter.setPen(QPen(QColor("#6d532d"), g.hub_edge_pen));
    painter.drawEllipse(QRectF(g.center.x() - g.hub_radius, g.center.y() - g.hub_radius, 2.0 * g.hub_radius,
                               2.0 * g.hub_radius));

    painter.setBrush(_HUB);
    painter.setPen(QPen(QColor("#6d532d"), g.hub_pen));
    painter.drawEllipse(g.hub);
    painter.setBrush(QColor("#121a22"));
    painter.setPen(QPen(QColor("#263442"), 1.0));
    painter.drawEllipse(g.inner_hub);

    // With no key selected the hub shows its title, and the return keeps the empty code away from
    // _label_for, which would throw on it.
    if (selected.isEmpty()) {
        painter.setPen(QColor("#93a2b2"));
        painter.setFont(_make_font(g.title_pixel_size, QFont::DemiBold));
        painter.drawText(g.hub, Qt::AlignCenter, QStringLiteral("KORVA\nWHEEL"));
        return;
    }

    const auto [root, mode] = _label_for(selected);
    const HubTextLayout h = hub_text_layout(g.diameter, g.hub.center().y());
    const QFont code_font = _make_font(h.code_pixel_size, QFont::Bold);
    const QString key_text = root + QLatin1Char(' ') + mode;
    // The measuring font has to match key_font below in family and weight, or the size would be
    // chosen for a text width other than the one drawn.
    const double key_size = shrink_key_size(h.key_size, g.diameter, [&](double size) {
        return QFontMetricsF(_make_font(size, QFont::DemiBold)).horizontalAdvance(key_text);
    });
    const QFont key_font = _make_font(key_size, QFont::DemiBold);

    painter.setPen(_GOLD);
    painter.setFont(code_font);
    painter.drawText(QRectF(g.hub.left(), h.top, g.diameter, h.code_height), Qt::AlignCenter, selected);
    painter.setPen(_CENTER_KEY_TEXT);
    painter.setFont(key_font);
    // This row is 4 px wider than the code row, 2 px on either side, so both stay centred on the
    // same axis.
    painter.drawText(QRectF(g.hub.left() - 2.0, h.top + h.code_height + h.gap, g.diameter + 4.0, h.key_height),
                     Qt::AlignCenter, key_text);
}

}  // namespace korvane::widgets
