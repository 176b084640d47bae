// The preview player's bar: the now-playing line, play and next, the output device, the position,
// the seek bar, the duration and the volume.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/eliding_label.hpp"
#include "ui/mainwindow/shell/panel_parts.hpp"
#include "ui/widgets/seek_slider.hpp"

namespace korvane::mainwindow {

// Builds the bar in two rows, a header above the controls, and fills the member pointers through
// which the other player methods reach these widgets. It must therefore run before methods such as
// _set_preview_volume or _refresh_audio_outputs, which use them unchecked. No signals are
// connected here.
QFrame* MainWindow::_build_player_bar() {
    player_bar = new QFrame;
    player_bar->setObjectName(QStringLiteral("playerBar"));
    player_bar->setMinimumWidth(0);
    // Passing player_bar to the constructor installs the layout on it, so widgets placed in it
    // become the bar's children and are deleted with it.
    auto* preview_layout = new QVBoxLayout(player_bar);
    preview_layout->setContentsMargins(10, 8, 10, 8);
    preview_layout->setSpacing(6);
    auto* player_header = new QHBoxLayout;
    player_header->setContentsMargins(2, 0, 2, 0);
    player_header->setSpacing(8);
    auto* player_title = new QLabel(QStringLiteral(u"NGHE THỬ"));
    player_title->setObjectName(QStringLiteral("groupTitle"));
    player_title->setToolTip(QStringLiteral(u"Điều khiển phát thử track trong danh sách."));
    now_playing_caption = new QLabel(QStringLiteral(u"ĐANG PHÁT"));
    now_playing_caption->setObjectName(QStringLiteral("nowPlayingCaption"));
    now_playing_caption->setToolTip(QStringLiteral(u"Bài đang được phát trong player."));
    // The same placeholder that _refresh_now_playing_label sets for an empty name, so the first
    // refresh without a track changes nothing visible.
    now_playing_name = plain_label(QStringLiteral(u"Chưa có bài đang phát"), QStringLiteral("nowPlayingName"));
    now_playing_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    now_playing_name->setMinimumWidth(0);
    // Together with the stretch of 1 below, this gives the name the header's spare width, which is
    // the width the name is elided to.
    now_playing_name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    now_playing_name->setToolTip(QStringLiteral(u"Chưa có bài đang phát."));
    player_header->addWidget(player_title, 0, Qt::AlignVCenter);
    player_header->addSpacing(8);
    player_header->addWidget(now_playing_caption, 0, Qt::AlignVCenter);
    player_header->addWidget(now_playing_name, 1, Qt::AlignVCenter);
    // player_header had no parent widget while it was filled; its labels become children of
    // player_bar at this point.
    preview_layout->addLayout(player_header);

    auto* player_controls = new QHBoxLayout;
    player_controls->setSpacing(6);
    // Matches play_button_caption for a stopped player; _update_play_button replaces it on state
    // changes.
    play_button = new QPushButton(QStringLiteral(u"▶  Nghe thử"));
    play_button->setObjectName(QStringLiteral("previewPrimaryButton"));
    next_button = new QPushButton(QStringLiteral(u"⏭  Bài tiếp"));
    play_button->setToolTip(
        QStringLiteral(u"Phát / tạm dừng track hiện tại. Nhấp đúp một track để phát ngay track đó."));
    next_button->setToolTip(QStringLiteral(u"Phát track tiếp theo trong danh sách."));
    // Style sheets can match a dynamic property, but a change made after the widget has been
    // styled only shows once it is polished again, so it is set at construction.
    play_button->setProperty("compact", true);
    next_button->setProperty("compact", true);
    // The caption switches between three texts of different length; a fixed width keeps the
    // controls beside it from shifting.
    play_button->setFixedWidth(96);
    next_button->setFixedWidth(82);
    auto* output_device_caption = new QLabel(QStringLiteral(u"Thiết bị phát"));
    output_device_caption->setObjectName(QStringLiteral("groupCaption"));
    // The box stays empty until _refresh_audio_outputs fills it.
    output_device_caption->setToolTip(QStringLiteral(u"Loa hoặc tai nghe dùng để phát nghe thử."));
    // Device names are long; the fixed-width closed box ends them in "…".
    output_device_combo = new ElidingComboBox;
    output_device_combo->setMinimumContentsLength(10);
    output_device_combo->setFixedWidth(136);
    output_device_combo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Holds only until _apply_audio_output replaces it with the name of the device in use.
    output_device_combo->setToolTip(QStringLiteral(u"Chọn loa hoặc tai nghe để phát nghe thử."));
    // The open list cuts long names at the end too; each entry's tooltip carries the full text.
    output_device_combo->view()->setTextElideMode(Qt::ElideRight);
    preview_position_label = new QLabel(QStringLiteral("0:00"));
    preview_position_label->setObjectName(QStringLiteral("muted"));
    // A fixed width keeps the seek bar from changing size as the digits change.
    preview_position_label->setFixedWidth(30);
    preview_position_label->setToolTip(QStringLiteral(u"Vị trí hiện tại trong track đang nghe thử."));
    // A click on the bar jumps to the clicked place; the release seeks there.
    seek_slider = new widgets::SeekSlider(Qt::Horizontal);
    // No track, no length: the slider is empty and disabled until play_track sets a range in
    // milliseconds, so a track of 3 minutes gives 0 to 180000. It stays disabled there while the
    // length is unknown.
    seek_slider->setRange(0, 0);
    seek_slider->setEnabled(false);
    seek_slider->setMinimumWidth(100);
    seek_slider->setToolTip(QStringLiteral(u"Kéo thanh này để tua tới vị trí mong muốn."));
    preview_duration_label = new QLabel(QStringLiteral("0:00"));
    preview_duration_label->setObjectName(QStringLiteral("muted"));
    preview_duration_label->setFixedWidth(30);
    preview_duration_label->setToolTip(QStringLiteral(u"Tổng thời lượng track đang nghe thử."));
    auto* volume_icon = new QLabel(QStringLiteral(u"🔊"));
    volume_icon->setFixedWidth(16);
    volume_icon->setAlignment(Qt::AlignCenter);
    volume_icon->setToolTip(QStringLiteral(u"Âm lượng nghe thử"));
    volume_slider = new QSlider(Qt::Horizontal);
    // The range has to come before the value: a new slider ends at 99, so a saved 100 would be cut
    // to 99.
    volume_slider->setRange(0, 100);
    volume_slider->setValue(_saved_preview_volume());
    volume_slider->setFixedWidth(72);
    volume_slider->setToolTip(QStringLiteral(u"Kéo để tăng hoặc giảm âm lượng nghe thử."));
    // Read back from the slider rather than from the setting, so the text agrees with the handle
    // even if the slider limited the value.
    volume_label = new QLabel(QString::number(volume_slider->value()) + QStringLiteral("%"));
    volume_label->setObjectName(QStringLiteral("muted"));
    volume_label->setMinimumWidth(30);
    volume_label->setToolTip(QStringLiteral(u"Mức âm lượng nghe thử hiện tại."));
    player_controls->addWidget(play_button);
    player_controls->addWidget(next_button);
    player_controls->addWidget(output_device_caption);
    player_controls->addWidget(output_device_combo);
    player_controls->addWidget(preview_position_label);
    // The only stretch in this row, so extra window width goes to the seek bar.
    player_controls->addWidget(seek_slider, 1);
    player_controls->addWidget(preview_duration_label);
    player_controls->addWidget(volume_icon);
    player_controls->addWidget(volume_slider);
    player_controls->addWidget(volume_label);
    preview_layout->addLayout(player_controls);
    // The bar has no parent yet; the caller has to place it in a layout or give it one.
    return player_bar;
}

}  // namespace korvane::mainwindow
