#pragma once
// The track table's column arithmetic and the readers of its stored layout values: plain
// functions, no widgets. The window's column code (columns.cpp) applies what these decide.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

#include "ui/mainwindow/shell/constants.hpp"

namespace korvane::mainwindow {

// Widths of the eight fixed columns, in the order of TABLE_FIXED_COLUMN_WIDTHS.
using FixedWidths = std::array<int, TABLE_FIXED_COLUMN_WIDTHS.size()>;

// What one column fit does: the width each fixed column must get (none: it keeps its width, being
// at least as wide as its configured width and its header label), and the TRACK width (none: the
// viewport is not laid out yet, or TRACK already has its target).
struct ColumnFit {
    std::array<std::optional<int>, TABLE_FIXED_COLUMN_WIDTHS.size()> fixed;
    std::optional<int> track;
};

// The fit for the current fixed widths, the header's size hints of those columns, the viewport
// width and the current TRACK width. TRACK takes what the fixed columns leave of the viewport,
// within 230..1200.
ColumnFit fit_columns(const FixedWidths& current, const FixedWidths& hints, int viewport_width, int track_width);

// The widths list as stored: every column's width in logical order, joined by ",".
QString column_widths_text(const std::vector<int>& widths);

// Reading a stored widths list for a table of `column_count` columns.
struct StoredWidths {
    enum class Verdict {
        apply,  // `widths` holds one width per column, TRACK already clamped to 230..1200
        keep,   // unusable (wrong count, not a number): nothing applied, the key stays
        remove  // a width out of bounds: nothing applied, the key is removed
    };
    Verdict verdict = Verdict::keep;
    std::vector<int> widths;
};
// Entries are trimmed and blank ones dropped; each must be a decimal integer within 44..1200,
// except the hidden status column (0), whose stored width 0 is valid as well: the table reports a
// hidden column's width as 0, so that is what every list this program writes holds there.
StoredWidths read_column_widths(const QVariant& stored, int column_count);

// A stored column order as a list of keys: a list of values element by element, anything else as
// text split at ","; every item trimmed, blank ones dropped. Not validated.
QStringList column_layout_values(const QVariant& raw_value);

// Whether `keys` is an order of exactly the ten column keys.
bool is_column_order(const QStringList& keys);

// The logical order of the column keys.
QStringList default_column_order();

// A stored Qt state as bytes: a byte array as it is, text decoded as Base64 (characters outside
// ASCII dropped first); none when empty, blank or of any other type.
std::optional<QByteArray> settings_byte_array(const QVariant& raw_value);

}  // namespace korvane::mainwindow
