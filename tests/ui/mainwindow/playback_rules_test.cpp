// The preview player's plain rules: time text, path keys, captions, device entries, next row.
#include <QDir>

#include <gtest/gtest.h>

#include <utility>

#include "ui/mainwindow/player/playback_rules.hpp"

namespace korvane::mainwindow {
namespace {

// Checks the preview player's free functions, which turn plain values into time texts, path keys,
// captions, device names, row numbers and decoder ranks. No window or player is created, so each
// test just compares results with fixed expectations. Where the inputs sit in a table, EXPECT lets
// the remaining cases run after a failure, and the input is printed to show which case broke. Only
// the path keys depend on the surroundings, through the current folder.
TEST(PlaybackTime, MinutesAndTwoDigitSeconds) {
    // Part seconds are cut, not rounded (1999.9 ms gives 0:01), negative times show 0:00, and
    // minutes run past 59: 3725000 ms is 3725 s, or 62:05.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},        {999, "0:00"},          {-1, "0:00"},         {-60000, "0:00"},
        {1000, "0:01"},     {1999.9, "0:01"},       {59999, "0:59"},      {60000, "1:00"},
        {600000, "10:00"},  {3725000, "62:05"},     {215900, "3:35"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_playback_time(ms), QString::fromLatin1(text)) << ms;
}

TEST(MediaPathKey, AbsoluteAndLexicallyCleanCaseKept) {
    const QString here = QDir::currentPath();
    // An empty path stays empty instead of becoming the current folder, and "sets/./.." cancels
    // out by text alone, so none of these files has to exist.
    const std::pair<QString, QString> cases[] = {
        {QString(), QString()},
        {QStringLiteral("/music/a.mp3"), QStringLiteral("/music/a.mp3")},
        {QStringLiteral("/music//sets/./../a.mp3"), QStringLiteral("/music/a.mp3")},
        {QStringLiteral("/Music/A.mp3"), QStringLiteral("/Music/A.mp3")},
        {QStringLiteral("x/y.flac"), here + QStringLiteral("/x/y.flac")},
        {QStringLiteral(u"/nhạc/Bài hát.opus"), QStringLiteral(u"/nhạc/Bài hát.opus")},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(media_path_key(path), key) << path.toStdString();
    EXPECT_NE(media_path_key(QStringLiteral("/Music/A.mp3")), media_path_key(QStringLiteral("/music/a.mp3")));
}

TEST(PlayCaption, ByState) {
    EXPECT_EQ(play_button_caption(QMediaPlayer::PlayingState), QStringLiteral(u"Ⅱ  Tạm dừng"));
    EXPECT_EQ(play_button_caption(QMediaPlayer::PausedState), QStringLiteral(u"▶  Phát tiếp"));
    EXPECT_EQ(play_button_caption(QMediaPlayer::StoppedState), QStringLiteral(u"▶  Nghe thử"));
}

TEST(EstimatedLength, SecondsToWholeMilliseconds) {
    // An unknown or negative length gives 0, and 0.0004 s is 0.4 ms, which also ends as 0.
    EXPECT_EQ(estimated_length_ms(std::nullopt), 0);
    EXPECT_EQ(estimated_length_ms(0.0), 0);
    EXPECT_EQ(estimated_length_ms(0.0004), 0);
    EXPECT_EQ(estimated_length_ms(215.9), 215900);
    EXPECT_EQ(estimated_length_ms(-3.0), 0);
}

TEST(DeviceEntries, NamesAndFallbacks) {
    EXPECT_EQ(default_device_entry(QStringLiteral("Loa A")), QStringLiteral(u"Mặc định hệ thống · Loa A"));
    EXPECT_EQ(default_device_entry(QString()), QStringLiteral(u"Mặc định hệ thống · Loa mặc định hệ thống"));
    EXPECT_EQ(device_entry(QStringLiteral("Tai nghe"), 3), QStringLiteral("Tai nghe"));
    // The index counts from zero but the shown number from one, so index 1 reads 2; it matters
    // only when the name is empty.
    EXPECT_EQ(device_entry(QString(), 1), QStringLiteral(u"Thiết bị âm thanh 2"));
}

TEST(NextTrackRow, AfterThePlayingRowOrTheTopSelection) {
    struct Case {
        int playing;
        std::vector<int> selected;
        int rows;
        int next;
    };
    // A playing row of -1 means none. The result is the row after the start, wrapped by the row
    // count: 4 + 1 in 5 rows gives 0. The selection {5, 2} starts from its smallest row, 2, and
    // gives 3; an empty table gives -1.
    const Case cases[] = {
        {4, {}, 5, 0},       // last row wraps to the first
        {1, {3}, 5, 2},      // the playing row wins over the selection
        {-1, {5, 2}, 8, 3},  // nothing playing: after the topmost selected row
        {-1, {}, 8, 0},
        {0, {}, 1, 0},       // one track: the same row again
        {-1, {}, 0, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(next_track_row(c.playing, c.selected, c.rows), c.next) << c.playing;
}

// The FFmpeg AIFF demuxer goes ahead of GStreamer's parser, and a rank already given stays.
TEST(MediaElementRanks, PutTheFfmpegAiffDemuxerFirstAndKeepWhatIsGiven) {
    // The entry is added only if no listed name equals it once spaces are trimmed. So
    // "avdemux_aiff :64" counts as given, while the longer "avdemux_aiffx" does not, and a plain
    // substring search would get that wrong. Blank input yields the entry without a leading comma.
    const std::pair<const char*, const char*> cases[] = {
        {"", "avdemux_aiff:257"},
        {"  ", "avdemux_aiff:257"},
        {"jackaudiosink:NONE", "jackaudiosink:NONE,avdemux_aiff:257"},
        {"avdemux_aiff:NONE", "avdemux_aiff:NONE"},
        {"jackaudiosink:NONE, avdemux_aiff :64", "jackaudiosink:NONE, avdemux_aiff :64"},
        {"avdemux_aiffx:1", "avdemux_aiffx:1,avdemux_aiff:257"},
    };
    for (const auto& [given, ranks] : cases)
        EXPECT_EQ(media_element_ranks(QString::fromLatin1(given)), QString::fromLatin1(ranks)) << given;
}

}  // namespace
}  // namespace korvane::mainwindow
