#pragma once
// What one row of the track table shows for a record: the value formatters, the DJ-key chip
// colours and the texts and tooltips of the ten cells. No widget is touched here.
#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <utility>

#include "core/models.hpp"
#include "ui/mainwindow/shell/constants.hpp"

namespace korvane::mainwindow {

// "m:ss" of whole seconds cut toward zero, no hour field ("60:00"); an em dash for none or a
// value that is not a finite number.
QString format_duration(std::optional<double> seconds);
// The local date "dd/mm/yyyy" of epoch seconds; an em dash below 1,000,000,000.
QString format_added_date(double timestamp);
// BPM as a whole number, halves to even; an em dash for none or a value that is not finite.
QString format_bpm_text(std::optional<double> value);
// A confidence as a whole percentage, halves to even ("88" for 0.875), without the sign.
QString confidence_percent(double confidence);

// (background, text colour) of the DJ-key chip of a code: the key wheel's colour of its number
// (made lighter for the A ring) with the dark chip text, or the grey pair for anything that is
// not a valid code. Blanks around the code, lower case and leading zeros are accepted.
std::pair<QColor, QColor> camelot_chip_palette(const QString& camelot);

inline const QString MISSING_FILE_MARK = QStringLiteral(u"\u26a0  ");

// The counter below the search bar: "{visible} / {total} bài".
QString track_counter_text(int visible, int total);

// The name a track is shown under: its file name, behind the missing mark when the file is gone.
QString track_display_name(const core::TrackResult& result, bool file_present);

struct RowView {
    std::array<QString, TABLE_COLUMN_COUNT> texts;
    std::array<QString, TABLE_COLUMN_COUNT> tooltips;
    // The last analysis failed: the progress cell names the failure (its tooltip the reason) and
    // is drawn in the error colour, so that the row does not look like one still waiting.
    bool analysis_failed = false;
};

// The cells of a record. `file_present`: its path names a regular file now; `queued`: an analysis
// of it is queued or running.
RowView row_view(const core::TrackResult& result, bool file_present, bool queued);

// The same in two parts: the texts alone (what a render stores), and the tooltip of one cell, made
// when it is asked for. `analysis_failed` is the one the texts decided.
struct RowTexts {
    std::array<QString, TABLE_COLUMN_COUNT> texts;
    bool analysis_failed = false;
};
RowTexts row_texts(const core::TrackResult& result, bool file_present, bool queued);
// One of those texts, and whether the progress cell names a failed analysis.
QString cell_text(const core::TrackResult& result, int column, bool file_present, bool queued);
bool shows_failed_analysis(const core::TrackResult& result, bool queued);
QString cell_tooltip(const core::TrackResult& result, int column, bool analysis_failed);

// Text colours of the cells.
inline const QColor CELL_TEXT_COLOR = QColor(0xf2, 0xf5, 0xf7);
inline const QColor ENERGY_TEXT_COLOR = QColor(0xff, 0xe0, 0xa3);
inline const QColor CONFIDENCE_AMBIGUOUS_COLOR = QColor(0xe0, 0xc6, 0x90);
inline const QColor CONFIDENCE_TEXT_COLOR = QColor(0xb8, 0xc7, 0xd9);
inline const QColor QUALITY_LOW_COLOR = QColor(0xff, 0x6b, 0x6b);
inline const QColor QUALITY_GOOD_COLOR = QColor(0x72, 0xe2, 0xc2);
inline const QColor QUALITY_OTHER_COLOR = QColor(0xae, 0xb8, 0xc6);
inline const QColor STATUS_ERROR_COLOR = QColor(0xff, 0x8b, 0x8b);
inline const QColor CHIP_GREY_BACKGROUND = QColor(0x4a, 0x53, 0x60);

QColor quality_text_color(const core::AudioQuality& quality);

}  // namespace korvane::mainwindow
