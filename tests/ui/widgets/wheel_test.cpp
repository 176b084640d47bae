// Key wheel: its state and tool tip, the static helpers, the geometry with the worked numbers, and
// the painted result.
#include "support.hpp"
#include "ui/widgets/geometry.hpp"
#include "ui/widgets/widgets.hpp"

#include "core/error.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvane::widgets {
namespace {

using support::dominant_colour;
using support::hex;

// Checks the wheel from its text rules down to its pixels. Codes are normalised and looked up, the
// free geometry functions are compared with worked numbers, and the widget is rendered into an
// image and sampled. The painting tests take their sample points from the same `wheel_geometry`
// and `_point` that the number tests check, so the colour results rest on those numbers. Angles
// are in degrees, with 0 to the right and growing clockwise, and a sector is centred on 30 *
// number - 90.
const QString DEFAULT_TIP = QStringLiteral("Chọn một track để xem DJ Key và Musical Key ở tâm vòng tròn.");

TEST(KorvaWheelTest, StartsEmpty) {
    support::qt();
    CamelotWheel wheel;  // the second name is the same class
    static_assert(std::is_same_v<CamelotWheel, KorvaWheel>);
    EXPECT_TRUE(wheel.current().isEmpty());
    EXPECT_EQ(wheel.minimumSize(), QSize(220, 220));
    // The wheel leaves the corners of its rectangle unpainted, so it must not claim to be opaque.
    EXPECT_FALSE(wheel.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(wheel.toolTip(), DEFAULT_TIP);
    EXPECT_EQ(wheel.parent(), nullptr);
}

TEST(KorvaWheelTest, ColoursOfTheNumbers) {
    // An assertion, since index 11 is read below. Sectors look their colour up by number % 12, so
    // index 0 belongs to 12 and index 11 to 11.
    ASSERT_EQ(KorvaWheel::COLORS.size(), 12u);
    EXPECT_STREQ(KorvaWheel::COLORS[0], "#2faaa8");
    EXPECT_STREQ(KorvaWheel::COLORS[1], "#3aaf91");
    EXPECT_STREQ(KorvaWheel::COLORS[11], "#479cab");
    EXPECT_EQ(hex(KorvaWheel::_GOLD), "#e8bd76");
    EXPECT_EQ(hex(KorvaWheel::_TEXT), "#10161d");
    EXPECT_EQ(hex(KorvaWheel::_SELECTED_TEXT), "#192631");
    EXPECT_EQ(hex(KorvaWheel::_CENTER_KEY_TEXT), "#d8bb80");
    EXPECT_EQ(hex(KorvaWheel::_CARD), "#151a22");
    EXPECT_EQ(hex(KorvaWheel::_HUB), "#0e141b");
}

// One input to `set_current`; an empty `stored` means the input is refused and the selection
// cleared.
struct CurrentCase {
    QString input;
    QString stored;
    QString tip;  // empty: the default tip
};

TEST(KorvaWheelTest, SetCurrentNormalisesValidatesAndSetsTheTip) {
    support::qt();
    // Spaces, a leading zero and lower case are accepted, so "08a" is stored as "8A". A number
    // outside 1 to 12, a missing letter or the wrong order leaves the wheel empty instead of on
    // the previous code.
    const CurrentCase cases[] = {
        {"08a", "8A", "8A · A Minor\nHòa âm phù hợp: 8A · 7A · 9A · 8B"},
        {" 12b ", "12B", "12B · E Major\nHòa âm phù hợp: 12B · 11B · 1B · 12A"},
        {"1A", "1A", "1A · G# Minor\nHòa âm phù hợp: 1A · 12A · 2A · 1B"},
        {"", "", ""},
        {QString(), "", ""},
        {"0", "", ""},
        {"00", "", ""},
        {"13A", "", ""},
        {"8", "", ""},
        {"A8", "", ""},
    };
    KorvaWheel wheel;
    for (const CurrentCase& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        wheel.set_current(QStringLiteral("5B"));  // a valid code first, so clearing shows
        wheel.set_current(c.input);
        EXPECT_EQ(wheel.current(), c.stored);
        EXPECT_EQ(wheel.toolTip(), c.tip.isEmpty() ? DEFAULT_TIP : c.tip);
    }
}

TEST(KorvaWheelTest, CompatibleCodesWrapAroundTheWheel) {
    using Codes = std::array<QString, 4>;
    // The order is the code itself, one number down, one up, then the other letter on the same
    // number. Numbers run in a circle, so 12 + 1 is 1 and 1 - 1 is 12.
    EXPECT_EQ(KorvaWheel::_compatible_codes("8A"), (Codes{"8A", "7A", "9A", "8B"}));
    EXPECT_EQ(KorvaWheel::_compatible_codes("12B"), (Codes{"12B", "11B", "1B", "12A"}));
    EXPECT_EQ(KorvaWheel::_compatible_codes("1A"), (Codes{"1A", "12A", "2A", "1B"}));
}

TEST(KorvaWheelTest, LabelForAndItsErrors) {
    using Pair = std::pair<QString, QString>;
    EXPECT_EQ(KorvaWheel::_label_for("8A"), (Pair{"A", "Minor"}));
    EXPECT_EQ(KorvaWheel::_label_for("8B"), (Pair{"C", "Major"}));
    EXPECT_EQ(KorvaWheel::_label_for("08a"), (Pair{"A", "Minor"}));
    // An invalid code throws here, while `set_current` given the same "13A" only clears the
    // selection.
    EXPECT_THROW(KorvaWheel::_label_for("13A"), core::Error);
}

TEST(KorvaWheelTest, PointsOnACircle) {
    const struct {
        double angle;
        double x;
        double y;
    } cases[] = {{0, 150, 100}, {90, 100, 150}, {-90, 100, 50}, {180, 50, 100}};
    for (const auto& c : cases) {
        // Y grows downwards, so 90 degrees lands below the centre: y = 100 + 50 * sin(90°) = 150.
        const auto [x, y] = KorvaWheel::_point(QPointF(100, 100), 50, c.angle);
        EXPECT_NEAR(x, c.x, 1e-9) << c.angle;
        EXPECT_NEAR(y, c.y, 1e-9) << c.angle;
    }
}

TEST(KorvaWheelTest, SectorPathVertices) {
    const struct {
        double start;
        double end;
        int steps;
    } cases[] = {{1.15, 28.85, 6}, {10, 10, 4}, {0, 19.9, 4}, {0, 20, 5}, {28.85, 1.15, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end - c.start);
        // Only the size of the span matters: 27.7 degrees gives 6 steps in either direction. 19.9
        // gives 4 and exactly 20 gives 5, while an empty span still gets 4.
        EXPECT_EQ(sector_path_steps(c.start, c.end), c.steps);
        if (c.start == c.end) continue;  // QPainterPath drops repeated points
        // Each arc has steps + 1 vertices, so six steps give 7 outer and 7 inner ones, and the
        // closing line makes 15 elements.
        const QPainterPath path = KorvaWheel::_sector_path(QPointF(100, 100), 80, 40, c.start, c.end);
        // The vertices, then the closing line back to the first one.
        ASSERT_EQ(path.elementCount(), 2 * (c.steps + 1) + 1);
        EXPECT_TRUE(path.elementAt(0).isMoveTo());
        const auto [ox, oy] = KorvaWheel::_point(QPointF(100, 100), 80, c.start);
        EXPECT_NEAR(path.elementAt(0).x, ox, 1e-9);
        EXPECT_NEAR(path.elementAt(0).y, oy, 1e-9);
        // The inner arc runs back from end to start, so its last vertex, index 13 with six steps,
        // sits at the start angle.
        const auto [ix, iy] = KorvaWheel::_point(QPointF(100, 100), 40, c.start);
        EXPECT_NEAR(path.elementAt(2 * c.steps + 1).x, ix, 1e-9);
        EXPECT_NEAR(path.elementAt(2 * c.steps + 1).y, iy, 1e-9);
    }
}

TEST(KorvaWheelTest, FontPixelSizesRoundHalfToEven) {
    support::qt();
    // Exact halves go to the even neighbour, 12.5 to 12 and 13.5 to 14. 0.2 would round to 0 and
    // is raised to 1, as a font needs a pixel size above zero.
    const std::pair<double, int> cases[] = {{0.2, 1}, {12.5, 12}, {13.5, 14}, {10.5, 10}, {12.24, 12}};
    for (const auto& [requested, pixels] : cases) {
        const QFont font = KorvaWheel::_make_font(requested, QFont::DemiBold);
        EXPECT_EQ(font.pixelSize(), pixels) << requested;
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        EXPECT_EQ(font.family(), QFont().family());
    }
}

struct LabelCase {
    double height;
    bool compact;
    std::array<double, 3> sizes;
    std::array<int, 3> pixels;
    double total;
};

TEST(WheelGeometry, SectorLabelRows) {
    // Sizes follow the height, 40 giving 12.0 when compact and 10.8 otherwise, until a floor takes
    // over: at height 20 both variants use 8.8, 6.8 and 6.0. The total is the sum of the unrounded
    // sizes plus 2 when compact or 3 otherwise, so the first case has 12.0 + 8.4 + 7.2 + 2 = 29.6.
    const LabelCase cases[] = {
        {40, true, {12.0, 8.4, 7.2}, {12, 8, 7}, 29.6},
        {40, false, {10.8, 7.56, 6.48}, {11, 8, 6}, 27.84},
        {20, true, {8.8, 6.8, 6.0}, {9, 7, 6}, 23.6},
        {20, false, {8.8, 6.8, 6.0}, {9, 7, 6}, 24.6},
        {50, true, {15.0, 10.5, 9.0}, {15, 10, 9}, 36.5},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << (c.compact ? " compact" : ""));
        const QRectF rect(10, 100, 30, c.height);
        const LabelLayout layout = sector_label_layout(rect, c.compact);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(layout.sizes[i], c.sizes[i], 1e-9);
            EXPECT_EQ(layout.pixel_sizes[i], c.pixels[i]);
            // Row heights come from the rounded sizes, so together they exceed the total: 14 + 10
            // + 9 = 33 against 29.6 in the first case.
            EXPECT_EQ(layout.row_heights[i], c.pixels[i] + 2.0);
        }
        EXPECT_NEAR(layout.total, c.total, 1e-9);
        // Centring uses the total, not the row heights: for height 40 and compact, 120 - 14.8 =
        // 105.2.
        EXPECT_NEAR(layout.top, rect.center().y() - c.total / 2, 1e-9);
    }
}

