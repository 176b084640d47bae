// The workflow group: auto-fix after analysis, saving the selection's changes and clearing the
// list.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/mainwindow/mainwindow.hpp"
#include "ui/widgets/widgets.hpp"

namespace korvane::mainwindow {

// Fills members that other methods use: _analysis_finished reads auto_fix_check, and a run
// disables clear_button at its start and enables it at its end, so this must run before any
// analysis. The returned frame has no parent yet; the caller has to place it.
QFrame* MainWindow::_build_workflow_group() {
    auto_fix_check = new widgets::CheckmarkBox;
    auto_fix_check->setObjectName(QStringLiteral("autoFixCheck"));
    auto_fix_check->setChecked(_load_auto_fix_setting());
    // No signal of the box is connected in this function, so the label is matched to the loaded
    // setting by a direct call.
    _update_auto_fix_label(auto_fix_check->isChecked());
    auto_fix_check->setToolTip(QStringLiteral(
        u"Bật dấu ✓: sau khi phân tích, app tự ghi Key/BPM/Korva Energy và đổi tên theo mẫu đang chọn. "
        u"Tắt dấu ✓: app chỉ hiển thị kết quả, không sửa file."));
    save_all_button = new QPushButton(QStringLiteral(u"LƯU THAY ĐỔI"));
    save_all_button->setObjectName(QStringLiteral("saveAllButton"));
    clear_button = new QPushButton(QStringLiteral(u"Xóa danh sách"));
    clear_button->setObjectName(QStringLiteral("danger"));
    // Style sheets can select on this dynamic property; changing it after the widget is styled
    // needs a repolish to show.
    save_all_button->setProperty("compact", true);
    clear_button->setProperty("compact", true);
    // The row needs 172 + 118 + 110 plus two gaps of 6, so 412 pixels, and 430 with the side
    // margins; a longer label does not widen its control.
    auto_fix_check->setFixedWidth(172);
    save_all_button->setFixedWidth(118);
    clear_button->setFixedWidth(110);
    save_all_button->setToolTip(
        QStringLiteral(u"Ghi BPM/Key/Korva Energy và đổi tên các bài đã phân tích đang được chọn."));
    clear_button->setToolTip(QStringLiteral(u"Xóa các track khỏi danh sách app; không xóa file nhạc trên máy."));

    workflow_group = new QFrame;
    workflow_group->setObjectName(QStringLiteral("workflowGroup"));
    auto* workflow_layout = new QVBoxLayout(workflow_group);
    workflow_layout->setContentsMargins(9, 7, 9, 8);
    workflow_layout->setSpacing(5);
    auto* workflow_title = new QLabel(QStringLiteral(u"QUY TRÌNH & DANH SÁCH"));
    workflow_title->setObjectName(QStringLiteral("groupTitle"));
    auto* workflow_controls = new QHBoxLayout;
    workflow_controls->setSpacing(6);
    workflow_controls->addWidget(auto_fix_check);
    workflow_controls->addWidget(save_all_button);
    workflow_controls->addWidget(clear_button);
    workflow_layout->addWidget(workflow_title);
    // Until this call the three controls have no parent; joining the frame's layout makes the
    // frame own them.
    workflow_layout->addLayout(workflow_controls);
    return workflow_group;
}

}  // namespace korvane::mainwindow
