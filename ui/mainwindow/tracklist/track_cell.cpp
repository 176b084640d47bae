/*
 * Answers what a track table cell shows from a look shared by its row instead of from values
 * stored in the item. A record is turned into flags and brushes by make_row_look, show hands that
 * look to a cell, and data then works out a role when a view asks for it. A role written through
 * setData is marked in the cell's own mask and comes from the base item until a later show clears
 * the mark. The same table of roles per column steers reading, writing and clearing, so the three
 * must keep agreeing on it.
 */
#include "ui/mainwindow/tracklist/track_cell.hpp"

#include <QFont>
#include <QHash>
#include <QTableWidget>

#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"

namespace korvane::mainwindow {

namespace {

// The roles a render sets, one bit each.
enum RoleBit : std::uint8_t {
    // Each value is a separate bit and together they make 127, so a mask of them fits the single
    // byte a cell keeps.
    KEY_BIT = 1,
    TOOLTIP_BIT = 2,
    FOREGROUND_BIT = 4,
    BACKGROUND_BIT = 8,
    FONT_BIT = 16,
    ALIGNMENT_BIT = 32,
    TEXT_BIT = 64,
};

// Display and edit share one bit because the base item stores them as one value. A role outside
// the list gives 0, which callers take as "not rendered".
std::uint8_t role_bit(int role) {
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return TEXT_BIT;
        case Qt::UserRole: return KEY_BIT;
        case Qt::ToolTipRole: return TOOLTIP_BIT;
        case Qt::ForegroundRole: return FOREGROUND_BIT;
        case Qt::BackgroundRole: return BACKGROUND_BIT;
        case Qt::FontRole: return FONT_BIT;
        case Qt::TextAlignmentRole: return ALIGNMENT_BIT;
        default: return 0;
    }
}

bool centred(int column) { return column == 2 || column == 3 || column >= 5; }

// The roles a render sets in a column (besides the text).
std::uint8_t rendered_roles(int column) {
    // Column 5 shows how the mask builds up: 64 + 1 + 2 + 4 = 71 for the common roles, + 32 for
    // centring, + 8 for the chip background, 111 in total. Column 1 stays at 71.
    std::uint8_t roles = TEXT_BIT | KEY_BIT | TOOLTIP_BIT | FOREGROUND_BIT;
    if (centred(column)) roles |= ALIGNMENT_BIT;
    if (column == CAMELOT_COLUMN) roles |= BACKGROUND_BIT;
    if (column == CONFIDENCE_COLUMN || column == ENERGY_COLUMN || column == QUALITY_COLUMN) roles |= FONT_BIT;
    return roles;
}

QFont inter(int points, QFont::Weight weight) {
    QFont font(QStringLiteral("Inter"), points);
    font.setWeight(weight);
    return font;
}

// One brush per colour for every cell that shows it.
QBrush shared_brush(const QColor& color) {
    static QHash<quint64, QBrush> brushes;
    const quint64 code = color.rgba64();
    const auto it = brushes.constFind(code);
    // Two colours given in different colour models can share a 64-bit code and still compare
    // unequal. The second one then gets a brush of its own, and the stored brush stays as it is.
    if (it != brushes.cend() && it->color() == color) return *it;
    const QBrush brush(color);
    if (it == brushes.cend()) brushes.insert(code, brush);
    return brush;
}

// The reference points into the look or at a static brush, so it must not outlive the look.
const QBrush& foreground_of(const RowLook& look, int column) {
    static const QBrush cell = shared_brush(CELL_TEXT_COLOR);
    static const QBrush energy = shared_brush(ENERGY_TEXT_COLOR);
    switch (column) {
        case STATUS_COLUMN: return look.status_text;
        case PROGRESS_COLUMN: return look.progress_text;
        case CAMELOT_COLUMN: return look.chip_text;
        case CONFIDENCE_COLUMN: return look.confidence_text;
        case ENERGY_COLUMN: return energy;
        case QUALITY_COLUMN: return look.quality_text;
        default: return cell;
    }
}

}  // namespace

std::shared_ptr<RowLook> make_row_look(std::shared_ptr<const core::TrackResult> track, QString key, bool file_present,
                                       bool queued) {
    auto look = std::make_shared<RowLook>();
    const core::TrackResult& record = *track;
    look->file_present = file_present;
    look->queued = queued;
    // Worked out once here, because both the progress colour below and the tool tips read later
    // depend on it.
    look->analysis_failed = shows_failed_analysis(record, queued);
    const QBrush cell = shared_brush(CELL_TEXT_COLOR);
    look->status_text = record.error.empty() ? cell : shared_brush(STATUS_ERROR_COLOR);
    look->progress_text = look->analysis_failed ? shared_brush(STATUS_ERROR_COLOR) : cell;
    // The DJ-key chip is drawn by the table's delegate from the cell's own colours: an opaque
    // background makes the cell a chip, the transparent one a plain "—".
    if (record.camelot.empty()) {
        look->chip_text = cell;
        look->chip_background = shared_brush(QColor::fromRgba(0x00000000));
    } else {
        const auto palette = camelot_chip_palette(QString::fromStdString(record.camelot));
        look->chip_background = shared_brush(palette.first);
        look->chip_text = shared_brush(palette.second);
    }
    look->confidence_text = shared_brush(record.key_ambiguous ? CONFIDENCE_AMBIGUOUS_COLOR : CONFIDENCE_TEXT_COLOR);
    look->quality_text = shared_brush(quality_text_color(record.quality));
    // Moving the pointer comes last among the uses of the record: the object itself stays where it
    // is, but track is null from here on. The caller must pass a non-null track.
    look->track = std::move(track);
    look->key = std::move(key);
    return look;
}

