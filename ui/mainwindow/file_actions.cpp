// The file actions of the selection. They arrive with their own parts of the window; until then
// their buttons are wired and do nothing.
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {

void MainWindow::clear_tracks() {}

}  // namespace korvane::mainwindow
