// The preview player: output device and volume, now-playing line, transport.
//
// So far: the stored volume, the device list and the now-playing line. Playback requests and the
// transport come with the player part of the window.
#include <QAudioOutput>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMediaDevices>
#include <QSettings>
#include <QSignalBlocker>

#include <algorithm>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/plain_text.hpp"
#include "ui/mainwindow/settings_rules.hpp"

namespace korvane::mainwindow {

// Reads back the key that _set_preview_volume writes; preview_volume_from_setting turns the raw
// stored value into the number returned.
int MainWindow::_saved_preview_volume() {
    return preview_volume_from_setting(settings->value(QStringLiteral("preview_volume")));
}

// Rebuilds the device combo from the system's current outputs, selects the stored device by name
// and hands the result to audio_output. The settings are only read here, so a stored device that
// is absent falls back to row 0 for now and is found again on a later refresh.
void MainWindow::_refresh_audio_outputs() {
    // Clearing, filling and selecting all change the current index. The blocker lasts until the
    // method returns, so no handler takes these steps for a user's choice.
    const QSignalBlocker blocker(output_device_combo);
    const QString wanted = settings->value(QStringLiteral("preview_output_device"), QStringLiteral("system_default")).toString();
    _audio_outputs = QMediaDevices::audioOutputs();
    output_device_combo->clear();
    QString default_name = QMediaDevices::defaultAudioOutput().description();
    if (default_name.isEmpty()) default_name = QStringLiteral(u"Loa mặc định hệ thống");
    const QString first = QStringLiteral(u"Mặc định hệ thống · ") + default_name;
    // The item data, not the row, says which device is meant: -1 stands for the system default,
    // while the other rows carry their index in _audio_outputs. Row 3 therefore holds 2.
    output_device_combo->addItem(first, -1);
    output_device_combo->setItemData(0, plain_tooltip(first), Qt::ToolTipRole);
    int selected_index = 0;
    for (int i = 0; i < _audio_outputs.size(); ++i) {
        QString name = _audio_outputs[i].description();
        if (name.isEmpty()) name = QStringLiteral(u"Thiết bị âm thanh ") + QString::number(i + 1);
        output_device_combo->addItem(name, i);
        output_device_combo->setItemData(i + 1, plain_tooltip(name), Qt::ToolTipRole);
        // The comparison uses the displayed name, which is also what _select_audio_output stores.
        // When two devices share that name, the later one wins.
        if (wanted != QLatin1String("system_default") && name == wanted) selected_index = i + 1;
    }
    output_device_combo->setCurrentIndex(selected_index);
    const int device = output_device_combo->currentData().toInt();
    audio_output->setDevice(device >= 0 && device < _audio_outputs.size() ? _audio_outputs[device]
                                                                          : QMediaDevices::defaultAudioOutput());
}

// Shows the name cut to the label's present width, so it has to run again after the name or the
// width changes.
void MainWindow::_refresh_now_playing_label() {
    if (!now_playing_name) return;
    if (_now_playing_full_name.isEmpty()) {
        now_playing_name->setText(QStringLiteral(u"Chưa có bài đang phát"));
        now_playing_name->setToolTip(QStringLiteral(u"Chưa có bài đang phát."));
        return;
    }
    // A width of 0 means there is nothing to measure against yet, so the full name is set. A width
    // of 8 is raised to 20 pixels for the elision.
    const int width = now_playing_name->width();
    now_playing_name->setText(width > 0 ? QFontMetrics(now_playing_name->font())
                                              .elidedText(_now_playing_full_name, Qt::ElideRight, std::max(20, width))
                                        : _now_playing_full_name);
    now_playing_name->setToolTip(plain_tooltip(_now_playing_full_name));
}

void MainWindow::toggle_playback() {}
void MainWindow::play_next_track() {}
void MainWindow::_play_double_clicked(QTableWidgetItem*) {}
void MainWindow::_update_play_button(QMediaPlayer::PlaybackState) {}
void MainWindow::_handle_media_status(QMediaPlayer::MediaStatus) {}
void MainWindow::_handle_player_error(QMediaPlayer::Error, const QString&) {}
void MainWindow::_update_preview_position(qint64) {}
void MainWindow::_update_preview_duration(qint64) {}
void MainWindow::_preview_seek_position(int) {}
void MainWindow::seek_preview() {}

// The clamped value feeds the output, the label and the setting alike: 130 becomes 1.0, "100%" and
// a stored 100.
void MainWindow::_set_preview_volume(int value) {
    const int volume = std::clamp(value, 0, 100);
    audio_output->setVolume(static_cast<float>(volume) / 100.0F);
    volume_label->setText(QString::number(volume) + QStringLiteral("%"));
    settings->setValue(QStringLiteral("preview_volume"), volume);
}

void MainWindow::_select_audio_output(int index) {
    const QVariant data = output_device_combo->itemData(index);
    // An index without an item gives an invalid QVariant, whose toInt() would be 0 and pick the
    // first device; -1 leads to the system default instead.
    const int device = data.isValid() ? data.toInt() : -1;
    if (device >= 0 && device < _audio_outputs.size()) {
        audio_output->setDevice(_audio_outputs[device]);
        settings->setValue(QStringLiteral("preview_output_device"), output_device_combo->itemText(index));
    } else {
        audio_output->setDevice(QMediaDevices::defaultAudioOutput());
        settings->setValue(QStringLiteral("preview_output_device"), QStringLiteral("system_default"));
    }
}

}  // namespace korvane::mainwindow
