/*
 * Turns loosely typed stored values into booleans, whole numbers, a column width and a volume, and
 * picks a worker count from the processor count. setting_integer does the strict number parsing,
 * and the width and volume readers add their own bounds and defaults to its result. The functions
 * share no state and report unusable input through a fallback or an empty optional, so they can be
 * called in any order.
 */
#include "ui/mainwindow/options/settings_rules.hpp"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "ui/mainwindow/shell/constants.hpp"

namespace korvane::mainwindow {

// 16 processors give 8, cut to 6; 2 give 1, raised to 2; an unknown count gives 4 / 2 = 2.
int recommended_analysis_workers(std::optional<unsigned> processors) {
    const unsigned count = (processors && *processors > 0) ? *processors : 4U;
    return static_cast<int>(std::min(6U, std::max(2U, count / 2U)));
}

int recommended_analysis_workers() {
    const unsigned reported = std::thread::hardware_concurrency();
    return recommended_analysis_workers(reported > 0 ? std::optional<unsigned>(reported) : std::nullopt);
}

// The fallback covers only an absent value: unrecognised text such as "off" or "2" is false even
// when fallback is true.
bool setting_enabled(const QVariant& value, bool fallback) {
    if (!value.isValid() || value.isNull()) return fallback;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("yes") || text == QLatin1String("true") || text == QLatin1String("1") ||
           text == QLatin1String("on");
}

std::optional<long long> setting_integer(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort: return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // A larger number would turn negative in the cast.
        if (number > static_cast<qulonglong>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = std::trunc(value.toDouble());
        // The limit lies below 2^63, about 9.22e18, so the cast cannot overflow; NaN and infinity
        // fail isfinite.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
        return static_cast<long long>(number);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        std::string text = value.toString().trimmed().toStdString();
        // from_chars accepts a leading minus but no plus.
        if (!text.empty() && text.front() == '+') text.erase(0, 1);
        if (text.empty() || text.front() == '+' || (text.front() == '-' && text.size() == 1)) return std::nullopt;
        long long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Parsing must reach the end of the text, so "12px" is refused, as is a number too large
        // for long long.
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return number;
    }
    default: return std::nullopt;
    }
}

int start_track_column_width(const QVariant& stored) {
    if (!stored.isValid() || stored.isNull()) return TRACK_COLUMN_DEFAULT_WIDTH;
    const std::optional<long long> width = setting_integer(stored);
    // An out-of-range width is replaced, not clamped: 1500 gives the default.
    if (!width || *width < TRACK_COLUMN_MIN_SAVED_WIDTH || *width > TRACK_COLUMN_MAX_SAVED_WIDTH)
        return TRACK_COLUMN_DEFAULT_WIDTH;
    return static_cast<int>(*width);
}

int preview_volume_from_setting(const QVariant& stored) {
    if (!stored.isValid() || stored.isNull()) return 75;
    const std::optional<long long> volume = setting_integer(stored);
    if (!volume) return 75;
    // Here 150 becomes 100 and -5 becomes 0.
    return static_cast<int>(std::clamp<long long>(*volume, 0, 100));
}

}  // namespace korvane::mainwindow
