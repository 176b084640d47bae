// The preview player's guard rules that need no sound: errors judged by the expected file and the
// pending request, the error text's fallbacks, captions, and the now-playing line's eliding.
#include <QFontMetrics>
#include <QLabel>
#include <QMediaDevices>
#include <QTableWidget>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.hpp"
#include "track_support.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/player/playback_rules.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"
#include "window_access.hpp"

namespace korvane::mainwindow {
namespace {

using support::WindowTest;

TEST_F(WindowTest, PlayerErrorsAreReportedOnlyForTheExpectedFile) {
    struct Case {
        const char* name;
        QString expected_key;  // what the latest request wants
        bool pending;
        QMediaPlayer::Error code;
        QString message;
        QString status;  // empty: the error is ignored
    };
    const QString prefix = QStringLiteral(u"Không phát được bài đang chọn: ");
    const Case cases[] = {
        {"before any request", QString(), true, QMediaPlayer::ResourceError, QStringLiteral("x"), QString()},
        // the player holds no source (it was just stopped and cleared) and nothing waits: late
        {"no source, nothing pending", QStringLiteral("/m/b.mp3"), false, QMediaPlayer::ResourceError,
         QStringLiteral("x"), QString()},
        {"no source, request pending", QStringLiteral("/m/b.mp3"), true, QMediaPlayer::FormatError,
         QStringLiteral("Không giải mã được"), prefix + QStringLiteral(u"Không giải mã được")},
        {"no message: the code's name", QStringLiteral("/m/b.mp3"), true, QMediaPlayer::ResourceError, QString(),
         prefix + QStringLiteral("ResourceError")},
        {"neither", QStringLiteral("/m/b.mp3"), true, static_cast<QMediaPlayer::Error>(99), QStringLiteral("  "),
         prefix + QStringLiteral(u"Không rõ lỗi")},
    };
    for (const Case& c : cases) {
        MainWindow window(history, {}, {}, prompts);
        WindowAccess::expect_source(window.preview(), c.expected_key);
        if (c.pending) WindowAccess::set_pending_request(window.preview(), 3);
        window.play_button->setText(QStringLiteral("caption"));
        window.seek_slider->setEnabled(true);
        const QString before = window.status_label->text();
        internals(window)._handle_player_error(c.code, c.message);
        if (c.status.isEmpty()) {
            EXPECT_EQ(window.status_label->text(), before) << c.name;
            EXPECT_EQ(window.play_button->text(), QStringLiteral("caption")) << c.name;
            EXPECT_TRUE(window.seek_slider->isEnabled()) << c.name;
        } else {
            EXPECT_EQ(window.status_label->text(), c.status) << c.name;
            EXPECT_EQ(window.play_button->text(), QStringLiteral(u"▶  Nghe thử")) << c.name;
            EXPECT_FALSE(window.seek_slider->isEnabled()) << c.name;
            EXPECT_FALSE(window.preview().pending_request().has_value()) << c.name;
        }
    }
}

TEST_F(WindowTest, ReportsWithoutARequestKeepTheTransportIdle) {
    MainWindow window(history, {}, {}, prompts);
    EXPECT_TRUE(internals(window)._preview_source_matches());
    // Before any request the source match holds, so reports move the read-outs.
    internals(window)._update_preview_duration(-1);
    EXPECT_EQ(window.seek_slider->maximum(), 0);
    EXPECT_FALSE(window.seek_slider->isEnabled());
    EXPECT_EQ(window.preview_duration_label->text(), QStringLiteral("0:00"));
    // With a request for a file the player does not hold, they change nothing.
    WindowAccess::expect_source(window.preview(), QStringLiteral("/m/wanted.flac"));
    internals(window)._update_preview_duration(5000);
    internals(window)._update_preview_position(2500);
    EXPECT_EQ(window.preview_duration_label->text(), QStringLiteral("0:00"));
    EXPECT_EQ(window.preview_position_label->text(), QStringLiteral("0:00"));
    // A pending request is not started by a load status of another file.
    WindowAccess::set_pending_request(window.preview(), 1);
    internals(window)._handle_media_status(QMediaPlayer::LoadedMedia);
    EXPECT_EQ(window.preview().pending_request(), 1);
    // Dragging the handle shows the dragged time; releasing a disabled bar seeks nothing.
    internals(window)._preview_seek_position(61000);
    EXPECT_EQ(window.preview_position_label->text(), QStringLiteral("1:01"));
    window.seek_preview();
    EXPECT_EQ(internals(window)._preview_player()->position(), 0);
}

TEST_F(WindowTest, NowPlayingLineElidesToTheLabelsWidth) {
    MainWindow window(history, {}, {}, prompts);
    internals(window)._refresh_now_playing_label();
    EXPECT_EQ(window.now_playing_name->text(), QStringLiteral(u"Chưa có bài đang phát"));
    EXPECT_EQ(window.now_playing_name->toolTip(), QStringLiteral(u"Chưa có bài đang phát."));

    const QString name = QStringLiteral(u"Một tên bài rất dài - Remix 2026 (Extended Mix).flac");
    window.now_playing_name->resize(0, 20);
    internals(window)._set_now_playing(QStringLiteral("/nhac/") + name);
    EXPECT_EQ(window.now_playing_name->text(), name);
    EXPECT_EQ(window.now_playing_name->toolTip(), name);

    window.now_playing_name->resize(12, 20);
    internals(window)._refresh_now_playing_label();
    EXPECT_EQ(window.now_playing_name->text(),
              QFontMetrics(window.now_playing_name->font()).elidedText(name, Qt::ElideRight, 20));
    EXPECT_EQ(window.now_playing_name->toolTip(), name);
}

TEST_F(WindowTest, PlayButtonCaptionFollowsThePlayersState) {
    MainWindow window(history, {}, {}, prompts);
    emit internals(window)._preview_player()->playbackStateChanged(QMediaPlayer::PlayingState);
    EXPECT_EQ(window.play_button->text(), QStringLiteral(u"Ⅱ  Tạm dừng"));
    emit internals(window)._preview_player()->playbackStateChanged(QMediaPlayer::PausedState);
    EXPECT_EQ(window.play_button->text(), QStringLiteral(u"▶  Phát tiếp"));
    emit internals(window)._preview_player()->playbackStateChanged(QMediaPlayer::StoppedState);
    EXPECT_EQ(window.play_button->text(), QStringLiteral(u"▶  Nghe thử"));
    // The button with nothing selected and nothing loaded does nothing.
    window.play_button->click();
    EXPECT_EQ(window.preview().last_request(), 0);
    EXPECT_EQ(window.status_label->text(), QStringLiteral(u"Sẵn sàng"));
}

// No sound server runs for these tests (the runtime folder is the test's own), so the system
// offers no output device: a request does not pretend to play, and the user is told why, whether
// it comes from the play button or from the next-track button.
TEST_F(WindowTest, WithoutAnOutputDeviceATrackIsNotPlayed) {
    const struct {
        const char* button;
        QPushButton* MainWindow::*control;
    } cases[] = {{"play", &MainWindow::play_button}, {"next track", &MainWindow::next_button}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        MainWindow window(history, {}, {}, prompts);
        ASSERT_TRUE(QMediaDevices::audioOutputs().isEmpty()) << "a sound server answers at " << std::getenv("PULSE_SERVER");
        window.auto_analyze_check->setChecked(false);
        window.quality_scans().reader() = [](const std::filesystem::path& path) { return support::measured_now(path); };
        const support::Folder folder;
        for (const char* name : {"tone.wav", "tone 2.wav"}) support::write_wav(folder / name);
        window.add_paths({path_key(folder / "tone.wav"), path_key(folder / "tone 2.wav")});
        window.table->selectRow(0);
        window.status_label->clear();

        (window.*c.control)->click();
        EXPECT_EQ(window.status_label->text(), NO_OUTPUT_DEVICE_TEXT);
        EXPECT_NE(internals(window)._preview_player()->playbackState(), QMediaPlayer::PlayingState);
        EXPECT_TRUE(internals(window)._preview_player()->source().isEmpty());
        EXPECT_EQ(window.play_button->text(), QStringLiteral(u"▶  Nghe thử"));
        ASSERT_TRUE(support::wait_until([&] { return WindowAccess::workers(window.quality_scans()).empty(); }));
    }
}

}  // namespace
}  // namespace korvane::mainwindow