TEST(WheelGeometry, WorkedSizes) {
    // The margin is 3 % of 272 on each side, which leaves a width of 255.68 and a radius of
    // 127.84. The inner radius is 0.57 of that and the hub radius 0.275.
    const WheelGeometry g = wheel_geometry(272, 272);
    EXPECT_EQ(g.size, 272);
    EXPECT_NEAR(g.margin, 8.16, 1e-9);
    EXPECT_NEAR(g.target.left(), 8.16, 1e-9);
    EXPECT_NEAR(g.target.width(), 255.68, 1e-9);
    EXPECT_NEAR(g.center.x(), 136, 1e-9);
    EXPECT_NEAR(g.center.y(), 136, 1e-9);
    EXPECT_NEAR(g.radius, 127.84, 1e-9);
    EXPECT_NEAR(g.inner_radius, 72.8688, 1e-9);
    EXPECT_NEAR(g.hub_radius, 35.156, 1e-9);
    EXPECT_NEAR(g.diameter, 70.312, 1e-9);
    EXPECT_NEAR(g.inner_hub.width(), 64.312, 1e-9);
    EXPECT_NEAR(g.backdrop_pen, 2.176, 1e-9);
    EXPECT_NEAR(g.sector_pen, 1.6864, 1e-9);
    EXPECT_NEAR(g.divider_pen, 1.632, 1e-9);
    EXPECT_NEAR(g.hub_edge_pen, 1.904, 1e-9);
    EXPECT_NEAR(g.hub_pen, 1.904, 1e-9);
    EXPECT_NEAR(g.title_pixel_size, 12.24, 1e-9);
    const HubTextLayout h = hub_text_layout(g.diameter, g.center.y());
    // 0.4 * 70.312 would be 28.12, so a cap of 28 applies; the smaller wheel below stays under it
    // with 0.4 * 56.1 = 22.44.
    EXPECT_EQ(h.code_pixel_size, 28.0);
    EXPECT_NEAR(h.key_size, 14.0624, 1e-9);
    EXPECT_NEAR(h.code_height, 25.31232, 1e-9);
    EXPECT_NEAR(h.key_height, 16.17176, 1e-9);
    EXPECT_EQ(h.gap, 2.0);
    EXPECT_NEAR(h.top, 136 - (25.31232 + 2.0 + 16.17176) / 2, 1e-9);

    // A label is as high as its ring is thick and 0.82 times as wide: ring A measures 72.8688 -
    // 35.156 = 37.7128. The label's centre lies halfway through the ring, at radius 54.0124 for A.
    const QRectF ring_a = sector_label_rect(g.center, g.hub_radius, g.inner_radius, 3);
    const QRectF ring_b = sector_label_rect(g.center, g.inner_radius, g.radius, 12);
    EXPECT_NEAR(ring_a.width(), 30.924496, 1e-9);
    EXPECT_NEAR(ring_a.height(), 37.7128, 1e-9);
    EXPECT_NEAR(ring_b.width(), 45.076384, 1e-9);
    EXPECT_NEAR(ring_b.height(), 54.9712, 1e-9);
    EXPECT_NEAR(ring_a.center().x(), 136 + 54.0124, 1e-9);  // 3 straight to the right
    EXPECT_NEAR(ring_a.center().y(), 136, 1e-9);
    EXPECT_NEAR(ring_b.center().x(), 136, 1e-9);  // 12 straight up
    EXPECT_NEAR(ring_b.center().y(), 136 - 100.3544, 1e-9);

    // At 220 px the lower limits take over: 3 % would be 6.6, but the margin stays at 8. The hub
    // edge pen is held at 1.6 while the hub pen follows the size down to 1.54, although both are
    // 1.904 at 272.
    const WheelGeometry small = wheel_geometry(220, 220);
    EXPECT_EQ(small.margin, 8.0);
    EXPECT_EQ(small.sector_pen, 1.6);
    EXPECT_EQ(small.divider_pen, 1.5);
    EXPECT_EQ(small.hub_edge_pen, 1.6);
    EXPECT_NEAR(small.hub_pen, 1.54, 1e-9);
    EXPECT_NEAR(small.title_pixel_size, 9.9, 1e-9);
    const HubTextLayout hs = hub_text_layout(small.diameter, small.center.y());
    EXPECT_NEAR(hs.code_pixel_size, 22.44, 1e-9);
    EXPECT_NEAR(hs.key_size, 11.22, 1e-9);
    EXPECT_EQ(hs.gap, 2.0);

    // The shorter side sets the size: 220 - 2 * 8 = 204, placed at (300 - 204) / 2 = 48 from the
    // left.
    const WheelGeometry wide = wheel_geometry(300, 220);
    EXPECT_EQ(wide.target, QRectF(48, 8, 204, 204));
    EXPECT_EQ(wide.center, QPointF(150, 110));
}

