#pragma once
// The application's own widgets: the sidebar drop zone, the painted check box, the track table
// with its item delegate and header, and the painted Camelot key wheel.
//
// They paint with fixed colours of their own; the application style sheet reaches them only through
// object names (and the `compact` property of push buttons), which their owners set.
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QDropEvent;
class QTimer;

namespace korvane::widgets {

// A monotonic clock in seconds. The default reads std::chrono::steady_clock; tests put in their own
// so velocities, coasts and friction run on exact times.
using Clock = std::function<double()>;
double steady_seconds();

// The local file-system paths of a drop, in the order of its URL list. Other URLs (web links) are
// left out without a message; nothing is filtered or checked beyond that. The event is not changed.
QStringList paths_from_drop(const QDropEvent* event);

// The dashed drop target of the sidebar. It filters nothing: the receiver of `files_dropped`
// expands folders and keeps the audio files.
class DropZone : public QFrame {
    Q_OBJECT
public:
    DropZone();

signals:
    void files_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// A check box that draws a dark tick over the style's (flat, unmarked) checked indicator.
class CheckmarkBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The track table's delegate: only the TRACK column shortens its text with an ellipsis; every other
// column's text is drawn whole and cut by the cell.
//
// A DJ KEY cell whose item carries an opaque background is drawn as a chip: a rounded badge in that
// background with the item's text in its text colour, inset from the cell's text area. The chip is
// painted, not a widget per row, so a list of thousands of tracks costs no widgets and its clicks,
// drags and context menu are the table's own. A cell with a transparent or no background is drawn
// as plain text.
class TrackTableItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int TRACK_COLUMN = 1;
    static constexpr int CHIP_COLUMN = 5;
    // Inset of the chip's border from the cell's text area, in pixels.
    static constexpr int CHIP_MARGIN_X = 4;
    static constexpr int CHIP_MARGIN_Y = 3;
    static constexpr double CHIP_RADIUS = 5.0;
    static constexpr int CHIP_FONT_PIXELS = 12;
    // The chip's border: #091217 at 28 % opacity.
    static QColor chip_border_color();

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The chip's outer rectangle (border included) in a cell whose option is `option` (its rect the
    // cell's), or an empty rectangle when the cell shows no chip.
    QRect chip_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// The results table: accepts file drops, and a left drag on a table wider than its viewport pans it
// sideways, coasting on after the release.
//
// A press that may become a pan runs the inherited press with the selection model's signals
// blocked; it announces its selection change with one itemSelectionChanged after the release, or,
// when it turns into a pan, puts the selection back as it was and announces nothing. A candidacy
// that ends otherwise (mostly vertical motion, loss of focus) announces the held-back change then.
class DropTable : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = 7;             // px of horizontal travel before a pan
    static constexpr double VELOCITY_THRESHOLD = 180.0;  // px/s a release needs to coast
    static constexpr double FRICTION = 0.9;              // speed factor per FRAME_INTERVAL
    static constexpr double MAX_VELOCITY = 2600.0;       // px/s, either direction
    static constexpr int FRAME_INTERVAL = 16;            // ms between coasting steps

    DropTable(int rows, int columns);

    // Replaces the clock of the pointer samples and the coasting steps.
    void set_clock(Clock clock);

public slots:
    void cancel_momentum();

signals:
    void files_dropped(const QStringList& paths);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    bool _horizontal_overflow() const;
    void _remember_selection();
    void _restore_selection_after_pan();
    void _record_velocity_sample(double x_position);
    double _release_velocity() const;
    void _start_momentum(double velocity);
    void _advance_momentum();

    bool _pan_candidate = false;
    bool _panning = false;
    double _press_x = 0.0;
    double _press_y = 0.0;
    int _press_scroll = 0;
    std::vector<int> _selection_rows_before_pan;
    int _current_row_before_pan = -1;
    bool _candidate_changed_selection = false;
    std::deque<std::pair<double, double>> _velocity_samples;  // (time, x), at most 12
    double _momentum_velocity = 0.0;
    double _momentum_position = 0.0;
    double _momentum_last_time = 0.0;
    QTimer* _momentum_timer = nullptr;

private:
    std::vector<int> selected_rows() const;
    // Emits the itemSelectionChanged that a candidate press held back, once.
    void announce_held_back_selection();
    Clock clock_;
};

// The horizontal header of the track table. Qt's own resizing and moving stay; it adds a painted
// grip on the right edge of the TRACK section and the resize pointer near that edge.
class TrackTableHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int TRACK_LOGICAL_INDEX = 1;  // when the "trackLogicalIndex" property is unusable
    static constexpr int HANDLE_HIT_RADIUS = 8;    // px around the TRACK edge

    explicit TrackTableHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The TRACK section's right edge in viewport coordinates; none when it is hidden or absent.
    std::optional<double> _track_boundary_x() const;
    bool _near_track_boundary(double x_position) const;
    void _set_resize_cursor(Qt::CursorShape cursor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

    bool _track_boundary_hover = false;
};

// The painted Camelot key wheel: numbers 1-12 clockwise with 12 on top, ring A (minor) inside
// ring B (major), the current code picked out and shown with its key name in the hub.
class KorvaWheel : public QWidget {
    Q_OBJECT
public:
    // Base colour of each wheel number, entry n % 12 for number n (entry 0 is number 12).
    static constexpr std::array<const char*, 12> COLORS = {
        "#2faaa8", "#3aaf91", "#68b26f", "#94ab63", "#b59555", "#bd8150",
        "#bd656d", "#b96989", "#986caa", "#777fb2", "#608eb5", "#479cab",
    };
    static const QColor _GOLD;
    static const QColor _TEXT;
    static const QColor _SELECTED_TEXT;
    static const QColor _CENTER_KEY_TEXT;
    static const QColor _CARD;
    static const QColor _HUB;

    KorvaWheel();

    // The normalised code shown ("8A"), empty when none.
    const QString& current() const { return current_; }
    // Shows a code: blanks trimmed, upper case, leading zeros dropped; anything that is not one of
    // the 24 codes shows no key. Never fails.
    void set_current(const QString& camelot);

    // The code, its previous and next number on the same ring, and the same number on the other
    // ring. The code must be valid and normalised.
    static std::array<QString, 4> _compatible_codes(const QString& code);
    // The point at `radius` and `angle_degrees` (clockwise from 3 o'clock) around `center`.
    static std::pair<double, double> _point(QPointF center, double radius, double angle_degrees);
    // The closed outline of the ring sector between two radii and two angles.
    static QPainterPath _sector_path(QPointF center, double outer, double inner, double start, double end);
    // (root, "Minor" | "Major") of a code; an invalid code throws the key-notation error.
    static std::pair<QString, QString> _label_for(const QString& code);
    // The application's default family at a pixel size and weight.
    static QFont _make_font(double pixel_size, QFont::Weight weight);
    // Three centred rows (code, root, mode) inside `rect`; leaves the pen and font set.
    static void _draw_sector_label(QPainter& painter, const QRectF& rect, const QString& code, const QString& root,
                                   const QString& mode, bool compact, bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString current_;
};

using CamelotWheel = KorvaWheel;

}  // namespace korvane::widgets
