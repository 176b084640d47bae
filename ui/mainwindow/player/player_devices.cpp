// The preview player's own output device and volume. Both are stored in the settings store; a
// device is known across runs by its description alone. Rebuilding the device list never writes
// the stored choice, so a device that went away is selected again when it comes back.
#include <QComboBox>
#include <QLabel>
#include <QMediaDevices>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/options/settings_rules.hpp"
#include "ui/mainwindow/player/playback_rules.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"

namespace korvane::mainwindow {

namespace {

const QString VOLUME_SETTING = QStringLiteral("preview_volume");
// Holds either the chosen device's name or SYSTEM_DEFAULT.
const QString DEVICE_SETTING = QStringLiteral("preview_output_device");
const QString SYSTEM_DEFAULT = QStringLiteral("system_default");

}  // namespace

// Creates the player on first use and connects its events just once, right after creation. Code
// that must not bring a player into being asks preview_->existing() instead, as
// _output_device_missing does.
QMediaPlayer* MainWindow::_preview_player() {
    if (QMediaPlayer* made = preview_->existing()) return made;
    QMediaPlayer* made = preview_->make();
    _connect_player_events();
    return made;
}

// 75 applies while no volume has been stored.
int MainWindow::_saved_preview_volume() { return preview_volume_from_setting(settings->value(VOLUME_SETTING, 75)); }

// Values outside 0 to 100 are clamped before use, so -5 is applied, shown and stored as 0.
void MainWindow::_set_preview_volume(int value) {
    const int volume = std::clamp(value, 0, 100);
    preview_->set_volume(static_cast<float>(volume) / 100.0F);
    volume_label->setText(QString::number(volume) + QStringLiteral("%"));
    settings->setValue(VOLUME_SETTING, volume);
}

// Takes a new device list, rebuilds the combo from it and applies the resulting selection. The
// list is replaced first because the item data are indexes into it.
void MainWindow::_refresh_audio_outputs() {
    const QString wanted = settings->value(DEVICE_SETTING, SYSTEM_DEFAULT).toString();
    preview_->set_outputs(QMediaDevices::audioOutputs());
    const QList<QAudioDevice>& outputs = preview_->outputs();
    const QString default_name = QMediaDevices::defaultAudioOutput().description();
    {
        // Rebuilding moves the current index several times. Unblocked, a handler such as
        // _select_audio_output would store these passing selections over the user's choice.
        const QSignalBlocker blocker(output_device_combo);
        output_device_combo->clear();
        const QString first = default_device_entry(default_name);
        // -1 is no valid list index, so _apply_audio_output resolves this row to the system
        // default.
        output_device_combo->addItem(first, -1);
        output_device_combo->setItemData(0, plain_tooltip(first), Qt::ToolTipRole);
        int selected_index = 0;
        for (int i = 0; i < outputs.size(); ++i) {
            const QString name = device_entry(outputs[i].description(), i);
            output_device_combo->addItem(name, i);
            output_device_combo->setItemData(i + 1, plain_tooltip(name), Qt::ToolTipRole);
            // With no match the index stays 0, the default row. Row 0 shifts the devices by one:
            // outputs[2] sits in row 3.
            if (wanted != SYSTEM_DEFAULT && name == wanted) selected_index = i + 1;
        }
        output_device_combo->setCurrentIndex(selected_index);
    }
    // Signals were blocked, so the selection is applied by hand, without remembering it.
    _apply_audio_output(output_device_combo->currentIndex(), false);
}

// A choice made through here is remembered, unlike one restored by a refresh.
void MainWindow::_select_audio_output(int index) { _apply_audio_output(index, true); }

// Resolves a combo row to a device, switches the preview to it and updates the combo's tooltip.
// The setting and the status line change only when remember is true.
void MainWindow::_apply_audio_output(int combo_index, bool remember) {
    const QVariant data = combo_index >= 0 && combo_index < output_device_combo->count()
                              ? output_device_combo->itemData(combo_index)
                              : QVariant();
    bool known = false;
    // A row out of range or data that is not a number leaves known false, which selects the system
    // default below. A plain toInt() would return 0 and pick the first device.
    const int device_index = data.isValid() ? data.toInt(&known) : -1;
    QAudioDevice device;
    QString device_name;
    QString setting_value;
    const QList<QAudioDevice>& outputs = preview_->outputs();
    if (!known || device_index < 0 || device_index >= outputs.size()) {
        device = QMediaDevices::defaultAudioOutput();
        device_name = QStringLiteral(u"Mặc định hệ thống");
        setting_value = SYSTEM_DEFAULT;
    } else {
        device = outputs[device_index];
        device_name = device.description();
        if (device_name.isEmpty()) device_name = QStringLiteral(u"Thiết bị âm thanh");
        setting_value = device_name;
    }
    // The player goes on: a track that plays moves to the new device without a restart.
    preview_->set_device(device);
    output_device_combo->setToolTip(plain_tooltip(QStringLiteral(u"Loa nghe thử: ") + device_name));
    // A refresh ends here, so falling back to the default for an absent device leaves the stored
    // name intact.
    if (!remember) return;
    settings->setValue(DEVICE_SETTING, setting_value);
    status_label->setText(QStringLiteral(u"Loa nghe thử: ") + device_name);
}

}  // namespace korvane::mainwindow
