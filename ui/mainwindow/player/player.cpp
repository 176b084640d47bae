// The preview player's requests and state: play, pause and resume, the play button's caption, the
// now-playing line, and the request numbers that keep late reports of an earlier file from
// starting or stopping the file that is wanted now.
//
// Back ends differ in the order and kind of the status and error reports they send (one reports
// LoadedMedia before the stop of the previous file has settled, another an error before any
// status). Every handler here therefore judges a report only by what it finds at that moment: the
// expected file, the pending request and the player's own source.
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMediaDevices>
#include <QMetaEnum>
#include <QPushButton>
#include <QSlider>
#include <QTableWidgetItem>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/player/playback_rules.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

QString MainWindow::_media_path_key(const QString& path) { return media_path_key(path); }

QString MainWindow::_format_playback_time(double milliseconds) { return format_playback_time(milliseconds); }

QString MainWindow::_player_source_key() const { return preview_->source_key(); }

QMediaPlayer::PlaybackState MainWindow::_playback_state() const { return preview_->state(); }

bool MainWindow::_preview_source_matches() const { return preview_->source_matches(); }

void MainWindow::toggle_playback() {
    switch (_playback_state()) {
    case QMediaPlayer::PlayingState: pause_current_track(); return;
    case QMediaPlayer::PausedState: resume_current_track(); return;
    default: break;
    }
    const std::vector<TrackPtr> selected = _selected_results();
    if (selected.empty()) return;
    play_track(selected.front());
}

void MainWindow::_play_double_clicked(QTableWidgetItem* item) {
    if (!item) return;
    const int row = item->row();
    if (row < 0) return;
    table->selectRow(row);
    QVariant key = item->data(Qt::UserRole);
    if (key.toString().isEmpty())
        if (QTableWidgetItem* track_item = table->item(row, TRACK_COLUMN_INDEX)) key = track_item->data(Qt::UserRole);
    const TrackPtr record = tracks_.find(key.toString());
    if (!record) return;
    _play_result(record, false);
}

void MainWindow::_play_result(const TrackPtr& result, bool toggle_if_current) {
    if (toggle_if_current && _player_source_key() == _media_path_key(path_key(result->path)) &&
        _playback_state() == QMediaPlayer::PlayingState) {
        pause_current_track();
        return;
    }
    play_track(result);
}

bool MainWindow::_output_device_missing() {
    if (!QMediaDevices::audioOutputs().isEmpty()) return false;
    // Without a device the player would run silently and move its position as if it played.
    preview_->clear_pending_request();
    if (QMediaPlayer* player = preview_->existing()) player->stop();
    _update_play_button(QMediaPlayer::StoppedState);
    status_label->setText(NO_OUTPUT_DEVICE_TEXT);
    return true;
}

void MainWindow::play_track(const TrackPtr& result) {
    if (_output_device_missing()) return;
    // 1. A file that has gone is marked and offered for relocation; without it the request ends
    // and whatever plays goes on.
    if (!names_regular_file(result->path)) {
        _mark_missing(*result);
        if (!_offer_relocate(*result)) return;
        if (!names_regular_file(result->path)) return;
    }

    // 2. The file as the player will name it: absolute, links followed.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(result->path, error);
    if (error) resolved = std::filesystem::absolute(result->path, error);
    const QString path = path_key(resolved);
    const QString source_key = _media_path_key(path);
    const QString current_key = _player_source_key();
    const QString file_name = QFileInfo(path).fileName();

    // 3. The file the player already holds and that is wanted: go on from where it is.
    if (current_key == source_key && preview_->expected_source() == source_key) {
        if (_playback_state() != QMediaPlayer::PlayingState) resume_current_track();
        track_title->setText(file_name);
        _set_now_playing(path);
        status_label->setText(QStringLiteral(u"Đang phát"));
        return;
    }

    // 4. A new request. The expected file changes before the stop and the new source, so what the
    // stop or the old file reports meanwhile is judged against the new file and ignored.
    const int request_id = preview_->begin_request(source_key);
    QMediaPlayer* player = _preview_player();
    player->stop();

    const long long estimated = estimated_length_ms(result->duration);
    seek_slider->setRange(0, static_cast<int>(estimated));
    seek_slider->setValue(0);
    seek_slider->setEnabled(estimated > 0);
    preview_position_label->setText(QStringLiteral("0:00"));
    preview_duration_label->setText(_format_playback_time(static_cast<double>(estimated)));

    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QTimer::singleShot(0, this, [this, request_id, source_key] {
        run_slot("_start_pending_play", {request_id, source_key}, [&] { _start_pending_play(request_id, source_key); });
    });

    track_title->setText(file_name);
    _set_now_playing(path);
    status_label->setText(QStringLiteral(u"Đang phát"));
}

