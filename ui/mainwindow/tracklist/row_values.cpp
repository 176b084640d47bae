/*
 * Turns one track record into the strings, tooltips and colours its table row shows, without
 * touching a widget. The formatters at the top each handle one kind of value and fall back to
 * EMPTY_VALUE when there is nothing usable to print. cell_text picks the formatter for a column,
 * and row_texts and row_view run over the columns to fill a whole row. Whether a failed analysis
 * is shown is decided once, by shows_failed_analysis, and that answer is handed on to cell_tooltip
 * so that text and tooltip agree. Nothing is kept between calls.
 */
#include "ui/mainwindow/tracklist/row_values.hpp"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/numbers.hpp"
#include "look/branding.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

QString format_duration(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return EMPTY_VALUE;
    // Cut, not rounded: 125.9 becomes 125 and prints as "2:05".
    const long long whole = static_cast<long long>(std::trunc(*seconds));
    long long minutes = whole / 60;
    long long rest = whole % 60;
    // C++ division truncates toward zero, so -5 gives 0 minutes and a rest of -5; the correction
    // makes that -1 and 55, printed "-1:55". Without it the seconds field would carry its own
    // minus sign.
    if (rest < 0) {  // floor division for a negative value
        rest += 60;
        minutes -= 1;
    }
    return QString::number(minutes) + QLatin1Char(':') + QString::number(rest).rightJustified(2, QLatin1Char('0'));
}

