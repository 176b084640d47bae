#pragma once
// Decisions of the preview player that need no widget: time text, path keys, captions, the
// device list's entry names and the row the next-track action plays.
#include <QMediaPlayer>
#include <QString>

#include <optional>
#include <vector>

namespace korvane::mainwindow {

// Milliseconds as minutes, ":" and two-digit seconds; a fraction is cut off, anything below one
// second (negative values too) is "0:00", minutes go on past 59.
QString format_playback_time(double milliseconds);

// The key under which a media file is compared: the path made absolute against the current
// folder and cleaned lexically ("." and ".." resolved, repeated "/" dropped) without touching the
// file system. Letter case is kept, as Linux paths are case-sensitive; the empty path gives "".
QString media_path_key(const QString& path);

// The status line when a track is asked to play while the system offers no output device.
inline const QString NO_OUTPUT_DEVICE_TEXT =
    QStringLiteral(u"Không có thiết bị phát âm thanh: hãy cắm loa hoặc tai nghe rồi thử lại.");

// The play button's caption for a playback state.
QString play_button_caption(QMediaPlayer::PlaybackState state);

// A track's known length in seconds as whole milliseconds (cut toward zero); 0 when unknown.
long long estimated_length_ms(std::optional<double> seconds);

// Entry texts of the output device list: the first entry for the default device's description,
// and entry i + 1 for device i's.
QString default_device_entry(const QString& default_description);
QString device_entry(const QString& description, int index);

// The media back end's element ranks (GStreamer's GST_PLUGIN_FEATURE_RANK) with the FFmpeg AIFF
// demuxer put ahead of GStreamer's own. On a busy machine GStreamer's AIFF parser can send its
// first data before its output is linked ("not-linked"); playback then stays loading for good and
// no error is reported. The FFmpeg one plays AIFF files without that race; where it is not
// installed the entry is ignored and GStreamer's parser still plays them. Ranks `given` already
// sets stay, the FFmpeg demuxer's own too.
QString media_element_ranks(const QString& given);

// The row the next-track action plays: the row after the one playing (or, when none plays, after
// the topmost selected row), wrapping to 0; -1 for an empty table.
int next_track_row(int playing_row, const std::vector<int>& selected_rows, int row_count);

}  // namespace korvane::mainwindow
