/*
 * Turns energy scores into band texts, supplies the application icon and hands out the one-time
 * brand notice. The overloads for absent, whole and fractional scores reduce their input to an int
 * and share one table search, so labels and codes cannot disagree about a band. The icon falls
 * back to a painted one when the logo does not load, and the notice depends only on a flag in the
 * caller's settings.
 */
#include "look/branding.hpp"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "look/assets.hpp"

namespace korvane::look {

namespace {

const QString NO_BAND = QStringLiteral(u"\u2014");
const QString BAND_JOINER = QStringLiteral(u" \u00b7 ");

QString latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// The first band whose inclusive bounds hold the value wins: 7 passes 1-3 and 4-5 and stops at
// 6-8, "AA" and "HIGH". 0 and 11 match nothing.
std::optional<std::pair<QString, QString>> band_of(int value) {
    for (const EnergyBand& band : KORVA_ENERGY_BANDS) {
        if (band.lower <= value && value <= band.upper) return std::pair{latin(band.code), latin(band.descriptor)};
    }
    return std::nullopt;
}

QString label_of(const std::optional<std::pair<QString, QString>>& band) {
    return band ? band->first + BAND_JOINER + band->second : NO_BAND;
}

QString code_of(const std::optional<std::pair<QString, QString>>& band) { return band ? band->first : NO_BAND; }

// Every edge the icon operations work with: at least 16 pixels.
int icon_edge(int size) { return std::max(16, size); }

}  // namespace

std::optional<std::pair<QString, QString>> korva_energy_band(std::optional<int> score) {
    // An absent score becomes 0, which lies below the lowest band and so yields nothing.
    return band_of(score.value_or(0));
}

std::optional<std::pair<QString, QString>> korva_energy_band(int score) { return band_of(score); }

std::optional<std::pair<QString, QString>> korva_energy_band(double score) {
    // NaN cannot become a whole number; infinities and anything beyond the int range lie outside
    // every band anyway.
    if (!std::isfinite(score)) return std::nullopt;
    // Truncation comes before the band search, so that fractions do not fall between bands: 3.7
    // becomes 3 and gets "A-", 10.9 becomes 10 and gets "AAA", 0.9 becomes 0 and gets none.
    const double truncated = std::trunc(score);
    // Converting a double beyond the int range is undefined, so large values leave before the
    // cast. The limits only need to lie outside the bands and inside int.
    if (truncated < -1000.0 || truncated > 1000.0) return std::nullopt;
    return band_of(static_cast<int>(truncated));
}

QString korva_energy_label(std::optional<int> score) { return label_of(korva_energy_band(score)); }
QString korva_energy_label(int score) { return label_of(korva_energy_band(score)); }
QString korva_energy_label(double score) { return label_of(korva_energy_band(score)); }

QString korva_energy_code(std::optional<int> score) { return code_of(korva_energy_band(score)); }
QString korva_energy_code(int score) { return code_of(korva_energy_band(score)); }
QString korva_energy_code(double score) { return code_of(korva_energy_band(score)); }

QIcon korvane_icon(int size) {
    const int edge = icon_edge(size);
    const QPixmap logo(QString::fromStdString(asset_path(KORVANE_LOGO_ASSET).string()));
    if (logo.isNull()) return _fallback_brand_icon(edge);
    return QIcon(logo.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QIcon _fallback_brand_icon(int size) {
    // Clamped again because this function can be called directly, not only through korvane_icon().
    const int edge = icon_edge(size);
    QPixmap pixmap(edge, edge);
    pixmap.fill(QColor(QStringLiteral("#091217")));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor accent(QStringLiteral("#49f5c8"));
    // Pen and font scale with the edge but have floors: an edge of 64 gives a pen of 2 and 9
    // points, an edge of 16 a pen of 1 and 7 points.
    painter.setPen(QPen(accent, std::max(1, edge / 32)));
    const double radius = edge * 0.18;
    painter.drawRoundedRect(QRectF(1, 1, edge - 2, edge - 2), radius, radius, Qt::AbsoluteSize);
    painter.setPen(QPen(accent));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(std::max(7, edge / 7));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("KORVA"));
    // Painting ends before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon temporary_brand_icon(int size) { return korvane_icon(size); }

bool claim_migration_notice(QSettings& settings) {
    const QVariant stored = settings.value(MIGRATION_NOTICE_SETTING, false);
    bool set = false;
    // The stored type decides how the flag is read, as a settings object may return the bool
    // itself or its text form.
    switch (stored.typeId()) {
    case QMetaType::Bool: set = stored.toBool(); break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: set = stored.toDouble() != 0.0; break;
    case QMetaType::QString: {
        // The settings file keeps every value as text: a stored false or zero reads back as
        // "false" or "0" and means "not shown yet", like the value it was written from.
        const QString text = stored.toString().trimmed();
        // " False " and "0" leave the notice due; "true", "1" or any other non-empty text counts
        // as already shown.
        set = !text.isEmpty() && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0 &&
              text != QLatin1String("0");
        break;
    }
    default: set = stored.isValid() && !stored.isNull(); break;
    }
    if (set) return false;
    settings.setValue(MIGRATION_NOTICE_SETTING, true);
    // Writes the flag out now instead of leaving it to a later automatic sync.
    settings.sync();
    return true;
}

}  // namespace korvane::look
