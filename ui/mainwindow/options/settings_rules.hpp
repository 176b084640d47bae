#pragma once
// Reading rules for stored settings and the analysis pool's size: plain functions, no widgets.
//
// The settings store is an INI file on Linux, so whatever was stored as a boolean or a number comes
// back as text; these rules read both forms alike.
#include <QString>
#include <QVariant>

#include <optional>

namespace korvane::mainwindow {

// Settings keys of the sidebar's options.
inline const QString ENERGY_TARGET_SETTING = QStringLiteral("energy_tag_target");
inline const QString ENERGY_TARGET_MARKER_SETTING = QStringLiteral("energy_target_initialized_205");
inline const QString KEY_FORMAT_SETTING = QStringLiteral("rename_key_format");
inline const QString AUTO_FIX_SETTING = QStringLiteral("auto_fix_after_analysis");
inline const QString AUTO_FIX_MARKER_SETTING = QStringLiteral("auto_fix_initialized_205");

// min(6, max(2, processors / 2)); an unknown count (none or 0) counts as 4.
int recommended_analysis_workers(std::optional<unsigned> processors);
// The same for the processors the system reports.
int recommended_analysis_workers();

// A stored value read as a boolean: an absent value gives `fallback`, a boolean itself, anything
// else true exactly when its text, trimmed and lower-cased, is "yes", "true", "1" or "on".
bool setting_enabled(const QVariant& value, bool fallback = true);

// A stored value read as a whole number: a number is cut toward zero, a text must spell a whole
// decimal number (blanks around it and a sign allowed). None for anything else.
std::optional<long long> setting_integer(const QVariant& value);

// The TRACK column width at start-up from "track_column_width": the stored whole number when it
// lies within 230 to 1200, else 320.
int start_track_column_width(const QVariant& stored);

// The preview volume from "preview_volume": the stored whole number clamped to 0..100; 75 when
// nothing usable is stored.
int preview_volume_from_setting(const QVariant& stored);

}  // namespace korvane::mainwindow