QString format_added_date(double timestamp) {
    // The finite test has to come first: a NaN compares false with the limit and would get through
    // to the integer casts below.
    if (!std::isfinite(timestamp) || timestamp < 1'000'000'000.0) return EMPTY_VALUE;
    // The C library's local time is a good deal cheaper than QDateTime's, and every render of
    // every row asks for it; QDateTime stays for what the C library cannot hold.
    const double seconds = std::floor(timestamp);
    // The limit keeps the cast to time_t inside a 64-bit range. A failed conversion or a year past
    // 9999 also falls through to QDateTime below.
    if (seconds < 9.0e15) {
        const auto whole = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (::localtime_r(&whole, &local) && local.tm_year + 1900 <= 9999) {
            char text[48];
            // tm_mon counts from 0 and tm_year from 1900, hence the two corrections.
            std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
            return QString::fromLatin1(text);
        }
    }
    // QDateTime takes milliseconds; flooring after the multiplication keeps a fraction of a second
    // from moving the time forward.
    const auto ms = static_cast<qint64>(std::floor(timestamp * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
}

QString format_bpm_text(std::optional<double> value) {
    // Only a value that is present but not finite is caught here; a missing one goes on to
    // core::format_bpm, which has its own text for it.
    if (value && !std::isfinite(*value)) return EMPTY_VALUE;
    return QString::fromStdString(core::format_bpm(value));
}

QString confidence_percent(double confidence) {
    // The value must be finite, so callers test that first. 0.875 becomes 87.5 and then 88.
    return QString::fromStdString(core::format_int(core::round_to_int(confidence * 100.0)));
}

std::pair<QColor, QColor> camelot_chip_palette(const QString& camelot) {
    const std::pair<QColor, QColor> grey{CHIP_GREY_BACKGROUND, CELL_TEXT_COLOR};
    const QString code = camelot.trimmed().toUpper();
    // A code needs at least one digit and a letter; this also keeps back() below off an empty
    // string.
    if (code.size() < 2) return grey;
    // Everything before the last character must parse as the number: "12B" splits into 12 and B,
    // while "B8" leaves "B", which is no number, and ends up grey.
    const std::optional<long long> number = core::parse_int(code.left(code.size() - 1).toStdString());
    const QChar letter = code.back();
    if (!number || *number < 1 || *number > 12) return grey;
    if (letter != QLatin1Char('A') && letter != QLatin1Char('B')) return grey;
    // The wheel's colours start with number 12 at index 0, so 12 % 12 picks the first and 1 to 11
    // pick their own index. The range check above is what keeps the index valid.
    QColor background(QLatin1String(widgets::KorvaWheel::COLORS[static_cast<std::size_t>(*number % 12)]));
    // A factor of 112 makes the colour 12% brighter, which tells "8A" from "8B" though both take
    // the colour at index 8.
    if (letter == QLatin1Char('A')) background = background.lighter(112);
    return {background, CAMELOT_CHIP_FOREGROUND};
}

QColor quality_text_color(const core::AudioQuality& quality) {
    const std::string status = quality.quality_status();
    if (status == "low") return QUALITY_LOW_COLOR;
    if (status == "good") return QUALITY_GOOD_COLOR;
    // Any status other than the two above gets the neutral colour, so a new status needs no change
    // here to be drawn.
    return QUALITY_OTHER_COLOR;
}

QString track_counter_text(int visible, int total) {
    return QString::number(visible) + QStringLiteral(" / ") + QString::number(total) + QStringLiteral(u" bài");
}

QString track_display_name(const core::TrackResult& result, bool file_present) {
    const QString file_name = QString::fromStdString(result.path.filename().native());
    return file_present ? file_name : MISSING_FILE_MARK + file_name;
}

namespace {

QString shown_text(std::string_view text) {
    // A string_view need not end in a zero byte, so its length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString status_tooltip(const core::TrackResult& result) {
    // An error text replaces the status line entirely, whatever the status is.
    return result.error.empty() ? QStringLiteral(u"Trạng thái: ") + shown_text(result.status.text())
                                : QString::fromStdString(result.error);
}

// Guards every use of confidence_percent in this file: rounding a NaN or an infinity to an integer
// has no meaningful result.
bool has_confidence(const core::TrackResult& result) { return result.confidence && std::isfinite(*result.confidence); }

QString track_tooltip(const core::TrackResult& result) {
    const QString status = shown_text(result.status.text());
    const QString confidence_note =
        has_confidence(result) ? QStringLiteral("Confidence: ") + confidence_percent(*result.confidence) +
                                     QLatin1Char('%') + (result.key_ambiguous ? QStringLiteral(u" · Ambiguous") : QString())
                               : QStringLiteral(u"Confidence: chưa có");
    return QStringList{QString::fromStdString(result.path.filename().native()),
                       QString::fromStdString(result.path.native()),
                       QStringLiteral(u"Trạng thái: ") + status,
                       QStringLiteral(u"Ngày thêm: ") + format_added_date(result.added_at),
                       confidence_note,
                       QStringLiteral("Engine: ") + QString::fromStdString(result.analysis_revision)}
        .join(QLatin1Char('\n'));
}

}  // namespace

bool shows_failed_analysis(const core::TrackResult& result, bool queued) {
    // A queued track never counts as failed, so a retry drops the failure look as soon as it is
    // queued, while the record still holds the old status.
    return !queued &&
           (result.status == core::TrackStatus::Failed || result.status == core::TrackStatus::ReanalyzeFailed);
}

QString cell_text(const core::TrackResult& result, int column, bool file_present, bool queued) {
    switch (column) {
        case 0: return shown_text(result.status.text());
        case 1: return track_display_name(result, file_present);
        case 2:
            // Failure is tested before analyzed(), so a record that still counts as analysed after
            // a failed re-analysis does not show "100%". Both failure statuses print the text of
            // Failed.
            if (shows_failed_analysis(result, queued)) return shown_text(core::status_text(core::TrackStatus::Failed));
            // analyzed() outranks the queue: such a track keeps "100%" while it is queued again,
            // and "0%" appears only for one not analysed yet.
            return result.analyzed() ? QStringLiteral("100%") : queued ? QStringLiteral("0%") : EMPTY_VALUE;
        case 3: return format_bpm_text(result.bpm);
        case 4: return result.musical_key.empty() ? EMPTY_VALUE : QString::fromStdString(result.musical_key);
        case 5: return result.camelot.empty() ? EMPTY_VALUE : QString::fromStdString(result.camelot);
        case 6: return has_confidence(result) ? confidence_percent(*result.confidence) + QLatin1Char('%') : EMPTY_VALUE;
        case 7: return look::korva_energy_code(result.energy);
        case 8: return format_duration(result.duration);
        case 9: return QString::fromStdString(result.quality.indicator());
        default: return {};
    }
}

RowTexts row_texts(const core::TrackResult& result, bool file_present, bool queued) {
    RowTexts row;
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
        row.texts[static_cast<std::size_t>(column)] = cell_text(result, column, file_present, queued);
    // Takes the same queued value as the texts, so the flag matches what column 2 says.
    row.analysis_failed = shows_failed_analysis(result, queued);
    return row;
}

// Gets the failure flag instead of the queue state, so the caller must pass the one decided along
// with the texts; otherwise the progress tooltip could contradict its cell.
QString cell_tooltip(const core::TrackResult& result, int column, bool analysis_failed) {
    const QString unknown = QStringLiteral(u"chưa có");
    switch (column) {
        case 0: return status_tooltip(result);
        case 1: return track_tooltip(result);
        case 2:
            if (analysis_failed)
                return result.error.empty() ? QStringLiteral(u"Phân tích không thành công.") : QString::fromStdString(result.error);
            return result.analyzed() ? QStringLiteral(u"Đã phân tích 100%") : QStringLiteral(u"Track đang chờ phân tích.");
        case 3:
            return !result.bpm_note.empty() ? QString::fromStdString(result.bpm_note)
                                            : QStringLiteral(u"Chưa có thông tin beatgrid; hãy phân tích track.");
        case 4:
            return QStringLiteral("Musical Key: ") + (result.musical_key.empty() ? unknown : QString::fromStdString(result.musical_key));
        case 5: return QStringLiteral("DJ Key: ") + (result.camelot.empty() ? unknown : QString::fromStdString(result.camelot));
        case 6:
            return has_confidence(result) ? QStringLiteral(u"Độ tin cậy Key: ") + confidence_percent(*result.confidence) + QLatin1Char('%')
                                          : QStringLiteral(u"Chưa có độ tin cậy Key.");
        case 7:
            // The score is dereferenced only in the branch where an energy is present; the other
            // branch asks for an analysis instead.
            return result.energy ? QStringLiteral("Korva Energy: ") + look::korva_energy_label(result.energy) +
                                       QStringLiteral(u" · điểm ") + QString::number(*result.energy) +
                                       QStringLiteral(u"/10 — giúp nhận biết độ mạnh của track.")
                                 : QStringLiteral(u"Chưa có Korva Energy; hãy phân tích track.");
        case 8: return QStringLiteral(u"Thời lượng: ") + format_duration(result.duration);
        case 9: return QString::fromStdString(result.quality.tooltip());
        default: return {};
    }
}

RowView row_view(const core::TrackResult& result, bool file_present, bool queued) {
    RowTexts row = row_texts(result, file_present, queued);
    RowView view;
    view.texts = std::move(row.texts);
    // Moving the texts out leaves this flag untouched, so it can still be read from row.
    view.analysis_failed = row.analysis_failed;
    for (int column = 0; column < TABLE_COLUMN_COUNT; ++column)
        view.tooltips[static_cast<std::size_t>(column)] = cell_tooltip(result, column, view.analysis_failed);
    return view;
}

}  // namespace korvane::mainwindow
