#pragma once
// Pure geometry of the painted widgets: every number the painting needs is computed here from the
// widget's current size, so it can be checked without a screen. The paint handlers only call these.
#include <QLine>
#include <QLineF>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>

namespace korvane::widgets {

// Nearest whole number, a half going to the even neighbour.
int nearest_int(double value);

// ---- check box tick ----

// The tick inside a check-box indicator: a short stroke from `start` to `corner`, then a long one
// from `corner` to `end`, all on QRect's integer edges.
struct TickStrokes {
    QPoint start;
    QPoint corner;
    QPoint end;
};
TickStrokes checkmark_tick(const QRect& indicator);

// ---- track header grip ----

// The logical section the header treats as TRACK: the property's whole value (a real number cut
// toward zero, a text that spells a whole number), else `fallback`.
int logical_index_from_property(const QVariant& property, int fallback);

// Whether `x_position` lies within `radius` pixels (inclusive) of `boundary`; false without one.
bool near_boundary(double x_position, std::optional<double> boundary, int radius);

// The grip is drawn only when its edge lies strictly inside the header, more than a pixel from
// either end.
bool grip_visible(double boundary, int header_width);

struct GripGeometry {
    QLine accent;                 // the vertical line along the edge
    QRectF handle;                // the rounded handle
    QRectF inner;                 // its inner outline, half a pixel in
    std::array<QLineF, 5> arrow;  // shaft, then the two heads' strokes (left pair, right pair)
};
GripGeometry grip_geometry(int center_x, int header_height);

// ---- key wheel ----

// Every length of one paint of the wheel, for a widget of `width` x `height` pixels.
struct WheelGeometry {
    double size = 0.0;
    double margin = 0.0;
    QRectF target;
    QPointF center;
    double radius = 0.0;  // also the outer radius of ring B
    double inner_radius = 0.0;
    double hub_radius = 0.0;
    QRectF hub;
    QRectF inner_hub;
    double diameter = 0.0;  // width of the hub
    // Pen widths.
    double backdrop_pen = 0.0;
    double sector_pen = 0.0;
    double divider_pen = 0.0;
    double hub_edge_pen = 0.0;
    double hub_pen = 0.0;
    // Pixel size requested for the two-line title of an empty wheel.
    double title_pixel_size = 0.0;
};
WheelGeometry wheel_geometry(int width, int height);

// Start and end angle (degrees, clockwise from 3 o'clock) of both sectors of wheel number 1..12.
struct SectorAngles {
    double start = 0.0;
    double end = 0.0;
};
SectorAngles sector_angles(int number);

// Number of segments of each arc of a sector path spanning start..end.
int sector_path_steps(double start, double end);

// The label box of a sector of `number` on the ring between `inner` and `outer` around `center`.
QRectF sector_label_rect(QPointF center, double inner, double outer, int number);

// Font pixel size actually set for a requested size: nearest whole number, at least 1.
int font_pixel_size(double pixel_size);

// The three rows (code, root, mode) of a sector label.
struct LabelLayout {
    std::array<double, 3> sizes{};        // requested pixel sizes
    std::array<int, 3> pixel_sizes{};     // the sizes the fonts get
    double total = 0.0;                   // height of the block the rows are centred by
    double top = 0.0;                     // y of the first row
    std::array<double, 3> row_heights{};  // advance of each row
};
LabelLayout sector_label_layout(const QRectF& rect, bool compact);

// The hub's code line above its key-name line, for a hub `diameter` wide centred at `center_y`.
struct HubTextLayout {
    double code_pixel_size = 0.0;
    double key_size = 0.0;  // before any shrinking
    double code_height = 0.0;
    double key_height = 0.0;
    double gap = 0.0;
    double total_height = 0.0;
    double top = 0.0;
};
HubTextLayout hub_text_layout(double diameter, double center_y);

// Lowers `key_size` in steps of 0.5 while it is above 7.0 and the text at that size is wider than
// `diameter` - 8; `width_at` measures the text at a size.
double shrink_key_size(double key_size, double diameter, const std::function<double(double)>& width_at);

}  // namespace korvane::widgets