// Handing Type to the base lets type() identify these cells, which the casts in operator< and
// as_track_cell rely on.
TrackCell::TrackCell(int column) : QTableWidgetItem(Type), column_(static_cast<std::uint8_t>(column)) {}

QTableWidgetItem* TrackCell::clone() const { return new TrackCell(*this); }

QVariant TrackCell::rendered_value(const RowLook& look, int column, int role) {
    static const QFont bold14 = inter(14, QFont::Bold);
    static const QFont demibold11 = inter(11, QFont::DemiBold);
    // This gate lets the switch below skip column checks: a background is reached just for the
    // DJ-key column, a font just for confidence, energy and quality. A font asked of column 1
    // gives 71 & 16 = 0 and an invalid value.
    if (!(rendered_roles(column) & role_bit(role))) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            // The test is for null, not empty, so an empty but non-null progress text would still
            // replace the text taken from the record.
            if (column == PROGRESS_COLUMN && !look.live_progress.isNull()) return look.live_progress;
            return cell_text(*look.track, column, look.file_present, look.queued);
        case Qt::UserRole: return look.key;
        case Qt::ToolTipRole: return plain_tooltip(cell_tooltip(*look.track, column, look.analysis_failed));
        case Qt::ForegroundRole: return foreground_of(look, column);
        case Qt::BackgroundRole: return look.chip_background;
        case Qt::FontRole: return column == CONFIDENCE_COLUMN ? demibold11 : bold14;
        case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        default: return {};
    }
}

QVariant TrackCell::data(int role) const {
    const std::uint8_t bit = role_bit(role);
    // The base answers when no look was given yet, when the role is unknown, when it was set from
    // outside, or when the render leaves it alone in this column.
    if (!look_ || !bit || (own_roles_ & bit) || !(rendered_roles(column_) & bit)) return QTableWidgetItem::data(role);
    return rendered_value(*look_, column_, role);
}

void TrackCell::setData(int role, const QVariant& value) {
    if (role == Qt::EditRole) role = Qt::DisplayRole;
    const std::uint8_t bit = role_bit(role);
    // Must be read before the bit is set below, or the role would already count as the cell's own.
    // The bit in turn must be set before the base stores the value, since views told by the base
    // read back through data.
    const bool was_rendered = look_ && bit && !(own_roles_ & bit) && (rendered_roles(column_) & bit);
    own_roles_ |= bit;
    // The base keeps the value and tells the table when it differs from what it kept before;
    // a role that showed the render's value until now has changed in any case.
    QTableWidgetItem::setData(role, value);
    QTableWidget* table = tableWidget();
    if (!was_rendered || !table) return;
    const QModelIndex index = table->indexFromItem(this);
    const QList<int> roles = role == Qt::DisplayRole ? QList<int>{Qt::DisplayRole, Qt::EditRole} : QList<int>{role};
    // Needed when the base stays silent: a tool tip set, hidden by a new look and then set again
    // to the same text is no change to the base, yet the cell now shows something else.
    if (index.isValid()) emit table->model()->dataChanged(index, index, roles);
}

bool TrackCell::operator<(const QTableWidgetItem& other) const {
    if (other.type() != Type) return QTableWidgetItem::operator<(other);
    // Ranks decide alone, whatever the text, so they must be set before a sort; cells left at 0
    // compare as equal.
    return rank_ < static_cast<const TrackCell&>(other).rank_;
}

void TrackCell::show(std::shared_ptr<RowLook> look) {
    look_ = std::move(look);
    // Marks are dropped just for roles this column renders. With a foreground and a background set
    // on column 1, 12 & ~71 = 8, so the outside background survives.
    own_roles_ &= static_cast<std::uint8_t>(~rendered_roles(column_));
}

void announce_cell(QTableWidget& table, int row, int column) {
    // The model says it the way it says a change of one of its items.
    const QModelIndex index = table.model()->index(row, column);
    // Without a role list the signal means that any role may have changed, so views read the whole
    // cell again.
    emit table.model()->dataChanged(index, index);
}

}  // namespace korvane::mainwindow