void MainWindow::_start_pending_play(int request_id, const QString& source_key) {
    if (request_id != preview_->last_request()) return;
    if (preview_->pending_request() != request_id) return;
    if (source_key != preview_->expected_source()) return;
    if (_player_source_key() != source_key) return;
    _preview_player()->play();
}

void MainWindow::_handle_media_status(QMediaPlayer::MediaStatus status) {
    if (!preview_->pending_request() || !_preview_source_matches()) return;
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) return;
    preview_->clear_pending_request();
    _preview_player()->play();
}

void MainWindow::_handle_player_error(QMediaPlayer::Error error, const QString& error_string) {
    const QString& expected = preview_->expected_source();
    if (expected.isEmpty()) return;
    const QString current_source = _player_source_key();
    if (!current_source.isEmpty() && current_source != expected) return;
    if (current_source.isEmpty() && !preview_->pending_request()) return;

    preview_->clear_pending_request();
    QString text = error_string.trimmed().isEmpty() ? QString() : error_string;
    if (text.isEmpty()) text = QString::fromLatin1(QMetaEnum::fromType<QMediaPlayer::Error>().valueToKey(error));
    if (text.isEmpty()) text = QStringLiteral(u"Không rõ lỗi");
    _update_play_button(QMediaPlayer::StoppedState);
    status_label->setText(QStringLiteral(u"Không phát được bài đang chọn: ") + text);
    seek_slider->setEnabled(false);
}

void MainWindow::pause_current_track() {
    preview_->clear_pending_request();
    _preview_player()->pause();
    _update_play_button(QMediaPlayer::PausedState);
    status_label->setText(QStringLiteral(u"Đã tạm dừng"));
}

void MainWindow::resume_current_track() {
    if (_output_device_missing()) return;
    preview_->clear_pending_request();
    _preview_player()->play();
    _update_play_button(QMediaPlayer::PlayingState);
    status_label->setText(QStringLiteral(u"Đang phát tiếp"));
}

void MainWindow::_update_play_button(QMediaPlayer::PlaybackState state) {
    play_button->setText(play_button_caption(state));
}

void MainWindow::_set_now_playing(const QString& path) {
    preview_->set_now_playing(QFileInfo(path).fileName());
    _refresh_now_playing_label();
    // By the next turn of the event loop the label has its final width.
    QTimer::singleShot(0, this,
                       [this] { run_slot("_refresh_now_playing_label", {}, [this] { _refresh_now_playing_label(); }); });
}

void MainWindow::_refresh_now_playing_label() {
    if (!now_playing_name) return;
    const QString& full_name = preview_->now_playing();
    if (full_name.isEmpty()) {
        now_playing_name->setText(QStringLiteral(u"Chưa có bài đang phát"));
        now_playing_name->setToolTip(QStringLiteral(u"Chưa có bài đang phát."));
        return;
    }
    const int available_width = now_playing_name->width();
    now_playing_name->setText(available_width > 0
                                  ? QFontMetrics(now_playing_name->font())
                                        .elidedText(full_name, Qt::ElideRight, std::max(20, available_width))
                                  : full_name);
    now_playing_name->setToolTip(plain_tooltip(full_name));
}

}  // namespace korvane::mainwindow
