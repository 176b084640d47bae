#pragma once
// Values the parts of the main window share: audio suffixes, the track table's column model, the
// settings keys of the window and table layout, and a few texts and colours.
#include <QColor>
#include <QString>

#include <array>
#include <string_view>
#include <utility>

namespace korvane::mainwindow {

// Lower-case suffixes with their dot, in the order the file dialogs list them.
inline constexpr std::array<std::string_view, 11> AUDIO_EXTENSIONS = {
    ".mp3", ".wav", ".flac", ".m4a", ".mp4", ".aac", ".ogg", ".oga", ".opus", ".aiff", ".aif"};

// Whether a file name counts as audio: its last suffix, lower-cased, is one of AUDIO_EXTENSIONS.
// A name without a suffix never does.
bool is_audio_file_name(const QString& file_name);

inline constexpr int TABLE_COLUMN_COUNT = 10;

// The column keys by logical index; a saved column order is written in these keys.
inline constexpr std::array<std::string_view, TABLE_COLUMN_COUNT> TABLE_COLUMN_KEYS = {
    "status", "track", "progress", "bpm", "key", "camelot", "confidence", "energy", "duration", "quality"};

// Header tooltips by logical index.
extern const std::array<QString, TABLE_COLUMN_COUNT> TABLE_COLUMN_TOOLTIPS;

// (logical index, width in px) of the eight fixed analysis columns, in index order.
inline constexpr std::array<std::pair<int, int>, 8> TABLE_FIXED_COLUMN_WIDTHS = {{
    {2, 84}, {3, 76}, {4, 86}, {5, 76}, {6, 66}, {7, 104}, {8, 114}, {9, 78}}};

inline constexpr int TRACK_COLUMN_INDEX = 1;
inline constexpr int TRACK_COLUMN_DEFAULT_WIDTH = 320;
inline constexpr int TRACK_COLUMN_MIN_SAVED_WIDTH = 230;
inline constexpr int TRACK_COLUMN_MAX_SAVED_WIDTH = 1200;

// Settings keys of the window and table layout.
inline const QString TABLE_COLUMN_ORDER_SETTING = QStringLiteral("track_table_column_order_v1");
inline const QString TABLE_COLUMN_WIDTHS_SETTING = QStringLiteral("track_table_column_widths_v1");
inline const QString TABLE_HEADER_STATE_SETTING = QStringLiteral("ui/track_table_header_state_v1");
inline const QString TABLE_WIDTH_SETTING = QStringLiteral("ui/track_table_width_v1");
inline const QString WINDOW_GEOMETRY_SETTING = QStringLiteral("ui/window_geometry_v1");
inline const QString WINDOW_STATE_SETTING = QStringLiteral("ui/window_state_v1");
inline const QString WINDOW_MAXIMIZED_SETTING = QStringLiteral("ui/window_maximized_v1");

// Text colour of a DJ-key chip whose code is valid.
inline const QColor CAMELOT_CHIP_FOREGROUND = QColor(0x09, 0x12, 0x17);

// How far the sidebar lifts the key wheel block above its other margins (px).
inline constexpr int CAMELOT_WHEEL_TOP_SHIFT = 12;

extern const QString ENERGY_HELP_TEXT;

// The settings store of the window.
inline const QString SETTINGS_ORGANIZATION = QStringLiteral("Ostrel Lab");
inline const QString SETTINGS_APPLICATION = QStringLiteral("Drellix");

// Shown for a value that is missing.
inline const QString EMPTY_VALUE = QStringLiteral(u"\u2014");

}  // namespace korvane::mainwindow
