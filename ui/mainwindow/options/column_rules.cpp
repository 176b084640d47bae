/*
 * Works out column widths for the track table and turns its stored widths, column order and byte
 * data back into usable values. These functions touch no widget and keep no state: each returns a
 * result for the caller to act on. Stored values may arrive as text or as lists, so readers
 * normalise the form before checking the content. A column order takes two steps, first split into
 * keys, then tested against the known set.
 */
#include "ui/mainwindow/options/column_rules.hpp"

#include <QSet>

#include <algorithm>

#include "ui/mainwindow/options/settings_rules.hpp"

namespace korvane::mainwindow {

namespace {

constexpr int MIN_STORED_WIDTH = 44;
constexpr int MAX_STORED_WIDTH = TRACK_COLUMN_MAX_SAVED_WIDTH;

// The text of a stored value; a list (an INI line read without its quotes) joined back at ",".
QString stored_text(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : value.toList()) parts << item.toString();
        return parts.join(QLatin1Char(','));
    }
    return value.toString();
}

}  // namespace

// An unset entry in the result means that width already fits. Fixed columns only grow, to the
// larger of their table width and hint; the track column takes what is left. With a viewport of
// 1000 and fixed widths totalling 700, 300 remains, then limited to the track column's range.
ColumnFit fit_columns(const FixedWidths& current, const FixedWidths& hints, int viewport_width, int track_width) {
    ColumnFit fit;
    int fixed_total = 0;
    for (std::size_t i = 0; i < TABLE_FIXED_COLUMN_WIDTHS.size(); ++i) {
        const int target = std::max(TABLE_FIXED_COLUMN_WIDTHS[i].second, hints[i]);
        if (current[i] < target) fit.fixed[i] = target;
        // The sum must use the raised widths, or the track column would be given space the fixed
        // ones are about to take.
        fixed_total += fit.fixed[i].value_or(current[i]);
    }
    // Without a usable viewport width the fixed columns are still corrected, but the track width
    // stays unset.
    if (viewport_width <= 0) return fit;
    const int available = std::max(viewport_width - fixed_total, TRACK_COLUMN_MIN_SAVED_WIDTH);
    const int target = std::min(TRACK_COLUMN_MAX_SAVED_WIDTH, available);
    if (track_width != target) fit.track = target;
    return fit;
}

QString column_widths_text(const std::vector<int>& widths) {
    QStringList parts;
    for (int width : widths) parts << QString::number(width);
    return parts.join(QLatin1Char(','));
}

// A wrong count or a piece that is no integer returns the result with its initial verdict; a width
// out of range asks for removal.
StoredWidths read_column_widths(const QVariant& stored, int column_count) {
    StoredWidths result;
    QStringList pieces;
    for (const QString& piece : stored_text(stored).split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        // Blank pieces go before the count is checked, so "60,,300" counts as two widths.
        if (!trimmed.isEmpty()) pieces << trimmed;
    }
    if (pieces.size() != column_count) return result;
    std::vector<int> widths;
    widths.reserve(static_cast<std::size_t>(column_count));
    for (const QString& piece : pieces) {
        const std::optional<long long> width = setting_integer(QVariant(piece));
        if (!width) return result;
        // Narrowing a huge number straight to int could turn it into a plausible width. Clamping
        // to one past each end keeps it out of range, so the check below still refuses it:
        // 5000000000 becomes the maximum plus 1.
        widths.push_back(static_cast<int>(std::clamp<long long>(*width, -1, MAX_STORED_WIDTH + 1)));
    }
    for (std::size_t column = 0; column < widths.size(); ++column) {
        const int width = widths[column];
        // Zero is accepted in the first column alone; elsewhere anything under 44 is refused.
        const bool hidden_status_zero = column == 0 && width == 0;
        if (!hidden_status_zero && (width < MIN_STORED_WIDTH || width > MAX_STORED_WIDTH)) {
            result.verdict = StoredWidths::Verdict::remove;
            return result;
        }
    }
    // The track column has its own minimum, applied here by adjusting the width instead of
    // refusing the whole list.
    if (static_cast<int>(widths.size()) > TRACK_COLUMN_INDEX)
        widths[TRACK_COLUMN_INDEX] =
            std::clamp(widths[TRACK_COLUMN_INDEX], TRACK_COLUMN_MIN_SAVED_WIDTH, TRACK_COLUMN_MAX_SAVED_WIDTH);
    result.verdict = StoredWidths::Verdict::apply;
    result.widths = std::move(widths);
    return result;
}

QStringList column_layout_values(const QVariant& raw_value) {
    QStringList items;
    if (raw_value.typeId() == QMetaType::QStringList || raw_value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : raw_value.toList()) items << item.toString().trimmed();
    } else {
        QString text;
        // False and a numeric zero count as no order and give an empty list, while the text "0"
        // stays as a key.
        const bool falsy = !raw_value.isValid() || raw_value.isNull() ||
                           (raw_value.typeId() == QMetaType::Bool && !raw_value.toBool()) ||
                           ((raw_value.typeId() == QMetaType::Int || raw_value.typeId() == QMetaType::LongLong ||
                             raw_value.typeId() == QMetaType::Double) &&
                            raw_value.toDouble() == 0.0);
        if (!falsy) text = raw_value.toString();
        for (const QString& part : text.split(QLatin1Char(','))) items << part.trimmed();
    }
    QStringList kept;
    for (const QString& item : items)
        if (!item.isEmpty()) kept << item;
    return kept;
}

bool is_column_order(const QStringList& keys) {
    if (keys.size() != TABLE_COLUMN_COUNT) return false;
    const QSet<QString> given(keys.begin(), keys.end());
    // The set drops repeats, so a smaller size reveals a duplicate key.
    if (given.size() != TABLE_COLUMN_COUNT) return false;
    for (std::string_view key : TABLE_COLUMN_KEYS)
        if (!given.contains(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())))) return false;
    return true;
}

QStringList default_column_order() {
    QStringList keys;
    for (std::string_view key : TABLE_COLUMN_KEYS)
        keys << QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
    return keys;
}

std::optional<QByteArray> settings_byte_array(const QVariant& raw_value) {
    if (!raw_value.isValid() || raw_value.isNull()) return std::nullopt;
    if (raw_value.typeId() == QMetaType::QByteArray) {
        QByteArray bytes = raw_value.toByteArray();
        if (bytes.isEmpty()) return std::nullopt;
        return bytes;
    }
    if (raw_value.typeId() == QMetaType::QString) {
        const QString text = raw_value.toString();
        if (text.trimmed().isEmpty()) return std::nullopt;
        QByteArray ascii;
        ascii.reserve(text.size());
        for (QChar c : text)
            if (c.unicode() <= 127) ascii.append(static_cast<char>(c.unicode()));
        // By default Qt skips characters outside the base64 alphabet, so only an empty result is
        // treated as no data.
        QByteArray decoded = QByteArray::fromBase64(ascii);
        if (decoded.isEmpty()) return std::nullopt;
        return decoded;
    }
    return std::nullopt;
}

}  // namespace korvane::mainwindow
