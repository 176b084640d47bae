#pragma once
// The application-wide style sheet and font.
#include <QFont>
#include <QString>
#include <QStringList>

namespace korvane::look {

// The dark, gold-accented style sheet, set once on the application object before any window
// opens. Widgets take part in its specific rules only through their object name or, for push
// buttons, the dynamic property "compact" set to true.
extern const QString APP_STYLE;

inline constexpr int APPLICATION_FONT_POINT_SIZE = 10;

// "Segoe UI" first, then the fonts a Debian system installs for the same texts.
QStringList application_font_families();
// The application font: application_font_families() at 10 points.
QFont application_font();

}  // namespace korvane::look
