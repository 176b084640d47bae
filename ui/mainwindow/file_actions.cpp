// The file actions of the selection. They arrive with their own parts of the window; until then
// their buttons are wired and do nothing.
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {

void MainWindow::clear_tracks() {}
void MainWindow::batch_edit_tags() {}
void MainWindow::batch_change_cover() {}
void MainWindow::batch_rename() {}

}  // namespace korvane::mainwindow