TEST(WheelGeometry, SectorAnglesRunClockwiseFromTwelveOnTop) {
    for (int number = 1; number <= 12; ++number) {
        const SectorAngles a = sector_angles(number);
        // Of the 30 degrees per number 27.7 are filled, which leaves a gap of 2.3 between
        // neighbours.
        EXPECT_NEAR(a.end - a.start, 27.7, 1e-9);
        EXPECT_NEAR((a.start + a.end) / 2, 30.0 * number - 90.0, 1e-9);
    }
    EXPECT_NEAR(sector_angles(12).start, 256.15, 1e-9);
    EXPECT_NEAR(sector_angles(12).end, 283.85, 1e-9);
}

TEST(WheelGeometry, KeyNameShrinksInHalfStepsDownToSeven) {
    // A name that never fits, so only the floor of 7 ends the shrinking.
    const auto wide = [](double) { return 1000.0; };
    EXPECT_EQ(shrink_key_size(7.5, 70.0, wide), 7.0);
    EXPECT_EQ(shrink_key_size(14.0, 70.0, wide), 7.0);
    // Size 8.0 measures 64 and is still refused, 7.5 measures 60 and fits, so the usable width is
    // less than the 70 passed in.
    EXPECT_EQ(shrink_key_size(14.0, 70.0, [](double size) { return size * 8.0; }), 7.5);
    EXPECT_EQ(shrink_key_size(14.0, 70.0, [](double size) { return size; }), 14.0);
    // A size that starts below the floor is neither raised nor shrunk.
    EXPECT_EQ(shrink_key_size(6.5, 70.0, wide), 6.5);
}

