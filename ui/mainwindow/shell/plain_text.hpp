#pragma once
// Showing text that came from outside (file names, tags, server texts) exactly as written.
#include <QString>

namespace korvane::mainwindow {

// A tooltip that shows the text literally: text that Qt would take for markup is escaped and
// wrapped so that its line breaks and blanks stay as they are.
QString plain_tooltip(const QString& text);

// A push-button caption that shows the text literally ("&" is not a shortcut marker).
QString plain_caption(const QString& text);

}  // namespace korvane::mainwindow
