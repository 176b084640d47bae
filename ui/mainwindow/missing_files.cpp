// A track whose file has gone: its row is marked, and the user is asked what to do.
//
// So far the question offers the choices and the window keeps the track as it is; finding the file
// again (one file by hand, or a folder search) comes with the relink part of the window, which
// fills in the two accepting answers.
#include "ui/mainwindow/intake.hpp"
#include "ui/mainwindow/mainwindow.hpp"

namespace korvane::mainwindow {

void MainWindow::_mark_missing(core::TrackResult& result) {
    result.status = "Không tìm thấy file";
    result.error = "File không còn ở vị trí cũ: " + result.path.string();
    const auto row = row_by_path.find(path_key(result.path));
    if (row != row_by_path.end()) _render_row(row->second, result);
}

bool MainWindow::_offer_relocate(core::TrackResult& result) {
    const int answer = prompts().choose(
        this, QMessageBox::Warning, QStringLiteral(u"Không tìm thấy file gốc"),
        QStringLiteral(u"Không tìm thấy file gốc:\n") + path_key(result.path),
        QStringLiteral(u"Bạn có thể chọn lại file hoặc quét một thư mục để tự tìm."),
        {{QStringLiteral(u"Tìm file"), QMessageBox::AcceptRole},
         {QStringLiteral(u"Tự động tìm"), QMessageBox::ActionRole},
         {QStringLiteral(u"Hủy"), QMessageBox::RejectRole}});
    (void)answer;
    return false;
}

}  // namespace korvane::mainwindow
