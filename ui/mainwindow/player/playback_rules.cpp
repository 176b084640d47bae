/*
 * Pure functions that turn player values into display text, comparison keys, slider lengths and
 * row numbers. They keep no state between calls apart from two constant strings, and no call
 * depends on an earlier one. Unusable input such as a non-finite time, an unknown length or an
 * empty table yields a fixed fallback value, so callers need no checks of their own first.
 */
#include "ui/mainwindow/player/playback_rules.hpp"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace korvane::mainwindow {

QString format_playback_time(double milliseconds) {
    long long whole = 0;
    // Converting NaN or an out-of-range double to an integer is undefined, hence the finite test
    // and the clamp before the cast. 61500.9 becomes 61500, then 61 seconds, then "1:01".
    if (std::isfinite(milliseconds)) whole = static_cast<long long>(std::clamp(std::trunc(milliseconds), 0.0, 9.0e15));
    const long long seconds = whole / 1000;
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QString::number(seconds % 60).rightJustified(2, QLatin1Char('0'));
}

QString media_path_key(const QString& path) {
    if (path.isEmpty()) return {};
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString play_button_caption(QMediaPlayer::PlaybackState state) {
    switch (state) {
    case QMediaPlayer::PlayingState: return QStringLiteral(u"Ⅱ  Tạm dừng");
    case QMediaPlayer::PausedState: return QStringLiteral(u"▶  Phát tiếp");
    default: return QStringLiteral(u"▶  Nghe thử");
    }
}

long long estimated_length_ms(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return 0;
    // The cap keeps the result within a 32-bit int, to which play_track casts it for the seek
    // slider's range.
    return static_cast<long long>(std::min(std::trunc(*seconds * 1000.0), 2.0e9));
}

QString default_device_entry(const QString& default_description) {
    return QStringLiteral(u"Mặc định hệ thống · ") +
           (default_description.isEmpty() ? QStringLiteral(u"Loa mặc định hệ thống") : default_description);
}

QString device_entry(const QString& description, int index) {
    return description.isEmpty() ? QStringLiteral(u"Thiết bị âm thanh ") + QString::number(index + 1) : description;
}

QString media_element_ranks(const QString& given) {
    static const QString FFMPEG_AIFF = QStringLiteral("avdemux_aiff");
    // Above GStreamer's primary rank (256), which its AIFF parser has.
    static const QString PREFERRED = FFMPEG_AIFF + QStringLiteral(":257");
    if (given.trimmed().isEmpty()) return PREFERRED;
    // Only the name before the colon is compared, so "avdemux_aiff:0" returns unchanged, while
    // "x:1" becomes "x:1,avdemux_aiff:257".
    for (const QString& entry : given.split(QLatin1Char(',')))
        if (entry.section(QLatin1Char(':'), 0, 0).trimmed() == FFMPEG_AIFF) return given;
    return given + QLatin1Char(',') + PREFERRED;
}

int next_track_row(int playing_row, const std::vector<int>& selected_rows, int row_count) {
    if (row_count <= 0) return -1;
    int current = playing_row;
    // The selected rows may come in any order, so the smallest is searched for.
    if (current < 0 && !selected_rows.empty()) current = *std::min_element(selected_rows.begin(), selected_rows.end());
    if (current < 0) current = -1;
    // With 5 rows, row 4 leads to 0; with nothing playing or selected, -1 leads to 0 as well.
    return (current + 1) % row_count;
}

}  // namespace korvane::mainwindow
