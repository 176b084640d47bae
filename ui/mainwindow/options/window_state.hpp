#pragma once
// Where a restored window goes, decided from Qt's saved window geometry alone.
//
// Qt's own restore keeps a window clear of the screen's top edge by 20 pixels, a guess at a title
// bar it cannot see: a window closed at the very top (as it sits on a display without a window
// manager) came back 20 pixels lower on every start. The window therefore returns to its saved
// rectangle itself whenever that rectangle, frame included, lay wholly on a screen.
#include <QByteArray>
#include <QRect>

#include <optional>
#include <vector>

namespace korvane::mainwindow {

// The saved normal (not maximised, not full-screen) window rectangle, without its frame, when the
// frame around it lies wholly inside one of `screens` (their available areas). None for a value
// Qt did not write, a maximised or full-screen window, or one that would be lost off the screens:
// Qt's own correction then stands.
std::optional<QRect> exact_restore_geometry(const QByteArray& saved, const std::vector<QRect>& screens);

}  // namespace korvane::mainwindow
