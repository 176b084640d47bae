// The selection: its counter and buttons below the table, and the detail card and key wheel that
// show the first selected track.
#include <QLabel>
#include <QPushButton>

#include <cmath>

#include "look/branding.hpp"
#include "ui/mainwindow/mainwindow.hpp"
#include "ui/mainwindow/shell/constants.hpp"
#include "ui/mainwindow/shell/plain_text.hpp"
#include "ui/mainwindow/tracklist/intake.hpp"
#include "ui/mainwindow/tracklist/row_values.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

// Brings everything that depends on the selection up to date in one pass. The queue's state is
// read only at the moment of the call, so the buttons do not follow a later change of it until
// this runs again.
void MainWindow::_selection_changed() {
    const std::size_t count = _selected_results().size();
    selected_count_label->setText(QStringLiteral(u"Đã chọn: ") + QString::number(static_cast<qulonglong>(count)) +
                                  QStringLiteral(u" bài"));
    // All four buttons, clearing the selection included, are off while the queue is busy, even
    // with tracks selected.
    const bool enabled = count > 0 && !queue_.busy();
    for (QPushButton* button : {batch_tag_button, batch_cover_button, batch_rename_button, clear_selection_button})
        button->setEnabled(enabled);
    show_selected_details();
}

void MainWindow::show_selected_details() {
    const std::vector<TrackPtr> selected = _selected_results();
    // With nothing selected the card is left alone and goes on showing the last track.
    if (selected.empty()) return;
    _show_track_details(selected.front());
}

// Fills the card and the wheel from one record. The pointer is dereferenced at once, so it must
// not be null. Every field is written on each call, with a placeholder for a missing value, so
// nothing of the previous track stays behind.
void MainWindow::_show_track_details(const TrackPtr& shown) {
    // Remembering the track is what keeps the card current: _render_row and _render_queued_row
    // compare the record they draw with this one and call back here when it is the same object.
    tracks_.set_detail_track(shown);
    const core::TrackResult& track = *shown;
    const QString path = path_key(track.path);
    const QString unknown = QStringLiteral(u"chưa có");
    const QString camelot = QString::fromStdString(track.camelot);
    const QString musical_key = QString::fromStdString(track.musical_key);

    // The disk is asked on each call, so the missing mark reflects the file at this moment and may
    // differ from what the row was last drawn with.
    track_title->setText(track_display_name(track, names_regular_file(track.path)));
    track_title->setToolTip(plain_tooltip(path));

    key_chip->setText(camelot.isEmpty() ? EMPTY_VALUE : camelot);
    key_chip->setToolTip(plain_tooltip(QStringLiteral("DJ Key: ") + (camelot.isEmpty() ? unknown : camelot) +
                                       QStringLiteral(u" — màu sắc giúp nhận diện nhanh nhóm hòa âm.")));

    key_name->setText(musical_key.isEmpty() ? EMPTY_VALUE : musical_key);
    key_name->setToolTip(
        plain_tooltip(QStringLiteral("Musical Key: ") + (musical_key.isEmpty() ? unknown : musical_key) + QLatin1Char('.')));

    bpm_value->setText(_format_bpm(track.bpm));
    // A note stored with the track explains its BPM; without one the tooltip asks for an analysis.
    bpm_value->setToolTip(plain_tooltip(!track.bpm_note.empty()
                                            ? QString::fromStdString(track.bpm_note)
                                            : QStringLiteral(u"Chưa có thông tin beatgrid; hãy phân tích track.")));

    energy_value->setText(look::korva_energy_label(track.energy));
    energy_value->setToolTip(track.energy ? QStringLiteral("Korva Energy: ") + look::korva_energy_label(track.energy) +
                                                QStringLiteral(u" · điểm ") + QString::number(*track.energy) +
                                                QStringLiteral(u"/10 — giúp nhận biết độ mạnh của track.")
                                          : QStringLiteral(u"Chưa có Korva Energy; hãy phân tích track."));

    // The same finite test as the table's confidence cell, needed before confidence_percent
    // rounds: 0.875 shows as "88%" in both places.
    if (track.confidence && std::isfinite(*track.confidence)) {
        const QString percent = confidence_percent(*track.confidence) + QLatin1Char('%');
        confidence_value->setText(percent);
        confidence_value->setToolTip(QStringLiteral(u"Độ tin cậy Key: ") + percent);
    } else {
        confidence_value->setText(EMPTY_VALUE);
        confidence_value->setToolTip(QStringLiteral(u"Chưa có độ tin cậy Key."));
    }

    // The wheel gets the raw code, empty when the track has none, and not the placeholder the chip
    // shows.
    camelot_wheel->set_current(camelot);
}

}  // namespace korvane::mainwindow