// ---- painting ----

QImage render(KorvaWheel& wheel, int width = 272, int height = 272) {
    wheel.resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    // White stands for whatever lies behind the widget, so unpainted areas can be recognised.
    image.fill(Qt::white);
    // Leaving out `DrawWindowBackground` keeps the palette's background from being filled in over
    // the white.
    wheel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Points along the middle of a sector, off the label in its centre: the outer third of ring B and
// the sides of ring A's sector.
std::vector<QPointF> sector_samples(const WheelGeometry& g, int number, bool ring_b) {
    std::vector<QPointF> points;
    const double centre = 30.0 * number - 90.0;
    const double radius = ring_b ? g.radius - 6.0 : (g.hub_radius + g.inner_radius) / 2.0;
    // A sector reaches 13.85 degrees to each side of its centre, so 12 stays clear of its borders.
    for (double offset = -12.0; offset <= 12.0; offset += 0.5) {
        // Ring A is sampled at the radius of its label's centre, so the middle is skipped, leaving
        // 7 points on each side.
        if (!ring_b && std::abs(offset) < 9.0) continue;
        const auto [x, y] = KorvaWheel::_point(g.center, radius, centre + offset);
        points.emplace_back(x, y);
    }
    return points;
}

QString ring_colour(int number, bool ring_b, bool selected = false) {
    const QColor base(KorvaWheel::COLORS[size_t(number % 12)]);
    QColor fill = ring_b ? base.lighter(116) : base.darker(112);
    // Applied on top of the ring's own shade, so selected A and B sectors still differ.
    if (selected) fill = fill.lighter(134);
    return hex(fill);
}

TEST(KorvaWheelPainting, SectorsTakeTheirNumbersColours) {
    support::qt();
    KorvaWheel wheel;
    const QImage image = render(wheel);
    const WheelGeometry g = wheel_geometry(272, 272);
    for (int number = 1; number <= 12; ++number) {
        for (bool ring_b : {false, true}) {
            SCOPED_TRACE(testing::Message() << number << (ring_b ? "B" : "A"));
            EXPECT_EQ(dominant_colour(image, sector_samples(g, number, ring_b)), ring_colour(number, ring_b));
        }
    }
    // Backdrop between sectors 12 and 1, the unselected outline at the top, the inner hub.
    const auto [gx, gy] = KorvaWheel::_point(g.center, 118, -75);
    // -75 is the middle of the gap between sector 12, ending at -76.15, and sector 1, starting at
    // -73.85; at radius 118 the gap is about 4.7 px wide.
    EXPECT_EQ(hex(image.pixelColor(int(gx), int(gy))), "#151a22");
    EXPECT_EQ(hex(image.pixelColor(136, 8)), "#17232e");
    // 28 px below the centre is still within the inner hub, whose radius is 32.156, and misses the
    // title in the middle.
    EXPECT_EQ(hex(image.pixelColor(136, 136 + 28)), "#121a22");
    // Corners stay what lay behind the widget.
    EXPECT_EQ(hex(image.pixelColor(1, 1)), "#ffffff");
}

TEST(KorvaWheelPainting, SelectedSectorIsLightenedOutlinedAndNamedInTheHub) {
    support::qt();
    KorvaWheel wheel;
    // 12B is the outer sector at the top, so its outline crosses (136, 8), the pixel that is
    // #17232e on an unselected wheel.
    wheel.set_current(QStringLiteral("12B"));
    const QImage image = render(wheel);
    const WheelGeometry g = wheel_geometry(272, 272);
    EXPECT_EQ(dominant_colour(image, sector_samples(g, 12, true)), ring_colour(12, true, true));
    // The same number in the other ring and the opposite sector must keep their normal shade.
    EXPECT_EQ(dominant_colour(image, sector_samples(g, 12, false)), ring_colour(12, false));
    EXPECT_EQ(dominant_colour(image, sector_samples(g, 6, true)), ring_colour(6, true));
    EXPECT_EQ(hex(image.pixelColor(136, 8)), "#e8bd76");  // the gold outline at the top

    // The code in gold and the key name in the hub, where the empty wheel shows its grey title.
    const auto count = [&](const QImage& img, const QString& colour) {
        int n = 0;
        // The square around the hub reaches into ring A at its corners, about 50 px from the
        // centre, but not to the gold outline of 12B, which starts near 73.
        for (int y = int(g.hub.top()); y < int(g.hub.bottom()); ++y)
            for (int x = int(g.hub.left()); x < int(g.hub.right()); ++x) n += hex(img.pixelColor(x, y)) == colour;
        return n;
    };
    // Only exact matches count, and antialiased edges blend into the background, so the minimum is
    // kept low.
    EXPECT_GT(count(image, "#e8bd76"), 10);
    EXPECT_GT(count(image, "#d8bb80"), 3);
    EXPECT_EQ(count(image, "#93a2b2"), 0);

    KorvaWheel empty;
    const QImage title = render(empty);
    EXPECT_GT(count(title, "#93a2b2"), 10);
    EXPECT_EQ(count(title, "#e8bd76"), 0);
}

TEST(KorvaWheelPainting, WheelIsCentredInAWideWidget) {
    support::qt();
    KorvaWheel wheel;
    wheel.set_current(QStringLiteral("3A"));
    const QImage image = render(wheel, 300, 220);
    // Must use the size that was rendered, or the samples miss their sectors. The centre is at
    // (150, 110) here and the wheel starts at x = 48, which leaves x = 20 white.
    const WheelGeometry g = wheel_geometry(300, 220);
    EXPECT_EQ(dominant_colour(image, sector_samples(g, 3, false)), ring_colour(3, false, true));
    EXPECT_EQ(dominant_colour(image, sector_samples(g, 9, true)), ring_colour(9, true));
    EXPECT_EQ(hex(image.pixelColor(20, 110)), "#ffffff");  // left of the wheel
}

}  // namespace
}  // namespace korvane::widgets
